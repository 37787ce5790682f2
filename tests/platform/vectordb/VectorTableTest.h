/*
 * Builds the fixtures a vector-table test needs: a table schema with four string fields and one
 * 512-float embedding, documents that fill it, and brute-force L2 nearest-vector requests. search
 * flattens an engine response into plain Hit rows, so assertions need not touch the engine's
 * result types. open starts the engine over a log and a data directory inside one test folder.
 * Every vector passes as raw float bytes from vectorBytes, so the schema, the stored documents and
 * each query all rely on kDim.
 */
#pragma once

#include "platform/vectordb/VectorDb.h"

#include <QString>
#include <QTemporaryDir>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vbtest {

// Shared by the schema's vector field and every byte string vectorBytes builds, so changing it
// changes both together.
constexpr int kDim = 512;

// The 2048 bytes of a 512-float vector whose first values are `head` and the rest zero.
inline std::string vectorBytes(const std::vector<float>& head)
{
    // Zero padding makes vectorBytes({1}) and vectorBytes({1, 0}) the same 2048 bytes.
    std::vector<float> v(kDim, 0.0f);
    std::copy(head.begin(), head.end(), v.begin());
    // The floats' in-memory bytes are copied as they stand, in the host's byte order.
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

inline tig_gamma::TableInfo chatTable(const std::string& name = "chat")
{
    tig_gamma::TableInfo info;
    info.SetName(name);
    info.AddField({ "_id", tig_gamma::STRING, 1 });
    info.AddField({ "source", tig_gamma::STRING, 1 });
    info.AddField({ "text", tig_gamma::STRING, 0 });
    info.AddField({ "text_from", tig_gamma::STRING, 1 });
    info.AddVectorInfo({ "embedding", tig_gamma::FLOAT, 1, kDim, "", "Mmap", "{\"cache_size\":2000}", false });
    info.SetRetrievalParam("{\"ncentroids\" : 256, \"nsubvector\" : 16}");
    info.SetIndexingSize(10000);
    info.SetRetrievalType("IVFPQ");
    return info;
}

// A chat record: key, text and, when given, its vector.
inline tig_gamma::Doc textDoc(
    const std::string& key, const std::string& text, const std::optional<std::vector<float>>& vector)
{
    tig_gamma::Doc doc;
    doc.SetKey(key);
    doc.AddField({ "source", "paper.pdf", "", tig_gamma::STRING, {} });
    doc.AddField({ "text_from", "text", "", tig_gamma::STRING, {} });
    doc.AddField({ "text", text, "", tig_gamma::STRING, {} });
    // With no vector, the document carries no embedding field at all, not a zero vector.
    if (vector) {
        doc.AddField({ "embedding", vectorBytes(*vector), "", tig_gamma::VECTOR, {} });
    }
    // The key is also stored as the "_id" field, so search's default "_id:text" can pack it back
    // out.
    doc.AddField({ "_id", key, "", tig_gamma::STRING, {} });
    return doc;
}

inline tig_gamma::Request nearest(
    const std::vector<float>& query, int topN, double minScore = -999.0, double maxScore = 999999.0)
{
    tig_gamma::Request request;
    request.SetMetricType(true);
    request.SetBruteForceSearch(1);
    request.SetRetrievalParams("{\"metric_type\":\"L2\"}");
    request.SetReqNum(1);
    request.SetTopN(topN);
    // minScore and maxScore travel with the query as its score bounds. The defaults span a wide
    // range.
    request.AddVectorQuery({ "embedding", vectorBytes(query), minScore, maxScore, 1.0, 1, "" });
    return request;
}

struct Hit {
    double score;
    std::vector<std::string> names;
    std::vector<std::string> values;
};

// Runs a search and packs `fields`; nullopt when DoSearch fails.
inline std::optional<std::vector<Hit>> search(
    tig_gamma::Engine* engine, const tig_gamma::Request& request, const std::string& fields = "_id:text")
{
    tig_gamma::Response response;
    // A non-zero return becomes nullopt. An empty vector means the search ran but found nothing.
    if (tig_gamma::DoSearch(engine, request, response) != 0) {
        return std::nullopt;
    }
    response.PackResults(fields);
    std::vector<Hit> hits;
    // Items from every result are appended to one list. With ReqNum 1, this is the one query's
    // items in the order the response gives them.
    for (int i = 0; i < response.GetResultsSize(); ++i) {
        tig_gamma::SearchResult result;
        response.GetResult(i, result);
        for (const auto& item : result.result_items) {
            hits.push_back({ item.score, item.names, item.values });
        }
    }
    return hits;
}

// Opens (Init) the table in `dir`.
inline tig_gamma::Engine* open(const QString& dir)
{
    // The toUtf8() temporaries live until the end of the full expression, so both constData
    // pointers stay valid for the whole Init call.
    return tig_gamma::Init((dir + "/log").toUtf8().constData(), (dir + "/data").toUtf8().constData());
}

} // namespace vbtest

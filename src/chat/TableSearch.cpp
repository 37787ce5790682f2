/*
 * Backs the retrieval interfaces with the platform. The search builds one exhaustive L2 request
 * over the "embedding" field, runs it on the given table and copies each result's packed hits into
 * SearchResult lists. The embedder wraps the platform's English sentence embedding, and the
 * factory returns null when that embedding is absent.
 */
#include "chat/TableSearch.h"

#include "platform/embedding/SentenceEmbedding.h"
#include "platform/vectordb/VectorDb.h"

#include <QString>

#include <bit>
#include <cstring>

namespace vb {

// The query floats are copied as raw bytes, so their layout is right only on little-endian hosts.
static_assert(std::endian::native == std::endian::little, "query vectors travel as little-endian floats");

std::optional<std::vector<SearchResult>> VectorTableSearch::search(
    VectorEngineHandle table, const std::vector<float>& query, int candidateCount, const std::string& packFields) const
{
    tig_gamma::Request request;
    request.SetMetricType(true);
    request.SetBruteForceSearch(1);
    request.SetRetrievalParams(R"({"metric_type":"L2"})");
    // One request matching the single vector query added below, so the response is expected to
    // hold one result.
    request.SetReqNum(1);
    request.SetTopN(candidateCount);

    tig_gamma::VectorQuery vectorQuery;
    vectorQuery.name = "embedding";
    // The size is in bytes: a 512-float query becomes 2048 bytes.
    vectorQuery.value.resize(query.size() * sizeof(float));
    std::memcpy(vectorQuery.value.data(), query.data(), vectorQuery.value.size());
    vectorQuery.min_score = -999.0;
    vectorQuery.max_score = 999999.0;
    vectorQuery.boost = 1.0;
    vectorQuery.has_boost = 1;
    request.AddVectorQuery(vectorQuery);

    tig_gamma::Response response;
    if (tig_gamma::DoSearch(table, request, response) != tig_gamma::kSearchOk) {
        return std::nullopt;
    }
    // An empty field list skips packing, which keeps the interface's rule that an empty list packs
    // nothing.
    if (!packFields.empty()) {
        response.PackResults(packFields);
    }
    std::vector<SearchResult> results;
    const int count = response.GetResultsSize();
    // A negative count is clamped to zero before the size_t cast, so it cannot turn into a huge
    // reservation.
    results.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        tig_gamma::SearchResult result;
        response.GetResult(i, result);
        SearchResult hits;
        hits.reserve(result.result_items.size());
        for (auto& item : result.result_items) {
            // The names and values are moved out of the library's result, which is dropped at the
            // end of each iteration.
            hits.push_back(SearchHit{ std::move(item.names), std::move(item.values) });
        }
        results.push_back(std::move(hits));
    }
    return results;
}

std::optional<std::vector<float>> EnglishSentenceEmbedder::vectorFor(const std::string& text) const
{
    const auto* embedding = SentenceEmbedding::english();
    if (embedding == nullptr) {
        return std::nullopt;
    }
    const auto vector = embedding->vector(QString::fromStdString(text));
    if (!vector) {
        return std::nullopt;
    }
    return std::vector<float>(vector->begin(), vector->end());
}

std::shared_ptr<const SentenceEmbedder> englishSentenceEmbedder()
{
    // Availability is checked up front, so callers get null instead of an embedder whose every
    // call returns nullopt.
    if (SentenceEmbedding::english() == nullptr) {
        return nullptr;
    }
    return std::make_shared<EnglishSentenceEmbedder>();
}

} // namespace vb

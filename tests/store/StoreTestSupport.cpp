/*
 * Builds and reads back the store's on-disk record for tests. sampleState returns a fixed state of
 * three files and three chats; writeStoreFile encodes a state, enciphers it with
 * machineBoundCipher and writes it to localdata.dat in a data directory, and readStoreRecordBytes
 * and readStoreFile undo those steps in reverse order. search runs one brute-force query against a
 * vector engine, embedding the query text with sentenceEmbedding and embeddingBytes, and returns
 * each hit's score with its packed field values.
 */
#include "store/StoreTestSupport.h"

#include "platform/vectordb/VectorDb.h"
#include "store/RecordKeys.h"
#include "store/StoreDefaults.h"
#include "store/StoreFakes.h"
#include "support/TempHome.h"

#include <QDir>

namespace vbtest {

using namespace vb::store;

StoreState sampleState()
{
    StoreState state;
    state.showChatsCount = LocalDataHouse::defaultShowItemsCount;
    // Every file sits in the same folder, whose name contains a space, and has the same load time,
    // so the records differ only in name, length, type and parse data.
    auto makeFile = [](const QString& name, std::int64_t len) {
        File file;
        file.path = QStringLiteral("/home/u/Doc s/") + name;
        file.url = QUrl::fromLocalFile(file.path);
        file.name = name;
        file.loadTime = 1700000000;
        file.fileLen = static_cast<std::uint64_t>(len);
        return file;
    };
    // 5,000,000,000 does not fit in 32 bits, so any 32-bit truncation of the length would show up
    // after a round trip.
    File a = makeFile(QStringLiteral("a.pdf"), 5'000'000'000LL); // over 4 GiB
    a.contentParsedInfo.parseFinished = true;
    a.contentParsedInfo.totalPages = 2;
    // There are two page entries, for pages 0 and 1, matching totalPages of 2.
    a.contentParsedInfo.pagesParsedInfo = { { 0, true, 1, 1 }, { 1, true, 2, 2 } };
    File b = makeFile(QStringLiteral("b.pdf"), 10);
    b.type = FileType::txt;
    // The non-ASCII character puts a path through encoding that is not plain ASCII.
    File c = makeFile(QStringLiteral("c é.pdf"), 20);
    state.files = { a, b, c };
    // fileID is one past the highest id in allFilePath2fileid, which uses 0, 1 and 2.
    state.fileID = 3;

    Chat single{ QUuid::createUuid(), ChatType::singleFile, { 0 }, 3, 3, true, false };
    // c.pdf (file 2) is held by both the folder chat and the "again" chat.
    Chat folder{ QUuid::createUuid(), ChatType::batchFiles, { 1, 2 }, 0, 0, true, true };
    Chat again{ QUuid::createUuid(), ChatType::singleFile, { 2 }, 0, 0, true, false };
    state.chatArray = { single, folder, again };
    state.chatID = 1;
    // Each chat's uuid maps to its position in chatArray, so this must run after chatArray is
    // assigned and must follow its order.
    for (std::size_t k = 0; k < state.chatArray.size(); ++k) {
        state.chatid2IdxInChatArray[state.chatArray[k].id] = static_cast<std::int64_t>(k);
    }
    // A permutation of the three chat positions, with row 0 focused and the list marked as
    // changed.
    state.showchatids = { 0, 2, 1 };
    state.curshowidx = 0;
    state.isShowChatUpdate = true;
    // Only a.pdf and c.pdf get single-file entries; b.pdf is reached only through the folder's
    // entry for its directory.
    state.singleFilePath2chatid[a.path] = single.id;
    state.singleFilePath2chatid[c.path] = again.id;
    state.dirPath2chatid[QStringLiteral("/home/u/Doc s")] = folder.id;
    state.allFilePath2fileid = { { a.path, 0 }, { b.path, 1 }, { c.path, 2 } };
    return state;
}

namespace {
QString storePath(const QString& dataDir)
{
    return dataDir + QStringLiteral("/localdata.dat");
}
} // namespace

void writeStoreFile(const QString& dataDir, StoreState state, const std::vector<std::string>& docIds)
{
    // A static gives every listed document the same non-null handle, whose address stays valid
    // after this call returns.
    static int dummy = 0;
    for (const auto& id : docIds) {
        state.httpDoc2Engine[id] = reinterpret_cast<VectorEngine>(&dummy);
    }
    const auto record = encodeStoreRecord(state);
    // In a void helper, a failed ASSERT returns from the helper only; the calling test goes on,
    // but with a fatal failure recorded.
    ASSERT_TRUE(record);
    const auto enciphered = machineBoundCipher()->encrypt(*record);
    ASSERT_TRUE(enciphered.ok()) << enciphered.error();
    // Creates the data directory on a fresh home, so the write does not fail for want of a folder.
    QDir().mkpath(dataDir);
    ASSERT_TRUE(writeFile(storePath(dataDir), *enciphered));
}

std::optional<std::string> readStoreRecordBytes(const QString& dataDir)
{
    const auto bytes = readFile(storePath(dataDir));
    if (!bytes) {
        return std::nullopt;
    }
    // A missing file and a failed decipher both give nullopt, so a caller cannot tell the two
    // apart.
    auto plain = machineBoundCipher()->decrypt(*bytes);
    if (!plain) {
        return std::nullopt;
    }
    return std::move(plain).value();
}

std::optional<DecodedStore> readStoreFile(const QString& dataDir)
{
    const auto plain = readStoreRecordBytes(dataDir);
    if (!plain) {
        return std::nullopt;
    }
    // Decodes with the default show count and a callback that ignores every string it is given.
    return decodeStoreRecord(*plain, LocalDataHouse::defaultShowItemsCount, [](const std::string&) {});
}

std::vector<Hit> search(VectorEngine engine, const std::string& query, const std::string& fields, int topN)
{
    tig_gamma::Request request;
    request.SetMetricType(true);
    request.SetBruteForceSearch(1);
    request.SetReqNum(1);
    request.SetTopN(topN);
    tig_gamma::VectorQuery vectorQuery;
    vectorQuery.name = "embedding";
    vectorQuery.value = embeddingBytes(sentenceEmbedding()(query));
    request.AddVectorQuery(vectorQuery);
    tig_gamma::Response response;
    std::vector<Hit> hits;
    // A failed search and an empty response both return an empty list rather than an error.
    if (tig_gamma::DoSearch(engine, request, response) != tig_gamma::kSearchOk) {
        return hits;
    }
    response.PackResults(fields);
    if (response.GetResultsSize() < 1) {
        return hits;
    }
    tig_gamma::SearchResult result;
    // Only result 0 is read, since the request asks for a single query (SetReqNum(1)).
    response.GetResult(0, result);
    for (const auto& item : result.result_items) {
        Hit hit;
        hit.score = item.score;
        // Names and values are paired by index up to the shorter list, so a surplus on either side
        // is dropped.
        for (std::size_t k = 0; k < item.names.size() && k < item.values.size(); ++k) {
            hit.values[item.names[k]] = item.values[k];
        }
        hits.push_back(std::move(hit));
    }
    return hits;
}

} // namespace vbtest

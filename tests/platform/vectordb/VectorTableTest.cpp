/*
 * Tests the tig_gamma calls over one vector table folder: records stored, replaced and read back
 * across reopens, and search by squared distance with bounds and topN. It also covers how
 * PackResults renders each field type as text, the refusal of malformed records, requests and
 * paths, and what Create, a damaged schema and Drop do to what is on disk. The VectorTable fixture
 * gives each test a folder inside its own QTemporaryDir, and texts pulls the text field out of
 * each hit.
 */
#include "platform/vectordb/VectorDb.h"

#include "VectorTableTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace vbtest;

namespace {

class VectorTable : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Members are built in declaration order, so tmp exists before its path is used here.
    QString dir = tmp.path() + "/default/0A1B2C3D-0000-4000-8000-000000000001";
};

std::vector<std::string> texts(const std::vector<Hit>& hits)
{
    // Expects the text field last in every hit and collects its value, keeping the hits' order.
    std::vector<std::string> out;
    for (const auto& h : hits) {
        EXPECT_EQ(h.names.back(), "text");
        out.push_back(h.values.back());
    }
    return out;
}

} // namespace

TEST_F(VectorTable, AddReopenRoundTripKeepsRecordsReplacementsAndVectorlessRecords)
{
    auto* engine = open(dir);
    ASSERT_NE(engine, nullptr);
    // A fresh folder holds no stored table, so loading fails until Create has run.
    EXPECT_FALSE(tig_gamma::LoadFromLocal(engine)); // nothing stored yet
    ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("a", "alpha", std::vector<float>{ 1 })));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("b", "bravo", std::vector<float>{ 2 })));
    // After the seven adds a has no vector, b {3}, c {0} and d {4}: four records and three
    // vectors.
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("c", "charlie", std::nullopt)));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("b", "bravo again", std::vector<float>{ 3 })));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("a", "alpha without vector", std::nullopt)));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("d", "delta", std::vector<float>{ 4 })));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("c", "charlie found", std::vector<float>{ 0 })));

    const auto check = [](tig_gamma::Engine* e) {
        EXPECT_EQ(tig_gamma::RecordCount(e), 4);
        EXPECT_EQ(tig_gamma::VectorCount(e), 3);
        const auto hits = search(e, nearest({ 0 }, 10));
        ASSERT_TRUE(hits);
        // From query {0}: c at 0, b at 9, d at 16; a has no vector and is never a hit.
        EXPECT_EQ(texts(*hits), (std::vector<std::string>{ "charlie found", "bravo again", "delta" }));
        EXPECT_EQ((*hits)[1].values.front(), "b");
        // 9.0 is 3 squared, so the score is the squared distance, not the distance.
        EXPECT_DOUBLE_EQ((*hits)[1].score, 9.0);
    };
    check(engine);

    tig_gamma::Close(engine);
    auto* reopened = open(dir);
    ASSERT_NE(reopened, nullptr);
    // A new handle starts empty until LoadFromLocal reads the folder.
    EXPECT_EQ(tig_gamma::RecordCount(reopened), 0);
    ASSERT_TRUE(tig_gamma::LoadFromLocal(reopened));
    ASSERT_TRUE(tig_gamma::LoadFromLocal(reopened)); // loading twice adds nothing
    check(reopened);

    // Records added after a reopen land after the loaded ones and survive the next one.
    ASSERT_TRUE(tig_gamma::AddDoc(reopened, textDoc("e", "echo", std::vector<float>{ 0.5f })));
    tig_gamma::Close(reopened);
    auto* third = open(dir);
    ASSERT_TRUE(tig_gamma::LoadFromLocal(third));
    // echo at 0.5 lies at squared distance 0.25, second only to charlie found at 0.
    EXPECT_EQ(texts(*search(third, nearest({ 0 }, 2))), (std::vector<std::string>{ "charlie found", "echo" }));
}

TEST_F(VectorTable, SearchOrdersByExactSquaredDistanceWithinBoundsAndTopN)
{
    auto* engine = open(dir);
    ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
    // Distances from the query (1, 1): 0, 1, 2, 4, 5, 8 (squared).
    const std::vector<std::pair<std::string, std::vector<float>>> stored = {
        { "d4", { 3, 1 } },
        { "d0", { 1, 1 } },
        { "d2", { 0, 0 } },
        { "d1", { 1, 2 } },
        { "d8", { -1, 3 } },
        { "d5", { 2, 3 } },
    };
    for (const auto& [key, v] : stored) {
        ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc(key, key, v)));
    }
    struct Case {
        int topN;
        double min, max;
        std::vector<std::string> expected;
    };
    // A hit's score must lie between min and max; a topN of zero or below gives no hits, as does a
    // maximum below every distance.
    const std::vector<Case> cases = {
        { 25, -999, 999999, { "d0", "d1", "d2", "d4", "d5", "d8" } },
        { 3, -999, 999999, { "d0", "d1", "d2" } },
        { 25, 1, 5, { "d1", "d2", "d4", "d5" } }, // bounds are inclusive
        { 2, 1.5, 999999, { "d2", "d4" } }, // the nearest are under the bound: the search looks further
        { 25, -999, -1, {} },
        { 0, -999, 999999, {} },
        { -5, -999, 999999, {} },
    };
    for (const auto& c : cases) {
        const auto hits = search(engine, nearest({ 1, 1 }, c.topN, c.min, c.max));
        ASSERT_TRUE(hits);
        EXPECT_EQ(texts(*hits), c.expected) << "topN " << c.topN << " bounds " << c.min << ".." << c.max;
        for (const auto& h : *hits) {
            // Each key names its squared distance, so "d5".substr(1) reads back 5.0 as the
            // expected score.
            EXPECT_DOUBLE_EQ(h.score, std::stod(h.values.back().substr(1)));
        }
    }
}

// The schema has an INT, a FLOAT and a field never sent; each doc sends text and embedding twice,
// plus a field that is not in the schema.
TEST_F(VectorTable, PackResultsRendersEveryTypeAsTextThatReadsBackExactly)
{
    tig_gamma::TableInfo info;
    info.SetName("plugin");
    info.AddField({ "_id", tig_gamma::STRING, 1 });
    info.AddField({ "source", tig_gamma::STRING, 1 });
    info.AddField({ "text_from", tig_gamma::STRING, 1 });
    info.AddField({ "title", tig_gamma::STRING, 0 });
    info.AddField({ "year", tig_gamma::INT, 0 });
    info.AddField({ "weight", tig_gamma::FLOAT, 0 });
    info.AddVectorInfo({ "embedding", tig_gamma::FLOAT, 1, kDim, "", "Mmap", "", false });
    auto* engine = open(dir);
    ASSERT_TRUE(tig_gamma::Create(engine, info));

    const std::vector<std::int32_t> ints = { 0, -1, 42, INT_MIN, INT_MAX };
    // Covers -0.0, values below FLT_MIN, FLT_MAX and 16777217.0f, which as a float rounds to
    // 16777216; memcmp below compares bits, so each must print in a form that reads back to the
    // same bits.
    const std::vector<float> floats = { 0.1f, -0.0f, 1.0f / 3, FLT_MIN / 4, FLT_MAX, 16777217.0f, 1e-45f };
    // Copies the value's object bytes, the raw form INT and FLOAT fields are sent in.
    const auto bytesOf = [](auto x) {
        return std::string(reinterpret_cast<const char*>(&x), sizeof x);
    };
    for (std::size_t i = 0; i < floats.size(); ++i) {
        tig_gamma::Doc doc;
        doc.SetKey("k" + std::to_string(i));
        doc.AddField({ "text", "first", "", tig_gamma::STRING, {} });
        doc.AddField({ "embedding", vectorBytes({ 9 }), "", tig_gamma::VECTOR, {} });
        doc.AddField({ "text", "héllo ∑ " + std::to_string(i), "", tig_gamma::STRING, {} }); // the last one counts
        doc.AddField({ "embedding", vectorBytes({ float(i), 0.25f }), "", tig_gamma::VECTOR, {} });
        // ints repeat every five docs: doc 5 gets 0 again and doc 6 gets -1.
        doc.AddField({ "year", bytesOf(ints[i % ints.size()]), "", tig_gamma::INT, {} });
        doc.AddField({ "weight", bytesOf(floats[i]), "", tig_gamma::FLOAT, {} });
        doc.AddField({ "late", "sent after creation", "", tig_gamma::STRING, {} });
        ASSERT_TRUE(tig_gamma::AddDoc(engine, doc));
    }

    // Doc i has embedding {i, 0.25, ...}, at squared distance i² from the query, so hit i is doc
    // i.
    const auto hits = search(engine, nearest({ 0, 0.25f }, 25), "year:text:weight:unknown:title:late:embedding");
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), floats.size());
    for (std::size_t i = 0; i < hits->size(); ++i) {
        const Hit& h = (*hits)[i];
        // Not stored and not in the schema: left out; in the schema but not stored: empty.
        ASSERT_EQ(h.names, (std::vector<std::string>{ "year", "text", "weight", "title", "late", "embedding" }));
        EXPECT_EQ(h.values[1], "héllo ∑ " + std::to_string(i));
        EXPECT_EQ(h.values[3], "");
        EXPECT_EQ(h.values[4], "sent after creation");

        char* end = nullptr;
        // strtol stopping at the terminator shows the whole value is a number with nothing after
        // it.
        const long year = std::strtol(h.values[0].c_str(), &end, 10);
        EXPECT_EQ(*end, '\0');
        EXPECT_EQ(year, ints[i % ints.size()]);
        const float weight = std::strtof(h.values[2].c_str(), &end);
        EXPECT_EQ(*end, '\0');
        EXPECT_EQ(std::memcmp(&weight, &floats[i], sizeof weight), 0) << h.values[2];

        // For i = 2 the embedding text starts "2,0.25,0,": the first component comes from the
        // later of the two embeddings, and kDim - 1 commas mean all kDim components are written.
        const std::string expectedHead = std::to_string(i) + ",0.25,0,";
        EXPECT_EQ(h.values[5].substr(0, expectedHead.size()), expectedHead);
        EXPECT_EQ(std::count(h.values[5].begin(), h.values[5].end(), ','), kDim - 1);
    }

    // Without PackResults a hit has its score and no fields.
    tig_gamma::Response response;
    ASSERT_EQ(tig_gamma::DoSearch(engine, nearest({ 0 }, 2), response), 0);
    tig_gamma::SearchResult result;
    ASSERT_EQ(response.GetResult(0, result), 0);
    ASSERT_EQ(result.result_items.size(), 2u);
    EXPECT_TRUE(result.result_items[0].names.empty());
    // There was one query, so result index 1 is out of range and gives -1.
    EXPECT_EQ(response.GetResult(1, result), -1);
}

TEST_F(VectorTable, MalformedRecordsAndRequestsAreRefusedWithoutChangingTheTable)
{
    auto* engine = open(dir);
    // AddDoc before Create is refused.
    ASSERT_FALSE(tig_gamma::AddDoc(engine, textDoc("early", "before create", std::vector<float>{ 1 })));
    ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("ok", "ok", std::vector<float>{ 1 })));

    const float nan = std::nanf("");
    // Each bad doc starts as a text record without a vector and gets one faulty field: 100 zero
    // bytes as a vector, a NaN component, a vector the schema lacks, three bytes for an INT, a
    // type code 3, and text sent under the vector's name.
    std::vector<tig_gamma::Doc> bad(6, textDoc("bad", "bad", std::nullopt));
    bad[0].AddField({ "embedding", std::string(100, '\0'), "", tig_gamma::VECTOR, {} });
    bad[1].AddField({ "embedding", vectorBytes({ 1, nan }), "", tig_gamma::VECTOR, {} });
    bad[2].AddField({ "other_vector", vectorBytes({ 1 }), "", tig_gamma::VECTOR, {} });
    bad[3].AddField({ "year", "abc", "", tig_gamma::INT, {} });
    bad[4].AddField({ "year", "abcd", "", 3, {} });
    bad[5].AddField({ "embedding", "text in the vector's name", "", tig_gamma::STRING, {} });
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_FALSE(tig_gamma::AddDoc(engine, bad[i])) << i;
    }
    // Only the good "ok" record is stored.
    EXPECT_EQ(tig_gamma::RecordCount(engine), 1);

    // Refused in turn: a changed metric flag, InnerProduct retrieval params, two vector queries in
    // a one-query request, no query, a request count of two over one vector's bytes, and a NaN
    // query.
    std::vector<tig_gamma::Request> requests(6, nearest({ 1 }, 5));
    requests[0].SetMetricType(false);
    requests[1].SetRetrievalParams("{\"metric_type\":\"InnerProduct\"}");
    requests[2] = nearest({ 1 }, 5);
    requests[2].AddVectorQuery({ "embedding", vectorBytes({ 1 }), -999, 999999, 1, 1, "" }); // two queries
    requests[3] = tig_gamma::Request();
    requests[3].SetTopN(5); // no query at all
    requests[4].SetReqNum(2); // value holds one vector, not two
    requests[5] = nearest({ nan }, 5);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        tig_gamma::Response response;
        EXPECT_NE(tig_gamma::DoSearch(engine, requests[i], response), 0) << i;
        // A refused search leaves the response empty.
        EXPECT_EQ(response.GetResultsSize(), 0);
    }

    // Two query vectors in one request give two results.
    tig_gamma::Request two = nearest({ 1 }, 5);
    // Reset so the request holds only what is set next.
    two = tig_gamma::Request();
    two.SetReqNum(2);
    two.SetTopN(1);
    // Two vectors joined in one value with a request count of 2 form two queries, each with its
    // own result.
    two.AddVectorQuery({ "embedding", vectorBytes({ 1 }) + vectorBytes({ 5 }), -999, 999999, 1, 1, "" });
    tig_gamma::Response response;
    ASSERT_EQ(tig_gamma::DoSearch(engine, two, response), 0);
    EXPECT_EQ(response.GetResultsSize(), 2);
}

TEST_F(VectorTable, WithoutHandleEveryOperationFails)
{
    tig_gamma::Response response;
    // Each call given a null handle fails.
    EXPECT_FALSE(tig_gamma::LoadFromLocal(nullptr));
    EXPECT_FALSE(tig_gamma::Create(nullptr, chatTable()));
    EXPECT_FALSE(tig_gamma::AddDoc(nullptr, textDoc("a", "a", std::vector<float>{ 1 })));
    EXPECT_NE(tig_gamma::DoSearch(nullptr, nearest({ 1 }, 5), response), 0);
    EXPECT_EQ(response.GetResultsSize(), 0);
    EXPECT_FALSE(tig_gamma::Flush(nullptr));
}

TEST_F(VectorTable, InitGivesOneHandlePerFolderAndRefusesParentSteps)
{
    auto* first = open(dir);
    ASSERT_NE(first, nullptr);
    // The first Init makes both the log and the data folders.
    EXPECT_TRUE(QDir(dir + "/log").exists());
    EXPECT_TRUE(QDir(dir + "/data").exists());
    EXPECT_EQ(open(dir), first);
    // Another log folder with the same data folder, written with "/./" and a trailing slash, still
    // gives the first handle, so handles go by the normalized data path.
    EXPECT_EQ(
        tig_gamma::Init((dir + "/other-log").toUtf8().constData(), (dir + "/./data/").toUtf8().constData()), first);

    // Each pair either steps through "..", even where it would come back inside, or gives an empty
    // log path; all are refused.
    const std::vector<std::pair<QString, QString>> refused = {
        { dir + "/../escape/log", dir + "/../escape/data" },
        { dir + "/log", dir + "/sub/../data" },
        { dir + "/..", dir + "/data" },
        { "", dir + "/data" },
    };
    for (const auto& [log, data] : refused) {
        EXPECT_EQ(tig_gamma::Init(log.toUtf8().constData(), data.toUtf8().constData()), nullptr) << data.toStdString();
    }
    EXPECT_EQ(tig_gamma::Init(nullptr, "x"), nullptr);
    // Refusal happens before any folder is made.
    EXPECT_FALSE(QDir(tmp.path() + "/default/escape").exists());

    // A folder name with percent-escapes and spaces is taken as it stands.
    auto* spaced = open(tmp.path() + "/default/my%20papers 2");
    ASSERT_NE(spaced, nullptr);
    EXPECT_TRUE(QDir(tmp.path() + "/default/my%20papers 2/data").exists());
}

TEST_F(VectorTable, CreateOnAStoredTableKeepsItsRecordsAndRefusesAnotherSchema)
{
    {
        auto* engine = open(dir);
        ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
        ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("a", "kept", std::vector<float>{ 1 })));
        EXPECT_TRUE(tig_gamma::Create(engine, chatTable())); // same schema again: nothing changes
        // A schema under another name is refused, and the stored record stays.
        EXPECT_FALSE(tig_gamma::Create(engine, chatTable("renamed")));
        EXPECT_EQ(tig_gamma::RecordCount(engine), 1);
        tig_gamma::Close(engine);
    }
    {
        // A store that calls Create (not LoadFromLocal) on an existing folder keeps what it holds.
        auto* engine = open(dir);
        ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
        EXPECT_EQ(texts(*search(engine, nearest({ 1 }, 5))), std::vector<std::string>{ "kept" });
        tig_gamma::Close(engine);
    }
    {
        auto* engine = open(dir);
        EXPECT_FALSE(tig_gamma::Create(engine, chatTable("another")));
        EXPECT_EQ(tig_gamma::RecordCount(engine), 1); // the stored table is open and unchanged
        EXPECT_TRUE(tig_gamma::AddDoc(engine, textDoc("b", "added", std::vector<float>{ 2 })));
        tig_gamma::Close(engine);
    }

    // Schemas that cannot describe a table of vectors.
    std::vector<tig_gamma::TableInfo> invalid(3, chatTable());
    // An empty TableInfo, a second vector field, and a scalar field with the vector's name are
    // each refused.
    invalid[0] = tig_gamma::TableInfo();
    invalid[1].AddVectorInfo({ "second", tig_gamma::FLOAT, 1, 8, "", "", "", false });
    invalid[2] = chatTable();
    invalid[2].AddField({ "embedding", tig_gamma::STRING, 0 });
    auto* fresh = open(tmp.path() + "/fresh");
    for (const auto& info : invalid) {
        EXPECT_FALSE(tig_gamma::Create(fresh, info));
    }
    // None of the refused Creates stored a schema, so there is nothing to load.
    EXPECT_FALSE(tig_gamma::LoadFromLocal(fresh));
}

TEST_F(VectorTable, ADamagedSchemaIsKeptAsideAndANewTableStarts)
{
    auto* engine = open(dir);
    ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("a", "a", std::vector<float>{ 1 })));
    tig_gamma::Close(engine);

    QFile schema(dir + "/data/table.schema");
    ASSERT_TRUE(schema.open(QIODevice::ReadWrite));
    // Two 0xff bytes at offset 20 damage the schema file.
    schema.seek(20);
    schema.write("\xff\xff", 2);
    schema.close();

    engine = open(dir);
    EXPECT_FALSE(tig_gamma::LoadFromLocal(engine));
    // Create after the failed load starts a new, empty table.
    ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
    EXPECT_EQ(tig_gamma::RecordCount(engine), 0);
    const auto kept = QDir(dir + "/data").entryList(QDir::Files);
    // Two set-aside files are expected among the data folder's files.
    EXPECT_EQ(kept.filter(".unreadable-").size(), 2) << kept.join(", ").toStdString();
}

TEST_F(VectorTable, ADroppedTableLeavesItsFolderToAnotherSchemaAndKeepsItsRecordsAside)
{
    struct Case {
        const char* name;
        int records;
        int keptAside; // files set aside beside the new table
    };
    // An empty table leaves nothing set aside; one holding two records leaves two files.
    for (const Case& c : { Case{ "empty", 0, 0 }, Case{ "holding records", 2, 2 } }) {
        SCOPED_TRACE(c.name);
        const QString folder = tmp.path() + "/" + c.name;
        auto* engine = open(folder);
        ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
        for (int i = 0; i < c.records; ++i) {
            ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc(std::to_string(i), "kept", std::vector<float>{ 1 })));
        }
        // Drop removes the table but keeps the handle.
        EXPECT_TRUE(tig_gamma::Drop(engine));
        // The handle stays usable, with no table behind it.
        tig_gamma::Response response;
        EXPECT_NE(tig_gamma::DoSearch(engine, nearest({ 1 }, 5), response), 0);
        EXPECT_FALSE(tig_gamma::AddDoc(engine, textDoc("x", "x", std::vector<float>{ 1 })));
        // The handle stays registered for the folder, so open returns it again.
        EXPECT_EQ(open(folder), engine);
        // A schema of another name is now taken, since the dropped table no longer holds the
        // folder.
        ASSERT_TRUE(tig_gamma::Create(engine, chatTable("another")));
        EXPECT_EQ(tig_gamma::RecordCount(engine), 0);
        EXPECT_TRUE(tig_gamma::AddDoc(engine, textDoc("x", "new", std::vector<float>{ 1 })));
        EXPECT_EQ(QDir(folder + "/data").entryList(QDir::Files).filter(".unreadable-").size(), c.keptAside);
    }
}

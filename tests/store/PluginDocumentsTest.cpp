// Documents added by the plug-in: replies, typed records, and what survives a restart.

#include "store/LocalDataHouse.h"
#include "store/RecordKeys.h"
#include "store/StoreDefaults.h"
#include "store/StoreFakes.h"
#include "store/StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <QDir>

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;
using namespace vb::store;
using vbtest::RecordingVectorLayer;

namespace {

// The defaults describe two records: each of the two string columns, the int column and the float
// column holds one value per record, matching docsNum 2. Each test changes only the fields it is
// about.
struct AddArgs {
    std::string id = "ITEM-1";
    std::int32_t docsNum = 2;
    std::vector<std::string> stringFields = { "title", "text" };
    std::vector<std::string> intFields = { "year" };
    std::vector<std::string> floatFields = { "score" };
    std::vector<std::vector<std::string>> stringValues
        = { { "First", "Second" }, { "Graphene conducts heat well", "Proteins fold quickly" } };
    std::vector<std::vector<std::int32_t>> intValues = { { 2019, -7 } };
    std::vector<std::vector<float>> floatValues = { { 0.5F, 1.25F } };
};

// Passes every AddArgs field to LocalDataHouse::add in the order of its parameters, so a case can
// change one field and keep the rest at their defaults.
Response addTo(LocalDataHouse& store, const AddArgs& a)
{
    return store.add(
        a.id, a.docsNum, a.stringFields, a.intFields, a.floatFields, a.stringValues, a.intValues, a.floatValues);
}

// Maps each field's name to its value and type. The map loses the order of record.fields, so the
// field-order check further down reads record.fields directly.
std::map<std::string, std::pair<std::string, FieldType>> fieldsOf(const VectorRecord& record)
{
    std::map<std::string, std::pair<std::string, FieldType>> out;
    for (const auto& f : record.fields) {
        out[f.name] = { f.value, f.dataType };
    }
    return out;
}

} // namespace

// One store and one vector layer serve every case, so each accepted case needs its own id;
// otherwise records from an earlier case would be counted again.
TEST(PluginDocuments, RepliesForEachKindOfRequest)
{
    vbtest::TempHome home;
    // The store is loaded from sampleState so that it has chats. The first chat's id then becomes
    // one of the ids a document may not take.
    vbtest::writeStoreFile(home.dataDir(), vbtest::sampleState());
    auto vectors = std::make_shared<RecordingVectorLayer>();
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), vectors));
    // The chat's id is used as lower-case text, so the "a chat's id" case expects the refusal even
    // when the letter case differs from uuidText.
    const std::string chatId = uuidText(store.chatArray()[0].id).toLower().toStdString();

    // name labels the trace, change edits a fresh AddArgs, expected is the reply, and tableMade
    // says whether isDocExist holds afterwards.
    struct Case {
        const char* name;
        std::function<void(AddArgs&)> change;
        Response expected;
        bool tableMade;
    };
    // The first six cases break the id rules: a parent step, a separator, empty, a control
    // character, 129 characters, or a chat's id. The next three make a column shorter than docsNum
    // or leave one out. "short float column" raises docsNum to 3, so every column is short, not
    // only the float one. With docsNum 0 the table is still made, and with docsNum 1 only the
    // first value of each column is used.
    const Case cases[] = {
        { "parent step", [](AddArgs& a) { a.id = "../escape"; }, { 201, "Error" }, false },
        { "separator", [](AddArgs& a) { a.id = "a/b"; }, { 201, "Error" }, false },
        { "empty id", [](AddArgs& a) { a.id = ""; }, { 201, "Error" }, false },
        { "control character", [](AddArgs& a) { a.id = "a\tb"; }, { 201, "Error" }, false },
        { "too long", [](AddArgs& a) { a.id = std::string(129, 'x'); }, { 201, "Error" }, false },
        { "a chat's id", [&](AddArgs& a) { a.id = chatId; }, { 201, "Error" }, false },
        { "short string column", [](AddArgs& a) { a.stringValues[1].pop_back(); }, { 205, "Docs number wrong!" },
            false },
        { "missing int column", [](AddArgs& a) { a.intValues.clear(); }, { 205, "Docs number wrong!" }, false },
        { "short float column", [](AddArgs& a) { a.docsNum = 3; }, { 205, "Docs number wrong!" }, false },
        { "no records", [](AddArgs& a) { a.docsNum = 0; }, { 200, "Success" }, true },
        { "longer columns than records", [](AddArgs& a) { a.docsNum = 1; }, { 200, "Success" }, true },
        { "two records", [](AddArgs&) {}, { 200, "Success" }, true },
    };
    // Counts the cases that keep the default id, to give each one its own suffix.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AddArgs args;
        c.change(args);
        // Only cases that kept "ITEM-1" get a suffix. The column-error cases are also fresh, so
        // the ids run ITEM-1-0 (short string column) through ITEM-1-5 (two records).
        const bool fresh = args.id == "ITEM-1";
        if (fresh) {
            args.id += "-" + std::to_string(n++);
        }
        EXPECT_EQ(addTo(store, args), c.expected);
        // Refused ids and column errors are expected to leave no document behind, even when the id
        // itself is valid.
        EXPECT_EQ(store.isDocExist(args.id), c.tableMade);
        if (c.tableMade) {
            // The stored count follows docsNum, not the column length. In "longer columns than
            // records", docsNum 1 with two values per column gives one record.
            EXPECT_EQ(vectors->records(store.docEngine(args.id)).size(), static_cast<std::size_t>(args.docsNum));
        }
    }
}

// The first store lives in a block and is destroyed before the second one opens the same data
// folder. That second opening is the restart.
TEST(PluginDocuments, TypedRecordsReplaceThemselvesAndSurviveARestart)
{
    vbtest::TempHome home;
    auto vectors = std::make_shared<RecordingVectorLayer>();
    AddArgs args;
    {
        LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), vectors));
        EXPECT_EQ(addTo(store, args), (Response{ 200, "Success" }));
        // Adding the same records again is expected to produce the same two keys, so the records
        // replace the earlier ones and the count stays at 2.
        EXPECT_EQ(addTo(store, args), (Response{ 200, "Success" })); // the same records again
        const auto records = vectors->records(store.docEngine(args.id));
        ASSERT_EQ(records.size(), 2u);
        // The records come back ordered by key, not by insertion, so the checks tell the two
        // records apart by title.
        for (const auto& [key, record] : records) {
            const auto fields = fieldsOf(record);
            // Each record carries its own key as its _id field, the document id as source, and a
            // fixed text_from value.
            EXPECT_EQ(fields.at("_id").first, key);
            EXPECT_EQ(fields.at("source").first, "ITEM-1");
            EXPECT_EQ(fields.at("text_from").first, "sheafsage");
            EXPECT_EQ(fields.at("embedding").second, FieldType::vector);
            EXPECT_EQ(fields.at("embedding").first.size(), 2048u);
            if (fields.at("title").first == "First") {
                // Int and float fields hold the bytes made by int32Bytes and float32Bytes, not
                // decimal text.
                EXPECT_EQ(fields.at("year").first, int32Bytes(2019));
                EXPECT_EQ(fields.at("score").first, float32Bytes(0.5F));
            } else {
                EXPECT_EQ(fields.at("year").first, int32Bytes(-7));
            }
            // Field order: string fields (each "text" followed by its embedding), ints, floats, then the fixed ones.
            std::vector<std::string> order;
            for (const auto& f : record.fields) {
                order.push_back(f.name);
            }
            EXPECT_EQ(order,
                (std::vector<std::string>{
                    "title", "text", "embedding", "year", "score", "source", "text_from", "_id" }));
        }
        // A record whose text gives no vector is stored without one.
        AddArgs noVector = args;
        // One record whose text is empty: it gets a new key, so it adds to the two earlier records
        // instead of replacing one.
        noVector.docsNum = 1;
        noVector.stringValues = { { "Third" }, { "" } };
        EXPECT_EQ(addTo(store, noVector), (Response{ 200, "Success" }));
        const auto all = vectors->records(store.docEngine(args.id));
        EXPECT_EQ(all.size(), 3u);
        for (const auto& [key, record] : all) {
            // count() gives 0 or 1 and is compared with a bool. Only the "Third" record is
            // expected to have no embedding field.
            EXPECT_EQ(fieldsOf(record).count("embedding"), fieldsOf(record).at("title").first != "Third");
        }
    }
    // The same data folder and vector layer: the new store finds ITEM-1 from the saved store file
    // and reopens its table.
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), vectors));
    EXPECT_TRUE(store.isDocExist("ITEM-1"));
    // The typed values come back through a search, as the plug-in's search reads them.
    const auto hits = vbtest::search(store.docEngine("ITEM-1"), "does graphene conduct heat", "title:year:score:text");
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].values.at("title"), "First");
    EXPECT_EQ(hits[0].values.at("year"), "2019");
    EXPECT_EQ(hits[0].values.at("score"), "0.5");
    EXPECT_EQ(hits[0].values.at("text"), "Graphene conducts heat well");
}

TEST(PluginDocuments, RecordsThatWereNotStoredMakeTheReplyAnError)
{
    vbtest::TempHome home;
    auto vectors = std::make_shared<RecordingVectorLayer>();
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), vectors));
    AddArgs args;
    EXPECT_EQ(addTo(store, args), (Response{ 200, "Success" }));
    // With failAdds set, every addDoc fails, so the second add over the existing table stores
    // nothing and its reply is an error.
    vectors->failAdds = true;
    args.stringValues[0] = { "Changed", "Titles" };
    EXPECT_EQ(addTo(store, args), (Response{ 201, "Error" }));
    vectors->failAdds = false;
    vectors->failCreate = true;
    args.id = "ITEM-2";
    EXPECT_EQ(addTo(store, args), (Response{ 201, "Engine is nil!" }));
    EXPECT_FALSE(store.isDocExist("ITEM-2"));
    vectors->failCreate = false;
    EXPECT_EQ(addTo(store, args), (Response{ 200, "Success" })); // the next call makes the table
}

TEST(PluginDocuments, ANewDocumentWhoseIdCannotBeSavedIsAnErrorAndTheNextAdditionSavesIt)
{
    vbtest::TempHome home;
    auto vectors = std::make_shared<RecordingVectorLayer>();
    // The path of the store file inside the data folder.
    const QString storeFile = home.dataDir() + "/localdata.dat";
    {
        LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), vectors));
        // Nothing can be renamed over a folder that holds something: the store file cannot be replaced.
        ASSERT_TRUE(QDir().mkpath(storeFile + "/in the way"));
        EXPECT_EQ(addTo(store, AddArgs{}), (Response{ 201, "Error" }));
        EXPECT_FALSE(store.isDocExist("ITEM-1"));
        // A failed save is expected to leave no stored records behind for any key.
        EXPECT_TRUE(vectors->storesByKey().empty()) << "records were stored for an id that was not saved";

        // With the folder gone the save can succeed, and the same id is accepted as new.
        ASSERT_TRUE(QDir(storeFile).removeRecursively());
        EXPECT_EQ(addTo(store, AddArgs{}), (Response{ 200, "Success" }));
        EXPECT_TRUE(store.isDocExist("ITEM-1"));
    }
    // A store opened on the same folder reads ITEM-1 from the file and opens its table.
    LocalDataHouse again(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), vectors));
    EXPECT_TRUE(again.isDocExist("ITEM-1"));
    EXPECT_NE(again.docEngine("ITEM-1"), nullptr);
}

TEST(PluginDocuments, AnIdWhoseFirstSaveFailedIsAddedLaterWithOtherFields)
{
    vbtest::TempHome home;
    auto vectors = std::make_shared<RecordingVectorLayer>();
    const QString storeFile = home.dataDir() + "/localdata.dat";
    // Fields for the same id that differ from AddArgs' defaults: a "heading" column instead of
    // "title", and no int or float columns.
    AddArgs other;
    other.docsNum = 1;
    other.stringFields = { "heading", "text" };
    other.intFields = {};
    other.floatFields = {};
    other.stringValues = { { "Heat" }, { "Graphene conducts heat well" } };
    other.intValues = {};
    other.floatValues = {};
    {
        LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), vectors));
        ASSERT_TRUE(QDir().mkpath(storeFile + "/in the way"));
        // The first add, with the default fields, fails to save. The adds after it use other
        // fields and are still expected to succeed.
        EXPECT_EQ(addTo(store, AddArgs{}), (Response{ 201, "Error" }));
        ASSERT_TRUE(QDir(storeFile).removeRecursively());
        EXPECT_EQ(addTo(store, other), (Response{ 200, "Success" }));
        // The second identical add replaces the record, so the search below finds exactly one hit.
        EXPECT_EQ(addTo(store, other), (Response{ 200, "Success" }));
    }
    LocalDataHouse again(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), vectors));
    const auto hits = vbtest::search(again.docEngine("ITEM-1"), "graphene heat", "heading:text");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].values.at("heading"), "Heat");
}

TEST(PluginDocuments, AnAdditionWhileTheStoreShutsDownIsNoSuccessUnlessItsIdWasSaved)
{
    vbtest::TempHome home;
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir()));
    // Shutting down first means the add comes after the store's last write.
    store.shutdown(); // its last write has run; the addition comes after it
    AddArgs args;
    // With no records to store, only whether the id could be saved decides the reply.
    args.docsNum = 0;
    EXPECT_EQ(addTo(store, args), (Response{ 201, "Error" }));
    EXPECT_FALSE(store.isDocExist(args.id));
    // The file written at shutdown must not list the id.
    const auto saved = vbtest::readStoreFile(home.dataDir());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->docIds.empty());
}

TEST(PluginDocuments, QuittingDuringAnAdditionEndsIt)
{
    vbtest::TempHome home;
    auto vectors = std::make_shared<RecordingVectorLayer>();
    auto services = vbtest::fakeServices(home.dataDir(), vectors);
    // Every embedding call waits on the gate until set_value. This holds the add with its
    // embedding threads busy.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    services.embed = [opened](const std::string& text) {
        opened.wait();
        return sentenceEmbedding()(text);
    };
    LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, std::move(services));
    AddArgs args;
    // Forty records with distinct titles. A complete add stores all 40, so any smaller count shows
    // the add was cut short.
    args.docsNum = 40;
    args.stringValues = { std::vector<std::string>(40, "t"), std::vector<std::string>(40, "some text") };
    for (int i = 0; i < 40; ++i) {
        args.stringValues[0][static_cast<std::size_t>(i)] = "title " + std::to_string(i);
    }
    args.intValues = { std::vector<std::int32_t>(40, 1) };
    args.floatValues = { std::vector<float>(40, 1.0F) };
    auto reply = std::async(std::launch::async, [&] { return addTo(store, args); });
    // Polls every 1 ms for up to 20 s until selectIdleEmbeddingThread returns -1, meaning no
    // embedding thread is idle.
    const bool allBusy = vbtest::eventually([&] { return store.selectIdleEmbeddingThread() == -1; }, 20s, 1ms);
    if (!allBusy) {
        gate.set_value(); // let the add finish so the test ends instead of hanging
        reply.get();
        FAIL() << "the add never occupied every embedding thread";
    }
    // The shutdown starts before the gate opens, so it is under way when the held embedding calls
    // resume.
    auto quit = std::async(std::launch::async, [&] { store.shutdown(); });
    gate.set_value();
    quit.get();
    const Response response = reply.get();
    const auto stored = vectors->records(store.docEngine(args.id)).size();
    // The reply is success exactly when all 40 records were stored. A partial store must report an
    // error.
    EXPECT_EQ(response == (Response{ 200, "Success" }), stored == 40u);
    if (stored < 40u) {
        EXPECT_EQ(response, (Response{ 201, "Error" }));
    }
}

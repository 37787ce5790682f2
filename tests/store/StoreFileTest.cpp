// The store file: written, read back by a new store object, and damaged in the ways a crash or a stray tool can
// damage it.

#include "platform/cipher/AESEncyptUtil.h"
#include "platform/core/AtomicFile.h"
#include "schema/Records.h"
#include "store/CoalescingWriter.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "store/StoreFakes.h"
#include "store/StoreTestSupport.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <sys/stat.h>

using namespace vb::store;
using vbtest::fakeServices;
using vbtest::RecordingVectorLayer;

namespace {

// The vector layer is shared by every store a test opens, so failure switches and recorded records
// carry across reopenings.
class StoreFileTest : public vbtest::TempHomeTest {
protected:
    QString dataDir() const { return home.dataDir(); }

    std::unique_ptr<LocalDataHouse> openStore(std::optional<QString> dir)
    {
        return std::make_unique<LocalDataHouse>(LocalDataHouse::defaultShowItemsCount, fakeServices(dir, vectors));
    }
    std::unique_ptr<LocalDataHouse> openStore() { return openStore(dataDir()); }

    // Makes the tables of `state`'s chats (and of `docIds`) as intake would have.
    void makeTables(const StoreState& state, const std::vector<std::string>& docIds = {})
    {
        // The store is opened only to create tables and is destroyed when this returns. Chat
        // tables are named by uuidText of the chat id. Document tables get "text" and "title"
        // string columns, a "year" int column and a "score" float column.
        auto store = openStore();
        for (const Chat& chat : state.chatArray) {
            ASSERT_TRUE(store->createTable(uuidText(chat.id)));
        }
        for (const auto& id : docIds) {
            ASSERT_TRUE(store->createTable(id, { "text", "title" }, { "year" }, { "score" }));
        }
    }

    std::shared_ptr<RecordingVectorLayer> vectors = std::make_shared<RecordingVectorLayer>();
};

// The cipher of a run in which no machine key can be made.
class KeylessCipher final : public StoreCipher {
public:
    // Both directions fail, so with this cipher the store can neither read its file nor write one.
    vb::Result<std::string> encrypt(const std::string&) override { return fail(); }
    vb::Result<std::string> decrypt(const std::string&) override { return fail(); }
    [[nodiscard]] bool hasKey() const override { return false; }

private:
    static vb::ResultFailure fail() { return vb::ResultFailure{ "this machine has no id to make the file key from" }; }
};

// Lists the regular files in `dir` whose names start with "localdata.dat.unreadable-".
QStringList asideFiles(const QString& dir)
{
    return QDir(dir).entryList({ QStringLiteral("localdata.dat.unreadable-*") }, QDir::Files);
}

} // namespace

TEST_F(StoreFileTest, WriteThenLoadInANewStoreRestoresEverything)
{
    const StoreState state = vbtest::sampleState();
    const std::vector<std::string> docs = { "zotero-1", "zotero-2" };
    // The tables must exist before the file is written, so that loading finds a handle for each
    // chat and document.
    makeTables(state, docs);
    vbtest::writeStoreFile(dataDir(), state, docs);
    // The record's bytes are taken before any store loads them, for comparison after an unchanged
    // rewrite.
    const auto written = vbtest::readStoreRecordBytes(dataDir());

    auto store = openStore();
    EXPECT_EQ(store->showchatids(), state.showchatids);
    EXPECT_EQ(store->curshowidx(), 0);
    EXPECT_TRUE(store->isShowChatUpdate());
    // sampleState has three files, so the next file id read back is 3.
    EXPECT_EQ(store->fileID(), 3);
    EXPECT_EQ(store->chatID(), 1);
    EXPECT_EQ(store->getFilesCount(), 3);
    ASSERT_EQ(store->chatArray().size(), 3u);
    for (const Chat& chat : state.chatArray) {
        EXPECT_NE(store->chatEngine(chat.id), nullptr);
    }
    EXPECT_TRUE(store->docEngine("zotero-1"));
    EXPECT_TRUE(store->docEngine("zotero-2"));
    // The newest entry is the folder chat; its title names its first file and the file count.
    EXPECT_EQ(store->getCurChatId(), state.chatArray[1].id);
    EXPECT_EQ(store->getCurFocusChatType(), ChatType::batchFiles);
    EXPECT_EQ(store->loadChatDesc(), "b.pdf(Multiple 2 files)");
    const auto files = store->files();
    // 5,000,000,000 does not fit in 32 bits, so this checks that a 64-bit length survives the
    // file.
    EXPECT_EQ(files[0].fileLen, 5'000'000'000ULL);
    EXPECT_EQ(files[0].contentParsedInfo.pagesParsedInfo.size(), 2u);
    EXPECT_EQ(files[1].type, FileType::txt);
    EXPECT_EQ(files[2].name, "c é.pdf");
    // A name with a space and a non-ASCII letter survives both as the name and inside the
    // local-file URL.
    EXPECT_EQ(files[2].url, QUrl::fromLocalFile(QStringLiteral("/home/u/Doc s/c é.pdf")));

    // Written again unchanged, the record is the same bytes (maps, plug-in ids and all).
    store->write();
    store->flush();
    EXPECT_EQ(vbtest::readStoreRecordBytes(dataDir()), written);
    // The written file must not be readable by group or others.
    EXPECT_EQ(QFileInfo(dataDir() + "/localdata.dat").permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST_F(StoreFileTest, DamagedFileIsKeptAsideAndTheStoreStartsEmpty)
{
    // Bytes of a valid file, written once, which the "cut in the middle" case halves.
    const std::string valid = [&] {
        vbtest::writeStoreFile(dataDir(), vbtest::sampleState());
        return *vbtest::readFile(dataDir() + "/localdata.dat");
    }();
    // The valid record encrypted under a different key string, so this machine's key cannot
    // decipher it.
    const auto otherMachine = vb::AESEncyptUtil::encryptData_AES_ECB(
        *vbtest::readStoreRecordBytes(dataDir()), QStringLiteral("0F1E2D3C-4B5A-6978-8796"));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "random bytes", "\x13\x37 not a store file at all" },
        { "empty file", "" },
        { "cut in the middle", valid.substr(0, valid.size() / 2) },
        { "deciphers to something that is not a record", machineBoundCipher()->encrypt("\x0a\xff\x01").value() },
        { "written on another machine", otherMachine },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The data folder is emptied for each case, so the one file set aside is this case's.
        QDir(dataDir()).removeRecursively();
        ASSERT_TRUE(vbtest::writeFile(dataDir() + "/localdata.dat", c.bytes));
        auto store = openStore();
        EXPECT_EQ(store->getFilesCount(), 0);
        EXPECT_TRUE(store->showchatids().empty());
        EXPECT_TRUE(store->loadChatDesc().isEmpty());
        const auto aside = asideFiles(dataDir());
        // Exactly one file is set aside, and it holds the damaged bytes unchanged.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(vbtest::readFile(dataDir() + "/" + aside[0]), c.bytes);
        // The next write makes a new, valid file and leaves the kept one alone.
        store->write();
        store->flush();
        EXPECT_TRUE(vbtest::readStoreFile(dataDir()));
        EXPECT_EQ(vbtest::readFile(dataDir() + "/" + aside[0]), c.bytes);
    }
}

TEST_F(StoreFileTest, ChatWhoseTableWasDeletedKeepsItsPlaceWithoutAHandle)
{
    const StoreState state = vbtest::sampleState();
    makeTables(state);
    vbtest::writeStoreFile(dataDir(), state);
    // Deletes chat 2's table folder under default/ while the store file still lists the chat.
    ASSERT_TRUE(QDir(dataDir() + "/default/" + uuidText(state.chatArray[2].id)).removeRecursively());

    auto store = openStore();
    ASSERT_EQ(store->chatArray().size(), 3u);
    EXPECT_EQ(store->chatArray()[2].id, state.chatArray[2].id);
    EXPECT_EQ(store->showchatids(), state.showchatids);
    // Chat 2 keeps its entry with a null handle instead of being removed, so positions in
    // chatArray and showchatids stay valid.
    const auto engines = store->chat2Engine();
    ASSERT_TRUE(engines.count(state.chatArray[2].id));
    EXPECT_EQ(engines.at(state.chatArray[2].id), nullptr);
    EXPECT_NE(engines.at(state.chatArray[1].id), nullptr);
    // The list and focus still name the same chats as before.
    store->setCurShowIdx(1);
    EXPECT_EQ(store->getCurChatId(), state.chatArray[2].id);
    store->write();
    store->flush();
    const auto reread = vbtest::readStoreFile(dataDir());
    ASSERT_TRUE(reread);
    // The chat without a table is still written.
    EXPECT_EQ(reread->state.chatArray.size(), 3u);
}

TEST_F(StoreFileTest, AStoreThatChangedNothingLeavesItsFileAlone)
{
    const StoreState state = vbtest::sampleState();
    makeTables(state);
    vbtest::writeStoreFile(dataDir(), state);
    const QString path = dataDir() + "/localdata.dat";
    // A write replaces the file through a rename, so the file's identity tells whether it was written.
    auto identity = [&] {
        // st_ino identifies the file. A write that renames a new file into place changes it, and
        // an unchanged file keeps it.
        struct stat info { };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const ino_t written = identity();
    ASSERT_NE(written, ino_t(0));
    {
        // A store that only loads, writes, flushes and shuts down is expected not to replace the
        // file.
        auto store = openStore();
        store->write();
        store->flush();
        store->shutdown();
    }
    EXPECT_EQ(identity(), written) << "an unchanged state was written again";
    {
        auto store = openStore();
        // Changing only the focus must be enough for the state to be written at shutdown.
        store->setCurShowIdx(2);
        store->shutdown();
    }
    EXPECT_NE(identity(), written) << "a changed state was not written at quit";
    const auto reread = vbtest::readStoreFile(dataDir());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->state.curshowidx, 2);
}

TEST_F(StoreFileTest, WithoutAMachineKeyTheFileIsLeftAsItIsAndNothingIsWrittenOverIt)
{
    const StoreState state = vbtest::sampleState();
    makeTables(state);
    vbtest::writeStoreFile(dataDir(), state);
    const QString path = dataDir() + "/localdata.dat";
    // The file's exact bytes, for comparison after the keyless run.
    const auto before = vb::readWholeFile(path);
    ASSERT_TRUE(before);
    {
        auto services = fakeServices(dataDir(), vectors);
        services.cipher = std::make_shared<KeylessCipher>();
        LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, std::move(services));
        // Without a key the file cannot be read, so the store starts empty, yet the file is not
        // set aside (checked below).
        EXPECT_TRUE(store.chatArray().empty());
        // Work of this run cannot be saved, and the store says so rather than reporting success.
        EXPECT_FALSE(store.add(File::fromLocalPath(dataDir() + "/missing.pdf"), QUuid::createUuid()));
        store.write();
        // flush returns false because the write could not be made.
        EXPECT_FALSE(store.flush());
        store.shutdown();
    }
    EXPECT_EQ(vb::readWholeFile(path), before);
    EXPECT_TRUE(asideFiles(dataDir()).isEmpty());
    // The next run with the key has everything.
    auto store = openStore();
    EXPECT_EQ(store->chatArray().size(), 3u);
    EXPECT_EQ(store->showchatids(), state.showchatids);
}

TEST_F(StoreFileTest, DataDirectoryWithASpaceAndNonAsciiName)
{
    const QString dir = home.path() + QStringLiteral("/My Files/dönnées/vellumbright");
    const StoreState state = vbtest::sampleState();
    {
        auto store = openStore(dir);
        // Tables live under the data folder's "default" subfolder.
        EXPECT_EQ(store->defaultVDBURL(), dir + "/default");
        ASSERT_TRUE(store->createTable(uuidText(state.chatArray[0].id)));
        ASSERT_TRUE(store->createTable(uuidText(state.chatArray[1].id)));
        ASSERT_TRUE(store->createTable(uuidText(state.chatArray[2].id)));
    }
    // The table folders are plain paths, with no percent escapes.
    EXPECT_TRUE(QFileInfo::exists(dir + "/default/" + uuidText(state.chatArray[0].id) + "/data"));
    // A percent-escaped form of the path must not have been created as a folder.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/My%20Files"));
    vbtest::writeStoreFile(dir, state);
    auto store = openStore(dir);
    EXPECT_EQ(store->chatArray().size(), 3u);
    EXPECT_NE(store->chatEngine(state.chatArray[0].id), nullptr);
}

TEST_F(StoreFileTest, WithoutADataDirectoryTheStoreRunsInMemory)
{
    // With no data folder, tables are still made, but write and flush must create nothing on disk.
    // dataDir() is the folder the fixture would otherwise use.
    auto store = openStore(std::nullopt);
    EXPECT_FALSE(store->persistURL());
    EXPECT_TRUE(store->createTable(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    store->write();
    store->flush();
    EXPECT_FALSE(QFileInfo::exists(dataDir()));
}

TEST_F(StoreFileTest, TableNamesThatAreNotPlainFolderNamesAreRefused)
{
    auto store = openStore();
    // Refused names are: empty, "." and "..", names with "..", either kind of slash, 129
    // characters, a line break, and an embedded null. The null is kept because the string is built
    // with an explicit length of 3.
    const std::string refused[] = { "", ".", "..", "../x", "a/b", "a\\b", "x..y", std::string(129, 'a'),
        std::string("a\nb"), std::string("a\0b", 3) };
    for (const auto& name : refused) {
        EXPECT_EQ(store->createTable(name, {}, {}, {}), nullptr) << name;
    }
    // 128 characters are allowed, and so are spaces and non-ASCII letters. Only these two accepted
    // names create folders, so exactly 2 exist.
    EXPECT_TRUE(store->createTable(std::string(128, 'a'), {}, {}, {}));
    EXPECT_TRUE(store->createTable("zotero item 1 é", {}, {}, {}));
    EXPECT_TRUE(QDir(dataDir() + "/default").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == 2);
    // A table the layer cannot create is no table.
    vectors->failCreate = true;
    // When the layer fails to create the table, createTable returns null.
    EXPECT_EQ(store->createTable(QStringLiteral("B0C4A8C4-0000-4000-8000-000000000000")), nullptr);
}

TEST(StoreRecordDecode, EntriesThatPointNowhereAreDropped)
{
    struct Case {
        const char* name;
        std::function<void(LocalMetaData&)> damage;
        std::function<void(const DecodedStore&)> check;
    };
    // Each case damages one entry of the valid sampleState record. sampleState has three chats,
    // three files and the list {0, 2, 1}.
    const Case cases[] = {
        { "list entry past the chats", [](LocalMetaData& r) { r.add_show_chat_ids(7); },
            [](const DecodedStore& d) {
                // Entry 7 names no chat and is dropped, leaving {0, 2, 1}.
                EXPECT_EQ(d.state.showchatids, (std::vector<std::int64_t>{ 0, 2, 1 }));
            } },
        { "negative list entry", [](LocalMetaData& r) { r.set_show_chat_ids(0, -1); },
            [](const DecodedStore& d) {
                // The first entry is replaced by -1 and then dropped: {0, 2, 1} becomes {2, 1}.
                EXPECT_EQ(d.state.showchatids, (std::vector<std::int64_t>{ 2, 1 }));
            } },
        { "chat file past the files", [](LocalMetaData& r) { r.mutable_chat_array(1)->add_files(9); },
            [](const DecodedStore& d) {
                // Chat 1's files {1, 2} gain 9, which names no file and is dropped.
                EXPECT_EQ(d.state.chatArray[1].files, (std::vector<std::int64_t>{ 1, 2 }));
            } },
        { "chat id that is not an id", [](LocalMetaData& r) { r.mutable_chat_array(2)->set_id("not-an-id"); },
            [](const DecodedStore& d) {
                // The chat with a bad id stays at position 2 and is marked broken. Its list entry
                // goes, so {0, 2, 1} becomes {0, 1}, and a path mapped to it is removed, leaving
                // one entry.
                EXPECT_EQ(d.state.chatArray.size(), 3u); // positions never shift
                EXPECT_TRUE(d.brokenChats[2]);
                EXPECT_EQ(d.state.showchatids, (std::vector<std::int64_t>{ 0, 1 }));
                EXPECT_EQ(d.state.singleFilePath2chatid.size(), 1u);
            } },
        { "next file id that disagrees with the files", [](LocalMetaData& r) { r.set_file_id(1); },
            [](const DecodedStore& d) {
                // A next file id of 1 would reuse the ids of the three existing files, so it is
                // raised to 3.
                EXPECT_EQ(d.state.fileID, 3);
            } },
        { "path mapped to a missing file", [](LocalMetaData& r) { (*r.mutable_allfilepath2fileid())["/x.pdf"] = 3; },
            [](const DecodedStore& d) {
                EXPECT_FALSE(d.state.allFilePath2fileid.count("/x.pdf"));
            } },
        { "folder mapped to an unknown chat",
            [](LocalMetaData& r) { (*r.mutable_dirpath2chatid())["/d"] = "B0C4A8C4-0000-4000-8000-000000000000"; },
            [](const DecodedStore& d) {
                EXPECT_FALSE(d.state.dirPath2chatid.count("/d"));
            } },
        { "capacity of zero", [](LocalMetaData& r) { r.set_show_chats_count(0); },
            [](const DecodedStore& d) {
                // A capacity of 0 is replaced by the value passed to decodeStoreRecord.
                EXPECT_EQ(d.state.showChatsCount, LocalDataHouse::defaultShowItemsCount);
            } },
    };
    const auto valid = encodeStoreRecord(vbtest::sampleState());
    ASSERT_TRUE(valid);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = vb::schema::decode<LocalMetaData>(*valid);
        ASSERT_TRUE(record);
        c.damage(*record);
        // Counts calls to the report callback. Every damaged entry must be reported at least once.
        int reports = 0;
        const auto decoded = decodeStoreRecord(*vb::schema::encode(*record), LocalDataHouse::defaultShowItemsCount,
            [&](const std::string&) { ++reports; });
        ASSERT_TRUE(decoded);
        c.check(*decoded);
        EXPECT_GE(reports, 1);
    }
}

TEST(StoreRecordDecode, UnknownFileTypeReadsAsPdf)
{
    auto record = vb::schema::decode<LocalMetaData>(*encodeStoreRecord(vbtest::sampleState()));
    record->mutable_files(1)->set_type(static_cast<FileTypeData>(42));
    // Decoding uses a capacity of 1 here. The unknown type value 42 is read as pdf.
    const auto decoded = decodeStoreRecord(*vb::schema::encode(*record), 1, [](const std::string&) {});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->state.files[1].type, FileType::pdf);
}

TEST(StoreRecordDecode, FocusOutsideTheListMeansNoFocus)
{
    vbtest::TempHome home;
    // The list has three entries, so -5, 3 and 1000 all lie outside indices 0 to 2.
    for (const std::int64_t focus : { -5LL, 3LL, 1000LL }) {
        StoreState state = vbtest::sampleState();
        state.curshowidx = focus;
        QDir(home.dataDir()).removeRecursively();
        vbtest::writeStoreFile(home.dataDir(), state);
        LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, fakeServices(home.dataDir()));
        EXPECT_FALSE(store.getCurChatId()) << focus;
        EXPECT_FALSE(store.getCurFocusChatFile()) << focus;
        EXPECT_FALSE(store.getCurFocusChatType()) << focus;
        EXPECT_TRUE(store.loadChatDesc().isEmpty()) << focus;
    }
}

TEST(CoalescingWriter, RequestsInQuickSuccessionBecomeOneWriteOfTheLastState)
{
    std::atomic<int> state{ 0 };
    std::atomic<int> written{ -1 };
    // An interval no test run reaches: only the first write and the flushed one may happen.
    CoalescingWriter writer(
        [&] {
            // Records the state seen at the moment of the write, so the test can tell which
            // request was written.
            written = state.load();
            return true;
        },
        std::chrono::hours(1));
    // A hundred requests arrive within one interval. At most an immediate first write and the
    // flush's write can happen, and the flush writes the last state, 100.
    for (int i = 1; i <= 100; ++i) {
        state = i;
        writer.request();
    }
    writer.flush();
    EXPECT_EQ(written, 100);
    EXPECT_LE(writer.writeCount(), 2u);
    writer.flush(); // nothing new asked for: no write
    EXPECT_LE(writer.writeCount(), 2u);
    state = 101;
    writer.request();
    writer.stop(); // stopping still writes the last request
    EXPECT_EQ(written, 101);
}

TEST(CoalescingWriter, ARequestAfterTheLastWriteIsNotReportedSaved)
{
    std::atomic<int> writes{ 0 };
    // With a zero interval, each request can be written at once.
    CoalescingWriter writer(
        [&] {
            ++writes;
            return true;
        },
        std::chrono::milliseconds(0));
    writer.request();
    EXPECT_TRUE(writer.flush());
    writer.stop();
    // A request after stop is never written, so flush reports false and the write count stays at
    // 1.
    writer.request();
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(writes, 1);
}

/*
 * Tests how the vector table's record log survives damage, partial writes and concurrent use. Each
 * test works in its own QTemporaryDir: storeThree writes a table of three records and closes it,
 * and editFile rewrites the log through a callback. The table is then reopened, and LoadFromLocal
 * decides what to keep, what to set aside as a records.log.unreadable-* file and what to report.
 * The last test runs writers and searchers on one handle and then checks that replaying the log
 * gives the same table.
 */
#include "platform/vectordb/VectorDb.h"

#include "VectorTableTest.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace vbtest;

namespace {

QString logPath(const QString& dir)
{
    // The log lives in the data subfolder of the table's folder, beside table.schema.
    return dir + "/data/records.log";
}

// Three records, then the table is closed (as at the end of a process).
void storeThree(const QString& dir)
{
    // Keys "1" to "3" get texts "text 1" to "text 3" and one-element vectors {1} to {3}, which
    // later searches rely on.
    auto* engine = open(dir);
    ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(tig_gamma::AddDoc(
            engine, textDoc(std::to_string(i), "text " + std::to_string(i), std::vector<float>{ float(i) })));
    }
    // Closing ends the handle as at the end of a process, so the next open must read the table
    // back from disk.
    tig_gamma::Close(engine);
}

// Reads the whole file, lets the callback change the bytes, then writes them back over it; the
// QFile closes when it goes out of scope.
void editFile(const QString& path, const std::function<void(QByteArray&)>& edit)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    edit(bytes);
    // Truncate matters when the edit shortens the bytes: without it the old tail would stay after
    // them.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(VectorTableDurability, ATornOrDamagedTailIsSetAsideOnceAndTheLogGoesOnCleanly)
{
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
        int recordsLeft;
    };
    // Cutting or flipping bytes in the last entry loses that entry alone (2 left), bytes appended
    // after it lose nothing (3 left), and cutting into the file header loses every record.
    const std::vector<Case> cases = {
        { "last entry cut short", [](QByteArray& b) { b.chop(1); }, 2 },
        { "last entry cut inside its header", [](QByteArray& b) { b.chop(2150); }, 2 },
        { "byte flipped in the last entry", [](QByteArray& b) { b[b.size() - 100] = char(b[b.size() - 100] ^ 1); }, 2 },
        { "garbage after the last entry", [](QByteArray& b) { b.append("\x07\x00\x00\x00garbage", 11); }, 3 },
        { "huge length in a new entry", [](QByteArray& b) { b.append(QByteArray(12, '\xff')); }, 3 },
        { "log cut inside its file header", [](QByteArray& b) { b.truncate(5); }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps the damage of one case out of the next.
        QTemporaryDir tmp;
        const QString dir = tmp.path() + "/table";
        storeThree(dir);
        editFile(logPath(dir), c.damage);

        auto* engine = open(dir);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(tig_gamma::LoadFromLocal(engine));
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(tig_gamma::RecordCount(engine), c.recordsLeft);
        // The zero case skips these checks; the others need exactly one printed line and exactly
        // one set-aside file.
        if (c.recordsLeft > 0) {
            EXPECT_NE(said.find("damaged end"), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_EQ(QDir(dir + "/data").entryList({ "records.log.unreadable-*" }).size(), 1);
        }

        // New records follow the last good one and read back after the next start, without a second complaint.
        ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("new", "after repair", std::vector<float>{ 0 })));
        tig_gamma::Close(engine);
        engine = open(dir);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(tig_gamma::LoadFromLocal(engine));
        // An empty capture shows the repaired log loads without repeating the complaint.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(tig_gamma::RecordCount(engine), c.recordsLeft + 1);
        // The new record has vector {0}, at squared distance 1, 4 and 9 from the stored {1}, {2}
        // and {3}, so the single nearest hit must be it.
        const auto hits = search(engine, nearest({ 0 }, 1));
        ASSERT_TRUE(hits && hits->size() == 1);
        EXPECT_EQ(hits->front().values.back(), "after repair");
        tig_gamma::Close(engine);
    }
}

TEST(VectorTableDurability, ALogThatIsNotOneIsKeptAsideAndTheSchemaStillLoads)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/table";
    storeThree(dir);
    // The whole log is replaced by text, while table.schema is left alone.
    editFile(logPath(dir), [](QByteArray& b) { b = "not a record log at all"; });
    auto* engine = open(dir);
    // Loading still succeeds because the schema is a file of its own; the log is set aside and the
    // table starts empty.
    ASSERT_TRUE(tig_gamma::LoadFromLocal(engine));
    EXPECT_EQ(tig_gamma::RecordCount(engine), 0);
    EXPECT_EQ(QDir(dir + "/data").entryList({ "records.log.unreadable-*" }).size(), 1);
    EXPECT_TRUE(tig_gamma::AddDoc(engine, textDoc("a", "a", std::vector<float>{ 1 })));
}

TEST(VectorTableDurability, AnAcceptedRecordIsInTheFileBeforeAddDocReturns)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/table";
    auto* engine = open(dir);
    ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("a", "written through", std::vector<float>{ 1 })));

    // Another process would find the table as it is on disk now: copy the files and read them there.
    const QString copy = tmp.path() + "/copy";
    ASSERT_TRUE(QDir().mkpath(copy + "/data"));
    // Copying only these two files imitates a second process that sees nothing but what is on disk
    // right now.
    for (const char* name : { "table.schema", "records.log" }) {
        ASSERT_TRUE(QFile::copy(dir + "/data/" + name, copy + "/data/" + name));
    }
    auto* other = open(copy);
    // The copy has its own folder, so it must get its own handle rather than the one open on dir.
    ASSERT_NE(other, engine);
    ASSERT_TRUE(tig_gamma::LoadFromLocal(other));
    EXPECT_EQ(search(other, nearest({ 1 }, 1))->front().values.back(), "written through");
    EXPECT_TRUE(tig_gamma::Flush(engine));
}

// A record the disk took only part of (full disk, quota) is cut off again, so the records after it stay readable.
TEST(VectorTableDurability, ARecordWrittenOnlyInPartLeavesNothingBeforeTheNextOne)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/table";
    auto* engine = open(dir);
    ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("a", "before", std::vector<float>{ 1 })));
    {
        // Room for a hundred bytes of the next record. The flusher thread only syncs the log, so the limit (which
        // the whole process shares) meets this one write alone.
        const FileSizeLimit limit(QFileInfo(logPath(dir)).size() + 100);
        // The limit, the log's present size plus 100 bytes, lets record b start to be written and
        // then stops it, so this AddDoc fails.
        EXPECT_FALSE(tig_gamma::AddDoc(engine, textDoc("b", "cut short", std::vector<float>{ 2 })));
    }
    // Closing the block ends the limit's lifetime before record c is added, and c must succeed.
    ASSERT_TRUE(tig_gamma::AddDoc(engine, textDoc("c", "after", std::vector<float>{ 3 })));
    tig_gamma::Close(engine);

    engine = open(dir);
    ASSERT_TRUE(tig_gamma::LoadFromLocal(engine));
    // Only a and c remain, and no set-aside file appears, because the partial b was cut off before
    // c was written.
    EXPECT_EQ(tig_gamma::RecordCount(engine), 2);
    EXPECT_TRUE(QDir(dir + "/data").entryList({ "records.log.unreadable-*" }).isEmpty());
    const auto hits = search(engine, nearest({ 3 }, 2));
    ASSERT_TRUE(hits && hits->size() == 2);
    // Query {3}: c is at squared distance 0 and a at 4, so c comes first.
    EXPECT_EQ((*hits)[0].values, std::vector<std::string>({ "c", "after" }));
    EXPECT_EQ((*hits)[1].values, std::vector<std::string>({ "a", "before" }));
}

TEST(VectorTableConcurrency, EightThreadsAddAndSearchOneHandleAtOnce)
{
    QTemporaryDir tmp;
    auto* engine = open(tmp.path() + "/table");
    ASSERT_TRUE(tig_gamma::Create(engine, chatTable()));
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 150;
    std::atomic<int> badSearches{ 0 };
    std::atomic<int> failedAdds{ 0 };
    std::atomic<bool> writing{ true };
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                // Every tenth record replaces an earlier one of the same writer; some carry no vector.
                const int id = i % 10 == 9 ? i - 5 : i;
                const std::string key = std::to_string(w) + "-" + std::to_string(id);
                // Records with i % 7 == 3 carry no vector.
                const auto vector = i % 7 == 3 ? std::nullopt : std::optional(std::vector<float>{ float(w), float(i) });
                if (!tig_gamma::AddDoc(engine, textDoc(key, key, vector))) {
                    ++failedAdds;
                }
            }
        });
    }
    // The remaining four of the eight threads search.
    for (int s = 0; s < 8 - kWriters; ++s) {
        threads.emplace_back([&, s] {
            // do-while so each searcher runs at least one search even if the writers have already
            // finished.
            do {
                const auto hits = search(engine, nearest({ float(s), 10 }, 25));
                if (!hits || hits->size() > 25) {
                    ++badSearches;
                    // In a do-while, continue jumps to the loop condition, so a failed search
                    // still stops once writing ends.
                    continue;
                }
                for (std::size_t i = 1; i < hits->size(); ++i) {
                    // Scores must not decrease along the hits, and each hit carries two fields.
                    if ((*hits)[i - 1].score > (*hits)[i].score || (*hits)[i].names.size() != 2) {
                        ++badSearches;
                    }
                }
            } while (writing.load());
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        // Writers are joined first and only then is the flag cleared, so searching goes on for the
        // whole time records are being added.
        threads[w].join();
    }
    writing = false;
    for (std::size_t t = kWriters; t < threads.size(); ++t) {
        threads[t].join();
    }
    EXPECT_EQ(failedAdds.load(), 0);
    EXPECT_EQ(badSearches.load(), 0);
    // 150 minus 15 replaced ids leaves 135 keys per writer, 540 records in all.
    const int distinctKeys = kPerWriter - kPerWriter / 10;
    EXPECT_EQ(tig_gamma::RecordCount(engine), kWriters * distinctKeys);

    // The log replays to the same table.
    const auto before = search(engine, nearest({ 1, 20 }, 25), "_id");
    tig_gamma::Close(engine);
    engine = open(tmp.path() + "/table");
    ASSERT_TRUE(tig_gamma::LoadFromLocal(engine));
    EXPECT_EQ(tig_gamma::RecordCount(engine), kWriters * distinctKeys);
    const auto after = search(engine, nearest({ 1, 20 }, 25), "_id");
    ASSERT_TRUE(before && after);
    ASSERT_EQ(before->size(), after->size());
    // Hits asked for the _id field alone must match one by one before and after the reopen, so
    // replay gives the same records in the same order.
    for (std::size_t i = 0; i < before->size(); ++i) {
        EXPECT_EQ((*before)[i].values, (*after)[i].values);
    }
}

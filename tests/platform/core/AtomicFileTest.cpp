/*
 * Tests the file helpers in a temporary home. `writeFileAtomically` must replace a file whole,
 * never leave a temporary copy (even when writing or renaming fails), and report failures.
 * `moveAside` must keep each set-aside copy under its own name. `removeInterruptedWrites` must
 * delete only temporary files matching the target's exact pattern.
 */
#include "platform/core/AtomicFile.h"

#include "support/FileSizeLimit.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using CoreTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

TEST_F(CoreTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles)
{
    // A space and a non-ASCII character in the folder check that paths pass through to the file
    // system intact.
    const QString dir = home.path() + QString::fromUtf8("/folder with space/é");
    QDir().mkpath(dir);
    const QString path = dir + "/vellumbright.config";
    ASSERT_TRUE(vb::writeFileAtomically(path, "first", true).ok());
    // The embedded NUL (12 bytes in all) checks that contents are written by length, not as C
    // strings.
    ASSERT_TRUE(vb::writeFileAtomically(path, std::string("second\0bytes", 12), true).ok());
    EXPECT_EQ(vb::readWholeFile(path), std::string("second\0bytes", 12));
    // Written with true as the third argument, the file is expected to have no group or other read
    // bits.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // A single file means no temporary copy remains after either save.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);

    // A folder that does not exist is reported, not a crash.
    const auto missing = vb::writeFileAtomically(home.path() + "/missing/x", "x", false);
    EXPECT_FALSE(missing.ok());
    // The error text must name the folder that was missing.
    EXPECT_NE(missing.error().find("/missing"), std::string::npos) << missing.error();
}

// A full disk or a quota stops the write partway: the short copy must never replace the good file.
TEST_F(CoreTest, ASaveWhoseWriteFailsPartwayKeepsTheOldFileAndSaysSo)
{
    const QString dir = home.path() + "/data";
    const QString path = dir + "/vellumbright.config";
    ASSERT_TRUE(vbtest::writeFile(path, "the good contents"));
    vb::Result<void> saved;
    {
        // The limit lives only in this block, so the reads below are not held to 16 bytes. The
        // 1024-byte save exceeds it partway.
        const vbtest::FileSizeLimit limit(16);
        saved = vb::writeFileAtomically(path, std::string(1024, 'n'), true);
    }
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(vb::readWholeFile(path), "the good contents");
    // Hidden is included so a dot-named temporary file would show up and fail the comparison.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString(), "vellumbright.config");
}

// A save the rename did not finish is not done: the change would sit in a temporary file the next start removes.
TEST_F(CoreTest, ASaveWhoseRenameFailsSaysSoAndLeavesNoTemporaryFile)
{
    const QString dir = home.path() + "/data";
    const QString path = dir + "/localdata.dat";
    // A folder now stands at the target path, so the write can succeed but the final rename
    // cannot.
    ASSERT_TRUE(vbtest::writeFile(path + "/inside", "a folder where the file should be"));
    const auto saved = vb::writeFileAtomically(path, "new contents", true);
    EXPECT_FALSE(saved.ok());
    // Only the folder remains: the temporary copy must be removed when the rename fails.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString(),
        "localdata.dat");
    EXPECT_EQ(vb::readWholeFile(path + "/inside"), "a folder where the file should be");
}

// Each moved-aside copy gets a distinct name starting with path + ".unreadable-", so a second move
// cannot overwrite the first.
TEST_F(CoreTest, MoveAsideKeepsEveryUnreadableCopy)
{
    const QString path = home.path() + "/localdata.dat";
    ASSERT_TRUE(vb::writeFileAtomically(path, "one", false).ok());
    const auto first = vb::moveAside(path);
    ASSERT_TRUE(vb::writeFileAtomically(path, "two", false).ok());
    const auto second = vb::moveAside(path);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->startsWith(path + ".unreadable-"));
    EXPECT_EQ(vb::readWholeFile(*first), "one");
    EXPECT_EQ(vb::readWholeFile(*second), "two");
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(CoreTest, OnlyTheTemporaryFilesOfInterruptedWritesAreRemoved)
{
    const QString dir = home.path();
    const QString path = dir + "/store.dat";
    // Only "store.dat.tmp-" followed by exactly six letters or digits counts. "tmp-short" has
    // five, ".keep" adds a suffix, "other.dat" is another target, and unreadable copies are kept.
    for (const char* name : { "store.dat", "store.dat.tmp-a1B2c3", "store.dat.tmp-Zz9Zz9", "store.dat.tmp-short",
             "store.dat.unreadable-20260101-000000", "other.dat.tmp-a1B2c3", "store.dat.tmp-a1B2c3.keep" }) {
        ASSERT_TRUE(vbtest::writeFile(dir + "/" + name, "bytes"));
    }
    // The return value counts the files removed: the two matching names.
    EXPECT_EQ(vb::removeInterruptedWrites(path), 2);
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(left,
        QStringList({ "other.dat.tmp-a1B2c3", "store.dat", "store.dat.tmp-a1B2c3.keep", "store.dat.tmp-short",
            "store.dat.unreadable-20260101-000000" }));
    // A target with no files beside it removes nothing and returns 0.
    EXPECT_EQ(vb::removeInterruptedWrites(dir + "/absent.dat"), 0);
}

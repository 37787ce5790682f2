/*
 * Checks that vb::getAllFilePath returns the full paths of the files in a folder, hidden and empty
 * files included. Subfolders, links to folders and dangling links are left out. A missing folder
 * gives an empty list and a message on standard output.
 */
#include "platform/fs/DirectoryListing.h"

#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

TEST(DirectoryListing, ListsFilesButNotFolders)
{
    vbtest::TempHome home;
    const QString dir = home.path() + QStringLiteral("/page 0");
    ASSERT_TRUE(vbtest::writeFile(dir + "/a.png", "x"));
    ASSERT_TRUE(vbtest::writeFile(dir + "/.hidden", "x"));
    ASSERT_TRUE(vbtest::writeFile(dir + "/extract.done", ""));
    ASSERT_TRUE(QDir().mkpath(dir + "/sub"));
    ASSERT_TRUE(QFile::link(dir + "/sub", dir + "/link-to-folder"));
    ASSERT_TRUE(QFile::link(dir + "/missing", dir + "/dangling"));

    auto paths = vb::getAllFilePath(dir);
    // The expected list is written in sorted order, so sorting here makes the check independent of
    // the order the listing returns.
    std::sort(paths.begin(), paths.end());
    const std::vector<QString> expected = { dir + "/.hidden", dir + "/a.png", dir + "/extract.done" };
    EXPECT_EQ(paths, expected);
}

TEST(DirectoryListing, MissingFolderGivesNothing)
{
    vbtest::TempHome home;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(vb::getAllFilePath(home.path() + "/nope").empty());
    // rfind with a start position of 0 can only match at the start, so this tests that the
    // captured output begins with the message prefix.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("get file path error: ", 0), 0u);
}

/*
 * Tests `unzipInto`, which unpacks a zip archive into a destination folder, and `isSafeEntryName`,
 * which judges entry names. Each fixture test builds an archive with `vbtest::writeZip` inside one
 * temporary folder, runs `unzipInto`, then checks the destination's contents, permission bits and
 * top-level listing. The expectations pin down several rules: modes come out as 0644 or 0755, with
 * the executables chosen by the options. Files already in the destination are replaced. A hostile,
 * damaged or foreign archive is refused whole and leaves the destination as it was. The
 * table-driven tests rebuild the destination before each case, so one case's leftovers cannot hide
 * another's.
 */
#include "platform/archive/Unzip.h"

#include "ZipWriter.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using vb::archive::unzipInto;
using vb::archive::UnzipOptions;
using vbtest::ZipEntry;

namespace {

// The `QTemporaryDir` lives and dies with each test, so every test starts from an empty folder.
class UnzipTest : public ::testing::Test {
protected:
    // Archive and destination share this folder. An entry such as "../evil", resolved against
    // dest() (dir/bin), would land at dir/evil, which the hostile-archive test checks for.
    QTemporaryDir dir;
    QString archive() const { return dir.path() + "/package.zip"; }
    QString dest() const { return dir.path() + "/bin"; }

    // Everything below the destination, relative, sorted (hidden staging folders included).
    QStringList destinationListing() const
    {
        QStringList out;
        QDir d(dest());
        // Hidden and System make dot-named staging folders left by an extraction visible, so they
        // fail the comparisons. The listing is one level deep, so "share/doc" shows only as
        // "share".
        const auto infos = d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        for (const auto& i : infos) {
            out << i.fileName();
        }
        // Sorting makes the comparison independent of the order the file system returns entries
        // in.
        out.sort();
        return out;
    }
};

// Keeps only the nine owner/group/other bits. Qt's permissions also carry the per-user flags,
// which would otherwise make the comparisons with k0644 and k0755 fail.
QFileDevice::Permissions modeBits(const QString& path)
{
    return QFileInfo(path).permissions()
        & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther);
}

// The Qt flags for rw-r--r--, i.e. 0644.
constexpr auto k0644
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
// 0644 plus execute for owner, group and others, i.e. 0755.
constexpr auto k0755 = k0644 | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

} // namespace

// "huggingface_download" is recorded as 0600 but is expected at 0755 because the options name it.
// "libPython.a" is recorded as 0104777 but is expected at plain 0644. The "share/" entry is a
// folder whose file lives one level deeper.
TEST_F(UnzipTest, UnpacksFilesWithOurModesAndReplacesOlderOnes)
{
    ASSERT_TRUE(vbtest::writeZip(archive(),
        {
            { "huggingface_download", "#!/bin/sh\necho new\n", 0100600 },
            { "libPython.a", std::string(70000, 'x'), 0104777 }, // setuid bits dropped
            { "share/", "", 040755 },
            { "share/doc/readme.txt", "hello", 0100644 },
        }));
    // An older copy sits in the destination so the test can see it replaced by the archive's
    // contents.
    ASSERT_TRUE(vbtest::writeFile(dest() + "/huggingface_download", "old"));

    // The first member of `UnzipOptions` is given one entry name; the expectations below show that
    // name coming out executable.
    const auto result = unzipInto(archive(), dest(), UnzipOptions{ { "huggingface_download" } });
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(vbtest::readFile(dest() + "/huggingface_download"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(vbtest::readFile(dest() + "/libPython.a"), std::string(70000, 'x'));
    EXPECT_EQ(vbtest::readFile(dest() + "/share/doc/readme.txt"), "hello");
    EXPECT_EQ(modeBits(dest() + "/huggingface_download"), k0755);
    EXPECT_EQ(modeBits(dest() + "/libPython.a"), k0644);
    EXPECT_EQ(modeBits(dest() + "/share/doc/readme.txt"), k0644);
    // Only the three top-level names, so no staging folder may remain after success.
    EXPECT_EQ(destinationListing(), QStringList({ "huggingface_download", "libPython.a", "share" }));
    // Three items for four entries, the same as the number of regular files in the archive.
    EXPECT_EQ(result->size(), 3u);
}

// Every case holds something `unzipInto` must refuse. A refusal must come with a reason, must
// leave only the pre-existing "keep" file, and must write nothing outside the destination.
TEST_F(UnzipTest, RefusesHostileArchivesWholeAndLeavesTheDestinationAsItWas)
{
    // `limit` feeds maxTotalBytes. 1 << 20 is far above every case's data except "over the size
    // limit", where 5000 bytes exceed 4096.
    const struct {
        const char* what;
        std::vector<ZipEntry> entries;
        std::uint64_t limit;
    } cases[] = {
        { "parent folder", { { "ok.txt", "a" }, { "../evil", "x" } }, 1 << 20 },
        { "deep parent folder", { { "ok.txt", "a" }, { "a/b/../../../evil", "x" } }, 1 << 20 },
        { "absolute path", { { "/tmp/evil", "x" } }, 1 << 20 },
        { "backslashes", { { "..\\evil", "x" } }, 1 << 20 },
        { "empty part", { { "a//b", "x" } }, 1 << 20 },
        { "symbolic link", { { "ok.txt", "a" }, { "link", "/etc/passwd", 0120777 } }, 1 << 20 },
        { "device", { { "dev", "", 0020644 } }, 1 << 20 },
        { "encrypted", { { "secret", "x", 0100644, std::string("pw") } }, 1 << 20 },
        { "over the size limit", { { "big", std::string(5000, 'z') } }, 4096 },
        { "same name twice", { { "a", "1" }, { "a", "2" } }, 1 << 20 },
        // Two names that are not UTF-8 would become one file name.
        { "names that are not UTF-8", { { "ok.txt", "a" }, { "\xff\xfe", "1" }, { "\xff\xfd", "2" } }, 1 << 20 },
        // The destination's own file "keep" stands where the entry needs a folder.
        { "a file in the way", { { "ok.txt", "a" }, { "keep/inner", "x" } }, 1 << 20 },
    };
    // Each case rebuilds the destination with just "keep", so a partial extraction from an earlier
    // case cannot mask this one.
    for (const auto& c : cases) {
        QDir(dest()).removeRecursively();
        // "keep" is the file that must survive untouched. In the last case it also stands where
        // "keep/inner" needs a folder.
        ASSERT_TRUE(vbtest::writeFile(dest() + "/keep", "kept"));
        QFile::remove(archive());
        ASSERT_TRUE(vbtest::writeZip(archive(), c.entries)) << c.what;
        UnzipOptions options;
        options.maxTotalBytes = c.limit;
        const auto result = unzipInto(archive(), dest(), options);
        EXPECT_FALSE(result.ok()) << c.what;
        EXPECT_FALSE(result.error().empty()) << c.what;
        // "ok.txt" comes before the bad entry in several cases, yet it must not be left behind:
        // refusal is all or nothing.
        EXPECT_EQ(destinationListing(), QStringList({ "keep" })) << c.what;
        // dir.path()/evil is where "../evil" from dest() (dir/bin) would resolve.
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/evil")) << c.what;
    }
}

// Cases that are not intact zip files must fail before anything is written. That includes the
// undamaged "first" entry of the damaged archive.
TEST_F(UnzipTest, DamagedOrForeignFilesAreRefusedWithoutPartialResults)
{
    ASSERT_TRUE(
        vbtest::writeZip(archive(), { { "first", std::string(4000, 'a') }, { "second", std::string(9000, 'b') } }));
    // Reading the archive must succeed here; the dereference assumes it did.
    auto bytes = *vbtest::readFile(archive());
    // Damage the compressed data of the second entry (its CRC no longer matches).
    const auto at = bytes.find("second", 40);
    ASSERT_NE(at, std::string::npos);
    for (size_t i = at + 10; i < at + 20; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    }
    // The cases are a damaged entry, plain text that is no zip, the first half of a valid archive,
    // and zero bytes.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "damaged entry", bytes },
        { "html error page", "<html><body>404 Not Found</body></html>" },
        { "cut short", bytes.substr(0, bytes.size() / 2) },
        { "empty file", "" },
    };
    for (const auto& c : cases) {
        QDir(dest()).removeRecursively();
        ASSERT_TRUE(vbtest::writeFile(archive(), c.bytes));
        // Default options: no entry is singled out as executable, and the default size limit
        // applies.
        const auto result = unzipInto(archive(), dest(), {});
        EXPECT_FALSE(result.ok()) << c.what;
        // "first" is intact in the damaged case, so its absence shows that nothing is extracted
        // before every entry checks out.
        EXPECT_FALSE(QFileInfo::exists(dest() + "/first")) << c.what;
        // The destination may never be created. If it is, it must be empty.
        if (QFileInfo::exists(dest())) {
            EXPECT_TRUE(destinationListing().isEmpty()) << c.what;
        }
    }
}

// Accepted names may end in "/" for folders, and may contain dots, as long as no part is exactly
// "." or "..". Rejected: empty names, absolute names, any "." or ".." part, an empty part ("a//b")
// and any backslash.
TEST(UnzipNames, OnlyRelativeNamesBelowTheFolderAreSafe)
{
    for (const char* name : { "a", "bin/a", "dir/", "a.b/c..d", "...", "x/.hidden" }) {
        EXPECT_TRUE(vb::archive::isSafeEntryName(name)) << name;
    }
    for (const char* name : { "", "/", "/a", "..", "../a", "a/..", "a/../b", "./a", "a/./b", "a//b", "a\\b", "//a" }) {
        EXPECT_FALSE(vb::archive::isSafeEntryName(name)) << name;
    }
}

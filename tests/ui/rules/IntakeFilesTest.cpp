// What the intake takes from a folder and how it names what it hands on.

#include "ui/rules/IntakeFiles.h"

#include "support/NamedPipe.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Creates any missing parent folders, then writes `bytes` to `path`. The default content is a
// minimal PDF header and end marker, 15 bytes, which looksLikePdf accepts. ASSERT_TRUE in a void
// helper only returns from the helper.
void touch(const QString& path, const QByteArray& bytes = "%PDF-1.4\n%%EOF\n")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Makes each path relative to `root`, so the expectations do not depend on where the temporary
// home lies.
QStringList relative(const QString& root, const QStringList& paths)
{
    QStringList out;
    for (const QString& path : paths) {
        out << QDir(root).relativeFilePath(path);
    }
    return out;
}

} // namespace

// The expected list keeps only lower-case .pdf regular files. Hidden entries, links to files or
// folders, the link loop and the named pipe are all absent. A folder's own files come before those
// of its subfolders, and subfolders come in name order.
TEST(IntakeFiles, FolderWalkTakesVisibleRegularPdfsOnly)
{
    vbtest::TempHome home;
    const QString root = home.path() + "/docs";
    touch(root + "/x.pdf");
    touch(root + "/b notes.txt");
    touch(root + "/report.PDF"); // not taken: the suffix is compared as written
    touch(root + "/.hidden.pdf");
    touch(root + "/.hiddendir/h.pdf");
    touch(root + "/sub/y.pdf");
    touch(root + "/sub/deeper/z.pdf");
    touch(root + "/a-sub/w.pdf");
    QDir().mkpath(root + "/empty");
    ASSERT_TRUE(QFile::link(root + "/x.pdf", root + "/link.pdf"));
    ASSERT_TRUE(QFile::link(root, root + "/sub/loop")); // a link loop: never followed
    ASSERT_TRUE(QFile::link(root + "/sub", root + "/linked-sub"));
    // The named pipe carries a .pdf suffix, so only its file type keeps it out. The last check
    // shows the walk never opened it.
    vbtest::NamedPipe pipe(root + "/pipe.pdf");
    ASSERT_TRUE(pipe.made());

    EXPECT_EQ(relative(root, vb::ui::pdfFilesInFolder(root)),
        QStringList({ "x.pdf", "a-sub/w.pdf", "sub/y.pdf", "sub/deeper/z.pdf" }));
    EXPECT_TRUE(vb::ui::pdfFilesInFolder(root + "/empty").isEmpty());
    EXPECT_TRUE(vb::ui::pdfFilesInFolder(root + "/missing").isEmpty());

    // The stop callback answers false on its first call and true after that. The walk then ends
    // with what it had taken, here only x.pdf.
    int asked = 0;
    const QStringList stopped = vb::ui::pdfFilesInFolder(root, [&asked] { return ++asked > 1; });
    EXPECT_EQ(relative(root, stopped), QStringList({ "x.pdf" }));
    EXPECT_FALSE(pipe.openedForReading());
}

TEST(IntakeFiles, KindsOfUrls)
{
    vbtest::TempHome home;
    touch(home.path() + "/a.pdf");
    using vb::ui::IntakeKind;
    EXPECT_EQ(vb::ui::intakeKind(QUrl::fromLocalFile(home.path() + "/a.pdf")), IntakeKind::file);
    EXPECT_EQ(vb::ui::intakeKind(QUrl::fromLocalFile(home.path())), IntakeKind::folder); // no trailing "/"
    EXPECT_EQ(vb::ui::intakeKind(QUrl::fromLocalFile(home.path() + "/")), IntakeKind::folder);
    EXPECT_EQ(vb::ui::intakeKind(QUrl::fromLocalFile(home.path() + "/gone.pdf")), IntakeKind::missing);
    EXPECT_EQ(vb::ui::intakeKind(QUrl("https://example.com/a.pdf")), IntakeKind::notLocal);
    EXPECT_EQ(vb::ui::intakeKind(QUrl()), IntakeKind::notLocal);
    vbtest::NamedPipe pipe(home.path() + "/pipe.pdf");
    ASSERT_TRUE(pipe.made());
    EXPECT_EQ(vb::ui::intakeKind(QUrl::fromLocalFile(pipe.path())), IntakeKind::special);
    // Never opened for reading: nothing writes to it, so a reader would wait for ever.
    EXPECT_FALSE(vb::ui::looksLikePdf(pipe.path()));
    EXPECT_FALSE(pipe.openedForReading());

    // folderKey gives one spelling per folder: a missing trailing slash is added and ".." parts
    // are resolved, so all three forms give the same key.
    EXPECT_EQ(vb::ui::folderKey(home.path()), home.path() + "/");
    EXPECT_EQ(vb::ui::folderKey(home.path() + "/"), home.path() + "/");
    EXPECT_EQ(vb::ui::folderKey(home.path() + "/x/../"), home.path() + "/");
}

// The name holds spaces, '#' and non-Latin letters, and it must come through intact in the name,
// the path and the URL. fileLen 15 is the size of the default touch content. batchTitle takes the
// first record's name and the count, and gives an empty text for no records.
TEST(IntakeFiles, RecordsAndBatchTitle)
{
    vbtest::TempHome home;
    const QString odd = home.path() + "/my report #2 Ωμέγα.pdf";
    touch(odd);
    touch(home.path() + "/b.pdf");
    const auto records = vb::ui::fileRecords({ odd, home.path() + "/b.pdf" }, 1700000000);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "my report #2 Ωμέγα.pdf");
    EXPECT_EQ(records[0].path, odd);
    EXPECT_EQ(records[0].url.toLocalFile(), odd);
    EXPECT_EQ(records[0].loadTime, 1700000000);
    EXPECT_EQ(records[0].fileLen, 15u);
    EXPECT_EQ(vb::ui::batchTitle(records), "my report #2 Ωμέγα.pdf...(Multiple 2 files)");
    EXPECT_EQ(vb::ui::batchTitle({}), "");

    // looksLikePdf is false for plain-text content and for a missing path, and true for the
    // touched file that starts with the PDF header.
    touch(home.path() + "/notes.txt", "plain words");
    EXPECT_FALSE(vb::ui::looksLikePdf(home.path() + "/notes.txt"));
    EXPECT_TRUE(vb::ui::looksLikePdf(odd));
    EXPECT_FALSE(vb::ui::looksLikePdf(home.path() + "/gone.pdf"));
}

// The document viewer: which document it shows and when it opens it again, missing, damaged and hostile files and
// what it says of them, a check that timed out, switching fast and closing while a file is being checked, and the
// memory cap its check program runs under.

#include "ChatTestSupport.h"

#include "chat/ChatBot.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "support/Eventually.h"
#include "support/TempHome.h"
#include "support/TestPdf.h"
#include "ui/chat/ContentView.h"
#include "ui/chat/PdfViewCheck.h"
#include "ui/chat/ShowPDFView.h"
#include "ui/common/Colors.h"
#include "ui/support/Screenshots.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using chattest::ChatPaneFixture;
using vb::ui::ShowPDFView;

using PdfViewer = ChatPaneFixture;

namespace {

bool waitShown(ShowPDFView& viewer)
{
    return vbtest::eventuallyPumping(
        [&] { return viewer.state() == ShowPDFView::State::shown || viewer.state() == ShowPDFView::State::unreadable; },
        20s);
}

} // namespace

TEST_F(PdfViewer, KeepsItsDocumentAndScrollAcrossStoreChanges)
{
    openWindow();
    const QString longPaper = writePdf(QStringLiteral("long.pdf"),
        std::vector<std::vector<std::string>>(12, std::vector<std::string>{ "A page of the long paper." }));
    const QString other = writePdf(QStringLiteral("other.pdf"));
    addSingle(other);
    addSingle(longPaper);
    ASSERT_TRUE(waitShown(viewer()));
    ASSERT_EQ(viewer().state(), ShowPDFView::State::shown);
    QPdfDocument* document = viewer().document();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->pageCount(), 12);
    EXPECT_EQ(viewer().pdfView()->pageMode(), QPdfView::PageMode::MultiPage);
    EXPECT_EQ(viewer().pdfView()->zoomMode(), QPdfView::ZoomMode::FitToWidth);
    QScrollBar* bar = viewer().pdfView()->verticalScrollBar();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return bar->maximum() > 0; }, 20s));
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();

    // Store changes that keep the focused document: ingestion, a rearrangement, the focus set to where it is.
    store().waitForIngestion();
    store().setCurShowIdx(0);
    store().rearrange(1);
    store().setCurShowIdx(store().curshowidx());
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer().document(), document);
    EXPECT_EQ(bar->value(), scrolled);

    // Another chat: another document; back again: opened afresh at the top.
    const qint64 otherAt = store().getCurChatId() == std::nullopt ? 1 : (store().curshowidx() == 0 ? 1 : 0);
    store().setCurShowIdx(otherAt);
    ASSERT_TRUE(waitShown(viewer()));
    EXPECT_EQ(viewer().url(), QUrl::fromLocalFile(other));
    EXPECT_EQ(viewer().document()->pageCount(), 1);
    store().setCurShowIdx(otherAt == 0 ? 1 : 0);
    ASSERT_TRUE(waitShown(viewer()));
    EXPECT_EQ(viewer().url(), QUrl::fromLocalFile(longPaper));
    EXPECT_EQ(viewer().pdfView()->verticalScrollBar()->value(), 0);
}

TEST_F(PdfViewer, ADeletedFileIsSaidToBeUnreadableOnPaper)
{
    openWindow();
    const QString paper = writePdf(QStringLiteral("gone.pdf"));
    addSingle(writePdf(QStringLiteral("first.pdf")));
    addSingle(paper);
    store().waitForIngestion();
    store().setCurShowIdx(1);
    ASSERT_TRUE(waitShown(viewer()));
    ASSERT_TRUE(QFile::remove(paper));
    store().setCurShowIdx(0);
    ASSERT_TRUE(waitShown(viewer()));
    EXPECT_EQ(viewer().state(), ShowPDFView::State::unreadable);
    EXPECT_EQ(viewer().document(), nullptr);
    EXPECT_TRUE(viewer().unreadableNote()->isVisible());
    EXPECT_EQ(viewer().palette().color(QPalette::Window), vb::ui::colorFromHex(QStringLiteral("#fbf0d9")));
    EXPECT_EQ(vb::ui::viewerBackground(), QColor(251, 240, 217));
    vbtest::saveScreenshot(window(), QStringLiteral("chat/viewer-missing-file"));
}

TEST_F(PdfViewer, EveryRealWorldFileWithoutCrashOrHang)
{
    const QDir folder(QString::fromStdString(vbtest::sharedTestData("pdfs")));
    const QStringList names = folder.entryList({ QStringLiteral("*.pdf") }, QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    openWindow();

    // A heartbeat on the main thread: the longest gap between its beats while the files are shown.
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    qint64 worstGap = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { worstGap = std::max(worstGap, sinceBeat.restart()); });
    heartbeat.start(5);

    int shown = 0;
    int refused = 0;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        viewer().showDocument(QUrl::fromLocalFile(folder.filePath(name)));
        ASSERT_TRUE(waitShown(viewer()));
        (viewer().state() == ShowPDFView::State::shown ? shown : refused) += 1;
        QCoreApplication::processEvents();
    }
    std::printf("%d files shown, %d refused, longest main-thread gap %lld ms\n", shown, refused,
        static_cast<long long>(worstGap));
    EXPECT_GT(shown, 0);
    // No file held the window up for the check program's time limit.
    EXPECT_LT(worstGap, vb::ui::PdfViewCheck::defaultTimeLimitMs);
    // The check program's verdicts are kept: showing a refused file again is decided at once. A time-out is not
    // kept: the file that holds QtPdf up is checked again when it is shown again.
    EXPECT_EQ(
        vb::ui::PdfViewCheck::cachedVerdict(folder.filePath(QStringLiteral("bad1.pdf"))), std::optional<bool>(false));
    const QString deep = folder.filePath(QStringLiteral("deep-pages.pdf"));
    if (QFile::exists(deep)) {
        EXPECT_EQ(vb::ui::PdfViewCheck::cachedVerdict(deep), std::nullopt);
    }
}

TEST_F(PdfViewer, FastSwitchingAndClosingWhileAFileIsChecked)
{
    openWindow();
    std::vector<QString> papers;
    for (int i = 0; i < 5; ++i) {
        papers.push_back(writePdf(QStringLiteral("p%1.pdf").arg(i), { { "Paper " + std::to_string(i) } }));
        addSingle(papers.back());
    }
    // Every change lands before the previous check could answer; only the last one shows.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5; ++i) {
            store().setCurShowIdx(i);
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(waitShown(viewer()));
    EXPECT_EQ(viewer().state(), ShowPDFView::State::shown);
    EXPECT_EQ(viewer().url(), QUrl::fromLocalFile(papers[0]));

    // Closing the window while a check runs.
    vb::ui::PdfViewCheck::clearCache();
    store().setCurShowIdx(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer().state(), ShowPDFView::State::checking);
    closeWindow();
    QTest::qWait(50);

    // And with a document shown.
    openWindow();
    ASSERT_TRUE(waitShown(viewer()));
    closeWindow();
}

TEST_F(PdfViewer, ARefusedFileIsShownAsUnreadable)
{
    // A check that cannot finish in time refuses the file.
    vb::ui::PdfViewCheck::setTimeLimitMs(1);
    openWindow();
    addSingle(writePdf(QStringLiteral("slow.pdf")));
    ASSERT_TRUE(waitShown(viewer()));
    EXPECT_EQ(viewer().state(), ShowPDFView::State::unreadable);
    EXPECT_EQ(viewer().document(), nullptr);
}

TEST_F(PdfViewer, ADocumentThatCannotBeShownSaysSo)
{
    const QDir shared(QString::fromStdString(vbtest::sharedTestData("pdfs")));
    openWindow();
    // A real document cut off at 100 kB, as an interrupted download leaves it.
    QFile whole(shared.filePath(QStringLiteral("issue7229.pdf")));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QString cut = home.documents() + QStringLiteral("/cut.pdf");
    QFile part(cut);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(whole.read(100000));
    part.close();
    // QtPdf opens this damaged one and shows its pages, though the store finds no page of it to read.
    const QString noPageRead = home.documents() + QStringLiteral("/issue9418.pdf");
    ASSERT_TRUE(QFile::copy(shared.filePath(QStringLiteral("issue9418.pdf")), noPageRead));

    struct Case {
        const char* name;
        QString path;
        ShowPDFView::State state;
    };
    const Case cases[] = {
        { "cut off at 100 kB", cut, ShowPDFView::State::unreadable },
        { "no page read by the store", noPageRead, ShowPDFView::State::shown },
        { "no page at all", writePdf(QStringLiteral("empty.pdf"), {}), ShowPDFView::State::unreadable },
        { "a sound document", writePdf(QStringLiteral("sound.pdf")), ShowPDFView::State::shown },
    };
    // The chat to step away to.
    addSingle(writePdf(QStringLiteral("first.pdf")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addSingle(c.path);
        store().waitForIngestion();
        // While the store reads it, and focused again once the store has read it (as after a restart).
        for (const char* visit : { "added", "focused again" }) {
            SCOPED_TRACE(visit);
            if (std::string(visit) == "focused again") {
                store().setCurShowIdx(1);
                ASSERT_TRUE(
                    vbtest::eventuallyPumping([&] { return viewer().url() != QUrl::fromLocalFile(c.path); }, 20s));
                ASSERT_TRUE(waitShown(viewer()));
                store().setCurShowIdx(0);
            }
            ASSERT_EQ(viewer().url(), QUrl::fromLocalFile(c.path));
            EXPECT_TRUE(vbtest::eventuallyPumping([&] { return viewer().state() == c.state; }, 20s));
            const bool unreadable = c.state == ShowPDFView::State::unreadable;
            EXPECT_EQ(viewer().unreadableNote()->isVisible(), unreadable);
            EXPECT_EQ(viewer().pdfView()->isVisible(), !unreadable);
            EXPECT_EQ(viewer().document() == nullptr, unreadable);
            if (!unreadable && viewer().document() != nullptr) {
                EXPECT_GT(viewer().document()->pageCount(), 0);
            }
        }
        if (std::string(c.name) == "cut off at 100 kB") {
            vbtest::saveScreenshot(window(), QStringLiteral("chat/viewer-unreadable"));
        }
        if (std::string(c.name) == "no page read by the store") {
            vbtest::saveScreenshot(window(), QStringLiteral("chat/viewer-damaged-shown"));
        }
    }
}

TEST_F(PdfViewer, ATimedOutCheckIsMadeAgainTheNextTimeTheDocumentIsFocused)
{
    // As on a machine whose cores are all reading documents: the check cannot finish in time.
    vb::ui::PdfViewCheck::setTimeLimitMs(1);
    openWindow();
    const QString large = writePdf(QStringLiteral("large.pdf"));
    addSingle(writePdf(QStringLiteral("other.pdf")));
    addSingle(large);
    ASSERT_TRUE(waitShown(viewer()));
    EXPECT_EQ(viewer().state(), ShowPDFView::State::unreadable);
    EXPECT_EQ(vb::ui::PdfViewCheck::cachedVerdict(large), std::nullopt);

    // The machine is quiet again: focused anew, the document is checked again and shown.
    vb::ui::PdfViewCheck::setTimeLimitMs(vb::ui::PdfViewCheck::defaultTimeLimitMs);
    store().setCurShowIdx(1);
    ASSERT_TRUE(waitShown(viewer()));
    store().setCurShowIdx(0);
    ASSERT_EQ(viewer().url(), QUrl::fromLocalFile(large));
    ASSERT_TRUE(waitShown(viewer()));
    EXPECT_EQ(viewer().state(), ShowPDFView::State::shown);
    EXPECT_EQ(vb::ui::PdfViewCheck::cachedVerdict(large), std::optional<bool>(true));
}

TEST(PdfViewCheckProgram, RunsUnderTheAddressSpaceCapUnlessSanitized)
{
    // In place of the check program: writes the address-space limit it runs under beside the file it is given.
    const QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("report-limit"));
    ASSERT_TRUE(vbtest::writeFile(program, "#!/bin/sh\nulimit -v > \"$1.limit\"\n"));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString paper = folder.filePath(QStringLiteral("paper.pdf"));
    ASSERT_TRUE(vbtest::writeFile(paper, "%PDF-1.4\n"));
    vb::ui::PdfViewCheck::setProgramPath(program);

    std::optional<bool> verdict;
    vb::ui::PdfViewCheck check;
    check.check(paper, [&](bool readable) { verdict = readable; });
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return verdict.has_value(); }, 20s));
    vb::ui::PdfViewCheck::setProgramPath({});
    EXPECT_EQ(verdict, std::optional<bool>(true));
#ifdef VB_SANITIZER_BUILD
    // A sanitizer's runtime reserves terabytes of address space at start: there the program runs without the cap.
    EXPECT_EQ(vbtest::readFile(paper + QStringLiteral(".limit")), std::optional<std::string>("unlimited\n"));
#else
    EXPECT_EQ(vbtest::readFile(paper + QStringLiteral(".limit")), std::optional<std::string>("4194304\n")); // KiB
#endif
}

// Documents in through every way (upper picker, drop, "PDF files…", "Folder…") and every kind of input: the chats
// made, their kinds, files and names, the title line, the viewer's document and the current conversation.

#include "SidebarTestSupport.h"

#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "support/NamedPipe.h"
#include "ui/common/FileDialog.h"
#include "ui/rules/IntakeFiles.h"
#include "ui/session/DocumentIntake.h"
#include "ui/sidebar/DragAndDropView.h"
#include "ui/sidebar/IntakeButton.h"
#include "ui/support/Drops.h"
#include "ui/support/Screenshots.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using vb::store::ChatType;
using vb::ui::FileDialog;
using vbtest::SidebarTest;

namespace {

// Each way hands URLs in differently. picker primes the dialog and clicks the file button, drop
// drags onto that button, and pdfFiles and folder prime the dialog and trigger a group menu
// action.
enum class Way { picker, drop, pdfFiles, folder };

// The inputs make() builds under docs(). Each one returns the URLs a way hands in.
enum class Input {
    onePdf,
    twoPdfs,
    nestedFolder,
    folderWithOnePdf,
    emptyFolder,
    notPdf,
    oddName,
    namedPipe, // "pipe.pdf", a named pipe nothing writes to
    folderWithNamedPipe, // one PDF and a named pipe "pipe.pdf"
};

// One table row. It names the route and input and what must follow: the number of chats made, the
// focused kind (nullopt when nothing is focused), the focused chat's file names in order, the
// title line, and whether the viewer's URL is set to the first URL handed in.
struct IntakeCase {
    const char* name;
    Way way;
    Input input;
    int chats; // made by the intake
    std::optional<ChatType> kind;
    QStringList files; // of the focused chat
    QString title;
    bool setsPdfUrl;
};

// GoogleTest finds this overload by argument lookup and prints only the case name in failures,
// instead of the struct's bytes.
void PrintTo(const IntakeCase& c, std::ostream* out)
{
    *out << c.name;
}

// Holds spaces, a '#' and non-ASCII letters. The rows expect it unchanged as the file name and as
// the title after a trip through URLs.
const QString kOdd = QStringLiteral("my report #2 Ωμέγα.pdf");

// The rows show the rules. A drop keeps only the first URL, so two PDFs make a single-file chat,
// while "PDF files" keeps both as a batch. A batch title is the first name plus the count, so x,
// y, z give "x.pdf...(Multiple 3 files)". A folder holding one PDF makes a single-file chat.
// Refused input makes no chat and leaves the title "Vellumbright". Only drop and picker rows set
// the viewer URL, and DropEmptyFolder sets it although it makes no chat.
const IntakeCase kCases[] = {
    { "PickerOnePdf", Way::picker, Input::onePdf, 1, ChatType::singleFile, { "a.pdf" }, "a.pdf", true },
    { "PickerOddName", Way::picker, Input::oddName, 1, ChatType::singleFile, { kOdd }, kOdd, true },
    { "PickerNotPdf", Way::picker, Input::notPdf, 0, std::nullopt, {}, "Vellumbright", false },
    { "DropOnePdf", Way::drop, Input::onePdf, 1, ChatType::singleFile, { "a.pdf" }, "a.pdf", true },
    { "DropTwoPdfsTakesTheFirst", Way::drop, Input::twoPdfs, 1, ChatType::singleFile, { "a.pdf" }, "a.pdf", true },
    { "DropNestedFolder", Way::drop, Input::nestedFolder, 1, ChatType::batchFiles, { "x.pdf", "y.pdf", "z.pdf" },
        "x.pdf...(Multiple 3 files)", true },
    { "DropFolderWithOnePdf", Way::drop, Input::folderWithOnePdf, 1, ChatType::singleFile, { "only.pdf" }, "only.pdf",
        true },
    { "DropEmptyFolder", Way::drop, Input::emptyFolder, 0, std::nullopt, {}, "Vellumbright", true },
    { "DropNotPdf", Way::drop, Input::notPdf, 0, std::nullopt, {}, "Vellumbright", false },
    { "DropOddName", Way::drop, Input::oddName, 1, ChatType::singleFile, { kOdd }, kOdd, true },
    { "FilesOnePdf", Way::pdfFiles, Input::onePdf, 1, ChatType::singleFile, { "a.pdf" }, "a.pdf", false },
    { "FilesTwoPdfs", Way::pdfFiles, Input::twoPdfs, 1, ChatType::batchFiles, { "a.pdf", "b.pdf" },
        "a.pdf...(Multiple 2 files)", false },
    { "FilesNotPdf", Way::pdfFiles, Input::notPdf, 0, std::nullopt, {}, "Vellumbright", false },
    { "FilesOddName", Way::pdfFiles, Input::oddName, 1, ChatType::singleFile, { kOdd }, kOdd, false },
    { "FolderNested", Way::folder, Input::nestedFolder, 1, ChatType::batchFiles, { "x.pdf", "y.pdf", "z.pdf" },
        "x.pdf...(Multiple 3 files)", false },
    { "FolderWithOnePdf", Way::folder, Input::folderWithOnePdf, 1, ChatType::singleFile, { "only.pdf" }, "only.pdf",
        false },
    { "FolderEmpty", Way::folder, Input::emptyFolder, 0, std::nullopt, {}, "Vellumbright", false },
    { "PickerNamedPipe", Way::picker, Input::namedPipe, 0, std::nullopt, {}, "Vellumbright", false },
    { "DropNamedPipe", Way::drop, Input::namedPipe, 0, std::nullopt, {}, "Vellumbright", false },
    { "FilesNamedPipe", Way::pdfFiles, Input::namedPipe, 0, std::nullopt, {}, "Vellumbright", false },
    { "FolderWithNamedPipe", Way::folder, Input::folderWithNamedPipe, 1, ChatType::singleFile, { "real.pdf" },
        "real.pdf", false },
};

// Each kCases row runs as its own test. make() builds the files on disk, then handIn() sends their
// URLs by the row's way.
class IntakeTable : public SidebarTest, public ::testing::WithParamInterface<IntakeCase> {
protected:
    // The URLs of an input, made in the home.
    QList<QUrl> make(Input input)
    {
        switch (input) {
        case Input::onePdf:
            return vbtest::fileUrls({ pdf("a.pdf") });
        case Input::twoPdfs:
            return vbtest::fileUrls({ pdf("a.pdf"), pdf("b.pdf") });
        case Input::nestedFolder: {
            const QString root = docs() + "/nested";
            // Only x.pdf, y.pdf and z.pdf may come out. The walk must pass over the upper-case
            // ".PDF", the hidden file, the hidden folder, the text file and both links below,
            // while still going two levels deep.
            pdf("nested/x.pdf");
            pdf("nested/report.PDF");
            pdf("nested/.hidden.pdf");
            pdf("nested/.hiddendir/h.pdf");
            pdf("nested/sub/y.pdf");
            pdf("nested/sub/deeper/z.pdf");
            textFile("nested/notes.txt");
            // link.pdf points at a PDF outside the folder, and sub/loop points back at the folder
            // itself, so a walk into sub/loop would come round to the root again.
            EXPECT_TRUE(QFile::link(pdf("elsewhere/linked.pdf"), root + "/link.pdf"));
            EXPECT_TRUE(QFile::link(root, root + "/sub/loop"));
            return { QUrl::fromLocalFile(root) };
        }
        case Input::folderWithOnePdf:
            pdf("one/inner/only.pdf");
            return { QUrl::fromLocalFile(docs() + "/one") };
        case Input::emptyFolder:
            // Nothing is written inside it, so without mkpath the folder would not exist.
            QDir().mkpath(docs() + "/empty");
            return { QUrl::fromLocalFile(docs() + "/empty") };
        case Input::notPdf:
            return vbtest::fileUrls({ textFile("notes.txt") });
        case Input::oddName:
            return vbtest::fileUrls({ pdf(kOdd) });
        case Input::namedPipe:
            // No pdf() call has run for this input, so docs() may not exist yet when the pipe is
            // made in it.
            QDir().mkpath(docs());
            // Kept in the member rather than a local, so the pipe outlives make() and the test can
            // ask afterwards whether it was opened.
            pipe = std::make_unique<vbtest::NamedPipe>(docs() + "/pipe.pdf");
            EXPECT_TRUE(pipe->made());
            return vbtest::fileUrls({ pipe->path() });
        case Input::folderWithNamedPipe:
            pdf("mixed/real.pdf");
            pipe = std::make_unique<vbtest::NamedPipe>(docs() + "/mixed/pipe.pdf");
            EXPECT_TRUE(pipe->made());
            return { QUrl::fromLocalFile(docs() + "/mixed") };
        }
        // Reached only for a value outside the enum.
        return {};
    }

    // Nothing writes to it: opened for reading, it would have blocked the window.
    std::unique_ptr<vbtest::NamedPipe> pipe;

    // After handing in, the test waits for the intake to go idle and then pumps once more. Queued
    // updates to the store, title and conversation land before the test checks them.
    void handIn(Way way, const QList<QUrl>& urls)
    {
        vb::ui::DragAndDropView& view = intakeView();
        switch (way) {
        case Way::picker:
            // The dialog returns these URLs on its next ask instead of showing itself, so the
            // click does not block.
            FileDialog::setNextChosen(urls);
            QTest::mouseClick(view.fileButton(), Qt::LeftButton);
            break;
        case Way::drop:
            vbtest::dropUrls(*view.fileButton(), urls);
            break;
        case Way::pdfFiles:
            FileDialog::setNextChosen(urls);
            // Way::pdfFiles is bound to the menu's first action and Way::folder to its second, so
            // reordering the menu swaps the two ways.
            view.groupMenu()->actions().at(0)->trigger();
            break;
        case Way::folder:
            FileDialog::setNextChosen(urls);
            view.groupMenu()->actions().at(1)->trigger();
            break;
        }
        waitUntilIdle();
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_P(IntakeTable, MakesTheChatsOfItsInput)
{
    const IntakeCase& c = GetParam();
    openWindow();
    // Cleared first, so the check below sees only what this intake set. Rows with setsPdfUrl false
    // then expect the empty URL.
    vb::pdfURL().setPdfURL(QUrl());
    const QList<QUrl> urls = make(c.input);
    // Counted before handing in. Every way but a drop must ask the dialog exactly once.
    const int asked = FileDialog::askedCount();
    handIn(c.way, urls);
    if (c.way != Way::drop) {
        EXPECT_EQ(FileDialog::askedCount(), asked + 1);
    }

    EXPECT_EQ(chatCount(), c.chats);
    EXPECT_EQ(focusedKind(), c.kind);
    EXPECT_EQ(focusedFileNames(), c.files);
    EXPECT_EQ(vb::globalChatDesc().chatTitle(), c.title);
    // For DropTwoPdfsTakesTheFirst this is a.pdf. For DropEmptyFolder it is the folder's own URL,
    // although no chat is made.
    EXPECT_EQ(vb::pdfURL().pdfURL(), c.setsPdfUrl ? urls.front() : QUrl());
    expectFollowsFocus(c.name);
    // Only the named-pipe inputs set it. Opening an unwritten pipe for reading blocks, so it must
    // never have been opened.
    if (pipe) {
        EXPECT_FALSE(pipe->openedForReading());
    }
    // Every record keeps the plain path of its file.
    for (const auto& file : store().files()) {
        // A path that no longer exists, or a URL that does not map back to the same path, means
        // the record kept a changed path.
        EXPECT_TRUE(QFileInfo::exists(file.path)) << file.path.toStdString();
        EXPECT_EQ(file.url.toLocalFile(), file.path);
    }
    // No kCases row has the picker with twoPdfs, so only FilesTwoPdfs saves this picture.
    if (c.chats > 0 && (c.way == Way::picker || c.way == Way::pdfFiles) && c.input == Input::twoPdfs) {
        vbtest::saveScreenshot(window(), QStringLiteral("sidebar/intake-batch"));
    }
}

// Each instance is named by its case name, for example …/DropNestedFolder, so those names must
// stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(Ways, IntakeTable, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<IntakeCase>& testCase) { return std::string(testCase.param.name); });

// Enter, many moves and (when accepted) a drop: the file is checked once, at the enter, however long the drag.
TEST_F(SidebarTest, ADragIsCheckedOnceNotAtEveryMove)
{
    openWindow();
    int checks = 0;
    // Wraps the real check with a counter, so the test sees how many times a path is opened to be
    // checked.
    intake().setPdfCheck([&checks](const QString& path) {
        ++checks;
        return vb::ui::looksLikePdf(path);
    });
    QDir().mkpath(docs());
    vbtest::NamedPipe pipe(docs() + "/pipe.pdf");
    ASSERT_TRUE(pipe.made());
    struct Case {
        const char* what;
        QString path;
        int checks;
        bool dropped;
    };
    // The pipe expects zero checks, so it must be turned away before its contents are read. The
    // text file is checked once and then refused.
    const Case cases[] = {
        { "a PDF", pdf("a.pdf"), 1, true },
        { "a text file", textFile("notes.txt"), 1, false },
        { "a named pipe", pipe.path(), 0, false },
    };
    for (const Case& c : cases) {
        checks = 0;
        const auto result = vbtest::dropUrls(*intakeView().fileButton(), vbtest::fileUrls({ c.path }), {}, 30);
        EXPECT_EQ(checks, c.checks) << c.what;
        EXPECT_EQ(result.dropAccepted, c.dropped) << c.what;
    }
    // Of the three drags, only the PDF made a chat.
    EXPECT_EQ(chatCount(), 1);
    EXPECT_FALSE(pipe.openedForReading());
}

TEST_F(SidebarTest, ReAddingAHeldPdfFocusesItsChatWithItsOwnConversation)
{
    openWindow();
    const QString a = pdf("a.pdf");
    FileDialog::setNextChosen(vbtest::fileUrls({ a }));
    intakeView().pickFile();
    const auto chatA = store().getCurChatId();
    ASSERT_TRUE(chatA);
    vbtest::dropUrls(*intakeView().fileButton(), vbtest::fileUrls({ pdf("b.pdf") }));
    ASSERT_EQ(chatCount(), 2);
    expectFollowsFocus("after b");

    // The same PDF again, by a drop and by the picker: no new chat; its chat comes to the top, focused.
    for (const char* way : { "drop", "picker" }) {
        if (std::string(way) == "drop") {
            vbtest::dropUrls(*intakeView().fileButton(), vbtest::fileUrls({ a }));
        } else {
            FileDialog::setNextChosen(vbtest::fileUrls({ a }));
            intakeView().pickFile();
        }
        EXPECT_EQ(chatCount(), 2) << way;
        EXPECT_EQ(store().getCurChatId(), chatA) << way;
        // Index 0 is the top row, where a refocused chat must come back to.
        EXPECT_EQ(store().curshowidx(), 0) << way;
        expectFollowsFocus(way);
    }
    // No conversation belongs to no chat.
    for (const vb::Conversation& conversation : chatBot().conversations()) {
        EXPECT_TRUE(store().chat(conversation.id).has_value());
    }
}

TEST_F(SidebarTest, TheSameFolderTheOtherWayIsFocusedAgain)
{
    openWindow();
    pdf("folder/a.pdf");
    pdf("folder/b.pdf");
    vbtest::dropUrls(*intakeView().fileButton(), { QUrl::fromLocalFile(docs() + "/folder") });
    waitUntilIdle();
    const auto folderChat = store().getCurChatId();
    ASSERT_TRUE(folderChat);
    EXPECT_EQ(focusedKind(), ChatType::batchFiles);
    FileDialog::setNextChosen(vbtest::fileUrls({ pdf("c.pdf") }));
    intakeView().pickFile();
    ASSERT_EQ(chatCount(), 2);

    // The trailing slash differs from the drop above, yet it must find the same chat rather than
    // make a third.
    FileDialog::setNextChosen({ QUrl::fromLocalFile(docs() + "/folder/") });
    intakeView().pickFolder();
    waitUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(chatCount(), 2);
    EXPECT_EQ(store().getCurChatId(), folderChat);
    expectFollowsFocus("folder again");
    for (const vb::Conversation& conversation : chatBot().conversations()) {
        EXPECT_TRUE(store().chat(conversation.id).has_value());
    }
}

TEST_F(SidebarTest, TheSameTwoPdfsTwiceMakeTwoBatchChats)
{
    openWindow();
    const QList<QUrl> two = vbtest::fileUrls({ pdf("a.pdf"), pdf("b.pdf") });
    // Unlike a single PDF added again, a repeated pair is not matched to the earlier chat, so each
    // round adds one chat: 1, then 2.
    for (int round = 1; round <= 2; ++round) {
        FileDialog::setNextChosen(two);
        intakeView().pickFiles();
        EXPECT_EQ(chatCount(), round);
        EXPECT_EQ(vb::globalChatDesc().chatTitle(), "a.pdf...(Multiple 2 files)");
        expectFollowsFocus("round " + std::to_string(round));
    }
    // Each batch chat holds its own registration of the two files (its own passages): two rounds, four records.
    EXPECT_EQ(store().files().size(), 4u);
}

TEST_F(SidebarTest, DropsTakeTheFirstLocalFileOrFolderOnly)
{
    openWindow();
    const QString a = pdf("a.pdf");
    vb::ui::IntakeButton& target = *intakeView().fileButton();

    const auto three = vbtest::dropUrls(target, vbtest::fileUrls({ a, pdf("b.pdf"), pdf("c.pdf") }));
    EXPECT_TRUE(three.dropAccepted);
    EXPECT_EQ(chatCount(), 1);
    EXPECT_EQ(focusedFileNames(), QStringList({ "a.pdf" }));

    // A non-local URL is turned away at enter, before any drop.
    const auto web = vbtest::dropUrls(target, { QUrl("http://example.com/paper.pdf") });
    EXPECT_FALSE(web.enterAccepted);
    EXPECT_EQ(chatCount(), 1);

    pdf("plain folder/x.pdf");
    pdf("plain folder/y.pdf");
    QUrl folder = QUrl::fromLocalFile(docs() + "/plain folder");
    // Makes sure this drop has no slash, so the pick below with a slash really tests that both are
    // keyed alike.
    ASSERT_FALSE(folder.toString().endsWith('/'));
    const auto folderDrop = vbtest::dropUrls(target, { folder });
    EXPECT_TRUE(folderDrop.dropAccepted);
    waitUntilIdle();
    EXPECT_EQ(chatCount(), 2);
    EXPECT_EQ(focusedKind(), ChatType::batchFiles);
    expectFollowsFocus("folder without a slash");
    // Dropped and picked folders are keyed alike: absolute path and "/".
    FileDialog::setNextChosen({ QUrl::fromLocalFile(docs() + "/plain folder/") });
    intakeView().pickFolder();
    waitUntilIdle();
    EXPECT_EQ(chatCount(), 2);
}

TEST_F(SidebarTest, AFolderOfThousandsIsWalkedWhileEventsFlow)
{
    openWindow();
    const QString root = docs() + "/many";
    // Spreads 5000 files over 50 folders d0 to d49, named file0000 to file4999.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(vbtest::writeFile(
            root + QStringLiteral("/d%1/file%2.pdf").arg(i % 50).arg(i, 4, 10, QChar('0')), "%PDF-1.4\n%%EOF\n"));
    }
    bool eventDuringWalk = false;
    FileDialog::setNextChosen({ QUrl::fromLocalFile(root) });
    intakeView().pickFolder();
    EXPECT_TRUE(intake().busy());
    // A zero-delay timer runs only when the event loop turns. If it sees the intake still busy,
    // events were delivered during the walk.
    QTimer::singleShot(0, [&] { eventDuringWalk = intake().busy(); });
    // Meanwhile other picks and drops are refused.
    EXPECT_FALSE(vbtest::dropUrls(*intakeView().fileButton(), vbtest::fileUrls({ pdf("a.pdf") })).enterAccepted);
    FileDialog::setNextChosen(vbtest::fileUrls({ pdf("b.pdf") }));
    // Called directly while the walk runs. The final count of 1 shows this PDF was refused too.
    intake().importPickedFile(vbtest::fileUrls({ pdf("b.pdf") }));
    EXPECT_FALSE(intakeView().fileButton()->isEnabled());
    waitUntilIdle();
    // Removes the primed answer that was never used, so it cannot answer a later dialog.
    FileDialog::clearNextChosen();
    EXPECT_TRUE(eventDuringWalk);
    EXPECT_TRUE(intakeView().fileButton()->isEnabled());
    EXPECT_EQ(chatCount(), 1);
    EXPECT_EQ(focusedKind(), ChatType::batchFiles);
    EXPECT_EQ(focusedFileNames().size(), 5000);
    expectFollowsFocus("5000 files");
}

TEST_F(SidebarTest, ClosingTheWindowDuringAWalkHandsNothingOn)
{
    openWindow();
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(vbtest::writeFile(docs() + QStringLiteral("/big/f%1.pdf").arg(i), "%PDF-1.4\n"));
    }
    FileDialog::setNextChosen({ QUrl::fromLocalFile(docs() + "/big") });
    intakeView().pickFolder();
    closeWindow(); // must not crash nor hand anything to the store that is gone
    // Getting here without a crash is the whole test.
    SUCCEED();
}

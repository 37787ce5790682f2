// The window's hand-off of gathered documents: a new chat, or the chat that already holds the document or folder
// brought to the top and focused.

#include "store/LocalDataHouse.h"
#include "store/StoreFakes.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

using namespace vb::store;

namespace {

// doc writes a one-page fake PDF under home/docs, creating any missing parent folders, and returns
// its path; folder only builds a path and creates nothing.
class TakeInTest : public vbtest::TempHomeTest {
protected:
    QString doc(const QString& relative)
    {
        const QString path = home.path() + "/docs/" + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(vbtest::FakePdfReader::write(path, { "Page of " + relative.toStdString() }));
        return path;
    }
    QString folder(const QString& name) const { return home.path() + "/docs/" + name; }
    static File file(const QString& path) { return File::fromLocalPath(path); }
};

} // namespace

TEST_F(TakeInTest, ANewHandOffMakesAChatAndAHeldOneIsBroughtToTheTopAndFocused)
{
    // Each case hands off its documents to a fresh store holding three chats: one over a.pdf, a
    // folder chat over f with x.pdf and y.pdf, and one over b.pdf.
    enum class Focused { unchanged, newChat, single, folderChat };
    struct Case {
        const char* name;
        std::vector<QString> docs; // under "docs"
        bool isDir;
        const char* dirPath; // under "docs"
        TakenIn taken;
        std::size_t chats; // after the hand-off
        Focused focused;
    };
    // An empty hand-off changes nothing. A folder whose only document already has its own chat
    // goes to that chat. Documents picked one by one that are all held already still make a new
    // chat.
    const Case cases[] = {
        { "no documents", {}, false, "", TakenIn::nothing, 3, Focused::unchanged },
        { "a new PDF", { "c.pdf" }, false, "", TakenIn::newChat, 4, Focused::newChat },
        { "a PDF that has its own chat", { "a.pdf" }, false, "", TakenIn::heldChat, 3, Focused::single },
        { "a folder holding only a PDF that has its own chat", { "a.pdf" }, true, "g", TakenIn::heldChat, 3,
            Focused::single },
        { "a new folder", { "g/p.pdf", "g/q.pdf" }, true, "g", TakenIn::newChat, 4, Focused::newChat },
        { "a folder that has its chat", { "f/x.pdf", "f/y.pdf" }, true, "f", TakenIn::heldChat, 3,
            Focused::folderChat },
        { "a selection of documents held already", { "a.pdf", "b.pdf" }, false, "", TakenIn::newChat, 4,
            Focused::newChat },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the saved store so that each case starts empty instead of loading the file the
        // previous case left behind.
        QDir(home.dataDir()).removeRecursively();
        LocalDataHouse store(LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir(), {}));
        const QUuid single = QUuid::createUuid();
        const QUuid folderChat = QUuid::createUuid();
        ASSERT_FALSE(store.add(file(doc("a.pdf")), single));
        // The folder add is expected to report 2, one for each of its documents.
        ASSERT_EQ(store.add(true, folder("f"), { file(doc("f/x.pdf")), file(doc("f/y.pdf")) }, folderChat), 2);
        ASSERT_FALSE(store.add(file(doc("b.pdf")), QUuid::createUuid()));
        // The oldest chat focused, the list hidden: whatever the hand-off focuses shows.
        store.setCurShowIdx(2);
        store.setIsShowChatUpdate(false);
        const std::optional<QUuid> before = store.getCurChatId();

        std::vector<File> files;
        for (const QString& relative : c.docs) {
            files.push_back(file(doc(relative)));
        }
        const QUuid newChat = QUuid::createUuid();
        // Only folder cases pass a directory; the others pass an empty QString.
        EXPECT_EQ(store.takeIn(files, c.isDir, c.isDir ? folder(c.dirPath) : QString(), newChat), c.taken);

        EXPECT_EQ(store.chatArray().size(), c.chats);
        EXPECT_EQ(store.chat(newChat).has_value(), c.taken == TakenIn::newChat);
        const std::optional<QUuid> expected = c.focused == Focused::unchanged ? before
            : c.focused == Focused::newChat                                   ? std::optional(newChat)
            : c.focused == Focused::single                                    ? std::optional(single)
                                                                              : std::optional(folderChat);
        EXPECT_EQ(store.getCurChatId(), expected);
        // The focus either stays at row 2 or moves to row 0, and the list is marked as changed
        // only when it moves.
        EXPECT_EQ(store.curshowidx(), c.focused == Focused::unchanged ? 2 : 0);
        EXPECT_EQ(store.isShowChatUpdate(), c.focused != Focused::unchanged);
        // Waits for ingestion started by the hand-off before the store is destroyed at the end of
        // the iteration and the next case deletes its directory.
        store.waitForIngestion();
    }
}

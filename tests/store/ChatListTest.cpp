/*
 * Tests the chat-list logic of the chatlist namespace on in-memory data. It covers arrow-key focus
 * movement, the rows showChats builds newest first, the skipping of entries that name no chat or
 * no existing file, and the reordering helpers rearrange, moveToNewest and addNewest. The Chats
 * fixture builds matching chats, files and list entries, so every view has real data to resolve.
 * The cases run as tables under SCOPED_TRACE, so a failing case names itself.
 */
#include "store/ChatList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vb::store;

namespace {

// n chats over one file each ("c0.pdf" …), every odd one a batch chat, listed oldest first.
struct Chats {
    std::vector<Chat> chats;
    std::vector<File> files;
    // List entries are indexes into chats; in the fixture, entry k names chat k, oldest first.
    std::vector<std::int64_t> list;

    explicit Chats(int n)
    {
        for (int k = 0; k < n; ++k) {
            File file;
            file.name = QStringLiteral("c%1.pdf").arg(k);
            file.path = QStringLiteral("/docs/c%1.pdf").arg(k);
            files.push_back(file);
            Chat chat;
            chat.id = QUuid::createUuid();
            // Odd k give batch chats, so with two chats, chat 1 is the batch chat and chat 0 the
            // single one.
            chat.type = k % 2 ? ChatType::batchFiles : ChatType::singleFile;
            // Each chat lists the file with its own index, so chat k shows file "ck.pdf".
            chat.files = { k };
            chats.push_back(chat);
            list.push_back(k);
        }
    }
    // Builds a view with the given focus over the fixture's list, chats and files.
    chatlist::View view(std::int64_t focus) const { return { list, focus, chats, files }; }
};

struct ArrowCase {
    const char* name;
    int chats;
    std::int64_t focus;
    enum { up, down } key;
    std::int64_t adjust; // globalAdjustChatCount
    int presses;
    std::int64_t expectedFocus;
};

} // namespace

TEST(ChatList, ArrowsMoveTheFocusWithinTheShownRows)
{
    // Down stops at the last shown row. With 20 chats and adjust 2, nine presses from 0 end at 2.
    // With 5 chats and 10 shown rows, they end at 4, the last chat. An adjust of 0 or -1 lets no
    // press move.
    const ArrowCase cases[] = {
        { "empty list, up", 0, 0, ArrowCase::up, 0, 1, 0 },
        { "empty list, down", 0, 0, ArrowCase::down, 5, 1, 0 },
        { "sidebar not measured yet", 3, 0, ArrowCase::down, 0, 3, 0 },
        { "five chats, ten rows shown", 5, 0, ArrowCase::down, 10, 9, 4 },
        { "twenty chats, two rows shown", 20, 0, ArrowCase::down, 2, 9, 2 },
        { "list of zero height", 5, 0, ArrowCase::down, -1, 3, 0 },
        { "up at the newest row", 4, 0, ArrowCase::up, 0, 1, 0 },
        { "up from row 3", 6, 3, ArrowCase::up, 0, 1, 2 },
        { "up from row 3, three times", 6, 3, ArrowCase::up, 0, 3, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t focus = c.focus;
        bool movedOnce = false;
        for (int i = 0; i < c.presses; ++i) {
            // up needs only the focus, while down also needs the chat count and the number of
            // shown rows. A nullopt means no move, and the focus then stays where it is.
            const auto moved = c.key == ArrowCase::up ? chatlist::up(focus) : chatlist::down(focus, c.chats, c.adjust);
            if (moved) {
                focus = *moved;
                movedOnce = true;
            }
        }
        EXPECT_EQ(focus, c.expectedFocus);
        // A case whose focus ends where it began must never have moved at all, so a move away and
        // back again would fail here.
        EXPECT_EQ(movedOnce, c.expectedFocus != c.focus);
    }
}

TEST(ChatList, WalkGivesRowsNewestFirstWithTheirRowNumbers)
{
    struct WalkCase {
        const char* name;
        int chats;
        std::int64_t focus;
        std::int64_t start, count, adjustLimit;
        std::vector<std::int64_t> showIndexes;
        std::optional<std::int64_t> focusedRow; // showIndex of the marked row
    };
    // start, count and adjustLimit bound the walk. With 5 chats, start 4, count 4 and limit 2 give
    // show indexes 1 and 2, the rows below the newest. A start of 0 or past n, or a limit of -1,
    // gives no rows.
    const WalkCase cases[] = {
        { "empty list", 0, 0, 0, 5, 5, {}, std::nullopt },
        { "newest row alone", 5, 0, 5, 1, 1, { 0 }, 0 },
        { "rows below the newest, two shown", 5, 0, 4, 4, 2, { 1, 2 }, std::nullopt },
        { "chooser lists every chat", 4, 2, 4, 4, 4, { 0, 1, 2, 3 }, 2 },
        { "count above n is lowered to n", 3, 0, 3, 100, 100, { 0, 1, 2 }, 0 },
        { "start past the end gives nothing", 3, 0, 4, 100, 100, {}, std::nullopt },
        { "start 0 gives nothing", 3, 0, 0, 100, 100, {}, std::nullopt },
        { "adjust limit -1 gives nothing", 3, 0, 3, 3, -1, {}, std::nullopt },
        { "focus on the second newest", 5, 1, 5, 5, 5, { 0, 1, 2, 3, 4 }, 1 },
        { "focus equal to n marks nothing", 3, 3, 3, 3, 3, { 0, 1, 2 }, std::nullopt },
        { "negative focus marks nothing", 3, -1, 3, 3, 3, { 0, 1, 2 }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Chats chats(c.chats);
        const auto rows = chatlist::showChats(chats.view(c.focus), c.start, c.count, c.adjustLimit);
        std::vector<std::int64_t> indexes;
        std::optional<std::int64_t> marked;
        for (const auto& row : rows) {
            indexes.push_back(row.showIndex);
            if (row.isCurFocusRow) {
                EXPECT_FALSE(marked) << "two rows marked";
                marked = row.showIndex;
            }
            // A row's number names the entry it shows: n − 1 − index.
            const auto position = chats.list[static_cast<std::size_t>(c.chats - 1 - row.showIndex)];
            EXPECT_EQ(row.id, chats.chats[static_cast<std::size_t>(position)].id);
        }
        EXPECT_EQ(indexes, c.showIndexes);
        EXPECT_EQ(marked, c.focusedRow);
        const auto focused = chatlist::focusedChat(chats.view(c.focus));
        // focusedChat resolves only a focus inside the list, from 0 to n - 1.
        EXPECT_EQ(focused.has_value(), c.focus >= 0 && c.focus < c.chats);
    }
}

TEST(ChatList, RowsShowTheFirstFileAndTheChatKind)
{
    const Chats chats(2); // chat 0 single, chat 1 batch
    // Start 2 and count 2 over two chats put the newest, chat 1, first.
    const auto rows = chatlist::showChats(chats.view(0), 2, 2, 2);
    ASSERT_EQ(rows.size(), 2u);
    // A batch row shows its first file's name followed by "..." and uses the batch icon; a single
    // row shows the plain name with its path.
    EXPECT_EQ(rows[0].showText, "c1.pdf...");
    EXPECT_EQ(rows[0].img, "chat4");
    EXPECT_EQ(rows[0].type, ChatType::batchFiles);
    EXPECT_EQ(rows[1].showText, "c0.pdf");
    EXPECT_EQ(rows[1].img, "contact-chat");
    EXPECT_EQ(rows[1].name, "c0.pdf");
    EXPECT_EQ(rows[1].path, "/docs/c0.pdf");
    // Rows of one chat that differ only in the focus mark are different values.
    ShowChat other = rows[1];
    other.isCurFocusRow = !other.isCurFocusRow;
    // Rows compare by every field, the focus mark included.
    EXPECT_NE(other, rows[1]);
}

TEST(ChatList, EntriesThatNameNoChatAreNeverRead)
{
    Chats chats(3);
    chats.list = { 0, 7, -2, 1 }; // two entries point nowhere
    chats.chats[1].files = { 42 }; // and one chat's file does not exist
    // Focus on each entry in turn: only entry 0 resolves.
    for (std::int64_t focus = -1; focus <= 5; ++focus) {
        const auto focused = chatlist::focusedChat(chats.view(focus));
        // Focus counts from the newest entry, so focus 3 names entry 0, chat 0. That is the only
        // entry naming both a chat and an existing file: entries 1 and 2 name no chat, and entry 3
        // names chat 1, whose file 42 does not exist.
        EXPECT_EQ(focused.has_value(), focus == 3) << "focus " << focus;
    }
    const auto rows = chatlist::showChats(chats.view(0), 4, 4, 4);
    ASSERT_EQ(rows.size(), 1u);
    // The skipped entries are not renumbered away: the single row keeps show index 3.
    EXPECT_EQ(rows[0].showIndex, 3);
}

TEST(ChatList, ReorderingKeepsEveryEntry)
{
    struct ReorderCase {
        const char* name;
        std::vector<std::int64_t> list;
        enum { rearrange, moveToNewest, addNewest } op;
        std::int64_t argument;
        std::int64_t capacity;
        std::vector<std::int64_t> expected;
    };
    // rearrange moves the entry at the given index to the newest end, so {1,2,3,4} at index 1
    // becomes {1,3,4,2}. The newest index, or one outside the list, changes nothing. moveToNewest
    // appends a chat that is missing from the list. addNewest drops the oldest entry when the list
    // is at capacity.
    const ReorderCase cases[] = {
        { "rearrange the oldest", { 4, 7, 9 }, ReorderCase::rearrange, 0, 10, { 7, 9, 4 } },
        { "rearrange index 1", { 1, 2, 3, 4 }, ReorderCase::rearrange, 1, 10, { 1, 3, 4, 2 } },
        { "rearrange the newest", { 1, 2, 3 }, ReorderCase::rearrange, 2, 10, { 1, 2, 3 } },
        { "rearrange past the end", { 1, 2, 3 }, ReorderCase::rearrange, 3, 10, { 1, 2, 3 } },
        { "rearrange negative", { 1, 2, 3 }, ReorderCase::rearrange, -1, 10, { 1, 2, 3 } },
        { "rearrange empty", {}, ReorderCase::rearrange, 0, 10, {} },
        { "move a listed chat", { 0, 1, 2 }, ReorderCase::moveToNewest, 0, 10, { 1, 2, 0 } },
        { "move a chat that fell out", { 1, 2 }, ReorderCase::moveToNewest, 0, 10, { 1, 2, 0 } },
        { "add below capacity", { 0, 1 }, ReorderCase::addNewest, 2, 3, { 0, 1, 2 } },
        { "add to a full list drops the oldest", { 0, 1, 2 }, ReorderCase::addNewest, 3, 3, { 1, 2, 3 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so the case table stays const.
        auto list = c.list;
        switch (c.op) {
        case ReorderCase::rearrange:
            chatlist::rearrange(list, c.argument);
            break;
        case ReorderCase::moveToNewest:
            chatlist::moveToNewest(list, c.capacity, c.argument);
            break;
        case ReorderCase::addNewest:
            chatlist::addNewest(list, c.capacity, c.argument);
            break;
        }
        EXPECT_EQ(list, c.expected);
    }
}

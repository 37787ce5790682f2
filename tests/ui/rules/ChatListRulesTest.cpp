// The chat list's row rules, as a table of the cases a user meets: list heights, row heights, numbers of chats.

#include "ui/rules/ChatListRules.h"

#include <gtest/gtest.h>

using vb::ui::RowCount;

namespace vb::ui {
void PrintTo(const RowCount& count, std::ostream* out)
{
    *out << "{" << count.adjustChatCount << ", " << (count.hasShowMoreIcon ? "More" : "no More") << "}";
}
} // namespace vb::ui

TEST(ChatListRules, RowsAndTheMoreRow)
{
    struct Case {
        const char* what;
        double listHeight;
        double rowHeight;
        std::int64_t chats;
        bool moreBefore;
        RowCount onAppear;
        RowCount onResize;
        bool checkOnAppear;
    };
    const Case cases[] = {
        // Not yet measured: -1 rows below the top one, and "More" on (0 <= n x 12).
        { "unmeasured", 0, 0, 3, false, { -1, true }, { -1, true }, true },
        { "unmeasured, no chats", 0, 0, 0, false, { -1, true }, { -1, true }, true },
        // 300 high, rows of 46: 4 more by the appearance rule, 3 by the resize rule.
        { "300, 5 chats", 300, 46, 5, false, { 4, false }, { 3, true }, false },
        { "300, 6 chats", 300, 46, 6, false, { 4, true }, { 3, true }, true },
        { "300, 4 chats", 300, 46, 4, false, { 4, false }, { 3, false }, false },
        // 400 high, 7 chats: both give 5 more rows, so 6 chat rows and "More".
        { "400, 7 chats", 400, 46, 7, false, { 5, true }, { 5, true }, true },
        // 50 high: the ratio -0.19 drops its fraction toward zero.
        { "50, 1 chat", 50, 46, 1, false, { 0, true }, { 0, true }, true },
        { "50, no chats", 50, 46, 0, false, { 0, false }, { 0, false }, false },
        // Only the resize rule turns "More" off.
        { "fits again", 1000, 46, 2, true, { 16, true }, { 15, false }, true },
        { "negative row height counts as 0", 120, -5, 20, false, { 9, true }, { 0, true }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vb::ui::recountRowsOnAppear(c.listHeight, c.rowHeight, c.chats, c.moreBefore), c.onAppear);
        EXPECT_EQ(vb::ui::recountRowsOnResize(c.listHeight, c.chats), c.onResize);
        EXPECT_EQ(vb::ui::checkMoreRowOnAppear(c.listHeight, c.rowHeight, c.chats, c.moreBefore), c.checkOnAppear);
    }
}

TEST(ChatListRules, RowsShown)
{
    struct Case {
        std::int64_t chats;
        std::int64_t adjust;
        std::int64_t shown;
    };
    const Case cases[] = { { 0, 5, 0 }, { 1, -1, 1 }, { 1, 0, 1 }, { 7, 5, 6 }, { 3, 5, 3 }, { 10, -3, 1 } };
    for (const Case& c : cases) {
        EXPECT_EQ(vb::ui::shownChatRows(c.chats, c.adjust), c.shown) << c.chats << " chats, adjust " << c.adjust;
    }
}

TEST(ChatListRules, DisplayPositionOfAChatById)
{
    // Three chats newest first, as the store gives them: C (row 0), B, A (the oldest, position 0).
    std::vector<vb::store::ShowChat> rows(3);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].id = QUuid::createUuid();
        rows[i].showIndex = static_cast<std::int64_t>(i);
    }
    EXPECT_EQ(vb::ui::displayPosition(rows, 3, rows[0].id), 2);
    EXPECT_EQ(vb::ui::displayPosition(rows, 3, rows[2].id), 0);
    EXPECT_EQ(vb::ui::displayPosition(rows, 3, QUuid::createUuid()), std::nullopt);
    EXPECT_EQ(vb::ui::displayPosition({}, 0, rows[0].id), std::nullopt);
}

TEST(ChatListRules, TitleOfAClickedRow)
{
    using vb::store::ChatType;
    EXPECT_EQ(vb::ui::rowTitle(ChatType::singleFile, "paper.pdf", 1), "paper.pdf");
    EXPECT_EQ(vb::ui::rowTitle(ChatType::batchFiles, "a.pdf...", 3), "a.pdf...(Multiple 3 files)");
    EXPECT_EQ(vb::ui::rowTitle(ChatType::batchFiles, "a.pdf...", -1), "a.pdf...");
}

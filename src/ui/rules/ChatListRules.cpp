/*
 * Turns the list area's height into how many rows fit below the top row and whether the "More" row
 * is needed, maps a chat's newest-first store index to its oldest-first display position, and
 * builds a row's title. Each function works only on the values passed in. The appear and resize
 * recounts share one fit test and differ only in the row pitch they use.
 */
#include "ui/rules/ChatListRules.h"

#include <algorithm>
#include <cmath>

namespace vb::ui {

namespace {

constexpr double kRowGap = 12.0;
constexpr double kFixedRowHeight = 62.0;

// The whole part, toward zero; a ratio beyond the integer range is clamped.
std::int64_t wholePart(double value)
{
    // A NaN or infinite ratio gives 0 rows rather than reaching the cast.
    if (!std::isfinite(value)) {
        return 0;
    }
    value = std::clamp(value, -1e15, 1e15);
    return static_cast<std::int64_t>(value);
}

bool chatsOverflow(double listHeight, double rowPitch, std::int64_t chats)
{
    // The chats do not fit once their total pitch reaches the height: 5 chats at pitch 74 need
    // 370, so a list exactly 370 high already overflows, because the test is <=.
    return listHeight <= static_cast<double>(chats) * rowPitch;
}

} // namespace

RowCount recountRowsOnAppear(double listHeight, double rowHeight, std::int64_t chats, bool moreShown)
{
    // A negative measured height counts as 0, so the pitch is never under 12. Example: H 400 and h
    // 62 give pitch 74; 400 / 74 − 1 = 4.4, so 4 rows fit below the top one.
    const double pitch = std::max(rowHeight, 0.0) + kRowGap;
    return { wholePart(listHeight / pitch - 1.0), moreShown || chatsOverflow(listHeight, pitch, chats) };
}

RowCount recountRowsOnResize(double listHeight, std::int64_t chats)
{
    return { wholePart(listHeight / kFixedRowHeight - 1.0), chatsOverflow(listHeight, kFixedRowHeight, chats) };
}

bool checkMoreRowOnAppear(double listHeight, double rowHeight, std::int64_t chats, bool moreShown)
{
    return moreShown || chatsOverflow(listHeight, std::max(rowHeight, 0.0) + kRowGap, chats);
}

std::int64_t shownChatRows(std::int64_t chats, std::int64_t adjustChatCount)
{
    if (chats <= 0) {
        return 0;
    }
    // The extra rows are clamped to 0..n−1. With n 5, an adjust of 10 gives 5 rows and an adjust
    // of −2 gives 1, the top row only.
    return 1 + std::min(chats - 1, std::max<std::int64_t>(adjustChatCount, 0));
}

std::optional<std::int64_t> displayPosition(
    const std::vector<store::ShowChat>& rows, std::int64_t chats, const QUuid& chatId)
{
    const auto found
        = std::find_if(rows.begin(), rows.end(), [&chatId](const store::ShowChat& row) { return row.id == chatId; });
    if (found == rows.end() || found->showIndex < 0 || found->showIndex >= chats) {
        return std::nullopt;
    }
    // The index is reversed: with 5 chats, showIndex 0 (the newest) stands at position 4 and
    // showIndex 4 at position 0.
    return chats - 1 - found->showIndex;
}

QString rowTitle(store::ChatType type, const QString& showText, std::int64_t filesCount)
{
    // A count of −1 means the store does not know the chat, so the row text is used alone.
    if (type == store::ChatType::singleFile || filesCount == -1) {
        return showText;
    }
    return showText + QStringLiteral("(Multiple ") + QString::number(filesCount) + QStringLiteral(" files)");
}

} // namespace vb::ui

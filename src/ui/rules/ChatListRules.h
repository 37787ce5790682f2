#pragma once

// The sidebar chat list's rules: how many rows fit, when the "More" row shows, and the title a row click writes.
// H is the height of the list area, h the height of its top row, n the number of chats.

#include "store/StoreRecords.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace vb::ui {

struct RowCount {
    std::int64_t adjustChatCount = 0; // rows shown below the top row; may be negative (none)
    bool hasShowMoreIcon = false;
    friend bool operator==(const RowCount&, const RowCount&) = default;
};

// The top row came into view: rows by the measured row height plus 12; "More" turns on when the chats do not fit
// (never off).
[[nodiscard]] RowCount recountRowsOnAppear(double listHeight, double rowHeight, std::int64_t chats, bool moreShown);
// The list area changed size: rows by a fixed 62 per row; "More" on exactly when the chats do not fit.
[[nodiscard]] RowCount recountRowsOnResize(double listHeight, std::int64_t chats);
// A further row came into view: "More" turns on when the chats do not fit (never off).
[[nodiscard]] bool checkMoreRowOnAppear(double listHeight, double rowHeight, std::int64_t chats, bool moreShown);

// How many chat rows the list shows: the top row and at most `adjustChatCount` more.
[[nodiscard]] std::int64_t shownChatRows(std::int64_t chats, std::int64_t adjustChatCount);

// Where chat `chatId` stands in the display order (oldest first, as `rearrange` takes it), from the rows of every
// chat newest first as the store gives them (`showIndex` counts from the newest); nullopt when no row is that chat.
[[nodiscard]] std::optional<std::int64_t> displayPosition(
    const std::vector<store::ShowChat>& rows, std::int64_t chats, const QUuid& chatId);

// The title a click on a row writes: the file name of a single-file chat; "a.pdf...(Multiple 3 files)" for a batch
// chat of 3 files (its row text "a.pdf..." alone when the store does not know the chat, filesCount −1).
[[nodiscard]] QString rowTitle(store::ChatType type, const QString& showText, std::int64_t filesCount);

} // namespace vb::ui

#pragma once

// The sidebar's chat list and its focus, as pure functions over the store's values (the store calls them under
// its lock). `showchatids` holds positions in the chat list, oldest first; `curshowidx` and a row's showIndex count
// from the newest entry, 0 being the newest. Every read is bounds-checked: a focus outside the list, an entry that
// names no chat, or a chat without a readable first file gives "no focus" or no row, never an out-of-range read.

#include "store/StoreRecords.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vb::store::chatlist {

struct View {
    const std::vector<std::int64_t>& showchatids;
    std::int64_t curshowidx;
    const std::vector<Chat>& chats;
    const std::vector<File>& files;
};

// The chat position whose entry sits at 0-based list index `index`, when it names a chat with a valid first file.
[[nodiscard]] std::optional<std::size_t> chatAtListIndex(const View& view, std::int64_t index);

// The focused chat's position in the chat list, or nullopt when nothing has the focus.
[[nodiscard]] std::optional<std::size_t> focusedChat(const View& view);

// The first file of the chat at `chatPosition`, when it has one.
[[nodiscard]] const File* firstFile(const View& view, std::size_t chatPosition);

// Rows from 1-based list position `start` toward the oldest, newest first; at most min(count, n, adjustLimit).
[[nodiscard]] std::vector<ShowChat> showChats(
    const View& view, std::int64_t start, std::int64_t count, std::int64_t adjustLimit);

// The new focus after the up arrow, or nullopt when it stays (already at the newest row).
[[nodiscard]] std::optional<std::int64_t> up(std::int64_t curshowidx);

// The new focus after the down arrow, or nullopt when it stays: the focus moves down at most to row
// min(n − 1, adjustChatCount), the last row the sidebar shows.
[[nodiscard]] std::optional<std::int64_t> down(std::int64_t curshowidx, std::int64_t n, std::int64_t adjustChatCount);

// Moves the entry at `index` to the newest place. An index outside the list changes nothing (returns false).
bool rearrange(std::vector<std::int64_t>& showchatids, std::int64_t index);

// Moves the first entry naming `chatPosition` to the newest place; a chat that has fallen out of the list comes
// back as newest.
void moveToNewest(std::vector<std::int64_t>& showchatids, std::int64_t capacity, std::int64_t chatPosition);

// Adds a new chat as newest; a full list drops its oldest entry.
void addNewest(std::vector<std::int64_t>& showchatids, std::int64_t capacity, std::int64_t chatPosition);

} // namespace vb::store::chatlist

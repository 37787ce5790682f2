/*
 * Turns the store's list of chat positions into sidebar rows and moves entries within it. Reads go
 * through chatAtListIndex, which checks the list index, the position stored there and the chat's
 * first file, so showChats and focusedChat can trust any hit. Edits either rotate an entry to the
 * back, the newest end, or append it there, dropping entries from the front when the list is full.
 */
#include "store/ChatList.h"

#include <algorithm>

namespace vb::store::chatlist {

namespace {

std::int64_t listSize(const View& view)
{
    return static_cast<std::int64_t>(view.showchatids.size());
}

ShowChat makeRow(const Chat& chat, const File& first, bool focused, std::int64_t showIndex)
{
    ShowChat row;
    row.id = chat.id;
    row.name = first.name;
    row.type = chat.type;
    row.path = first.path;
    const bool batch = chat.type == ChatType::batchFiles;
    // A batch chat shows its first file's name with an ellipsis: "a.pdf" becomes "a.pdf...".
    row.showText = batch ? first.name + QStringLiteral("...") : first.name;
    row.img = batch ? QStringLiteral("chat4") : QStringLiteral("contact-chat");
    row.isCurFocusRow = focused;
    row.showIndex = showIndex;
    return row;
}

} // namespace

const File* firstFile(const View& view, std::size_t chatPosition)
{
    if (chatPosition >= view.chats.size()) {
        return nullptr;
    }
    const Chat& chat = view.chats[chatPosition];
    if (chat.files.empty()) {
        return nullptr;
    }
    const std::int64_t fileId = chat.files.front();
    // A file id is an index into view.files; a negative or too large id gives no file.
    if (fileId < 0 || fileId >= static_cast<std::int64_t>(view.files.size())) {
        return nullptr;
    }
    return &view.files[static_cast<std::size_t>(fileId)];
}

std::optional<std::size_t> chatAtListIndex(const View& view, std::int64_t index)
{
    if (index < 0 || index >= listSize(view)) {
        return std::nullopt;
    }
    const std::int64_t position = view.showchatids[static_cast<std::size_t>(index)];
    if (position < 0 || position >= static_cast<std::int64_t>(view.chats.size())) {
        return std::nullopt;
    }
    if (!firstFile(view, static_cast<std::size_t>(position))) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(position);
}

std::optional<std::size_t> focusedChat(const View& view)
{
    if (view.curshowidx < 0) {
        return std::nullopt;
    }
    // p = n − curshowidx is the focused entry's 1-based position.
    const std::int64_t p = listSize(view) - view.curshowidx;
    if (p < 1) {
        return std::nullopt;
    }
    // For example, n = 5 and curshowidx = 0 give p = 5, list index 4, the newest entry. A
    // curshowidx of n or more makes p below 1.
    return chatAtListIndex(view, p - 1);
}

std::vector<ShowChat> showChats(const View& view, std::int64_t start, std::int64_t count, std::int64_t adjustLimit)
{
    std::vector<ShowChat> rows;
    const std::int64_t n = listSize(view);
    // i walks from start down to 1 while s, the showIndex, counts up from n − start. For n = 5,
    // start = 5, count = 3 this gives positions 5, 4, 3 with showIndex 0, 1, 2.
    std::int64_t i = start;
    std::int64_t s = n - start;
    std::int64_t remaining = std::min(count, n);
    std::int64_t limit = adjustLimit;
    // The focused entry's 1-based position; it is 0 when nothing is focused, and no i in the loop
    // equals 0.
    const std::int64_t focusedPosition = view.curshowidx >= 0 ? n - view.curshowidx : 0;
    while (i >= 1 && i <= n && remaining > 0 && limit > 0) {
        // A skipped entry still uses up count and limit and advances showIndex, so later rows keep
        // their places.
        if (const auto chat = chatAtListIndex(view, i - 1)) {
            const File* first = firstFile(view, *chat);
            rows.push_back(makeRow(view.chats[*chat], *first, i == focusedPosition, s));
        }
        ++s;
        --i;
        --remaining;
        --limit;
    }
    return rows;
}

std::optional<std::int64_t> up(std::int64_t curshowidx)
{
    if (curshowidx > 0) {
        return curshowidx - 1;
    }
    return std::nullopt;
}

std::optional<std::int64_t> down(std::int64_t curshowidx, std::int64_t n, std::int64_t adjustChatCount)
{
    // For n = 10 and adjustChatCount = 5, limit is 6 and the focus can go down to 5; for n = 3 it
    // can go down to 2.
    const std::int64_t limit = n > adjustChatCount ? adjustChatCount + 1 : n;
    if (curshowidx < limit - 1) {
        return curshowidx + 1;
    }
    return std::nullopt;
}

bool rearrange(std::vector<std::int64_t>& showchatids, std::int64_t index)
{
    if (index < 0 || index >= static_cast<std::int64_t>(showchatids.size())) {
        return false;
    }
    const auto it = showchatids.begin() + index;
    // A left rotation by one over [index, end) moves that entry to the back and shifts the newer
    // entries one place older.
    std::rotate(it, it + 1, showchatids.end());
    return true;
}

void moveToNewest(std::vector<std::int64_t>& showchatids, std::int64_t capacity, std::int64_t chatPosition)
{
    const auto it = std::find(showchatids.begin(), showchatids.end(), chatPosition);
    if (it == showchatids.end()) {
        addNewest(showchatids, capacity, chatPosition);
        return;
    }
    std::rotate(it, it + 1, showchatids.end());
}

void addNewest(std::vector<std::int64_t>& showchatids, std::int64_t capacity, std::int64_t chatPosition)
{
    if (capacity <= 0) {
        return;
    }
    // Drops entries from the oldest end until a slot is free; a list over capacity shrinks to
    // capacity − 1 before the push.
    while (static_cast<std::int64_t>(showchatids.size()) >= capacity) {
        showchatids.erase(showchatids.begin());
    }
    showchatids.push_back(chatPosition);
}

} // namespace vb::store::chatlist

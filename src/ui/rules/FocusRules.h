#pragma once

// What the title line and the kind label say for the focused chat.

#include "store/StoreRecords.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace vb::ui {

inline constexpr char kDefaultTitle[] = "Vellumbright";

struct FocusedChat {
    std::optional<store::ChatType> type; // none: no chat is focused
    bool hasId = false;
    std::optional<QUrl> firstFile;
    std::int64_t filesCount = 0;
};

struct FocusText {
    QString chatTitle;
    QString chatFileType; // "Single" or "Multiple"
    friend bool operator==(const FocusText&, const FocusText&) = default;
};

// A single-file chat is titled by its file name; a batch chat "a.pdf...(Multiple 3 files)"; no chat (or a file
// without a name) gives "Vellumbright".
[[nodiscard]] FocusText focusText(const FocusedChat& chat);

} // namespace vb::ui

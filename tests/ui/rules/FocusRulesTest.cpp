// The title line and the kind label for the focused chat.

#include "ui/rules/FocusRules.h"

#include <gtest/gtest.h>

// Checks focusText against a table of focused chats, each given as a chat type, whether it has an
// id, an optional file URL and a file count. A single chat with both an id and a file is titled by
// the bare file name. A batch is titled by its first name and its count, even -1. Every other case
// gets one fixed fallback title. The kind label is "Single" only for singleFile; a missing type
// counts as "Multiple".
TEST(FocusRules, TitleAndKind)
{
    using vb::store::ChatType;
    using vb::ui::FocusText;
    struct Case {
        const char* what;
        vb::ui::FocusedChat chat;
        FocusText expected;
    };
    // The space in "paper one.pdf" stays in the expected title, so the title is the decoded file
    // name and not the URL text.
    const QUrl paper = QUrl::fromLocalFile("/home/u/papers/paper one.pdf");
    const QUrl a = QUrl::fromLocalFile("/home/u/a.pdf");
    const Case cases[] = {
        { "single", { ChatType::singleFile, true, paper, 1 }, { "paper one.pdf", "Single" } },
        { "single, no file", { ChatType::singleFile, true, std::nullopt, 1 }, { "Vellumbright", "Single" } },
        { "single, no id", { ChatType::singleFile, false, paper, 1 }, { "Vellumbright", "Single" } },
        { "batch of 12", { ChatType::batchFiles, true, a, 12 }, { "a.pdf...(Multiple 12 files)", "Multiple" } },
        { "batch unknown to the store", { ChatType::batchFiles, true, a, -1 },
            { "a.pdf...(Multiple -1 files)", "Multiple" } },
        { "no chat", { std::nullopt, false, std::nullopt, 0 }, { "Vellumbright", "Multiple" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FocusText text = vb::ui::focusText(c.chat);
        EXPECT_EQ(text.chatTitle, c.expected.chatTitle);
        EXPECT_EQ(text.chatFileType, c.expected.chatFileType);
    }
}

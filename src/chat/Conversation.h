#pragma once

// The chat transcript's records: a conversation belongs to one chat of the store (same id) and holds its dialogs,
// oldest first; a dialog is one question with its answer. Both are plain values with one JSON form, which is how
// the whole list is kept in the user defaults under "conversations".
//
// Thread contract: values; no shared state. Every function may be called from any thread.

#include <QUuid>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

struct Dialog {
    QUuid id = QUuid::createUuid();
    std::string backendLLM; // label of the model in use when the question was asked
    std::string userMessage;
    std::string botMessage; // grows piece by piece while the reply streams in
    std::optional<std::string> errorMsg;

    // A dialog whose reply has neither text nor error yet: an answer still awaited.
    [[nodiscard]] bool isAwaitingReply() const { return botMessage.empty() && !errorMsg.has_value(); }

    friend bool operator==(const Dialog&, const Dialog&) = default;
};

struct Conversation {
    QUuid id = QUuid::createUuid();
    std::string title = "New Chat";
    std::vector<Dialog> dialogs;

    // Compact JSON of the conversation (never empty: text that is not UTF-8 is written with replacement
    // characters). The same record always gives the same bytes.
    [[nodiscard]] std::string rawValue() const;
    // The conversation held in `json`, or nullopt when it is not one (a key missing or of the wrong type, an id
    // that is not a UUID text, a dialog that does not read).
    [[nodiscard]] static std::optional<Conversation> fromRawValue(std::string_view json);

    // Agrees with equality (both follow the JSON form).
    [[nodiscard]] std::size_t hashValue() const;

    friend bool operator==(const Conversation&, const Conversation&) = default;
};

// A new dialog for a question, labelled with the model in use.
[[nodiscard]] Dialog makeDialog(std::string userMessage, std::string backendLLM);

// The UUID text the records use: 36 characters, upper case.
[[nodiscard]] std::string uuidText(const QUuid& id);
// Reads exactly the 8-4-4-4-12 hexadecimal form (either case); nullopt for anything else.
[[nodiscard]] std::optional<QUuid> uuidFromText(std::string_view text);

// The text form of a list of conversations: one JSON array; "[]" for an empty list.
[[nodiscard]] std::string conversationsToText(const std::vector<Conversation>& conversations);
// The list held in `text`, or nullopt when the text or any element of it does not read.
[[nodiscard]] std::optional<std::vector<Conversation>> conversationsFromText(std::string_view text);

// What could be saved of a stored list: every conversation that reads, each without the dialogs that do not.
struct RecoveredConversations {
    std::vector<Conversation> conversations;
    bool damaged = false; // something was dropped, or the text is no JSON array at all
    std::size_t droppedConversations = 0;
    std::size_t droppedDialogs = 0;
};
[[nodiscard]] RecoveredConversations recoverConversations(std::string_view text);

// The label of a model entry shown with each reply: the display label before the first ":", the user's own
// model-hub repository for "customerized-model" (when one is set), and of that only the part after the first "/".
[[nodiscard]] std::string extractBackendModelName(std::string_view usingModel, std::string_view customerizedModel);

} // namespace vb

#pragma once

// What the send button does with the typed question: the checks in their order, the three hints and the text the
// retrieval searches with in place of the question.

#include "store/StoreRecords.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vb::ui {

enum class SendHint { noFilesLoad, setAPIKey, localModelServerNotReady };

// The hint's title, as the message box shows it.
[[nodiscard]] QString sendHintTitle(SendHint hint);

// Whether the typed question can go (the send button's face): no answer in flight and some text other than blanks
// and line breaks, which would only ask the provider an empty question.
[[nodiscard]] bool questionCanBeSent(bool generating, const QString& text);

struct SendState {
    bool canSend = false; // questionCanBeSent
    std::int64_t filesCount = 0; // documents in the store, over all chats
    bool anyKey = false; // one of the five provider keys is set
    QString llmName; // the provider family in use
    bool localModelReady = false; // "Local LLM" only: the model in use is completely downloaded
    bool localModelHintRaised = false; // the third hint is still up from an earlier attempt
};

struct SendDecision {
    bool handOver = false;
    std::optional<SendHint> hint; // raised (never together with a hand-over)
    friend bool operator==(const SendDecision&, const SendDecision&) = default;
};

// The checks: nothing without canSend; no documents; no key for a provider that needs one; a local model that is
// not ready (or its hint still up); otherwise the question goes out.
[[nodiscard]] SendDecision decideSend(const SendState& state);

// The text the retrieval searches with: in a single-document chat the first of "summary", "Summary", "SUMMARY" that
// the question holds is replaced everywhere by "abstract" in the same case (a paper's summary is its abstract).
// Empty when nothing is rewritten (a batch chat, no focused chat, no such word).
[[nodiscard]] QString retrievalRewrite(const QString& question, std::optional<store::ChatType> focusedType);

} // namespace vb::ui

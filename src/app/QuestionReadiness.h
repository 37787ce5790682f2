#pragma once

// What the chat pane's send check needs of the keys and of the model in use before a question may go out (the
// check itself is ui/rules/SendRules.h): the provider in use, whether any key is stored, and whether the local
// model in use, built in or the user's own, is ready.
//
// Thread contract: any thread; a key held only by the desktop keyring may block the caller while it is asked.

#include <QString>

namespace vb {

struct QuestionReadiness {
    QString llmName; // the provider family in use
    bool anyKey = false; // a key of one of the hosted providers is stored, whichever provider is in use
    bool localModelReady = false; // "Local LLM" only: the model in use is completely downloaded (localModelInUseReady)

    friend bool operator==(const QuestionReadiness&, const QuestionReadiness&) = default;
};

[[nodiscard]] QuestionReadiness questionReadiness();

} // namespace vb

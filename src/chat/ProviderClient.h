#pragma once

// The interface between the chat engine and the provider clients. The chat engine defines it; each provider
// implements it; the shell hands the chat bot a factory that makes the seven clients (the chat engine does not
// depend on the providers).

#include <QUuid>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vb::http {
class CancelToken;
}

namespace vb {

// Which answer a reply belongs to: captured on the main thread when the question is asked, handed with the prompt
// to the provider and back with every piece, so pieces never land in whatever conversation is current later.
struct AnswerTarget {
    bool hasConversation = false; // false when no chat was open
    QUuid conversationId;
    QUuid dialogId;
    int dialogIndex = -1; // index of the dialog in the conversation when the question was asked
};

// What a provider client calls back. Every member must be called on the main thread (runOnMain).
class AnswerSink {
public:
    virtual ~AnswerSink() = default;
    // Appends a piece of the reply to the target dialog.
    virtual void setBotStreamMessage(const std::string& piece, const AnswerTarget& target) = 0;
    // Sets the target dialog's error text, replacing an earlier one.
    virtual void dialogFailed(const std::string& errorText, const AnswerTarget& target) = 0;
    // Ends the target's answer without a piece or failure (a stream that produced no text).
    virtual void answerEnded(const AnswerTarget& target) = 0;
};

// A failure a client throws instead of reporting it through the sink; the chat engine reports it as the dialog's
// error text.
class ProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One provider's client ("...Server").
class ProviderClient {
public:
    virtual ~ProviderClient() = default;
    // Streams the answer to `prompt` into `sink`; runs on a worker thread and returns when the stream ends, or soon
    // after `cancel` is cancelled (what arrived until then stays delivered). May throw ProviderError.
    virtual void getAnswer(
        const std::string& prompt, const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel)
        = 0;
};

// Makes the client of a provider's catalogue name (app/ProviderTable.h), talking back to `sink`; nullptr for a name
// with no client.
using ProviderFactory
    = std::function<std::unique_ptr<ProviderClient>(const std::string& providerName, AnswerSink& sink)>;

} // namespace vb

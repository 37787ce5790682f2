#pragma once

// The relays' shared frame: every outcome of one answer goes to the chat engine's sink on the main thread, in the
// order it happened, addressed to the answer's target.

#include "chat/ProviderClient.h"
#include "providers/ResponseStream.h"

#include <functional>
#include <optional>
#include <string>

namespace vb::providers {

// Hands one answer's outcomes to the sink on the main thread. Pieces are posted without waiting, so the network
// reader is never held up by the main thread; flush() returns once everything handed over has reached the sink.
// Used by one worker thread for one answer.
class AnswerDelivery final {
public:
    AnswerDelivery(AnswerSink& sink, AnswerTarget target);
    ~AnswerDelivery();
    AnswerDelivery(const AnswerDelivery&) = delete;
    AnswerDelivery& operator=(const AnswerDelivery&) = delete;

    void piece(const std::string& text);
    void failed(const std::string& errorText);
    void ended();
    void flush();

private:
    void post(std::function<void(AnswerSink&, const AnswerTarget&)> call);

    AnswerSink& m_sink;
    AnswerTarget m_target;
    bool m_posted = false; // something was posted since the last flush
};

// How a relay ends an answer.
struct RelayRules {
    bool writesTiming = false; // the request timing values of RequestTiming.h
    // When set, an answer that produced no characters (also after a failure) appends the text this gives, if any, and
    // then ends the answer. When unset, an answer that ended normally without characters is just ended, so the
    // chat engine never waits on it.
    std::function<std::optional<std::string>()> noOutputText;
};

using Asker = std::function<void(const PieceHandler& onPiece)>;

// Runs `ask` and relays its pieces, its failure (the error's text) and its end. Never throws.
void relayAnswer(AnswerSink& sink, const AnswerTarget& target, const Asker& ask, const RelayRules& rules);

} // namespace vb::providers

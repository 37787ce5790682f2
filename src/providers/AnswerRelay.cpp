/*
 * Relays one answer from a worker thread to the chat engine's sink on the main thread. relayAnswer
 * runs the provider's ask callback, counts each piece's user-perceived characters, optionally
 * records request timing, and turns a thrown error into a failure. AnswerDelivery wraps each
 * outcome as a main-thread call, and flush() waits until all of them have run. relayAnswer flushes
 * before returning and the destructor flushes again, so no posted call outlives the relay.
 */
#include "providers/AnswerRelay.h"

#include "platform/core/Diagnostic.h"
#include "platform/dispatch/MainThread.h"
#include "providers/RequestTiming.h"

#include <exception>
#include <utility>

namespace vb::providers {

AnswerDelivery::AnswerDelivery(AnswerSink& sink, AnswerTarget target)
    : m_sink(sink)
    , m_target(std::move(target))
{
}

AnswerDelivery::~AnswerDelivery()
{
    flush();
}

void AnswerDelivery::post(std::function<void(AnswerSink&, const AnswerTarget&)> call)
{
    // An exception from the sink is caught and logged, so it neither escapes into the main loop
    // nor stops the pieces that follow.
    auto run = [&sink = m_sink, target = m_target, call = std::move(call)] {
        try {
            call(sink, target);
        } catch (const std::exception& e) {
            diagnostic(std::string("the chat engine refused a piece of an answer: ") + e.what());
        } catch (...) {
            diagnostic("the chat engine refused a piece of an answer");
        }
    };
    // On the main thread itself a post would run after a later blocking flush; run in place to keep the order.
    if (isMainThread()) {
        run();
    } else {
        m_posted = true;
        runOnMain(std::move(run));
    }
}

void AnswerDelivery::piece(const std::string& text)
{
    post([text](AnswerSink& sink, const AnswerTarget& target) { sink.setBotStreamMessage(text, target); });
}

void AnswerDelivery::failed(const std::string& errorText)
{
    post([errorText](AnswerSink& sink, const AnswerTarget& target) { sink.dialogFailed(errorText, target); });
}

void AnswerDelivery::ended()
{
    post([](AnswerSink& sink, const AnswerTarget& target) { sink.answerEnded(target); });
}

void AnswerDelivery::flush()
{
    if (m_posted) {
        m_posted = false;
        // m_posted is cleared before waiting, so a later flush with nothing new posted returns at
        // once.
        runOnMainBlocking([] {}); // queued behind everything posted before it
    }
}

void relayAnswer(AnswerSink& sink, const AnswerTarget& target, const Asker& ask, const RelayRules& rules)
{
    AnswerDelivery out(sink, target);
    if (rules.writesTiming) {
        requestStartTime = getCurMillseconds();
        requestOutputCharacters = 0;
    }
    std::int64_t characters = 0; // this answer's own count: answers running at once do not share it
    bool failed = false;
    auto fail = [&](const std::string& text) {
        failed = true;
        out.failed(text);
    };
    try {
        ask([&](const std::string& piece) {
            const std::int64_t length = userPerceivedLength(piece);
            characters += length;
            if (rules.writesTiming) {
                requestOutputCharacters += length;
            }
            out.piece(piece);
        });
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("The answer could not be read.");
    }
    if (rules.writesTiming) {
        requestEndTime = getCurMillseconds();
    }
    if (rules.noOutputText) {
        // With a no-output rule, an answer with no characters is ended even after a failure, and
        // the rule's text is sent first when it gives one and does not throw.
        if (characters == 0) {
            std::optional<std::string> text;
            try {
                text = rules.noOutputText();
            } catch (...) {
            }
            if (text) {
                out.piece(*text);
            }
            out.ended();
        }
    } else if (!failed && characters == 0) {
        // Without the rule, a failed answer is not also ended.
        out.ended();
    }
    out.flush();
}

} // namespace vb::providers

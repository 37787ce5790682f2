/*
 * Test helpers for provider clients. RecordingSink stores each sink call as a SinkEvent tagged
 * with whether it came on the main thread, and piece, failure and ended build matching
 * expectations. AnswerRun runs getAnswer on a worker thread and keeps its exception text, while
 * finish polls from the test's thread until the worker is done. settingsFor, pointEndpointsAt and
 * chunk supply the settings, the server addresses and the reply lines that a client reads.
 */
#include "ProviderTestSupport.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainThread.h"
#include "providers/ResponseStream.h"
#include "support/Eventually.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ostream>

using namespace std::chrono_literals;

namespace vbtest {

void PrintTo(const SinkEvent& event, std::ostream* os)
{
    // Indexed by the enum's value, so this array must list the kinds in the same order as
    // SinkEvent::Kind.
    const char* kinds[] = { "piece", "failure", "ended" };
    *os << kinds[static_cast<int>(event.kind)] << "(\"" << event.text << "\", "
        << event.dialogId.toString().toStdString() << (event.onMainThread ? "" : ", off the main thread") << ")";
}

// Expectations carry onMainThread true, so with the defaulted == they match only events that
// record saw on the main thread.
SinkEvent piece(std::string text, QUuid dialog)
{
    return { SinkEvent::Kind::piece, std::move(text), dialog, true };
}

SinkEvent failure(std::string text, QUuid dialog)
{
    return { SinkEvent::Kind::failure, std::move(text), dialog, true };
}

SinkEvent ended(QUuid dialog)
{
    return { SinkEvent::Kind::ended, {}, dialog, true };
}

void RecordingSink::record(SinkEvent event)
{
    // Overwrites whatever the caller set; the aggregate initialisers in the overrides leave it
    // false.
    event.onMainThread = vb::isMainThread();
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    // The lock is already released here, so onEvent may call events() without deadlocking on the
    // non-recursive mutex.
    if (onEvent) {
        onEvent(event);
    }
}

void RecordingSink::setBotStreamMessage(const std::string& text, const vb::AnswerTarget& target)
{
    record({ SinkEvent::Kind::piece, text, target.dialogId });
}

void RecordingSink::dialogFailed(const std::string& errorText, const vb::AnswerTarget& target)
{
    record({ SinkEvent::Kind::failure, errorText, target.dialogId });
}

void RecordingSink::answerEnded(const vb::AnswerTarget& target)
{
    record({ SinkEvent::Kind::ended, {}, target.dialogId });
}

std::vector<SinkEvent> RecordingSink::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<SinkEvent> RecordingSink::eventsFor(const QUuid& dialog) const
{
    std::vector<SinkEvent> out;
    // Filters a copy taken under the lock, so the mutex is not held while scanning.
    for (const auto& e : events()) {
        if (e.dialogId == dialog) {
            out.push_back(e);
        }
    }
    return out;
}

vb::AnswerTarget makeTarget()
{
    vb::AnswerTarget target;
    target.hasConversation = true;
    target.conversationId = QUuid::createUuid();
    target.dialogId = QUuid::createUuid();
    target.dialogIndex = 0;
    return target;
}

AnswerRun::AnswerRun(vb::ProviderClient& client, std::string prompt, vb::AnswerTarget target)
{
    // The worker starts at once and writes m_thrown and m_done through this; client must outlive
    // the run.
    m_thread = std::thread([this, &client, prompt = std::move(prompt), target = std::move(target)] {
        try {
            client.getAnswer(prompt, target, nullptr);
        } catch (const vb::ProviderError& e) {
            m_thrown = e.what();
        } catch (const std::exception& e) {
            m_thrown = std::string("unexpected exception: ") + e.what();
        }
        m_done = true;
    });
}

AnswerRun::~AnswerRun()
{
    // Joins before the std::thread member is destroyed, since destroying a joinable thread calls
    // std::terminate.
    finish();
}

std::optional<std::string> AnswerRun::finish()
{
    // A second call, as from the destructor after an explicit finish, skips the wait and returns
    // the same m_thrown.
    if (m_thread.joinable()) {
        // Polls done() every 1 ms for up to 10 s; the result is not checked, and join then waits
        // for the worker either way.
        vbtest::eventuallyPumping([this] { return done(); }, 10s, 1ms);
        m_thread.join(); // no event processing after this: the relay must have delivered everything by now
    }
    return m_thrown;
}

std::optional<std::string> answer(vb::ProviderClient& client, const std::string& prompt, const vb::AnswerTarget& target)
{
    AnswerRun run(client, prompt, target);
    return run.finish();
}

vb::providers::ProviderSettings settingsFor(const std::string& usingModel, const std::string& customUrl)
{
    vb::providers::ProviderSettings settings;
    // Each lambda captures its argument by value, so the settings stay valid after the caller's
    // strings are gone.
    settings.usingModel = [usingModel] {
        return usingModel;
    };
    // For a defaults key "abc" this returns "key-abc".
    settings.apiKey = [](const std::string& defaultsKey) {
        return "key-" + defaultsKey;
    };
    settings.customizedApiUrl = [customUrl] {
        return customUrl;
    };
    settings.customizedApiKey = [] {
        return std::string("key-custom");
    };
    settings.customizedModel = [] {
        return std::string("my-model");
    };
    return settings;
}

void pointEndpointsAt(const FixtureHttpServer& server)
{
    auto& defaults = vb::UserDefaults::standard();
    for (const char* key :
        { "openai_base_url", "gemini_base_url", "claude_base_url", "deepseek_base_url", "openrouter_base_url" }) {
        defaults.setString(key, QString::fromStdString(server.baseUrl()));
    }
    defaults.setInteger("local_model_server_port", server.port());
}

std::string chunk(const std::string& content, const char* finishReason)
{
    nlohmann::json delta = { { "content", content } };
    nlohmann::json choice = { { "index", 0 }, { "delta", delta } };
    // A null finish_reason marks a middle chunk; passing a reason marks the last one.
    choice["finish_reason"] = finishReason ? nlohmann::json(finishReason) : nlohmann::json(nullptr);
    // Keys dump in sorted order, so chunk("Hi") gives data:
    // {"choices":[{"delta":{"content":"Hi"},"finish_reason":null,"index":0}],"id":"c1"} with no
    // line end, which the caller adds.
    return "data: " + nlohmann::json({ { "id", "c1" }, { "choices", nlohmann::json::array({ choice }) } }).dump();
}

} // namespace vbtest

#pragma once

// What the provider tests share: a sink that records what reaches the chat engine, answers run on worker threads
// while the test's main thread serves the main-thread hops, and the settings the clients read.

#include "chat/ProviderClient.h"
#include "providers/ProviderSettings.h"
#include "support/FixtureHttpServer.h"
#include "support/TempHome.h"

#include <QUuid>

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vbtest {

struct SinkEvent {
    enum class Kind { piece, failure, ended };
    Kind kind;
    std::string text;
    QUuid dialogId;
    bool onMainThread = false;

    bool operator==(const SinkEvent& other) const = default;
};

void PrintTo(const SinkEvent& event, std::ostream* os);

SinkEvent piece(std::string text, QUuid dialog);
SinkEvent failure(std::string text, QUuid dialog);
SinkEvent ended(QUuid dialog);

// Records every call, as the chat engine would receive it. Calls are expected on the main thread.
class RecordingSink final : public vb::AnswerSink {
public:
    void setBotStreamMessage(const std::string& piece, const vb::AnswerTarget& target) override;
    void dialogFailed(const std::string& errorText, const vb::AnswerTarget& target) override;
    void answerEnded(const vb::AnswerTarget& target) override;

    [[nodiscard]] std::vector<SinkEvent> events() const;
    [[nodiscard]] std::vector<SinkEvent> eventsFor(const QUuid& dialog) const;
    // Called (on the main thread) after each event is recorded.
    std::function<void(const SinkEvent&)> onEvent;

private:
    void record(SinkEvent event);

    mutable std::mutex m_mutex;
    std::vector<SinkEvent> m_events;
};

vb::AnswerTarget makeTarget();

// One getAnswer running on its own thread, as the chat engine's answer task runs it.
class AnswerRun final {
public:
    AnswerRun(vb::ProviderClient& client, std::string prompt, vb::AnswerTarget target);
    ~AnswerRun();
    [[nodiscard]] bool done() const { return m_done.load(); }
    // Serves main-thread hops until the answer is over; returns what getAnswer threw, if anything.
    std::optional<std::string> finish();

private:
    std::thread m_thread;
    std::atomic<bool> m_done{ false };
    std::optional<std::string> m_thrown;
};

// Runs one answer to its end; returns what getAnswer threw, if anything.
std::optional<std::string> answer(
    vb::ProviderClient& client, const std::string& prompt, const vb::AnswerTarget& target);

// Settings with a model entry, a key "key-<defaults key>" for every hosted provider, and a custom endpoint.
vb::providers::ProviderSettings settingsFor(const std::string& usingModel, const std::string& customUrl = {});

// Points every provider address (and the local model server's port) at `server`.
void pointEndpointsAt(const FixtureHttpServer& server);

// Server-sent lines of a chat-completions reply.
std::string chunk(const std::string& content, const char* finishReason = nullptr);

} // namespace vbtest

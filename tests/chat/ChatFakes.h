#pragma once

// Stand-ins for what the chat bot is given: provider clients that record their calls and stream scripted pieces,
// an embedding, and a vector search with scripted hits.

#include "chat/ChatBot.h"
#include "chat/ProviderClient.h"
#include "chat/Retrieval.h"
#include "platform/dispatch/MainThread.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace chattest {

struct ProviderCall {
    std::string provider;
    std::string prompt;
    vb::AnswerTarget target;
};

// What a fake client does when called: stream these pieces (each through its own hop to the main thread), then
// throw `failure` if set. With `holdUntilReleased` it first waits for release().
struct ProviderScript {
    std::vector<std::string> pieces;
    std::optional<std::string> failure;
    bool holdUntilReleased = false;
};

class FakeProviders {
public:
    // A factory making clients for `names` only (every other name has no client).
    vb::ProviderFactory factory(std::vector<std::string> names = vb::ChatBot::providerNames());

    void script(const std::string& provider, ProviderScript script);
    void release();

    [[nodiscard]] std::vector<ProviderCall> calls() const;
    [[nodiscard]] std::size_t callCount() const;
    [[nodiscard]] std::size_t finishedCount() const;
    [[nodiscard]] std::vector<std::string> madeFor() const;

private:
    class Client;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_isReleased = false;
    std::map<std::string, ProviderScript> m_scripts;
    std::vector<ProviderCall> m_calls;
    std::size_t m_finished = 0;
    std::vector<std::string> m_madeFor;
};

// Gives a vector for every text except those listed; records the texts it was asked for.
class FakeEmbedder final : public vb::SentenceEmbedder {
public:
    explicit FakeEmbedder(std::vector<std::string> withoutVector = {})
        : m_withoutVector(std::move(withoutVector))
    {
    }
    std::optional<std::vector<float>> vectorFor(const std::string& text) const override;
    [[nodiscard]] std::vector<std::string> asked() const;

private:
    std::vector<std::string> m_withoutVector;
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_asked;
};

struct SearchCall {
    vb::VectorEngineHandle table = nullptr;
    std::vector<float> query;
    int candidateCount = 0;
    std::string packFields;
};

// Answers every search with the scripted result (nullopt: the search fails); records the calls.
class FakeSearch final : public vb::PassageSearch {
public:
    explicit FakeSearch(std::optional<std::vector<vb::SearchResult>> results = std::vector<vb::SearchResult>{})
        : m_results(std::move(results))
    {
    }
    std::optional<std::vector<vb::SearchResult>> search(vb::VectorEngineHandle table, const std::vector<float>& query,
        int candidateCount, const std::string& packFields) const override;
    [[nodiscard]] std::vector<SearchCall> calls() const;

private:
    std::optional<std::vector<vb::SearchResult>> m_results;
    mutable std::mutex m_mutex;
    mutable std::vector<SearchCall> m_calls;
};

// A hit with a "_id" and a "text" value.
[[nodiscard]] vb::SearchHit textHit(const std::string& id, const std::string& text);

} // namespace chattest

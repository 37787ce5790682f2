/*
 * Implements the test doubles for the chat bot's providers, embedder and passage search. The
 * factory lambda hands out FakeProviders clients. Each client logs its call under the shared mutex
 * and copies the script set for its name. If the script says to hold, the client waits on the
 * condition variable until release() sets m_isReleased. It then posts each scripted piece to the
 * main thread, counts itself finished and throws the scripted failure, if any. Tests read calls,
 * counts and the names the factory was asked for as locked copies, and FakeEmbedder and FakeSearch
 * likewise log their inputs under their own mutex.
 */
#include "ChatFakes.h"

#include <algorithm>

namespace chattest {

class FakeProviders::Client final : public vb::ProviderClient {
public:
    Client(FakeProviders& owner, std::string name, vb::AnswerSink& sink)
        : m_owner(owner)
        , m_name(std::move(name))
        , m_sink(sink)
    {
    }

    void getAnswer(const std::string& prompt, const vb::AnswerTarget& target,
        const std::shared_ptr<vb::http::CancelToken>&) override
    {
        // Stays default-constructed when no script was set for this provider: no pieces, no
        // failure and no hold, so the call finishes at once.
        ProviderScript script;
        {
            std::unique_lock lock(m_owner.m_mutex);
            m_owner.m_calls.push_back({ m_name, prompt, target });
            if (const auto it = m_owner.m_scripts.find(m_name); it != m_owner.m_scripts.end()) {
                script = it->second;
            }
            // Waiting on the same unique_lock frees the mutex while blocked, so other calls,
            // release() and the readers keep working. m_isReleased is never reset, so once
            // release() has run no later call waits.
            if (script.holdUntilReleased) {
                m_owner.m_released.wait(lock, [this] { return m_owner.m_isReleased; });
            }
        }
        // Pieces are posted after the lock is dropped, each in its own runOnMain hop. The piece
        // and target are captured by value but the sink by pointer, so the sink must outlive the
        // queued calls.
        for (const auto& piece : script.pieces) {
            vb::runOnMain([sink = &m_sink, piece, target] { sink->setBotStreamMessage(piece, target); });
        }
        {
            // A call that is about to throw is counted too, so finishedCount() reaches callCount()
            // once no call is held or still streaming.
            std::lock_guard lock(m_owner.m_mutex);
            ++m_owner.m_finished;
        }
        if (script.failure) {
            throw vb::ProviderError(*script.failure);
        }
    }

private:
    FakeProviders& m_owner;
    std::string m_name;
    vb::AnswerSink& m_sink;
};

vb::ProviderFactory FakeProviders::factory(std::vector<std::string> names)
{
    // Captures this, so FakeProviders must outlive the factory. Every requested name is logged in
    // m_madeFor, even one outside `names`, which gets a null client.
    return [this, names = std::move(names)](
               const std::string& name, vb::AnswerSink& sink) -> std::unique_ptr<vb::ProviderClient> {
        std::lock_guard lock(m_mutex);
        m_madeFor.push_back(name);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            return nullptr;
        }
        return std::make_unique<Client>(*this, name, sink);
    };
}

void FakeProviders::script(const std::string& provider, ProviderScript script)
{
    std::lock_guard lock(m_mutex);
    m_scripts[provider] = std::move(script);
}

void FakeProviders::release()
{
    std::lock_guard lock(m_mutex);
    m_isReleased = true;
    m_released.notify_all();
}

std::vector<ProviderCall> FakeProviders::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::size_t FakeProviders::callCount() const
{
    std::lock_guard lock(m_mutex);
    return m_calls.size();
}

std::size_t FakeProviders::finishedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

std::vector<std::string> FakeProviders::madeFor() const
{
    std::lock_guard lock(m_mutex);
    return m_madeFor;
}

std::optional<std::vector<float>> FakeEmbedder::vectorFor(const std::string& text) const
{
    std::lock_guard lock(m_mutex);
    // Every text is recorded, including those that then get no vector.
    m_asked.push_back(text);
    if (std::find(m_withoutVector.begin(), m_withoutVector.end(), text) != m_withoutVector.end()) {
        return std::nullopt;
    }
    // All zeros with a single 1 at the text length modulo the dimension. With dimension D, a text
    // of length D+5 gets the same vector as one of length 5.
    std::vector<float> vector(vb::kEmbeddingDimension, 0.0f);
    vector[text.size() % vb::kEmbeddingDimension] = 1.0f;
    return vector;
}

std::vector<std::string> FakeEmbedder::asked() const
{
    std::lock_guard lock(m_mutex);
    return m_asked;
}

std::optional<std::vector<vb::SearchResult>> FakeSearch::search(vb::VectorEngineHandle table,
    const std::vector<float>& query, int candidateCount, const std::string& packFields) const
{
    std::lock_guard lock(m_mutex);
    // Each call is logged, then the same stored result, or nullopt, is returned whatever the
    // query.
    m_calls.push_back({ table, query, candidateCount, packFields });
    return m_results;
}

std::vector<SearchCall> FakeSearch::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

vb::SearchHit textHit(const std::string& id, const std::string& text)
{
    // The first list holds the field names and the second their values in the same order.
    return vb::SearchHit{ { "_id", "text" }, { id, text } };
}

} // namespace chattest

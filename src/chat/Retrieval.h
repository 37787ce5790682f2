#pragma once

// What the chat engine needs to find passages: the user's model choice, the sentence embedding of a question and
// a nearest-neighbour search in a vector table. Each is a narrow interface so the engine can be driven by fakes;
// the shell wires the real ones (ChatBotWiring.h).
//
// Thread contract: implementations are called from the main thread (answering) and from the HTTP server's threads
// (plug-in search) at the same time; they must be safe for that.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

inline constexpr std::size_t kEmbeddingDimension = 512;

// The user's choice of provider and model, read at one moment.
struct ModelSelection {
    std::string llmName; // provider family name in use ("OpenAI", ..., "Local LLM", "Remote LLM")
    std::string usingModel; // model entry: "gpt-4o", "deepseek-v3:deepseek-chat", "customerized-model"
    std::string customerizedModel; // the user's own model-hub repository, owner/name
};

} // namespace vb

namespace tig_gamma {
class Engine;
}

namespace vb {

// An open vector table (the vector layer's handle); null means none. The store keeps them for the life of the
// process.
using VectorEngineHandle = tig_gamma::Engine*;

// One hit of a search: the packed field values, value k for name k.
struct SearchHit {
    std::vector<std::string> names;
    std::vector<std::string> values;

    // The value named `name`, or null.
    [[nodiscard]] const std::string* value(std::string_view name) const;
};
using SearchResult = std::vector<SearchHit>;

class SentenceEmbedder {
public:
    virtual ~SentenceEmbedder() = default;
    // The English sentence embedding of `text`, or nullopt when there is none for it.
    [[nodiscard]] virtual std::optional<std::vector<float>> vectorFor(const std::string& text) const = 0;
};

class PassageSearch {
public:
    virtual ~PassageSearch() = default;
    // The `candidateCount` nearest records (L2, exhaustive) to `query` (kEmbeddingDimension floats) in `table`,
    // each carrying the fields named in `packFields` (names joined by ":"; empty packs nothing), one result per
    // query. nullopt when the search fails.
    [[nodiscard]] virtual std::optional<std::vector<SearchResult>> search(VectorEngineHandle table,
        const std::vector<float>& query, int candidateCount, const std::string& packFields) const = 0;
};

// `vector` in the stored form of a query: kEmbeddingDimension floats, value i in slot i, zeros after a short one.
[[nodiscard]] std::vector<float> toQueryVector(const std::vector<float>& vector);

// Orders hits by the byte length of their "text" value, longest first; hits of equal length (a missing value
// counts as empty) keep the library's order.
void sortLongestTextFirst(SearchResult& hits);

} // namespace vb

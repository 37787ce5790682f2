#pragma once

// The real retrieval behind the chat bot: questions embedded with the English sentence embedding, passages found
// in the vector tables.
//
// Thread contract: both objects are stateless; any thread, at once.

#include "chat/Retrieval.h"

#include <memory>

namespace vb {

class VectorTableSearch final : public PassageSearch {
public:
    [[nodiscard]] std::optional<std::vector<SearchResult>> search(VectorEngineHandle table,
        const std::vector<float>& query, int candidateCount, const std::string& packFields) const override;
};

class EnglishSentenceEmbedder final : public SentenceEmbedder {
public:
    [[nodiscard]] std::optional<std::vector<float>> vectorFor(const std::string& text) const override;
};

// The embedder, or null when the platform has no English sentence embedding.
[[nodiscard]] std::shared_ptr<const SentenceEmbedder> englishSentenceEmbedder();

} // namespace vb

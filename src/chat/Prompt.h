#pragma once

// The prompt a question is answered with: a fixed preamble, the chosen passages one after another, a fixed
// instruction and the question. The texts are the ones users' providers have always been sent; keep them byte for
// byte (the misspelling included).
//
// Thread contract: pure functions; any thread.

#include "chat/Retrieval.h"

#include <string>
#include <string_view>
#include <vector>

namespace vb::prompt {

inline constexpr std::string_view kPreamble = "You are a helpful assistant. Context information is blew.\n";
inline constexpr std::string_view kInstruction
    = "Using the provided context information, write a comprehensive reply to the given query. If the provided "
      "context information refer to multiple subjects with the same name, write separate answers for each subject. "
      "Use prior knowledge only if the given context didn't provide enough information.\n";
inline constexpr std::string_view kQuestionLabel = "Answer the question: ";

// The fields a question's search packs.
inline constexpr std::string_view kPackFields = "_id:text";

// How many passages reach the prompt: 5, or 2 for the local "QwQ-32B" (its context is short).
[[nodiscard]] int passageCount(const ModelSelection& selection);
// How many candidates the table is asked for: five per passage kept.
[[nodiscard]] inline int candidateCount(int passages)
{
    return 5 * passages;
}

// The "text" values of the `passages` longest hits of each result, longest first.
[[nodiscard]] std::vector<std::string> longestPassages(std::vector<SearchResult> results, int passages);

// Preamble, passages (no separator), instruction, label, question.
[[nodiscard]] std::string buildPrompt(std::string_view question, const std::vector<std::string>& passages);

} // namespace vb::prompt

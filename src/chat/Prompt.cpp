/*
 * Chooses how many passages to use, takes the longest texts from each search result list, and
 * joins them into one prompt: the preamble, the passages in order, the instruction, the question
 * label, then the question.
 */
#include "chat/Prompt.h"

#include "app/ProviderTable.h"

#include <algorithm>

namespace vb {

namespace prompt {

int passageCount(const ModelSelection& selection)
{
    // The local QwQ-32B model gets 2 passages per list; every other selection gets 5.
    return selection.llmName == provider::localLLM && selection.usingModel == "QwQ-32B" ? 2 : 5;
}

std::vector<std::string> longestPassages(std::vector<SearchResult> results, int passages)
{
    std::vector<std::string> texts;
    for (auto& hits : results) {
        sortLongestTextFirst(hits);
        // A negative count acts as 0; asking for 5 from 3 hits takes all 3.
        const std::size_t used = std::min(hits.size(), static_cast<std::size_t>(std::max(passages, 0)));
        for (std::size_t i = 0; i < used; ++i) {
            const auto* text = hits[i].value("text");
            // A hit without a "text" value still adds an empty passage, so the count does not
            // change.
            texts.push_back(text ? *text : std::string());
        }
    }
    return texts;
}

std::string buildPrompt(std::string_view question, const std::vector<std::string>& passages)
{
    std::size_t size = kPreamble.size() + kInstruction.size() + kQuestionLabel.size() + question.size();
    for (const auto& passage : passages) {
        size += passage.size();
    }
    std::string prompt;
    // Reserves the exact final length, so the appends that follow do not reallocate.
    prompt.reserve(size);
    prompt += kPreamble;
    for (const auto& passage : passages) {
        prompt += passage;
    }
    prompt += kInstruction;
    prompt += kQuestionLabel;
    prompt += question;
    return prompt;
}

} // namespace prompt
} // namespace vb

/*
 * Serves the embedding through one process-wide instance, which exists only when the Snowball
 * English stemmer can be created. It also turns the double vectors into single-precision lists or
 * into the fixed-size byte buffer that is stored. Each entry point gives an empty result rather
 * than failing when there is no model or the text has no word.
 */
#include "platform/embedding/SentenceEmbedding.h"

#include "platform/embedding/TextFeatures.h"

#include <libstemmer.h>

#include <cstring>

namespace vb {

const SentenceEmbedding* SentenceEmbedding::english()
{
    // Probed once per process and cached. The probe stemmer is freed at once because stem() keeps
    // its own stemmer for each thread.
    static const bool available = [] {
        sb_stemmer* probe = sb_stemmer_new("english", "UTF_8");
        sb_stemmer_delete(probe);
        return probe != nullptr;
    }();
    static const SentenceEmbedding instance;
    return available ? &instance : nullptr;
}

std::optional<std::vector<double>> SentenceEmbedding::vector(QStringView text) const
{
    return embedding::embed(text, embedding::defaultOptions());
}

std::vector<float> defaultEmbeddingV2(const QString& text)
{
    const SentenceEmbedding* model = SentenceEmbedding::english();
    if (!model) {
        return {};
    }
    const auto vector = model->vector(text);
    if (!vector) {
        return {};
    }
    return std::vector<float>(vector->begin(), vector->end());
}

namespace {

template <typename T> std::string storedForm(const std::vector<T>& vector)
{
    // Zero-initialised so a short vector leaves the trailing slots at 0. For example, 3 values
    // fill slots 0 to 2 and leave 509 zeros, and the buffer is 512 × 4 = 2048 bytes whatever the
    // input length.
    float values[SentenceEmbedding::kDimension] = {};
    const std::size_t count = std::min<std::size_t>(vector.size(), SentenceEmbedding::kDimension);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<float>(vector[i]);
    }
    return std::string(reinterpret_cast<const char*>(values), sizeof values);
}

} // namespace

std::string embeddingStoredForm(const std::vector<double>& vector)
{
    return storedForm(vector);
}

std::string embeddingStoredForm(const std::vector<float>& vector)
{
    return storedForm(vector);
}

std::string defaultEmbedding(const QString& text)
{
    const SentenceEmbedding* model = SentenceEmbedding::english();
    // Both a missing model and a wordless text end in the empty string, so callers cannot tell the
    // two apart.
    const auto vector = model ? model->vector(text) : std::nullopt;
    return vector ? embeddingStoredForm(*vector) : std::string();
}

} // namespace vb

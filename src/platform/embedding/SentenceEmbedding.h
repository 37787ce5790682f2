#pragma once

// The English sentence embedding every vector table stores and every question is searched with: 512 values,
// L2-normalised, or nothing for a text without a word.
//
// It is a hashed bag of features (word stems, stem pairs, character n-grams of words) with sublinear term weights,
// computed the same way on every run and machine: vectors stored by one run are compared with questions embedded
// by a later one. Any change to what it computes must raise kVersion.
//
// Thread contract: everything here may be called from any thread at once; nothing is shared but constants.

#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <vector>

namespace vb {

class SentenceEmbedding final {
public:
    static constexpr int kDimension = 512;
    static constexpr int kVersion = 1;

    // The English sentence embedding; nullptr only when the stemmer cannot be made (a broken install).
    [[nodiscard]] static const SentenceEmbedding* english();

    // The text's vector: kDimension values of unit length, or nothing when the text holds no word.
    [[nodiscard]] std::optional<std::vector<double>> vector(QStringView text) const;

    [[nodiscard]] int dimension() const { return kDimension; }

private:
    SentenceEmbedding() = default;
};

// The embedding of `text` in single precision (value i rounded to nearest), or an empty list when there is none.
[[nodiscard]] std::vector<float> defaultEmbeddingV2(const QString& text);

// The stored form: 512 single-precision floats starting as zeros, value i in slot i (values past 512 dropped),
// as 2048 little-endian bytes.
[[nodiscard]] std::string embeddingStoredForm(const std::vector<double>& vector);
[[nodiscard]] std::string embeddingStoredForm(const std::vector<float>& vector);

// The stored form of the text's embedding, or an empty buffer when there is none.
[[nodiscard]] std::string defaultEmbedding(const QString& text);

} // namespace vb

#pragma once

// The inside of the sentence embedding, open to the tests and to the retrieval benchmark, which measures what each
// feature gives. The public face is SentenceEmbedding.h.

#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vb::embedding {

// Lower-cased words of `text`: runs of letters and digits (diacritics and apostrophes inside a word dropped, other
// compatibility forms such as ligatures unfolded), in UTF-8, in text order.
[[nodiscard]] std::vector<std::string> words(QStringView text);

[[nodiscard]] bool isStopWord(const std::string& word);

// Everyday English content words (by stem): frequent in any text, so they tell passages apart less.
[[nodiscard]] bool isCommonStem(const std::string& stem);

// Snowball English stem of a lower-cased UTF-8 word (one stemmer per thread).
[[nodiscard]] std::string stem(const std::string& word);

struct Options {
    bool dropStopWords = true;
    bool stemWords = true;
    double unigramWeight = 1.0;
    double bigramWeight = 0.0;
    double charGramWeight = 0.0;
    int charGramMin = 3;
    int charGramMax = 5;
    bool sublinear = true; // 1 + ln(tf) instead of tf
    bool signedHashing = true;
    int hashesPerFeature = 1;
    bool gramsOfStems = false;
    double commonWordWeight = 1.0; // weight of the everyday English words of isCommonWord
    int dimension = 512;
};

// The options the embedding ships with.
[[nodiscard]] const Options& defaultOptions();

// The embedding of `text` under `options`: `dimension` values of unit length, or nothing without a word.
[[nodiscard]] std::optional<std::vector<double>> embed(QStringView text, const Options& options);

} // namespace vb::embedding

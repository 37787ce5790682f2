// Made-up text for benchmarks: the same on every run.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace vbbench {

// Passages of made-up words drawn from a vocabulary of 4,000 with a skewed (Zipf-like) frequency, so that queries
// share words with many passages.
class PassageMaker {
public:
    PassageMaker()
    {
        static const char* const syllables[] = { "ka", "lo", "mi", "ren", "sto", "vel", "qua", "dor", "pin", "tra",
            "shi", "gor", "ne", "bul", "cas", "fen", "hol", "jut", "wex", "zam" };
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> syllable(0, 19);
        std::uniform_int_distribution<int> length(2, 4);
        for (int i = 0; i < 4000; ++i) {
            std::string word;
            for (int s = length(rng); s > 0; --s) {
                word += syllables[syllable(rng)];
            }
            m_words.push_back(word);
        }
    }

    std::string passage(std::mt19937& rng, int minWords = 25, int maxWords = 90) const
    {
        std::uniform_int_distribution<int> words(minWords, maxWords);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::string text;
        for (int n = words(rng); n > 0; --n) {
            const double u = unit(rng);
            if (!text.empty()) {
                text += ' ';
            }
            text += m_words[static_cast<std::size_t>(u * u * u * static_cast<double>(m_words.size() - 1))];
        }
        return text + '.';
    }

private:
    std::vector<std::string> m_words;
};

} // namespace vbbench

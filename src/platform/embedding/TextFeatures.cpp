// Feature hashing of the sentence embedding.
#include "platform/embedding/TextFeatures.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vb::embedding {

namespace {

// Fixed for all time (with kVersion): the hash decides every bucket and sign of every stored vector.
constexpr XXH64_hash_t kHashSeed = 0x5eed0f0e1b5ca1e5ULL;

// Feature kinds hash apart, so a word never lands where a pair or n-gram with the same bytes would.
enum Kind : char { kUnigram = 'u', kBigram = 'b', kCharGram = 'c' };

struct Feature {
    std::uint64_t hash;
    double weight;
};

std::uint64_t hashOf(Kind kind, std::string_view a, std::string_view b = {})
{
    char buffer[256];
    std::size_t size = 0;
    const auto put = [&](std::string_view s) {
        const std::size_t n = std::min(s.size(), sizeof buffer - size);
        std::copy_n(s.data(), n, buffer + size);
        size += n;
    };
    buffer[size++] = kind;
    put(a);
    if (!b.empty()) {
        put(std::string_view("\x1f", 1));
        put(b);
    }
    return XXH3_64bits_withSeed(buffer, size, kHashSeed);
}

// Byte offsets of the code points of a UTF-8 word, with its end.
std::vector<std::size_t> codePointStarts(std::string_view word)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    starts.push_back(word.size());
    return starts;
}

void addCharGrams(const std::string& word, const Options& options, double weight, std::vector<Feature>& out)
{
    // "<word>": the marks let a gram tell the start and end of a word from its middle.
    const std::string marked = "<" + word + ">";
    const auto starts = codePointStarts(marked);
    const int length = static_cast<int>(starts.size()) - 1;
    std::size_t first = out.size();
    for (int n = options.charGramMin; n <= options.charGramMax; ++n) {
        for (int i = 0; i + n <= length; ++i) {
            const std::string_view gram(marked.data() + starts[i], starts[i + n] - starts[i]);
            out.push_back({ hashOf(kCharGram, gram), 1.0 });
        }
    }
    // A word gives its n-grams the weight of one word in all, however long it is.
    const std::size_t count = out.size() - first;
    for (std::size_t i = first; i < out.size(); ++i) {
        out[i].weight = weight / std::sqrt(static_cast<double>(count));
    }
}

} // namespace

const Options& defaultOptions()
{
    // Chosen by what each feature gave on a retrieval set of claims and abstracts (bench/RetrievalQualityBench.cpp):
    // stems with stop words dropped, 4- and 5-grams of every word (which also catch word forms the stemmer misses and
    // OCR slips), sublinear term weights, two signed buckets per feature, everyday words at half weight. Stem pairs
    // cost more than they gave at every weight tried, so they are off.
    static const Options options = [] {
        Options o;
        o.unigramWeight = 1.0;
        o.bigramWeight = 0.0;
        o.charGramWeight = 1.4;
        o.charGramMin = 4;
        o.charGramMax = 5;
        o.hashesPerFeature = 2;
        o.commonWordWeight = 0.5;
        return o;
    }();
    return options;
}

std::optional<std::vector<double>> embed(QStringView text, const Options& options)
{
    const std::vector<std::string> all = words(text);
    if (all.empty() || options.dimension <= 0) {
        return std::nullopt;
    }
    // A text of function words only still means something ("to be or not to be"): keep them then.
    std::vector<const std::string*> kept;
    if (options.dropStopWords) {
        for (const auto& w : all) {
            if (!isStopWord(w)) {
                kept.push_back(&w);
            }
        }
    }
    if (kept.empty()) {
        for (const auto& w : all) {
            kept.push_back(&w);
        }
    }

    std::vector<Feature> features;
    features.reserve(kept.size() * 16);
    std::string previous;
    for (const std::string* w : kept) {
        std::string s = options.stemWords ? stem(*w) : *w;
        double wordWeight = 1.0;
        if (options.commonWordWeight != 1.0 && isCommonStem(s)) {
            wordWeight = options.commonWordWeight;
        }
        if (options.unigramWeight > 0) {
            features.push_back({ hashOf(kUnigram, s), options.unigramWeight * wordWeight });
        }
        if (options.bigramWeight > 0 && !previous.empty()) {
            features.push_back({ hashOf(kBigram, previous, s), options.bigramWeight * wordWeight });
        }
        if (options.charGramWeight > 0) {
            addCharGrams(options.gramsOfStems ? s : *w, options, options.charGramWeight * wordWeight, features);
        }
        previous = std::move(s);
    }

    // Term weights: a feature met tf times weighs 1 + ln(tf) times its kind's weight.
    std::sort(features.begin(), features.end(), [](const Feature& a, const Feature& b) { return a.hash < b.hash; });
    std::vector<double> vector(static_cast<std::size_t>(options.dimension), 0.0);
    for (std::size_t i = 0; i < features.size();) {
        std::size_t j = i;
        double sum = 0;
        while (j < features.size() && features[j].hash == features[i].hash) {
            sum += features[j].weight;
            ++j;
        }
        const double tf = static_cast<double>(j - i);
        const double weight = options.sublinear ? sum / tf * (1.0 + std::log(tf)) : sum;
        std::uint64_t h = features[i].hash;
        const double share = weight / std::sqrt(static_cast<double>(options.hashesPerFeature));
        for (int k = 0; k < options.hashesPerFeature; ++k) {
            const auto bucket
                = static_cast<std::size_t>((h & 0xffffffffULL) % static_cast<std::uint64_t>(options.dimension));
            const double sign = options.signedHashing && (h >> 63) ? -1.0 : 1.0;
            vector[bucket] += sign * share;
            h = h * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL; // next probe, derived from the same hash
        }
        i = j;
    }

    double norm = 0;
    for (double v : vector) {
        norm += v * v;
    }
    if (!(norm > 0)) {
        return std::nullopt;
    }
    norm = std::sqrt(norm);
    for (double& v : vector) {
        v /= norm;
    }
    return vector;
}

} // namespace vb::embedding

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

// Sums the weights and counts of equal features; open addressing over the 64-bit hashes, which are never 0 in
// practice (a 0 hash is moved to 1). Slots are visited in a fixed order, so the sums are the same on every run.
class FeatureTable {
public:
    explicit FeatureTable(std::size_t expected)
    {
        std::size_t size = 64;
        while (size < expected * 2) {
            size *= 2;
        }
        m_slots.assign(size, Slot{});
    }

    void add(std::uint64_t hash, double weight)
    {
        hash = hash ? hash : 1;
        if ((m_used + 1) * 2 > m_slots.size()) {
            grow();
        }
        Slot& slot = find(hash);
        if (slot.hash == 0) {
            slot.hash = hash;
            ++m_used;
        }
        slot.weight += weight;
        slot.count += 1;
    }

    template <typename F> void forEach(F f) const
    {
        for (const Slot& slot : m_slots) {
            if (slot.hash) {
                f(slot.hash, slot.weight, slot.count);
            }
        }
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        double weight = 0;
        std::uint32_t count = 0;
    };

    Slot& find(std::uint64_t hash)
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            if (m_slots[i].hash == hash || m_slots[i].hash == 0) {
                return m_slots[i];
            }
        }
    }

    void grow()
    {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.hash) {
                find(slot.hash) = slot;
            }
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

void addCharGrams(std::string_view word, const Options& options, double weight, FeatureTable& out)
{
    // "<word>": the marks let a gram tell the start and end of a word from its middle. Words are at most 40 code
    // points (see words()), so fixed buffers hold them.
    char marked[2 + 4 * 64];
    std::size_t size = 0;
    marked[size++] = '<';
    const std::size_t take = std::min(word.size(), sizeof marked - 2);
    std::copy_n(word.data(), take, marked + size);
    size += take;
    marked[size++] = '>';
    std::size_t starts[sizeof marked + 1];
    int length = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if ((static_cast<unsigned char>(marked[i]) & 0xC0) != 0x80) {
            starts[length++] = i;
        }
    }
    starts[length] = size;

    int count = 0;
    for (int n = options.charGramMin; n <= options.charGramMax; ++n) {
        count += std::max(0, length - n + 1);
    }
    if (count == 0) {
        return;
    }
    // A word gives its n-grams the weight of one word in all (in the L2 sense), however long it is.
    const double each = weight / std::sqrt(static_cast<double>(count));
    for (int n = options.charGramMin; n <= options.charGramMax; ++n) {
        for (int i = 0; i + n <= length; ++i) {
            out.add(hashOf(kCharGram, std::string_view(marked + starts[i], starts[i + n] - starts[i])), each);
        }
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

    FeatureTable features(kept.size() * 8);
    std::string previous;
    for (const std::string* w : kept) {
        std::string s = options.stemWords ? stem(*w) : *w;
        double wordWeight = 1.0;
        if (options.commonWordWeight != 1.0 && isCommonStem(s)) {
            wordWeight = options.commonWordWeight;
        }
        if (options.unigramWeight > 0) {
            features.add(hashOf(kUnigram, s), options.unigramWeight * wordWeight);
        }
        if (options.bigramWeight > 0 && !previous.empty()) {
            features.add(hashOf(kBigram, previous, s), options.bigramWeight * wordWeight);
        }
        if (options.charGramWeight > 0) {
            addCharGrams(options.gramsOfStems ? s : *w, options, options.charGramWeight * wordWeight, features);
        }
        previous = std::move(s);
    }

    // Term weights: a feature met tf times weighs 1 + ln(tf) times its mean weight.
    std::vector<double> vector(static_cast<std::size_t>(options.dimension), 0.0);
    const double probes = std::sqrt(static_cast<double>(options.hashesPerFeature));
    features.forEach([&](std::uint64_t h, double sum, std::uint32_t count) {
        const double tf = static_cast<double>(count);
        const double weight = options.sublinear ? sum / tf * (1.0 + std::log(tf)) : sum;
        const double share = weight / probes;
        for (int k = 0; k < options.hashesPerFeature; ++k) {
            const auto bucket
                = static_cast<std::size_t>((h & 0xffffffffULL) % static_cast<std::uint64_t>(options.dimension));
            const double sign = options.signedHashing && (h >> 63) ? -1.0 : 1.0;
            vector[bucket] += sign * share;
            h = h * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL; // next probe, derived from the same hash
        }
    });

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

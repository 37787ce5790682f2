// Retrieval quality of the sentence embedding on the shared question set (scientific claims against abstracts),
// beside Okapi BM25 (k1 0.9, b 0.4) on the same words. Each embedding variant adds or removes one feature, so the
// table shows what each gives. Counters: recall@5, nDCG@10 and their ratio to BM25.
//
//   bench_retrieval_quality [--benchmark_filter=...]
#include "platform/embedding/SentenceEmbedding.h"
#include "platform/embedding/TextFeatures.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <unordered_map>

namespace {

struct QaSet {
    std::vector<std::string> passageIds;
    std::vector<QString> passages;
    std::vector<QString> questions;
    std::vector<std::set<std::size_t>> relevant; // per question, passage positions
};

// Built once on first use and shared by every benchmark. Passages and questions keep their file
// order, and `relevant` refers to passages by that position. A run of the embedding benchmarks
// alone still loads the whole set.
const QaSet& qaSet()
{
    static const QaSet set = [] {
        QaSet s;
        const std::string dir = std::string(VB_SHARED_TESTDATA) + "/qa/";
        std::unordered_map<std::string, std::size_t> passageAt;
        std::ifstream passages(dir + "passages.jsonl");
        for (std::string line; std::getline(passages, line);) {
            const auto j = nlohmann::json::parse(line);
            // If a passage id appears twice, the later line takes the map entry, so judgments
            // point at the last passage with that id.
            passageAt[j["id"].get<std::string>()] = s.passages.size();
            s.passageIds.push_back(j["id"].get<std::string>());
            s.passages.push_back(
                QString::fromStdString(j["title"].get<std::string>() + "\n" + j["text"].get<std::string>()));
        }
        std::map<std::string, std::size_t> questionAt;
        std::ifstream questions(dir + "questions.jsonl");
        for (std::string line; std::getline(questions, line);) {
            const auto j = nlohmann::json::parse(line);
            questionAt[j["id"].get<std::string>()] = s.questions.size();
            s.questions.push_back(QString::fromStdString(j["text"].get<std::string>()));
        }
        s.relevant.resize(s.questions.size());
        std::ifstream qrels(dir + "qrels.tsv");
        // Each row is read as three whitespace-separated tokens. Rows naming an unknown question
        // or passage, or with relevance "0", are dropped, and any other value counts as relevant
        // with no grading.
        for (std::string q, p, rel; qrels >> q >> p >> rel;) {
            if (questionAt.count(q) && passageAt.count(p) && rel != "0") {
                s.relevant[questionAt[q]].insert(passageAt[p]);
            }
        }
        // The process exits with status 1 before any benchmark runs, since there would be nothing
        // to rank.
        if (s.passages.empty() || s.questions.empty()) {
            std::cerr << "no retrieval set under " << dir << "\n";
            std::exit(1);
        }
        return s;
    }();
    return set;
}

// Means over the questions that have at least one relevant passage.
struct Scores {
    double recall5 = 0;
    double ndcg10 = 0;
};

// Mean recall@5 and nDCG@10 (binary relevance) of per-question rankings.
Scores evaluate(const std::vector<std::vector<std::size_t>>& rankings)
{
    const QaSet& s = qaSet();
    Scores total;
    int counted = 0;
    for (std::size_t q = 0; q < rankings.size(); ++q) {
        const auto& rel = s.relevant[q];
        // Questions without judgments are neither scored nor counted, so they do not pull the
        // means down.
        if (rel.empty()) {
            continue;
        }
        ++counted;
        double found5 = 0, dcg = 0, ideal = 0;
        // Only the first ten ranks count, and zero-based rank r earns 1/log2(r+2): rank 0 gives 1,
        // rank 1 about 0.63, rank 2 exactly 0.5.
        for (std::size_t r = 0; r < rankings[q].size() && r < 10; ++r) {
            if (rel.count(rankings[q][r])) {
                dcg += 1.0 / std::log2(r + 2.0);
                if (r < 5) {
                    found5 += 1;
                }
            }
        }
        // The ideal ranking puts min(relevant, 10) passages at the top. Two relevant passages
        // found at ranks 0 and 2 give dcg 1.5 against ideal 1.63, so nDCG is about 0.92.
        for (std::size_t r = 0; r < std::min<std::size_t>(rel.size(), 10); ++r) {
            ideal += 1.0 / std::log2(r + 2.0);
        }
        // Recall@5 divides by all relevant passages, so a question with 8 of them can reach at
        // most 5/8.
        total.recall5 += found5 / rel.size();
        total.ndcg10 += dcg / ideal;
    }
    total.recall5 /= counted;
    total.ndcg10 /= counted;
    return total;
}

// Positions of the ten highest scores, best first. Ties go to the lower position, so rankings
// repeat exactly between runs. Fewer than ten come back when there are fewer scores, and only the
// first k are sorted.
std::vector<std::size_t> topTen(const std::vector<double>& scores)
{
    std::vector<std::size_t> order(scores.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    const std::size_t k = std::min<std::size_t>(10, order.size());
    std::partial_sort(order.begin(), order.begin() + k, order.end(),
        [&](std::size_t a, std::size_t b) { return scores[a] > scores[b] || (scores[a] == scores[b] && a < b); });
    order.resize(k);
    return order;
}

// The word split, stop list and stemmer come from the embedding's text features, so BM25 sees the
// same terms. Repeated terms are kept because they make the term frequency.
std::vector<std::string> bm25Terms(const QString& text)
{
    std::vector<std::string> terms;
    for (const auto& w : vb::embedding::words(text)) {
        if (!vb::embedding::isStopWord(w)) {
            terms.push_back(vb::embedding::stem(w));
        }
    }
    return terms;
}

// Computed once and cached. BM_Bm25 therefore times the computation only when no earlier
// benchmark's report has already asked for it.
const Scores& bm25()
{
    static const Scores scores = [] {
        const QaSet& s = qaSet();
        constexpr double k1 = 0.9, b = 0.4;
        std::vector<std::unordered_map<std::string, int>> tf(s.passages.size());
        std::unordered_map<std::string, int> df;
        std::vector<double> length(s.passages.size());
        double totalLength = 0;
        for (std::size_t d = 0; d < s.passages.size(); ++d) {
            for (const auto& t : bm25Terms(s.passages[d])) {
                // A term's document frequency rises only on its first occurrence in a passage, so
                // df counts passages, not occurrences. A passage's length is its number of terms
                // after stop words.
                if (tf[d][t]++ == 0) {
                    ++df[t];
                }
                length[d] += 1;
            }
            totalLength += length[d];
        }
        const double avg = totalLength / s.passages.size();
        const double n = static_cast<double>(s.passages.size());
        std::vector<std::vector<std::size_t>> rankings;
        for (const auto& question : s.questions) {
            std::vector<double> score(s.passages.size(), 0.0);
            // Question terms are not deduplicated: a word asked twice adds its weight twice.
            for (const auto& t : bm25Terms(question)) {
                const auto found = df.find(t);
                if (found == df.end()) {
                    continue;
                }
                // This idf form stays positive even for terms in most passages. With 1,000
                // passages and df 10 it is ln(1 + 990.5/10.5), about 4.56.
                const double idf = std::log(1.0 + (n - found->second + 0.5) / (found->second + 0.5));
                for (std::size_t d = 0; d < s.passages.size(); ++d) {
                    const auto f = tf[d].find(t);
                    if (f != tf[d].end()) {
                        const double x = f->second;
                        // Term frequency saturates. For a passage of average length, x=1 gives
                        // factor 1.0 and x=3 gives 3·1.9/3.9, about 1.46. Longer passages lower
                        // the factor by b.
                        score[d] += idf * x * (k1 + 1) / (x + k1 * (1 - b + b * length[d] / avg));
                    }
                }
            }
            rankings.push_back(topTen(score));
        }
        return evaluate(rankings);
    }();
    return scores;
}

// A ratio above 1 means the variant beats BM25 on that measure.
void report(benchmark::State& state, const Scores& scores)
{
    const Scores& base = bm25();
    state.counters["recall@5"] = scores.recall5;
    state.counters["nDCG@10"] = scores.ndcg10;
    state.counters["recall_vs_bm25"] = scores.recall5 / base.recall5;
    state.counters["ndcg_vs_bm25"] = scores.ndcg10 / base.ndcg10;
}

void BM_Bm25(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(bm25());
    }
    report(state, bm25());
}
BENCHMARK(BM_Bm25)->Iterations(1)->Unit(benchmark::kMillisecond);

// Only the embedding of the passages is timed. The passages go into one flat matrix, `dim` floats
// per passage in position order. Scoring the questions runs after the loop and is untimed.
void runEmbedding(benchmark::State& state, const vb::embedding::Options& options)
{
    const QaSet& s = qaSet();
    const std::size_t dim = static_cast<std::size_t>(options.dimension);
    std::vector<float> passages(s.passages.size() * dim, 0.0f);
    Scores scores;
    for (auto _ : state) {
        for (std::size_t d = 0; d < s.passages.size(); ++d) {
            // A passage without a vector stays all zeros, so its score is 0 for every question.
            if (const auto v = vb::embedding::embed(s.passages[d], options)) {
                std::copy(v->begin(), v->end(), passages.begin() + d * dim);
            }
        }
    }
    std::vector<std::vector<std::size_t>> rankings;
    for (const auto& question : s.questions) {
        const auto q = vb::embedding::embed(question, options);
        // A question without a vector leaves every score at -1, and the tie-break then ranks
        // positions 0 to 9.
        std::vector<double> score(s.passages.size(), -1.0);
        if (q) {
            const std::vector<float> qf(q->begin(), q->end());
            for (std::size_t d = 0; d < s.passages.size(); ++d) {
                // Unit vectors: the nearest by L2 distance are the largest dot products.
                double dot = 0;
                for (std::size_t i = 0; i < dim; ++i) {
                    dot += qf[i] * passages[d * dim + i];
                }
                score[d] = dot;
            }
        }
        rankings.push_back(topTen(score));
    }
    report(state, evaluate(rankings));
    // kIsRate divides the passage count by the timed seconds, giving passages embedded per second.
    state.counters["passages_per_s"]
        = benchmark::Counter(static_cast<double>(s.passages.size()), benchmark::Counter::kIsRate);
}

// The cost of one page of text (about 3,000 characters, two to three abstracts) and of one question.
void BM_EmbedPage(benchmark::State& state)
{
    // Passages are joined, each followed by a newline, and cut into 3,000-character pages. Text
    // beyond each cut and the final short remainder are discarded.
    const QaSet& s = qaSet();
    std::vector<QString> pages;
    QString page;
    for (const auto& p : s.passages) {
        page += p + '\n';
        if (page.size() >= 3000) {
            pages.push_back(page.left(3000));
            page.clear();
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vb::SentenceEmbedding::english()->vector(pages[i++ % pages.size()]));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3000);
}
BENCHMARK(BM_EmbedPage)->Unit(benchmark::kMicrosecond);

void BM_EmbedQuestion(benchmark::State& state)
{
    const QaSet& s = qaSet();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vb::SentenceEmbedding::english()->vector(s.questions[i++ % s.questions.size()]));
    }
}
BENCHMARK(BM_EmbedQuestion)->Unit(benchmark::kMicrosecond);

struct Variant {
    std::string name;
    vb::embedding::Options options;
};

// "shipped" comes first. The build entries start from a default-constructed Options with four
// features switched off. Each is pushed as a copy before the next change, so step n holds every
// earlier step too.
std::vector<Variant> variants()
{
    using vb::embedding::Options;
    const Options shipped = vb::embedding::defaultOptions();
    std::vector<Variant> out;
    out.push_back({ "shipped", shipped });

    // Built up one feature at a time.
    Options o;
    o.dropStopWords = false;
    o.stemWords = false;
    o.sublinear = false;
    o.hashesPerFeature = 1;
    out.push_back({ "build/1_words", o });
    o.dropStopWords = true;
    out.push_back({ "build/2_+stop_words", o });
    o.stemWords = true;
    out.push_back({ "build/3_+stems", o });
    o.sublinear = true;
    out.push_back({ "build/4_+sublinear_tf", o });
    o.charGramWeight = shipped.charGramWeight;
    o.charGramMin = shipped.charGramMin;
    o.charGramMax = shipped.charGramMax;
    out.push_back({ "build/5_+char_grams", o });
    o.hashesPerFeature = shipped.hashesPerFeature;
    out.push_back({ "build/6_+two_buckets", o });
    o.commonWordWeight = shipped.commonWordWeight;
    out.push_back({ "build/7_+common_words_half", o });

    // Each feature taken out of (or put into) the shipped set.
    const auto without = [&](const std::string& name, auto change) {
        Options v = shipped;
        change(v);
        out.push_back({ "ablate/" + name, v });
    };
    without("-stop_words", [](Options& v) { v.dropStopWords = false; });
    without("-stems", [](Options& v) { v.stemWords = false; });
    without("-sublinear_tf", [](Options& v) { v.sublinear = false; });
    without("-char_grams", [](Options& v) { v.charGramWeight = 0; });
    without("-unigrams", [](Options& v) { v.unigramWeight = 0; });
    without("-two_buckets", [](Options& v) { v.hashesPerFeature = 1; });
    without("-common_words_half", [](Options& v) { v.commonWordWeight = 1.0; });
    without("-signs", [](Options& v) { v.signedHashing = false; });
    without("char_grams_3_5", [](Options& v) { v.charGramMin = 3; });
    without("char_grams_of_stems", [](Options& v) { v.gramsOfStems = true; });
    without("+bigrams_0.1", [](Options& v) { v.bigramWeight = 0.1; });
    without("+bigrams_0.3", [](Options& v) { v.bigramWeight = 0.3; });
    without("+bigrams_0.5", [](Options& v) { v.bigramWeight = 0.5; });
    return out;
}

// Registration happens during static initialization, before BENCHMARK_MAIN parses filters. Each
// lambda captures its options by value, so it outlives the temporary list.
const bool registered = [] {
    for (const auto& v : variants()) {
        benchmark::RegisterBenchmark(("BM_Embedding/" + v.name).c_str(),
            [options = v.options](benchmark::State& state) { runEmbedding(state, options); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();

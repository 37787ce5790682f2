// Embedding a page against reading that page's text out of its PDF, over a 200-page document of real English prose
// (abstracts from the shared retrieval set, laid out as pages). The ingestion path does both for every page, so the
// embedding must cost less than the extraction (target: ratio < 1).
//
//   ./bench/embedding/bench_page_embedding
#include "platform/embedding/SentenceEmbedding.h"
#include "platform/pdf/PdfDocument.h"
#include "support/TestPdf.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 200;

// 200 pages of 45 lines of about 80 characters, filled with the abstracts in file order.
std::string writeProsePdf()
{
    std::ifstream passages(std::string(VB_SHARED_TESTDATA) + "/qa/passages.jsonl");
    std::string prose;
    for (std::string line; std::getline(passages, line) && prose.size() < 2 * kPages * 45 * 82;) {
        prose += nlohmann::json::parse(line)["text"].get<std::string>() + " ";
    }
    vbtest::TestPdf pdf;
    std::size_t at = 0;
    for (int p = 0; p < kPages; ++p) {
        std::vector<std::string> lines;
        for (int l = 0; l < 45 && at < prose.size(); ++l) {
            std::size_t end = std::min(prose.size(), at + 80);
            while (end < prose.size() && prose[end] != ' ') {
                ++end;
            }
            lines.push_back(prose.substr(at, end - at));
            at = end + 1;
        }
        pdf.textPage(lines);
    }
    const std::string path = (std::filesystem::temp_directory_path() / "vb-bench-200-prose-pages.pdf").string();
    return pdf.write(path) ? path : std::string();
}

void BM_EmbedPageVersusPageText(benchmark::State& state)
{
    static const std::string path = writeProsePdf();
    static vb::PdfWorkerPool pool;
    auto opened = pool.open(path);
    if (path.empty() || !opened.ok() || opened.document->pageCount() != kPages) {
        state.SkipWithError("cannot write or open the 200-page document");
        return;
    }
    const vb::SentenceEmbedding* model = vb::SentenceEmbedding::english();
    using Clock = std::chrono::steady_clock;
    double extract = 0;
    double embed = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int p = 0; p < kPages; ++p) {
            const auto t0 = Clock::now();
            const vb::PdfPageText page = opened.document->pageText(p);
            const auto t1 = Clock::now();
            const auto vector = model->vector(QString::fromStdString(page.text));
            const auto t2 = Clock::now();
            if (!page.ok() || !vector) {
                static std::string error;
                error = "page " + std::to_string(p) + ": " + (page.ok() ? "no vector" : page.message);
                state.SkipWithError(error.c_str());
                return;
            }
            bytes += page.text.size();
            extract += std::chrono::duration<double>(t1 - t0).count();
            embed += std::chrono::duration<double>(t2 - t1).count();
        }
    }
    const double pages = double(state.iterations()) * kPages;
    state.counters["page_text_us"] = extract * 1e6 / pages;
    state.counters["embed_us"] = embed * 1e6 / pages;
    state.counters["embed_vs_page_text"] = embed / extract;
    state.counters["page_bytes"] = bytes / pages;
}
BENCHMARK(BM_EmbedPageVersusPageText)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// The text of a whole PDF through our worker pool against poppler-utils' pdftotext on the same file, on a generated
// 200-page document and on a real one; the ratios are printed at the end of the run.
//
//   ./bench/pdf/pdf_text_bench            (build with -DCMAKE_BUILD_TYPE=Release for figures)
#include "common/ProsePdf.h"
#include "platform/pdf/PdfDocument.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment is handed to pdftotext, so posix_spawnp searches the caller's PATH.
extern char** environ;

namespace {

// Runs pdftotext and returns the size of the text it wrote (0 on failure).
size_t runPdftotext(const std::string& pdf, int page = 0)
{
    // O_CLOEXEC keeps both pipe ends out of the child. Only the dup2 onto its stdout survives the
    // exec.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // "-q" silences messages and "-" sends the text to stdout. With page > 0, only that one-based
    // page is extracted.
    std::vector<std::string> args{ "pdftotext", "-q", "-enc", "UTF-8" };
    if (page > 0) {
        args.insert(args.end(), { "-f", std::to_string(page), "-l", std::to_string(page) });
    }
    args.insert(args.end(), { pdf, "-" });
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "pdftotext", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is already closed, so read returns 0 once pdftotext exits. A spawn
    // failure, or a document with no text, yields 0.
    size_t total = 0;
    if (rc == 0) {
        char buffer[1 << 16];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
            total += static_cast<size_t>(n);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return total;
}

// 200 pages of 45 lines of plain English-like prose each, the same on every run.
std::string writeGeneratedPdf()
{
    // Rewritten on every run and removed at the end of main.
    const std::string path = (std::filesystem::temp_directory_path() / "vb-bench-200-pages.pdf").string();
    return vbbench::writeProsePdf(path, 200) ? path : std::string();
}

// One pool for the whole process, so warm runs reuse workers already started by earlier iterations
// and benchmarks.
vb::PdfWorkerPool& warmPool()
{
    static vb::PdfWorkerPool pool;
    return pool;
}

// With coldWorker, a fresh pool is built and destroyed inside each iteration, so starting the
// workers is part of the timed cost. Bytes are reset each iteration, so the counter is the text
// size of one document.
void documentThroughPool(benchmark::State& state, const std::string& pdf, bool coldWorker)
{
    size_t bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<vb::PdfWorkerPool> cold;
        if (coldWorker) {
            cold = std::make_unique<vb::PdfWorkerPool>();
        }
        auto& pool = coldWorker ? *cold : warmPool();
        auto opened = pool.open(pdf);
        if (!opened.ok()) {
            state.SkipWithError(opened.message.c_str());
            return;
        }
        bytes = 0;
        for (int p = 0; p < opened.document->pageCount(); ++p) {
            bytes += opened.document->pageText(p).text.size();
        }
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

void documentThroughPdftotext(benchmark::State& state, const std::string& pdf)
{
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = runPdftotext(pdf);
        if (bytes == 0) {
            state.SkipWithError("pdftotext failed");
            return;
        }
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}

// The document is opened once, untimed. Each iteration reads the next page, wrapping at the end.
void pageThroughPool(benchmark::State& state, const std::string& pdf)
{
    auto opened = warmPool().open(pdf);
    if (!opened.ok()) {
        state.SkipWithError(opened.message.c_str());
        return;
    }
    int page = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opened.document->pageText(page).text.size());
        page = (page + 1) % opened.document->pageCount();
    }
}

// Pages are passed in because nothing is opened here. pdftotext counts from 1, hence page + 1.
void pageThroughPdftotext(benchmark::State& state, const std::string& pdf, int pages)
{
    int page = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runPdftotext(pdf, page + 1));
        page = (page + 1) % pages;
    }
}

// Prints the runs as usual, then the ratio of each pool benchmark to its pdftotext counterpart.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    // Times are kept by full benchmark name. Aggregates carry suffixes such as "_median", so each
    // pairs with the same aggregate of its counterpart. With repetitions, iteration runs of one
    // name overwrite each other.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Single runs, or the aggregates (median, mean) of repetitions: each is paired with its counterpart
            // of the same kind.
            if (!run.error_occurred
                && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"
                    || run.aggregate_name == "mean")) {
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    // Names split at the first slash. For example,
    // "pool_document_warm/generated_200_pages/real_time" has kind "pool_document_warm" and is
    // compared with "pdftotext_document/generated_200_pages/real_time". Other kinds, including
    // pdftotext, have no counterpart and print nothing.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (lower is better; target for whole documents <= 1.2):\n");
        for (const auto& [name, time] : m_times) {
            const auto slash = name.find('/');
            const std::string kind = name.substr(0, slash);
            const std::string rest = slash == std::string::npos ? std::string() : name.substr(slash);
            const std::string counterpart = kind == "pool_document_warm" || kind == "pool_document_cold"
                ? "pdftotext_document"
                : (kind == "pool_page" ? "pdftotext_page" : "");
            const auto other = m_times.find(counterpart + rest);
            if (!counterpart.empty() && other != m_times.end() && other->second > 0) {
                std::printf(
                    "  %-45s / %-38s = %.3f\n", name.c_str(), (counterpart + rest).c_str(), time / other->second);
            }
        }
    }

private:
    // Ordered by name, so the ratios print alphabetically.
    std::map<std::string, double> m_times;
};

} // namespace

// Benchmarks are registered only for documents that exist. The real document's page count is
// given, not read, and bounds the pdftotext page cycle.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string generated = writeGeneratedPdf();
    const std::string real = std::string(VB_SHARED_TESTDATA) + "/pdfs/deterministic-id-in.pdf";
    struct Doc {
        std::string name;
        std::string path;
        int pages;
    };
    std::vector<Doc> docs;
    if (!generated.empty()) {
        docs.push_back({ "generated_200_pages", generated, 200 });
    }
    if (std::filesystem::exists(real)) {
        docs.push_back({ "real_43_pages", real, 43 });
    }
    for (const auto& d : docs) {
        benchmark::RegisterBenchmark(("pool_document_warm/" + d.name).c_str(),
            [d](benchmark::State& s) { documentThroughPool(s, d.path, false); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("pool_document_cold/" + d.name).c_str(),
            [d](benchmark::State& s) { documentThroughPool(s, d.path, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            ("pdftotext_document/" + d.name).c_str(), [d](benchmark::State& s) { documentThroughPdftotext(s, d.path); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            ("pool_page/" + d.name).c_str(), [d](benchmark::State& s) { pageThroughPool(s, d.path); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("pdftotext_page/" + d.name).c_str(),
            [d](benchmark::State& s) { pageThroughPdftotext(s, d.path, d.pages); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!generated.empty()) {
        std::filesystem::remove(generated);
    }
    return 0;
}

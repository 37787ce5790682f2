// Resuming a text PDF whose reading was stopped half-way: the store quits once the text of half of the 2,000 pages
// is stored, and a new store on the same data directory reads the rest at its start. Measured from the new store's
// creation until every page is finished, against a first reading, in the same iteration, of a PDF holding just the
// pages that were left (the same texts), from its addition until every page is finished. Target: <= 1.5x.
//
//   ./bench/store/store_resumption_bench       (build with -DCMAKE_BUILD_TYPE=Release for figures)

#include "common/ProsePdf.h"
#include "platform/vectordb/VectorDb.h"
#include "store/IngestionRun.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 2000;

// The pages of the cached PDF in `pages` alone, each with the text it has in the whole document.
std::string pagesOnlyPdf(const std::set<int>& pages)
{
    const std::string path = (std::filesystem::temp_directory_path() / "vb-store-bench-rest.pdf").string();
    const auto keep = [&pages](int page) {
        return pages.count(page) > 0;
    };
    return vbbench::writeProsePdf(path, kPages, 45, 0, keep) ? path : std::string();
}

std::set<int> unfinishedPages(const vb::store::LocalDataHouse& store)
{
    std::set<int> pages;
    const auto files = store.files();
    const auto& parsed = files.at(0).contentParsedInfo.pagesParsedInfo;
    for (std::size_t p = 0; p < parsed.size(); ++p) {
        if (!parsed[p].parseFinished) {
            pages.insert(static_cast<int>(p));
        }
    }
    return pages;
}

// Adds `pdf` to a new store in `dataDir` and quits (as the application does) once the text of `stopAt` pages is
// stored. Gives the pages left unfinished: those not read, and those whose pictures were still to be listed.
std::set<int> readUntilStopped(const std::string& pdf, const QString& dataDir, const QUuid& chat, int stopAt)
{
    vb::store::LocalDataHouse store(
        vb::store::LocalDataHouse::defaultShowItemsCount, vbbench::storeServicesIn(dataDir));
    store.add(vb::store::File::fromLocalPath(QString::fromStdString(pdf)), chat);
    while (tig_gamma::RecordCount(store.chatEngine(chat)) < stopAt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    store.shutdown();
    return unfinishedPages(store);
}

void resumeHalfReadPdf(benchmark::State& state)
{
    const std::string pdf = vbbench::cachedProsePdf(kPages);
    if (pdf.empty()) {
        state.SkipWithError("cannot write the PDF");
        return;
    }
    double resumeSeconds = 0;
    double firstSeconds = 0;
    double leftPages = 0;
    std::uint64_t iterations = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        const QString dataDir = home.path() + QStringLiteral("/vellumbright");
        QDir().mkpath(dataDir);
        const QUuid chat = QUuid::createUuid();
        const std::set<int> left = readUntilStopped(pdf, dataDir, chat, kPages / 2);
        if (left.empty()) {
            state.SkipWithError("the reading finished before it was stopped");
            return;
        }

        const auto start = Clock::now();
        auto resumed = std::make_unique<vb::store::LocalDataHouse>(
            vb::store::LocalDataHouse::defaultShowItemsCount, vbbench::storeServicesIn(dataDir));
        resumed->waitForIngestion();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        const auto resumedChat = resumed->chat(chat);
        if (!resumedChat || !resumedChat->dataFlushFinished) {
            state.SkipWithError("the resumed chat did not finish");
            return;
        }
        resumed.reset();

        auto first = vbbench::ingestIntoNewStore(pagesOnlyPdf(left));
        if (!first->finished) {
            state.SkipWithError("the first reading did not finish");
            return;
        }
        resumeSeconds += seconds;
        firstSeconds += first->seconds;
        leftPages += static_cast<double>(left.size());
        ++iterations;
    }
    const double n = static_cast<double>(std::max<std::uint64_t>(iterations, 1));
    state.counters["pages_left"] = leftPages / n;
    state.counters["resume_s"] = resumeSeconds / n;
    state.counters["first_reading_s"] = firstSeconds / n;
    state.counters["vs_first_reading"] = resumeSeconds / firstSeconds;
}

} // namespace

BENCHMARK(resumeHalfReadPdf)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

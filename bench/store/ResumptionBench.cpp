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
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 2000;

std::string proseLinesPdf(const std::string& name, int pages, const std::function<bool(int)>& keep = {})
{
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    if (!keep && std::filesystem::exists(path)) {
        return path;
    }
    return vbbench::writeProsePdf(path, pages, 45, 0, keep) ? path : std::string();
}

vb::store::StoreServices servicesIn(const QString& dataDir)
{
    auto services = vb::store::defaultStoreServices();
    services.resolveDataDirectory = [dataDir] {
        return std::optional<QString>(dataDir);
    };
    return services;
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
    vb::store::LocalDataHouse store(vb::store::LocalDataHouse::defaultShowItemsCount, servicesIn(dataDir));
    store.add(vb::store::File::fromLocalPath(QString::fromStdString(pdf)), chat);
    while (tig_gamma::RecordCount(store.chatEngine(chat)) < stopAt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    store.shutdown();
    return unfinishedPages(store);
}

void resumeHalfReadPdf(benchmark::State& state)
{
    const std::string pdf = proseLinesPdf("vb-store-bench-" + std::to_string(kPages) + ".pdf", kPages);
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
            vb::store::LocalDataHouse::defaultShowItemsCount, servicesIn(dataDir));
        resumed->waitForIngestion();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        const auto resumedChat = resumed->chat(chat);
        if (!resumedChat || !resumedChat->dataFlushFinished) {
            state.SkipWithError("the resumed chat did not finish");
            return;
        }
        resumed.reset();

        const std::string rest
            = proseLinesPdf("vb-store-bench-rest.pdf", kPages, [&left](int page) { return left.count(page) > 0; });
        auto first = vbbench::ingestIntoNewStore(rest);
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

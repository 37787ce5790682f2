// Adding a text PDF to the store until every page is finished (PDF worker, sentence embedding, vector-table
// stores, progress saved in the store file), against poppler-utils' pdftotext on the same file, measured in the
// same iteration; on 200 pages and on 2,000 pages to show how the cost grows. Also the peak resident memory the
// ingestion adds, beside 2x the final table size plus the PDF size.
//
//   ./bench/store/store_ingestion_bench       (build with -DCMAKE_BUILD_TYPE=Release for figures)

#include "common/ProsePdf.h"
#include "store/IngestionRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double pdftotextSeconds(const std::string& pdf)
{
    const auto start = Clock::now();
    QProcess process;
    process.start(QStringLiteral("pdftotext"),
        { QStringLiteral("-q"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), QString::fromStdString(pdf),
            QStringLiteral("-") });
    process.waitForFinished(-1);
    process.readAllStandardOutput();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

qint64 filesBytes(const QString& dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        total += QFileInfo(it.next()).size();
    }
    return total;
}

void addPdfUntilFinished(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    const std::string pdf = vbbench::cachedProsePdf(pages);
    if (pdf.empty()) {
        state.SkipWithError("cannot write the PDF");
        return;
    }
    double ingestSeconds = 0;
    double pdftotext = 0;
    double selfPeakMb = 0;
    double workerPeakMb = 0;
    double tableMb = 0;
    std::uint64_t iterations = 0;
    for (auto _ : state) {
        auto run = vbbench::ingestIntoNewStore(pdf);
        state.SetIterationTime(run->seconds);
        if (!run->finished) {
            state.SkipWithError("the chat did not finish");
            return;
        }
        ingestSeconds += run->seconds;
        selfPeakMb += run->selfPeakMb;
        workerPeakMb += run->workerPeakMb;
        const QString tableDir
            = run->dataDir + QStringLiteral("/default/") + run->chat.toString(QUuid::WithoutBraces).toUpper();
        run->store.reset();
        tableMb += filesBytes(tableDir) / 1048576.0;
        run.reset();
        pdftotext += pdftotextSeconds(pdf);
        ++iterations;
    }
    const double n = static_cast<double>(std::max<std::uint64_t>(iterations, 1));
    const double pdfMb = static_cast<double>(std::filesystem::file_size(pdf)) / 1048576.0;
    state.counters["pages"] = pages;
    state.counters["ms_per_page"] = 1000.0 * ingestSeconds / n / pages;
    state.counters["pdftotext_s"] = pdftotext / n;
    state.counters["vs_pdftotext"] = ingestSeconds / pdftotext;
    state.counters["peak_added_MB"] = selfPeakMb / n;
    state.counters["pdf_worker_peak_MB"] = workerPeakMb / n;
    state.counters["bound_MB"] = 2 * tableMb / n + pdfMb;
    state.counters["table_MB"] = tableMb / n;
}

} // namespace

// The first repetition holds the process's first document (new PDF workers, first use of every queue thread);
// the median shows the usual case.
BENCHMARK(addPdfUntilFinished)->Arg(200)->Iterations(3)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(addPdfUntilFinished)
    ->Arg(2000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

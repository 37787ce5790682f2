// Adding a scanned PDF (40 pages, each a picture of a page of prose, no text of its own) to the store until every
// page is finished: the page images are extracted at the first reading and recognised on the embedding queues,
// then embedded and stored. Against the `tesseract` program run once per page image (the same images), one after
// another, in the same iteration; the target is at most 1.3 times that time divided by the number of cores.
// Also pages per second and the peak resident memory the ingestion adds (this process, and the PDF workers).
//
//   ./bench/store/store_scanned_ingestion_bench       (build with -DCMAKE_BUILD_TYPE=Release for figures)

#include "common/ProsePdf.h"
#include "platform/vectordb/VectorDb.h"
#include "store/IngestionRun.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 40;
constexpr int kLinesPerPage = 30;
constexpr int kDpi = 200;

// The page images as the store's extraction gets them (pdfimages, PNG), into `dir`.
QStringList extractImages(const std::string& pdf, const QString& dir)
{
    QProcess process;
    process.start(QStringLiteral("pdfimages"),
        { QStringLiteral("-q"), QStringLiteral("-png"), QString::fromStdString(pdf), dir + QStringLiteral("/img") });
    process.waitForFinished(-1);
    QStringList images;
    for (const QString& name : QDir(dir).entryList({ QStringLiteral("img-*.png") }, QDir::Files, QDir::Name)) {
        images << dir + QLatin1Char('/') + name;
    }
    return images;
}

// `tesseract <image> stdout` for every image, one after another, each on one core: its OpenMP team is limited to
// one thread, as the store's recognition is (on a loaded machine a larger team spins and takes minutes a page).
double tesseractSeconds(const QStringList& images)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    const auto start = Clock::now();
    for (const QString& image : images) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("tesseract"), { image, QStringLiteral("stdout") });
        process.waitForFinished(-1);
        process.readAllStandardOutput();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void addScannedPdfUntilFinished(benchmark::State& state)
{
    const std::string pdf = vbbench::cachedProsePdf(kPages, kLinesPerPage, kDpi);
    QTemporaryDir imageDir;
    const QStringList images = pdf.empty() ? QStringList() : extractImages(pdf, imageDir.path());
    if (images.size() != kPages) {
        state.SkipWithError("cannot write the scanned PDF or extract its page images");
        return;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    double ingestSeconds = 0;
    double tesseract = 0;
    double selfPeakMb = 0;
    double workerPeakMb = 0;
    double records = 0;
    std::uint64_t iterations = 0;
    for (auto _ : state) {
        auto run = vbbench::ingestIntoNewStore(pdf);
        state.SetIterationTime(run->seconds);
        if (!run->finished) {
            state.SkipWithError("the chat did not finish");
            return;
        }
        const std::int64_t stored = tig_gamma::RecordCount(run->store->chatEngine(run->chat));
        if (stored < kPages) {
            state.SkipWithError("the pictures were not all read");
            return;
        }
        records += static_cast<double>(stored);
        ingestSeconds += run->seconds;
        selfPeakMb += run->selfPeakMb;
        workerPeakMb += run->workerPeakMb;
        run.reset();

        tesseract += tesseractSeconds(images);
        ++iterations;
    }
    const double n = static_cast<double>(std::max<std::uint64_t>(iterations, 1));
    const double target = 1.3 * tesseract / n / cores;
    state.counters["pages"] = kPages;
    state.counters["cores"] = cores;
    state.counters["pages_per_s"] = kPages * n / ingestSeconds;
    state.counters["records"] = records / n;
    state.counters["ingest_s"] = ingestSeconds / n;
    state.counters["tesseract_s"] = tesseract / n;
    state.counters["target_s"] = target;
    state.counters["vs_target"] = ingestSeconds / n / target;
    state.counters["peak_added_MB"] = selfPeakMb / n;
    state.counters["pdf_worker_peak_MB"] = workerPeakMb / n;
}

} // namespace

// The first repetition holds the process's first document (new PDF workers, the first recognition engine of every
// queue thread); the median shows the usual case.
BENCHMARK(addScannedPdfUntilFinished)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

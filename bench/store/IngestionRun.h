// One document added to a new store in a temporary home until every page is finished, with the time it took and
// the resident memory it added here and in the PDF workers. Shared by the store's ingestion benchmarks.
#pragma once

#include "common/ProcessMemory.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace vbbench {

struct IngestionRun {
    QTemporaryDir home;
    QString dataDir = home.path() + QStringLiteral("/vellumbright");
    std::unique_ptr<vb::store::LocalDataHouse> store;
    QUuid chat = QUuid::createUuid();
    double seconds = 0;
    double selfPeakMb = 0; // the peak resident size the ingestion added to this process
    double workerPeakMb = 0; // the highest peak among the PDF workers
    bool finished = false; // every page of the chat finished
};

// The store's own services, with `dataDir` as its data directory.
inline vb::store::StoreServices storeServicesIn(const QString& dataDir)
{
    auto services = vb::store::defaultStoreServices();
    services.resolveDataDirectory = [dataDir] {
        return std::optional<QString>(dataDir);
    };
    return services;
}

inline std::unique_ptr<IngestionRun> ingestIntoNewStore(const std::string& pdf)
{
    auto run = std::make_unique<IngestionRun>();
    QDir().mkpath(run->dataDir);
    run->store = std::make_unique<vb::store::LocalDataHouse>(
        vb::store::LocalDataHouse::defaultShowItemsCount, storeServicesIn(run->dataDir));

    const long rssBefore = statusKb(::getpid(), "VmRSS");
    resetPeak(::getpid());
    for (const pid_t worker : pdfWorkers()) {
        resetPeak(worker);
    }
    const auto start = std::chrono::steady_clock::now();
    run->store->add(vb::store::File::fromLocalPath(QString::fromStdString(pdf)), run->chat);
    run->store->waitForIngestion();
    run->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const auto chat = run->store->chat(run->chat);
    run->finished = chat && chat->dataFlushFinished;
    run->selfPeakMb = (statusKb(::getpid(), "VmHWM") - rssBefore) / 1024.0;
    run->workerPeakMb = pdfWorkersPeakKb() / 1024.0;
    return run;
}

} // namespace vbbench

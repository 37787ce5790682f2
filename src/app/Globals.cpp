/*
 * Builds the process-wide shared values and labelled work queues on first use, each kept behind a
 * function-local static pointer to a heap object that is never deleted, so they stay valid through
 * static destruction at exit. Every queue made through makeQueue is recorded in one registry,
 * under its mutex, with its label and a stop action at matching positions. createdQueueLabels
 * reads those labels and shutdownAppQueues runs those stop actions. The machine kind picks the
 * server program name, and the arm flag is set from that same choice.
 */
#include "app/Globals.h"

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <QCoreApplication>

#include <sys/utsname.h>

#include <cstring>
#include <functional>
#include <mutex>

namespace vb {

namespace {

// Labels and stop actions are appended together under the mutex, so both lists hold the queues in
// the order they were first used.
struct QueueRegistry {
    std::mutex mutex;
    std::vector<std::string> labels;
    std::vector<std::function<void()>> stoppers;
};

QueueRegistry& registry()
{
    // Leaked on purpose: queues made or stopped late in the process still find a live registry
    // after static objects are destroyed.
    static auto* const r = new QueueRegistry;
    return *r;
}

template <typename Queue> Queue* makeQueue(const char* label)
{
    // The queue is built before the lock is taken, so the lock covers only the bookkeeping.
    auto* queue = new Queue(label);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.labels.emplace_back(label);
    // Serial queues drop their waiting jobs when stopped; the concurrent queue gets its plain
    // shutdown().
    if constexpr (std::is_same_v<Queue, SerialQueue>) {
        r.stoppers.emplace_back([queue] { queue->shutdown(SerialQueue::Drain::discardPending); });
    } else {
        r.stoppers.emplace_back([queue] { queue->shutdown(); });
    }
    return queue;
}

} // namespace

const QStringList& appLaunchArgs()
{
    // Runs once. The program path is dropped: ["app", "--x"] becomes ["--x"], and an empty list
    // stays empty.
    static const auto* const args = [] {
        QStringList all = QCoreApplication::arguments();
        if (!all.isEmpty()) {
            all.removeFirst();
        }
        return new QStringList(all);
    }();
    return *args;
}

// Defines an accessor that builds its Guarded value with `initial` on the first call and returns
// the same leaked object on every later call.
#define VB_GUARDED(Type, name, initial)                                                                                \
    Guarded<Type>& name()                                                                                              \
    {                                                                                                                  \
        static auto* const value = new Guarded<Type>(initial);                                                         \
        return *value;                                                                                                 \
    }

VB_GUARDED(QString, localServerName, QString::fromLatin1(armServerProgramName))
VB_GUARDED(QString, localModelBinDirStr, QString())
VB_GUARDED(QString, PYTHONHOME, QString())
VB_GUARDED(QString, PYTHONPATH, QString())
VB_GUARDED(QString, backendRunningLocalModel, QString())
VB_GUARDED(QStringList, availableGGUFModelFiles, QStringList())
VB_GUARDED(QString, availableGGUFModelRepo, QString())
VB_GUARDED(QString, globalCustomizedApiUrl, QString())
VB_GUARDED(QString, globalCustomizedApiKey, QString())
VB_GUARDED(QString, globalCustomizedModel, QString())
VB_GUARDED(QString, globalAnthropicApiKey, QString())
VB_GUARDED(QString, globalGeminiApiKey, QString())

#undef VB_GUARDED

QString serverProgramNameForMachine(const QString& machine)
{
    // For example, "arm64" and "aarch64" give the arm program, while "x86_64" or an empty string
    // give the x86 one.
    const bool arm = machine.startsWith(QLatin1String("arm64")) || machine.startsWith(QLatin1String("aarch64"));
    return QString::fromLatin1(arm ? armServerProgramName : x86ServerProgramName);
}

void applyMachineKind(const QString& machine)
{
    const QString name = serverProgramNameForMachine(machine);
    // The flag comes from the chosen name, so isAppleSiliconChipset and localServerName cannot
    // disagree.
    isAppleSiliconChipset.store(name == QLatin1String(armServerProgramName));
    localServerName().set(name);
}

void applyMachineKind()
{
    struct utsname info;
    // Zeroed first so that a failed uname leaves an empty machine field rather than garbage.
    std::memset(&info, 0, sizeof info);
    ::uname(&info); // on failure the field stays empty: the x86 program, as for any unknown machine
    // strnlen bounds the length by the field size in case the field has no terminator.
    applyMachineKind(
        QString::fromLatin1(info.machine, static_cast<qsizetype>(::strnlen(info.machine, sizeof info.machine))));
}

SerialQueue& startHTTPServerThread()
{
    // The queue is made and registered on its first call, so createdQueueLabels lists queues in
    // first-use order.
    static auto* const q = makeQueue<SerialQueue>("start_http_server_task");
    return *q;
}

SerialQueue& loopCheck()
{
    static auto* const q = makeQueue<SerialQueue>("loop_task");
    return *q;
}

ConcurrentQueue& downloadStartLocalLLMThread()
{
    static auto* const q = makeQueue<ConcurrentQueue>("download_start_llm_task");
    return *q;
}

SerialQueue& startLocalLLMThread()
{
    static auto* const q = makeQueue<SerialQueue>("start_local_llm_task");
    return *q;
}

SerialQueue& startLocalLLMThread2()
{
    static auto* const q = makeQueue<SerialQueue>("start_local_llm_task2");
    return *q;
}

SerialQueue& customerizedLocalLLMThread()
{
    static auto* const q = makeQueue<SerialQueue>("customerized_local_llm_task");
    return *q;
}

SerialQueue& checkDownloadModelThread()
{
    static auto* const q = makeQueue<SerialQueue>("check_download_model_task");
    return *q;
}

std::vector<std::string> createdQueueLabels()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.labels;
}

void shutdownAppQueues()
{
    // The stop actions are copied and run outside the lock. A stop action that makes a queue or
    // reads the labels would otherwise deadlock on the non-recursive mutex. Queues made after the
    // copy are not stopped.
    std::vector<std::function<void()>> stoppers;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        stoppers = r.stoppers;
    }
    for (const auto& stop : stoppers) {
        stop();
    }
}

} // namespace vb

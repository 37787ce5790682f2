#pragma once

// Process-wide values: fixed names, flags, settings shared between threads, and the labelled work queues.
//
// Thread contract: everything here may be used from every thread. Numbers and flags are atomics that exist from
// process start. Texts and lists are Guarded values built on first use, exactly once, each read a whole copy and each
// write a whole replacement. Queues are built on first use and never destroyed while the process runs (their threads
// may still be working at exit); a queue nothing uses is never made.

#include "app/Guarded.h"
#include "app/Status.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vb {

class SerialQueue;
class ConcurrentQueue;

// Names that never change.
inline constexpr char version[] = "1.8.7";
inline constexpr char dataRootDir[] = "vellumbright";
inline constexpr char configFile[] = "vellumbright.config";
inline constexpr int EncryptKeyLen = 24;
inline constexpr char localDownloadProgramPackage[] = "huggingface_download.zip";
inline constexpr char localDownloadProgram[] = "huggingface_download";
inline constexpr char localDownloadLibraryDependency[] = "libPython.a";
inline constexpr char armServerProgramName[] = "vellumbright-llama-server";
inline constexpr char x86ServerProgramName[] = "vellumbright-llama-server-x86";
// The plug-in API's port beside the window, and when started as "appLaunchType backend".
inline constexpr std::int32_t defaultHttpServerPort = 59080;
inline constexpr std::int32_t backendHttpServerPort = 9080;

// Flags and numbers.
inline std::atomic<std::int32_t> httpServerPort{ defaultHttpServerPort };
inline std::atomic<bool> isAppleSiliconChipset{ true }; // an arm machine: the arm server program is fetched
inline std::atomic<bool> isLocalModelDirCreate{ false };
inline std::atomic<bool> isLocalModelServerExist{ false };
inline std::atomic<bool> isDownloadProgramExist{ false };
inline std::atomic<bool> serverStartNeedRunLocalServer{ false };
inline std::atomic<std::int64_t> globalAdjustChatCount{ 0 };
inline std::atomic<CustomerizedModelCheck> curCustomerizedModelCheck{ CustomerizedModelCheck::notStartCheck };

// The launch arguments without the program path, taken on first use.
[[nodiscard]] const QStringList& appLaunchArgs();

// Texts and lists shared between threads.
Guarded<QString>& localServerName(); // "vellumbright-llama-server" until the machine kind says otherwise
Guarded<QString>& localModelBinDirStr();
Guarded<QString>& PYTHONHOME();
Guarded<QString>& PYTHONPATH();
Guarded<QString>& backendRunningLocalModel();
Guarded<QStringList>& availableGGUFModelFiles();
// The repository id whose listing availableGGUFModelFiles holds: the own-model jobs register under it, whatever
// the settings field says by the time they run.
Guarded<QString>& availableGGUFModelRepo();
Guarded<QString>& globalCustomizedApiUrl();
Guarded<QString>& globalCustomizedApiKey(); // a key: never print it
Guarded<QString>& globalCustomizedModel();
Guarded<QString>& globalAnthropicApiKey(); // a key: never print it
Guarded<QString>& globalGeminiApiKey(); // a key: never print it

// The server program a machine needs, by its architecture name (uname's machine field): arm machines ("arm64…",
// "aarch64…") take the arm program, every other machine the x86 one.
[[nodiscard]] QString serverProgramNameForMachine(const QString& machine);
// Reads this machine's architecture and sets isAppleSiliconChipset and localServerName from it.
void applyMachineKind();
void applyMachineKind(const QString& machine);

// The labelled queues.
SerialQueue& startHTTPServerThread(); // "start_http_server_task"
SerialQueue& loopCheck(); // "loop_task"
ConcurrentQueue& downloadStartLocalLLMThread(); // "download_start_llm_task"
SerialQueue& startLocalLLMThread(); // "start_local_llm_task"
SerialQueue& startLocalLLMThread2(); // "start_local_llm_task2"
SerialQueue& customerizedLocalLLMThread(); // "customerized_local_llm_task"
SerialQueue& checkDownloadModelThread(); // "check_download_model_task"

// Labels of the queues made so far, in the order they were made.
[[nodiscard]] std::vector<std::string> createdQueueLabels();
// Stops the queues made so far: serial queues drop what waits and finish what runs, the concurrent queue waits for
// its jobs. For the end of the process; call it from the main thread, not from a queue.
void shutdownAppQueues();

} // namespace vb

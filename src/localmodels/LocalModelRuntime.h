#pragma once

// The local model runtime: downloads local models with the download program, serves the model in use with the
// model server program, follows a download's progress and checks model-hub repositories for the user's own model.
// Everything it reads and writes is the shared state of the app module (localLLM, globalUsingLLMModel, the program
// flags, the pending start); the child programs run from "local-models/bin" of the data directory.
//
// Thread contract: every function may be called from any thread unless it says otherwise. The blocking ones
// (downloadModel, startLocalModelServer, checkHFRepoModels, monitorLocalModelDownload) hold their caller's thread
// for as long as they say; the jobs run them on "download_start_llm_task".

#include "app/Catalogues.h"

#include <QString>

#include <functional>

namespace vb {

namespace localmodelstatus {
inline constexpr char downloading[] = "Model downloading";
inline constexpr char downloadSucceeded[] = "Model download successfully";
inline constexpr char downloadFailed[] = "Model download failed!";
inline constexpr char serviceReady[] = "Service ready";
inline constexpr char serviceStartFailed[] = "Service start failed!";
// Shown for a repository with several GGUF files, so the settings offer the chooser.
inline constexpr char multipleGGUFModels[] = "Multiple gguf models";
// The own-model checks that end without a download.
inline constexpr char repositoryNotFound[] = "Model repository not found, check failed!";
inline constexpr char noGGUFModel[] = "No GGUF model in this repository, check failed!";
inline constexpr char repositoryCheckFailed[] = "Model repository check failed!";
} // namespace localmodelstatus

// The maintenance loop's request, on every pass with "Local LLM" in use: queues one download-and-start job for
// `newModel` when it has an entry in localLLM, is the model in use, is not downloading, has no job yet and is not
// waiting to retry a failed download. Returns at once.
void downloadStartLLM(const QString& newModel);

// Fetches one model file with the download program (size query, then download) and sets its download state and
// the status text. Blocks until the download program has exited. Callers check that the program is there and the
// model is not complete.
void downloadModel(const LocalLLMDetail& model);

// Serves one model: ends the server this application runs, starts the server program on 127.0.0.1 at the local
// model server's port, reports "Service ready" once it answers there, and blocks until that server is gone. A
// server that exits by itself or never answers is reported as "Service start failed!"; one that the application
// ends (another start, shutdown) is not. `onReady` runs once when it answers. `stillWanted`, when given, is asked
// just before the running server would be ended: when it says no, nothing is ended or started.
void startLocalModelServer(const LocalLLMDetail& model, const std::function<void()>& onReady = {},
    const std::function<bool()>& stillWanted = {});

// Takes up the pending server start for `modelName`: true, with the pending start cleared, only when a start is
// pending and `modelName` is the model in use before and after taking it (a selection made meanwhile keeps its
// pending start).
bool takePendingServerStart(const QString& modelName);

// What this process's model server does for one model.
enum class LocalServing {
    answering, // its server runs and has answered
    starting, // its server runs and has not answered yet
    startFailed, // its last start failed before the server answered (exited, never answered, could not start)
    notServed, // none of the above
};
[[nodiscard]] LocalServing localServingOf(const QString& modelName);

// A selection's request for a server start: marks the start pending and forgets a failed start.
void requestLocalServerStart();

// For a complete model in use that no server of ours serves, starts or has failed to start, and that has no job:
// marks a start pending, at most once per maintenance pass. True when it marked one.
bool requestServerStartWhenIdle(const QString& modelName);

// The download-progress monitor: every 2 seconds, while the model in use downloads, measures its partial file and
// publishes the percentage. Runs on "loop_check_task" until shutdownLocalModels(); monitorCycle() is one cycle.
void monitorLocalModelDownload();
void monitorCycle();

// Checks the repository of the user's own model (customerizedModel) with the download program's listing and records
// the outcome in curCustomerizedModelCheck and availableGGUFModelFiles, starting from unknownError and no files.
void checkHFRepoModels();

// The "HuggingFace Model" field's submit action (main thread): with "customerized-model" in use and a repository
// id of the form owner/name typed, queues the job that checks the repository and, for exactly one GGUF file,
// registers, downloads and serves it. For several GGUF files the status text becomes "Multiple gguf models"; a
// check that finds nothing to serve sets a status text ending "failed!". Registration uses the repository id the
// check listed. False, queueing nothing, when it does not apply or while an own-model job still checks or
// downloads.
bool startSingleGGUF();

// The chooser's choice (main thread): moves the file at `showIndex` of availableGGUFModelFiles to the front and
// sets the outcome to gguf. False, changing nothing, for an index outside the list.
bool chooseGGUFFile(int showIndex);

// The chooser's submit action: queues the job that registers, downloads and serves the chosen file. False,
// queueing nothing, while an own-model job still checks or downloads.
bool startChosenGGUF();

// At start-up, once the data directory's lock is held: ends a model server left behind by a crashed earlier run
// (found through its pid file in the programs folder, and only when it still runs our server program).
void endLocalModelServerLeftBehind();

// At start-up without the data directory's lock: a server recorded in the programs folder may belong to a running
// instance, so neither the start-up nor this run's first server start ends it.
void leaveModelServersLeftBehind();

// At quit: ends the model server and every download program this process started (SIGTERM, grace, SIGKILL) and
// stops the monitor; nothing starts afterwards. Returns once they are gone.
void shutdownLocalModels();

} // namespace vb

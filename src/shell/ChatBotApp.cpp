#include "shell/ChatBotApp.h"

#include "app/Catalogues.h"
#include "app/ConfigFile.h"
#include "app/DataDirectory.h"
#include "app/DataDirectoryLock.h"
#include "app/Globals.h"
#include "app/ModelPrograms.h"
#include "app/SettingsValues.h"
#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "chat/ChatBotWiring.h"
#include "localmodels/LocalModelRuntime.h"
#include "localmodels/RuntimeTimings.h"
#include "platform/core/Diagnostic.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/SerialQueue.h"
#include "pluginapi/PluginApi.h"
#include "pluginapi/SystemPluginBackend.h"
#include "providers/ProviderFactory.h"
#include "shell/MaintenanceLoop.h"
#include "shell/QuitSequence.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vb {

namespace {

using namespace std::chrono_literals;

// How long the quit waits for plug-in requests still being answered before it ends the process without them.
constexpr auto kHttpDrainTime = 5s;

bool waitUntilIdle(SerialQueue& queue, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!queue.isIdle()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

ChatBotApp::ChatBotApp(LaunchMode mode, QObject* parent)
    : QObject(parent)
    , m_mode(mode)
{
}

ChatBotApp::~ChatBotApp() = default;

StartResult ChatBotApp::start()
{
    // The data directory and its lock come before anything reads or writes a file in it: a second process on the
    // same folder would write its own snapshot over the first one's at quit, and clear the first one's temporary
    // files at start.
    initPersistRootDir();
    bool holdsDataDirectory = false;
    if (const auto dataDir = persistRootURL()) {
        const DataDirectoryLock lock = lockDataDirectory(*dataDir);
        holdsDataDirectory = lock.outcome == DataDirectoryLock::Outcome::held;
        if (lock.outcome == DataDirectoryLock::Outcome::heldElsewhere) {
            return { alreadyRunningLine(lock.holderPid) };
        }
        if (lock.outcome == DataDirectoryLock::Outcome::unavailable) {
            diagnostic("The data directory cannot be locked (" + lock.error
                + "); another process on it would not be noticed.");
        }
    }
    // The document store first: it finds the data directory, restores the store file and starts the
    // download-progress monitor on its "loop_check_task".
    store::StoreServices services = store::defaultStoreServices();
    services.startupHook = [](SerialQueue& queue) {
        do {
            monitorCycle();
        } while (queue.sleepFor(localmodels::runtimeTimings().monitorInterval));
    };
    store::LocalDataHouse& house = store::createLocalDataManager(std::move(services));
    if (const QString title = house.loadChatDesc(); !title.isEmpty()) {
        globalChatDesc().setChatTitle(title);
    }
    // The machine kind picks the model server program.
    applyMachineKind();
    httpServerPort = httpServerPortFor(m_mode);
    initPersistRootDir();
    registerRemoteProviders();
    if (persistRootURL()) {
        loadConfig();
        reconcileProviderKeys();
    }
    registerLocalAndCustomProviders();
    // Without this the custom endpoint would only work once the settings panel had been shown, so never in
    // backend mode.
    takeCustomEndpointSettings();
    // A model server left behind by a crashed earlier run would hold the model port. Only the holder of the data
    // directory's lock may end it: without the lock, the server recorded there may be a running instance's own.
    if (holdsDataDirectory) {
        endLocalModelServerLeftBehind();
    } else {
        leaveModelServersLeftBehind();
    }

    // The chat bot that the window and the plug-in search share, made here on the main thread so that no server
    // thread is ever the first to ask for it.
    createKnowledgeChatBot(applicationChatBotDependencies(&providers::makeProviderClient, house));

    m_pluginBackend = std::make_unique<SystemPluginBackend>();
    HttpApiSettings settings;
    settings.port = httpServerPort;
    settings.dataDirectory = persistRootURL().value_or(QString());
    startHTTPServerThread().async([backend = m_pluginBackend.get(), settings] { serveHttpApi(*backend, settings); });
    startMaintenanceLoop();
    return {};
}

void ChatBotApp::startMaintenanceLoop()
{
    MaintenanceSteps steps;
    steps.hasDataDirectory = [] {
        return persistRootURL().has_value();
    };
    steps.prepare = [] {
        prepareModelProgramFolders();
    };
    steps.downloadProgramExists = [] {
        return isDownloadProgramExist.load();
    };
    steps.installDownloadProgram = [] {
        return installDownloadProgram();
    };
    steps.serverProgramExists = [] {
        return isLocalModelServerExist.load();
    };
    steps.installLocalServerProgram = [] {
        return installLocalServerProgram();
    };
    steps.selection = [] {
        const SelectLLMModel::Selection selection = globalUsingLLMModel().selection();
        return std::pair{ selection.llmName, selection.usingModel };
    };
    steps.downloadStartLLM = [](const QString& model) {
        downloadStartLLM(model);
    };
    // Backend mode has no appearance to follow; in window mode the window takes it from its palette.
    steps.pause = [](std::chrono::milliseconds period) {
        return loopCheck().sleepFor(period);
    };
    loopCheck().async([steps] { runMaintenanceLoop(steps); });
}

void ChatBotApp::quit()
{
    if (m_quitting) {
        return;
    }
    m_quitting = true;
    store::LocalDataHouse* house = store::localDataManager();
    QuitSteps steps;
    // First, before any step that may end the process early: no more questions; running answers are cancelled and
    // kept as far as they came.
    steps.stopChatBot = [] {
        if (ChatBot* chatBot = knowledgeChatBot()) {
            chatBot->shutdown();
        }
    };
    steps.stopHttpServer = [] {
        stopHttpApi();
    };
    steps.stopLocalModels = [] {
        shutdownLocalModels();
    };
    if (house != nullptr) {
        // Running page tasks finish their page; what is left is resumed at the next start.
        steps.stopStore = [house] {
            house->shutdown();
        };
        steps.flushStore = [house] {
            house->flush();
        };
    }
    steps.flushConversations = [] {
        if (ChatBot* chatBot = knowledgeChatBot()) {
            chatBot->flushConversations();
        }
    };
    steps.syncUserDefaults = [] {
        UserDefaults::standard().sync();
    };
    steps.drainHttpRequests = [] {
        return waitUntilIdle(startHTTPServerThread(), kHttpDrainTime);
    };
    steps.forceExit = [] {
        // Everything that must reach the disk is there; a request stuck in a handler must not keep the process.
        diagnostic("A plug-in request is still being answered; quitting without it.");
        std::fflush(stdout);
        std::_Exit(0);
    };
    steps.stopQueues = [] {
        shutdownAppQueues();
    };
    steps.endEventLoop = [] {
        QCoreApplication::quit();
    };
    runQuitSequence(steps);
}

} // namespace vb

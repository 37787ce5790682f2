// The user's own model: the repository check and the jobs that register, download and serve its GGUF file.
#include "localmodels/LocalModelRuntime.h"

#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/SharedState.h"
#include "localmodels/ModelNames.h"
#include "localmodels/ProgramOutput.h"
#include "localmodels/RuntimeContext.h"
#include "localmodels/RuntimeTimings.h"
#include "platform/core/Diagnostic.h"
#include "platform/dispatch/ConcurrentQueue.h"

#include <atomic>

namespace vb {

namespace {

CustomerizedModelCheck outcomeOf(localmodels::ListingAnswer::Kind kind)
{
    using Kind = localmodels::ListingAnswer::Kind;
    switch (kind) {
    case Kind::empty:
        return CustomerizedModelCheck::empty;
    case Kind::modelNotExist:
        return CustomerizedModelCheck::modelNotExist;
    case Kind::pytorch:
        return CustomerizedModelCheck::pytorch;
    case Kind::gguf:
        return CustomerizedModelCheck::gguf;
    case Kind::mulGGUF:
        return CustomerizedModelCheck::mulGGUF;
    case Kind::unrecognised:
        break;
    }
    return CustomerizedModelCheck::unknownError;
}

bool ownModelInUse()
{
    return globalUsingLLMModel().usingModel() == QLatin1String(customerizedModelEntry);
}

// Registers the first file of availableGGUFModelFiles under "<repository id>/<file>", downloads it when needed and
// serves it; the name joins the "Local LLM" model list (once) when its server answers.
// One own-model job at a time checks or downloads: two download programs writing one file corrupt it.
std::atomic<bool> g_ownModelJobBusy{ false };

// Frees the own-model job slot when the job stops downloading (before it serves, which blocks for as long as the
// server runs) or ends.
class JobSlot final {
public:
    JobSlot() = default;
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;
    ~JobSlot() { release(); }
    void release()
    {
        if (!m_released) {
            m_released = true;
            g_ownModelJobBusy.store(false);
        }
    }

private:
    bool m_released = false;
};

bool takeJobSlot()
{
    bool expected = false;
    return g_ownModelJobBusy.compare_exchange_strong(expected, true);
}

// The entry of the own model `repo`/`file` in localLLM, put in when it has none. Each own model has a status of its
// own, kept across registrations of the same name, so a registration that downloads or fails says nothing about
// another own model; a new one starts as the disk says, so a complete file counts as downloaded.
LocalLLMDetail registeredOwnModel(const QString& repo, const QString& file)
{
    const QString name = ownModelName(repo, file);
    if (auto known = localLLM().find(name)) {
        return *known;
    }
    const LocalLLMDetail detail = localModelAsOnDisk(repo, file, name);
    localLLM().insertIfAbsent(detail); // only own-model jobs, one at a time, put own models in
    return detail;
}

void registerDownloadAndStart(JobSlot& slot)
{
    // The repository the listing came from: the field may hold another id by now.
    const QString repo = availableGGUFModelRepo().get();
    const QStringList files = availableGGUFModelFiles().get();
    const auto dataDir = localmodels::dataDirectory();
    if (files.isEmpty() || !dataDir || !localmodels::modelFilePath(*dataDir, repo, files.first())) {
        diagnostic("Refused to register an own model with an unsafe repository id or file name.");
        return;
    }
    const LocalLLMDetail detail = registeredOwnModel(repo, files.first());
    const QString name = detail.modelName;

    // "customerized-model" comes to stand for this model only once it downloads or starts something: until then
    // the own model served now is the one questions reach.
    if (isDownloadProgramExist.load() && !isModelDownloadedSuccess(detail) && !localmodels::isStopping()) {
        setCustomerizedLocalModelStatus(detail.LocalLLaMaStatus);
        downloadModel(detail);
    }
    slot.release();
    if (isLocalModelServerExist.load() && isModelDownloadedSuccess(detail) && ownModelInUse()
        && !globalUsingLLMModel().customerizedModel().isEmpty() && !localmodels::isStopping()) {
        setCustomerizedLocalModelStatus(detail.LocalLLaMaStatus);
        // This start serves whatever start was pending.
        serverStartNeedRunLocalServer.store(false);
        startLocalModelServer(
            detail, [name] { globalSupportedLLMs().insertModelBeforeLast(localLLMCatalogueIndex, name); },
            [] { return ownModelInUse(); });
    }
}

// The status text the settings show for a check that ends the job, so the user learns why nothing downloads.
const char* statusForDroppedOutcome(CustomerizedModelCheck outcome)
{
    switch (outcome) {
    case CustomerizedModelCheck::mulGGUF:
        return localmodelstatus::multipleGGUFModels; // the settings offer the chooser for this text
    case CustomerizedModelCheck::modelNotExist:
        return localmodelstatus::repositoryNotFound;
    case CustomerizedModelCheck::empty:
    case CustomerizedModelCheck::pytorch:
        return localmodelstatus::noGGUFModel;
    case CustomerizedModelCheck::gguf:
        return nullptr;
    case CustomerizedModelCheck::notStartCheck:
    case CustomerizedModelCheck::unknownError:
        break;
    }
    return localmodelstatus::repositoryCheckFailed;
}

void startSingleGGUFJob()
{
    JobSlot slot;
    checkHFRepoModels();
    if (!ownModelInUse()) {
        return;
    }
    const CustomerizedModelCheck outcome = curCustomerizedModelCheck.load();
    if (const char* text = statusForDroppedOutcome(outcome)) {
        globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(text));
        return;
    }
    registerDownloadAndStart(slot);
}

void startChosenGGUFJob()
{
    JobSlot slot;
    if (ownModelInUse() && curCustomerizedModelCheck.load() == CustomerizedModelCheck::gguf) {
        registerDownloadAndStart(slot);
    }
}

} // namespace

void checkHFRepoModels()
{
    // Each check starts clean, so an answer that is not understood never leaves the previous repository's outcome.
    curCustomerizedModelCheck.store(CustomerizedModelCheck::unknownError);
    availableGGUFModelFiles().set({});

    const QString repo = globalUsingLLMModel().customerizedModel();
    availableGGUFModelRepo().set(repo);
    if (!localmodels::isValidRepoId(repo)) {
        diagnostic("Refused to check a model repository id that is not of the form owner/name.");
        return;
    }
    const auto bin = localmodels::programsFolder();
    if (!bin) {
        diagnostic("persistRootURL is nil!");
        return;
    }
    localmodels::makeExecutable(*bin, QString::fromLatin1(localDownloadProgram));
    const auto listing
        = localmodels::runChild({ *bin + QLatin1Char('/') + QString::fromLatin1(localDownloadProgram),
                                    { PYTHONHOME().get(), PYTHONPATH().get(), QStringLiteral("ls"), repo }, *bin,
                                    process::Output::capture, 65536 },
            localmodels::runtimeTimings().queryTimeLimit);
    if (!listing.started) {
        diagnostic("Error in ls customerizedRepoModel");
        return;
    }
    const auto answer = localmodels::parseListingAnswer(listing.output);
    const CustomerizedModelCheck outcome = outcomeOf(answer.kind);
    curCustomerizedModelCheck.store(outcome);
    if (outcome == CustomerizedModelCheck::gguf || outcome == CustomerizedModelCheck::mulGGUF) {
        availableGGUFModelFiles().set(QStringList(answer.files.begin(), answer.files.end()));
    }
}

bool startSingleGGUF()
{
    if (!ownModelInUse() || !localmodels::isValidRepoId(globalUsingLLMModel().customerizedModel()) || !takeJobSlot()) {
        return false;
    }
    downloadStartLocalLLMThread().async(startSingleGGUFJob);
    return true;
}

bool chooseGGUFFile(int showIndex)
{
    const bool chosen = availableGGUFModelFiles().modify([showIndex](QStringList& files) {
        if (showIndex < 0 || showIndex >= files.size()) {
            return false;
        }
        files.swapItemsAt(0, showIndex);
        return true;
    });
    if (chosen) {
        curCustomerizedModelCheck.store(CustomerizedModelCheck::gguf);
    }
    return chosen;
}

bool startChosenGGUF()
{
    if (!takeJobSlot()) {
        return false;
    }
    downloadStartLocalLLMThread().async(startChosenGGUFJob);
    return true;
}

} // namespace vb

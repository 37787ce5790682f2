/*
 * Carries out what the "Models and API Keys" panel does and works out what it shows. The two
 * actions write the shared selection and llm2model, save the configuration through dumpConfig, and
 * can set serverStartNeedRunLocalServer. Each view decision is a pure function of a plain input
 * record. Its overload fills that record from globalUsingLLMModel, localLLM and the GGUF file
 * lists, then calls the pure version. So the rules can be tested without shared state.
 */
#include "localmodels/ModelSettings.h"

#include "app/Catalogues.h"
#include "app/ConfigFile.h"
#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/SharedState.h"
#include "localmodels/LocalModelRuntime.h"
#include "localmodels/ModelNames.h"

#include <QUrl>

namespace vb {

namespace {

// A failure is known only from the status text: any status ending in "failed!" shows the failure
// mark, with that text.
bool endsInFailure(const QString& status)
{
    return status.endsWith(QLatin1String("failed!"));
}

// A missing entry, or one with no LocalLLaMaStatus, counts as not downloading.
bool isDownloading(const std::optional<LocalLLMDetail>& entry)
{
    return entry && entry->LocalLLaMaStatus
        && entry->LocalLLaMaStatus->downloadStatus() == LocalModelDownloadStatus::downloading;
}

} // namespace

void radioButtonCallBack(const QString& id)
{
    globalUsingLLMModel().setSelection(id, llm2model().get(id));
    dumpConfig();
    // Only the local provider needs a server. The flag only marks a start as pending; nothing is
    // started here.
    if (id == QLatin1String(provider::localLLM)) {
        serverStartNeedRunLocalServer.store(true);
    }
}

void savePopupSelection(const QString& llmName, const QString& value)
{
    llm2model().set(llmName, value);
    SelectLLMModel& selection = globalUsingLLMModel();
    if (value == QLatin1String(customerizedModelEntry)) {
        // Picking the custom entry empties the typed repository id, so an id from before is not
        // carried over.
        selection.setCustomerizedModel({});
    }
    // A pick in the menu of a provider that is not in use is only remembered: it would otherwise send that
    // provider's model name to the provider in use.
    if (selection.llmName() == llmName) {
        selection.setSelection(llmName, value);
        // A value that localLLM does not hold marks no start, even under the local provider.
        if (llmName == QLatin1String(provider::localLLM) && localLLM().contains(value)) {
            serverStartNeedRunLocalServer.store(true);
        }
    }
    dumpConfig();
}

QList<MenuItem> menuItems(const QStringList& entries)
{
    // The empty item comes first so the menu has something to show for an unlisted entry. A label
    // is the text before the first ":", so "llama:7b" gives the label "llama" with the value
    // "llama:7b", and an entry with no ":" is its own label.
    QList<MenuItem> items{ MenuItem{} };
    for (const QString& entry : entries) {
        items.append({ entry.section(QLatin1Char(':'), 0, 0), entry });
    }
    return items;
}

QString menuEntry(const MenuInput& input)
{
    // For example, with rowLlm "A" and the provider "B" in use, the row's entry is llm2model's
    // remembered value for "A", not B's model.
    return input.rowLlm == input.llmName ? input.usingModel : input.remembered;
}

QString shownMenuEntry(const MenuInput& input)
{
    const QString entry = menuEntry(input);
    // menuEntry still returns an unlisted entry; only what is shown falls back to the empty item.
    return input.entries.contains(entry) ? entry : QString();
}

MenuInput menuInput(const QString& rowLlm, const QStringList& entries)
{
    const auto selection = globalUsingLLMModel().selection();
    // The remembered entry is looked up for this row, whichever provider is in use.
    return { rowLlm, selection.llmName, selection.usingModel, llm2model().get(rowLlm), entries };
}

LocalStateView localModelStateView(const LocalStateInput& input)
{
    // The order of checks matters. The custom entry is handled before the built-in test, and a
    // failure outranks the download bar.
    if (input.usingModel == QLatin1String(customerizedModelEntry)) {
        return { LocalStateKind::customSection, {}, input.percent };
    }
    // A name that is neither the custom entry nor built in shows nothing, whatever its status.
    if (!isBuiltInLocalModel(input.usingModel)) {
        return {};
    }
    if (endsInFailure(input.curModelStatus)) {
        return { LocalStateKind::failureMark, input.curModelStatus, input.percent };
    }
    if (input.modelDownloading) {
        return { LocalStateKind::downloadBar, {}, input.percent };
    }
    return {};
}

LocalStateView localModelStateView()
{
    const SelectLLMModel& selection = globalUsingLLMModel();
    LocalStateInput input;
    input.usingModel = selection.usingModel();
    input.curModelStatus = selection.curModelStatus();
    // modelDownloading is true only when localLLM holds the model in use and its status says
    // downloading.
    input.modelDownloading = isDownloading(localLLM().find(input.usingModel));
    input.percent = selection.localModelDownloadingShowPercent();
    return localModelStateView(input);
}

CustomSectionView customSectionView(const CustomSectionInput& input)
{
    const QString& repo = input.customerizedModel;
    if (repo.isEmpty()) {
        return {};
    }
    // The chooser belongs to the repository whose files are listed, not to whatever the field holds now.
    if (input.curModelStatus == QLatin1String(localmodelstatus::multipleGGUFModels) && repo == input.checkedRepo
        && input.files.size() >= 2) {
        return { CustomStateKind::chooseButton, input.showButton, {}, input.percent };
    }
    if (endsInFailure(input.curModelStatus)) {
        return { CustomStateKind::failureMark, false, input.curModelStatus, input.percent };
    }
    // The bar needs a single-file check, a registered entry that is downloading, and a percent
    // below 100. At 100.0, or once the status is serviceReady, nothing shows.
    if (input.curModelStatus != QLatin1String(localmodelstatus::serviceReady)
        && input.check == CustomerizedModelCheck::gguf && !input.files.isEmpty() && input.registeredDownloading
        && input.percent < 100.0) {
        return { CustomStateKind::downloadBar, false, {}, input.percent };
    }
    return {};
}

CustomSectionView customSectionView(bool showButton)
{
    const SelectLLMModel& selection = globalUsingLLMModel();
    CustomSectionInput input;
    input.customerizedModel = selection.customerizedModel();
    input.curModelStatus = selection.curModelStatus();
    input.check = curCustomerizedModelCheck.load();
    input.files = availableGGUFModelFiles().get();
    input.checkedRepo = availableGGUFModelRepo().get();
    // The first file is the one registered, since a choice swaps the chosen file to the front.
    if (!input.files.isEmpty()) {
        input.registeredDownloading
            = isDownloading(localLLM().find(ownModelName(input.checkedRepo, input.files.first())));
    }
    input.percent = selection.localModelDownloadingShowPercent();
    input.showButton = showButton;
    return customSectionView(input);
}

QString remoteAddressHint(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty()) {
        return QStringLiteral("Enter an http:// or https:// address");
    }
    return {};
}

QString repositoryIdHint(const QString& text)
{
    // An empty field gets no hint. "owner" alone, or "a/b/c", gets one.
    return text.isEmpty() || localmodels::isValidRepoId(text) ? QString()
                                                              : QStringLiteral("Enter the repository as owner/name");
}

} // namespace vb

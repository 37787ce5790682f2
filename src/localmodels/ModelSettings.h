#pragma once

// What the "Models and API Keys" panel does and shows, beside the runtime it drives. The actions change the shared
// selection; the decisions are pure functions of plain records (tested as tables), each with an overload that
// reads the shared state as it stands. The panel only calls these and draws the answers.
//
// Thread contract: the actions run on the main thread (they save the configuration synchronously); the decisions
// may be called from any thread.

#include "app/Status.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vb {

// A provider's radio button: makes `id` the provider in use with its remembered model entry (one write of the
// pair), saves the configuration, and for "Local LLM" marks a local server start pending.
void radioButtonCallBack(const QString& id);

// A user's pick of `value` in the model menu of provider `llmName`: remembered for that provider; the model in use
// changes only when `llmName` is the provider in use. "customerized-model" clears the typed repository id. A pick,
// for "Local LLM" in use, of a name localLLM holds marks a local server start pending. Saves the configuration.
void savePopupSelection(const QString& llmName, const QString& value);

// One item of a model menu: the label shown (the text before the first ":") and the entry it stands for.
struct MenuItem {
    QString label;
    QString value;
    bool operator==(const MenuItem&) const = default;
};
// The empty item (value "") first, then one item per entry.
[[nodiscard]] QList<MenuItem> menuItems(const QStringList& entries);

// A provider row's menu. Its entry is the model in use for the provider in use, else the remembered entry, listed
// or not (the plug-in stores any model name); the menu shows "" (the empty item) for an entry that is not one of
// `entries`, yet picking that item is a change to "".
struct MenuInput {
    QString rowLlm;
    QString llmName; // provider in use
    QString usingModel;
    QString remembered; // llm2model's entry for rowLlm
    QStringList entries;
};
[[nodiscard]] QString menuEntry(const MenuInput& input);
[[nodiscard]] QString shownMenuEntry(const MenuInput& input);
// The menu of provider row `rowLlm` as the shared state holds it.
[[nodiscard]] MenuInput menuInput(const QString& rowLlm, const QStringList& entries);

// The state under the "Local LLM" model menu.
enum class LocalStateKind { nothing, failureMark, downloadBar, customSection };
struct LocalStateView {
    LocalStateKind kind = LocalStateKind::nothing;
    QString markText; // the status text, for the mark's tooltip
    double percent = -1.0; // the bar's value; below 0 an empty bar
    bool operator==(const LocalStateView&) const = default;
};
struct LocalStateInput {
    QString usingModel;
    QString curModelStatus;
    bool modelDownloading = false; // localLLM holds usingModel and it is downloading
    double percent = -1.0;
};
[[nodiscard]] LocalStateView localModelStateView(const LocalStateInput& input);
[[nodiscard]] LocalStateView localModelStateView();

// What shows below the "HuggingFace Model" field.
enum class CustomStateKind { nothing, chooseButton, failureMark, downloadBar };
struct CustomSectionView {
    CustomStateKind kind = CustomStateKind::nothing;
    bool buttonVisible = false; // "Choose model": false keeps its place, invisible
    QString markText;
    double percent = -1.0;
    bool operator==(const CustomSectionView&) const = default;
};
struct CustomSectionInput {
    QString customerizedModel; // the field's text
    QString curModelStatus;
    CustomerizedModelCheck check = CustomerizedModelCheck::notStartCheck;
    QStringList files; // availableGGUFModelFiles
    QString checkedRepo; // the repository those files came from
    bool registeredDownloading = false; // localLLM holds checkedRepo/files[0] and it is downloading
    double percent = -1.0;
    bool showButton = true;
};
[[nodiscard]] CustomSectionView customSectionView(const CustomSectionInput& input);
[[nodiscard]] CustomSectionView customSectionView(bool showButton);

// The hint under a field of the panel for what it holds, or "" when the text is fine (an empty field is fine).
[[nodiscard]] QString remoteAddressHint(const QString& text);
[[nodiscard]] QString repositoryIdHint(const QString& text);

} // namespace vb

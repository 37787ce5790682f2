#pragma once

// The provider and model catalogues: the ordered provider list with its model entries, the model entry remembered
// per provider, and the table of local models (seven built in).
//
// A model entry is a bare model id ("gpt-4o") or a label, ":" and an id ("deepseek-v3:deepseek-chat"); the id is
// everything after the FIRST ":" and may hold more of them.
//
// Thread contract: the three catalogues are safe from every thread; each read is a copy, each change is made under
// the catalogue's lock. The fixed model lists never change.

#include "app/ProviderTable.h"
#include "app/SharedState.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vb {

// The entry that stands for the user's own local model.
inline constexpr char customerizedModelEntry[] = "customerized-model";
// Position of "Local LLM" in globalSupportedLLMs.
inline constexpr int localLLMCatalogueIndex = 5;

// One provider of the catalogue.
struct LLMStruct {
    int id = 0;
    QString llm;
    QString llmIcon;
    QStringList serialModels;

    bool operator==(const LLMStruct&) const = default;
};

// One local model. A value: copies share the one status object.
struct LocalLLMDetail {
    QString ModelRepo;
    QString GGUFModelFile;
    QString modelName;
    bool isModelFileOk = false;
    std::shared_ptr<LocalModelStatus> LocalLLaMaStatus;
    bool isModelServerRunning = false;
    double modelFileSize = -1.0;
    bool modelDownloadAndServerStart = false;
};

struct ModelEntry {
    QString label;
    QString id;
};
[[nodiscard]] ModelEntry splitModelEntry(const QString& entry);

[[nodiscard]] const QStringList& openaiSupportedModels();
[[nodiscard]] const QStringList& googleSupportedModels();
[[nodiscard]] const QStringList& claudeSupportedModels();
[[nodiscard]] const QStringList& deepseekSupportedModels();
[[nodiscard]] const QStringList& openrouterSupportedModels();
[[nodiscard]] const QStringList& localSupportedModels();

// A built-in local model with a new status object and defaults; nullopt for a name that is not built in.
[[nodiscard]] std::optional<LocalLLMDetail> makeBuiltInLocalModel(const QString& name);
[[nodiscard]] bool isBuiltInLocalModel(const QString& name);

// The ordered provider list.
class SupportedLLMs final {
public:
    [[nodiscard]] std::vector<LLMStruct> snapshot() const;
    [[nodiscard]] std::optional<LLMStruct> at(int index) const;
    void append(LLMStruct entry);
    // Appends `model` to the model list at `index`; false when there is no such index.
    bool appendModel(int index, const QString& model);
    // Puts `model` into the model list at `index` just before its last entry, unless the list already holds it.
    // False when there is no such index.
    bool insertModelBeforeLast(int index, const QString& model);

private:
    mutable std::mutex m_mutex;
    std::vector<LLMStruct> m_entries;
};

// The model entry remembered per provider; starts with each provider's default.
class ModelChoices final {
public:
    ModelChoices();
    [[nodiscard]] QString get(const QString& llm) const; // empty for an unknown provider
    void set(const QString& llm, const QString& entry);

private:
    mutable std::mutex m_mutex;
    std::map<QString, QString> m_entries;
};

// Local models by name, in the order they were first put in. No entry is ever removed.
class LocalModels final {
public:
    [[nodiscard]] std::optional<LocalLLMDetail> find(const QString& name) const;
    [[nodiscard]] bool contains(const QString& name) const;
    // Puts `detail` under its modelName, replacing an entry of that name in its place.
    void assign(const LocalLLMDetail& detail);
    // Puts `detail` under its modelName only when no entry has that name; true when it was put in.
    bool insertIfAbsent(const LocalLLMDetail& detail);
    // Changes one entry in place under the lock; `edit` must only change the record's fields (no calls out, no
    // other locks). False when there is no entry of that name.
    bool modify(const QString& name, const std::function<void(LocalLLMDetail&)>& edit);
    [[nodiscard]] std::vector<LocalLLMDetail> snapshot() const;
    [[nodiscard]] QStringList names() const;

private:
    mutable std::mutex m_mutex;
    std::vector<LocalLLMDetail> m_entries;
};

// A provider's catalogue entry as start-up registers it: its id, name, picture and fixed model list.
[[nodiscard]] LLMStruct catalogueEntryOf(const ProviderIdentity& provider);

SupportedLLMs& globalSupportedLLMs();
ModelChoices& llm2model();
LocalModels& localLLM();

// Whether a question may go to the local model in use: its file is complete by the download state of its own status
// ("customerized-model": customerizedLocalModelStatus). Whether a server runs is not asked, since one is started
// for a complete model in use.
[[nodiscard]] bool localModelInUseReady();

// The catalogue as start-up fills it, in two steps around the configuration load: first the five remote providers;
// then "Local LLM" (index 5) listing the built-in names, the own models the load restored and "customerized-model"
// last; the entries of the built-in models that the load did not restore; and "Remote LLM" (id 8).
void registerRemoteProviders();
void registerLocalAndCustomProviders();

} // namespace vb

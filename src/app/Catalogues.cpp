/*
 * Keeps the model catalogues: a fixed name list per hosted provider (an entry is either a bare
 * model or "label:id", split by splitModelEntry), the built-in local models, and three
 * process-wide tables, each guarded by its own mutex: provider rows with their model lists, each
 * provider's chosen model, and the details of local models. Each table hands out copies or edits
 * in place under its lock, so callers never hold references into it. Start-up fills the catalogue
 * through registerRemoteProviders and registerLocalAndCustomProviders, and the second of these
 * also seeds the built-in local models. localModelInUseReady combines the chosen model with its
 * download status.
 */
#include "app/Catalogues.h"

#include "app/SharedState.h"

#include <algorithm>

namespace vb {

namespace {

// Name, download repository and model file of one local model that start-up seeds into
// LocalModels.
struct BuiltIn {
    const char* name;
    const char* repo;
    const char* file;
};

// The registration order of start-up; the menu order is localSupportedModels().
constexpr BuiltIn kBuiltIns[] = {
    { "deepseek-r1-distill-qwen-7b", "vellumbright/deepseek-r1-distill-qwen-7b-gguf",
        "DeepSeek-R1-Distill-Qwen-7B-Q8_0.gguf" },
    { "llama-3.2-3b", "bartowski/Llama-3.2-3B-Instruct-GGUF", "Llama-3.2-3B-Instruct-Q8_0.gguf" },
    { "QwQ-32B", "vellumbright/QwQ-32B-GGUF", "QwQ-32B-IQ3_M.gguf" },
    { "marco-o1", "vellumbright/Marco-o1-GGUF", "Marco-o1-Q4_K_M.gguf" },
    { "gemma-3-12b", "vellumbright/gemma-3-12b-it-gguf", "gemma-3-12b-it-q4_0.gguf" },
    { "mistral-nemo", "vellumbright/mistral-nemo-instruct-gguf", "Mistral-Nemo-Instruct-2407-Q4_K_M.gguf" },
    { "deepseek-r1-distill-llama-8b", "vellumbright/deepseek-r1-distill-llama-8b-gguf",
        "DeepSeek-R1-Distill-Llama-8B-Q8_0.gguf" },
};

// Builds the list on the heap and never frees it, so the reference each catalogue function keeps
// in its static stays valid until the process ends.
const QStringList& list(std::initializer_list<const char*> entries)
{
    auto* out = new QStringList;
    for (const char* e : entries) {
        out->append(QString::fromUtf8(e));
    }
    return *out;
}

} // namespace

// Splits at the first colon only: "a:b:c" gives "a" and "b:c"; with no colon, both parts are the
// whole entry.
ModelEntry splitModelEntry(const QString& entry)
{
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        return { entry, entry };
    }
    return { entry.left(colon), entry.mid(colon + 1) };
}

const QStringList& openaiSupportedModels()
{
    static const QStringList& models = list({ "chatgpt-4o-latest", "gpt-4.5-preview", "gpt-4o-2024-11-20", "o1",
        "gpt-4o", "gpt-4o-mini", "gpt-4", "gpt-4-turbo", "gpt-3.5-turbo" });
    return models;
}

const QStringList& googleSupportedModels()
{
    static const QStringList& models = list({
        "gemini-2.5-pro:gemini-2.5-pro-exp-03-25",
        "gemini-2.0-flash-thinking:gemini-2.0-flash-thinking-exp-01-21",
        "gemini-2.0-pro-exp:gemini-2.0-pro-exp-02-05",
        "gemini-2.0-flash-exp",
        "gemini-2.0-flash",
        "gemini-2.0-flash-lite",
        "LearnLM-1.5:learnlm-1.5-pro-experimental",
        "gemini-1.5-pro",
        "gemini-1.5-flash",
        "gemini-1.5-flash-8b",
    });
    return models;
}

const QStringList& claudeSupportedModels()
{
    static const QStringList& models = list({
        "claude-3.7-sonnet:claude-3-7-sonnet-20250219",
        "claude-3.5-sonnet:claude-3-5-sonnet-20241022",
        "claude-3.5-haiku:claude-3-5-haiku-20241022",
        "claude-3-opus:claude-3-opus-20240229",
        "claude-3-sonnet:claude-3-sonnet-20240229",
        "claude-3-haiku:claude-3-haiku-20240307",
    });
    return models;
}

const QStringList& deepseekSupportedModels()
{
    static const QStringList& models = list({ "deepseek-v3:deepseek-chat", "deepseek-r1:deepseek-reasoner" });
    return models;
}

const QStringList& openrouterSupportedModels()
{
    static const QStringList& models = list({
        "Llama 4 Maverick:meta-llama/llama-4-maverick",
        "Llama 4 Scout:meta-llama/llama-4-scout",
        "Claude 3.7 Sonnet:anthropic/claude-3.7-sonnet",
        "Gemini Flash 2.0:google/gemini-2.0-flash-001",
        "Llama 3.3 70B Instruct:meta-llama/llama-3.3-70b-instruct",
        "Gemini Pro 2.5(free):google/gemini-2.5-pro-exp-03-25:free",
        "DeepSeek V3 0324(free):deepseek/deepseek-chat-v3-0324:free",
        "DeepSeek R1(free):deepseek/deepseek-r1:free",
        "Claude 3.7 Sonnet(thinking):anthropic/claude-3.7-sonnet:thinking",
        "GPT-4o-mini:openai/gpt-4o-mini",
        "Claude 3.5 Sonnet:anthropic/claude-3.5-sonnet",
        "Gemini Flash 1.5 8B:google/gemini-flash-1.5-8b",
        "Gemini Flash 2.0 Experimental(free):google/gemini-2.0-flash-exp:free",
        "DeepSeek V3 0324:deepseek/deepseek-chat-v3-0324",
        "Claude 3.7 Sonnet(self-moderated):anthropic/claude-3.7-sonnet:beta",
        "Llama 3.1 8B Instruct:meta-llama/llama-3.1-8b-instruct",
        "Gemini Flash 1.5:google/gemini-flash-1.5",
        "Mistral Nemo:mistralai/mistral-nemo",
        "Gemini 2.0 Flash Lite:google/gemini-2.0-flash-lite-001",
        "DeepSeek V3(free):deepseek/deepseek-chat:free",
        "DeepSeek R1 Distill Llama 70B:deepseek/deepseek-r1-distill-llama-70b",
        "DeepSeek R1:deepseek/deepseek-r1",
    });
    return models;
}

// isBuiltInLocalModel checks this list rather than kBuiltIns, so both must hold the same names for
// custom models to be told apart; at present both hold the same seven names.
const QStringList& localSupportedModels()
{
    static const QStringList& models = list({ "gemma-3-12b", "deepseek-r1-distill-llama-8b",
        "deepseek-r1-distill-qwen-7b", "QwQ-32B", "llama-3.2-3b", "marco-o1", "mistral-nemo" });
    return models;
}

bool isBuiltInLocalModel(const QString& name)
{
    // An exact, case-sensitive match.
    return localSupportedModels().contains(name);
}

// Searches kBuiltIns linearly; each hit gets its own new LocalModelStatus, and a name not found
// gives nullopt.
std::optional<LocalLLMDetail> makeBuiltInLocalModel(const QString& name)
{
    for (const auto& b : kBuiltIns) {
        if (name == QLatin1String(b.name)) {
            LocalLLMDetail detail;
            detail.ModelRepo = QString::fromLatin1(b.repo);
            detail.GGUFModelFile = QString::fromLatin1(b.file);
            detail.modelName = name;
            detail.LocalLLaMaStatus = LocalModelStatus::create();
            return detail;
        }
    }
    return std::nullopt;
}

// SupportedLLMs

std::vector<LLMStruct> SupportedLLMs::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

// Returns a copy taken under the lock; an index outside 0..size-1 gives nullopt and does not touch
// the vector.
std::optional<LLMStruct> SupportedLLMs::at(int index) const
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
        return std::nullopt;
    }
    return m_entries[static_cast<size_t>(index)];
}

void SupportedLLMs::append(LLMStruct entry)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

// Appends even when the model is already listed; an index with no row returns false and changes
// nothing.
bool SupportedLLMs::appendModel(int index, const QString& model)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
        return false;
    }
    m_entries[static_cast<size_t>(index)].serialModels.append(model);
    return true;
}

// Keeps the last model last: [a, b, c] plus x gives [a, b, x, c]. An empty list gets x at position
// 0, and a model already present stays where it is, though the call still returns true.
bool SupportedLLMs::insertModelBeforeLast(int index, const QString& model)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
        return false;
    }
    auto& models = m_entries[static_cast<size_t>(index)].serialModels;
    if (!models.contains(model)) {
        models.insert(std::max<qsizetype>(0, models.size() - 1), model);
    }
    return true;
}

// ModelChoices

ModelChoices::ModelChoices()
{
    // Seeds one choice per provider from its default model; emplace keeps the first row when two
    // rows share a name.
    for (const ProviderIdentity& row : providerTable()) {
        m_entries.emplace(QString::fromLatin1(row.name), QString::fromLatin1(row.defaultModel));
    }
}

QString ModelChoices::get(const QString& llm) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(llm);
    // An unknown provider name gives an empty string.
    return it == m_entries.end() ? QString() : it->second;
}

void ModelChoices::set(const QString& llm, const QString& entry)
{
    std::lock_guard lock(m_mutex);
    m_entries[llm] = entry;
}

// LocalModels

std::optional<LocalLLMDetail> LocalModels::find(const QString& name) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_entries) {
        if (e.modelName == name) {
            return e;
        }
    }
    return std::nullopt;
}

bool LocalModels::contains(const QString& name) const
{
    return find(name).has_value();
}

// Replaces the entry that has the same modelName, or appends the detail when none matches. The
// replaced value is moved into old, which is declared before the lock, so it is destroyed only
// after the mutex is released.
void LocalModels::assign(const LocalLLMDetail& detail)
{
    LocalLLMDetail old;
    {
        std::lock_guard lock(m_mutex);
        for (auto& e : m_entries) {
            if (e.modelName == detail.modelName) {
                old = std::exchange(e, detail);
                return;
            }
        }
        m_entries.push_back(detail);
    }
}

// Checks and inserts under a single lock, so two callers cannot both add the same name; returns
// false and changes nothing when the name is already taken.
bool LocalModels::insertIfAbsent(const LocalLLMDetail& detail)
{
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_entries) {
        if (e.modelName == detail.modelName) {
            return false;
        }
    }
    m_entries.push_back(detail);
    return true;
}

// Runs edit on the first entry with that name while the mutex is held; returns false when no entry
// matches.
bool LocalModels::modify(const QString& name, const std::function<void(LocalLLMDetail&)>& edit)
{
    std::lock_guard lock(m_mutex);
    for (auto& e : m_entries) {
        if (e.modelName == name) {
            edit(e);
            return true;
        }
    }
    return false;
}

std::vector<LocalLLMDetail> LocalModels::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

QStringList LocalModels::names() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const auto& e : m_entries) {
        out.append(e.modelName);
    }
    return out;
}

// True only when the model in use has a status whose download finished. The customized entry uses
// its own status, other names are looked up in LocalModels, and an unknown name or a null status
// gives false.
bool localModelInUseReady()
{
    const QString model = globalUsingLLMModel().usingModel();
    std::shared_ptr<LocalModelStatus> status;
    if (model == QLatin1String(customerizedModelEntry)) {
        status = customerizedLocalModelStatus();
    } else if (const auto entry = localLLM().find(model)) {
        status = entry->LocalLLaMaStatus;
    }
    return status && status->downloadStatus() == LocalModelDownloadStatus::downloadSucess;
}

// Instances

SupportedLLMs& globalSupportedLLMs()
{
    // Created on first use and never destroyed, so references to it stay valid until the process
    // ends.
    static auto* const instance = new SupportedLLMs;
    return *instance;
}

ModelChoices& llm2model()
{
    static auto* const instance = new ModelChoices;
    return *instance;
}

LocalModels& localLLM()
{
    static auto* const instance = new LocalModels;
    return *instance;
}

// A row without a models function gets an empty model list.
LLMStruct catalogueEntryOf(const ProviderIdentity& provider)
{
    return { provider.catalogueId, QString::fromLatin1(provider.name), QString::fromLatin1(provider.picture),
        provider.models != nullptr ? provider.models() : QStringList() };
}

// Appends only hosted rows, in providerTable order, so their catalogue positions follow that
// table.
void registerRemoteProviders()
{
    auto& llms = globalSupportedLLMs();
    for (const ProviderIdentity& row : providerTable()) {
        if (row.kind == ProviderKind::hosted) {
            llms.append(catalogueEntryOf(row));
        }
    }
}

// The model appends below go to the row at localLLMCatalogueIndex. appendModel returns false,
// which is ignored here, when no row has been appended at that index yet.
void registerLocalAndCustomProviders()
{
    auto& llms = globalSupportedLLMs();
    llms.append(catalogueEntryOf(*providerNamed(provider::localLLM)));
    // Names already in LocalModels that are not built in are listed as custom models, ahead of the
    // customized entry.
    for (const QString& name : localLLM().names()) {
        if (!isBuiltInLocalModel(name)) {
            llms.appendModel(localLLMCatalogueIndex, name);
        }
    }
    // Seeds each built-in that is not yet known, so a detail already stored, together with its
    // status, is kept. The dereference cannot be empty because the name comes from kBuiltIns
    // itself.
    for (const auto& b : kBuiltIns) {
        if (!localLLM().contains(QString::fromLatin1(b.name))) {
            localLLM().insertIfAbsent(*makeBuiltInLocalModel(QString::fromLatin1(b.name)));
        }
    }
    // Appended last, after every custom model name, so it ends the local row's model list.
    llms.appendModel(localLLMCatalogueIndex, QString::fromLatin1(customerizedModelEntry));
    llms.append(catalogueEntryOf(*providerNamed(provider::remoteLLM)));
}

} // namespace vb

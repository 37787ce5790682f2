#include "app/SharedState.h"

#include "app/ProviderTable.h"

#include <QCoreApplication>

#include <utility>

namespace vb {

namespace {

template <typename T> T readLocked(std::mutex& mutex, const T& field)
{
    std::lock_guard lock(mutex);
    return field;
}

// Returns the old value so it is destroyed after the lock is released.
template <typename T> T writeLocked(std::mutex& mutex, T& field, T value)
{
    std::lock_guard lock(mutex);
    return std::exchange(field, std::move(value));
}

// The objects belong to the main thread whichever thread first reaches them.
template <typename T> T* onMainThread(T* object)
{
    if (auto* app = QCoreApplication::instance()) {
        object->moveToThread(app->thread());
    }
    return object;
}

} // namespace

// A published value's getter and setter: the value is read and replaced whole under the object's lock, and the change
// signal follows the write with no lock held.
#define VB_PUBLISHED(Class, Type, Param, getter, setter, field, changed)                                               \
    Type Class::getter() const                                                                                         \
    {                                                                                                                  \
        return readLocked(m_mutex, field);                                                                             \
    }                                                                                                                  \
    void Class::setter(Param value)                                                                                    \
    {                                                                                                                  \
        writeLocked(m_mutex, field, value);                                                                            \
        emit changed();                                                                                                \
    }

// SelectLLMModel

SelectLLMModel::SelectLLMModel()
    : m_llmName(QString::fromLatin1(provider::openAI))
    , m_usingModel(QString::fromLatin1(providerNamed(provider::openAI)->defaultModel))
{
}

VB_PUBLISHED(SelectLLMModel, QString, const QString&, llmName, setLlmName, m_llmName, llmNameChanged)
VB_PUBLISHED(SelectLLMModel, QString, const QString&, usingModel, setUsingModel, m_usingModel, usingModelChanged)
VB_PUBLISHED(SelectLLMModel, QString, const QString&, customerizedModel, setCustomerizedModel, m_customerizedModel,
    customerizedModelChanged)
VB_PUBLISHED(
    SelectLLMModel, QString, const QString&, curModelStatus, setCurModelStatus, m_curModelStatus, curModelStatusChanged)
VB_PUBLISHED(SelectLLMModel, double, double, localModelDownloadingShowPercent, setLocalModelDownloadingShowPercent,
    m_localModelDownloadingShowPercent, localModelDownloadingShowPercentChanged)

SelectLLMModel::Selection SelectLLMModel::selection() const
{
    std::lock_guard lock(m_mutex);
    return { m_llmName, m_usingModel };
}

void SelectLLMModel::setSelection(const QString& llmName, const QString& usingModel)
{
    {
        std::lock_guard lock(m_mutex);
        m_llmName = llmName;
        m_usingModel = usingModel;
    }
    emit llmNameChanged();
    emit usingModelChanged();
}

// APIKeys

VB_PUBLISHED(APIKeys, QString, const QString&, openaiApiKey, setOpenaiApiKey, m_openaiApiKey, openaiApiKeyChanged)
VB_PUBLISHED(APIKeys, QString, const QString&, geminiApiKey, setGeminiApiKey, m_geminiApiKey, geminiApiKeyChanged)
VB_PUBLISHED(APIKeys, QString, const QString&, claudeApiKey, setClaudeApiKey, m_claudeApiKey, claudeApiKeyChanged)
VB_PUBLISHED(
    APIKeys, QString, const QString&, deepseekApiKey, setDeepseekApiKey, m_deepseekApiKey, deepseekApiKeyChanged)
VB_PUBLISHED(APIKeys, QString, const QString&, openrouterApiKey, setOpenrouterApiKey, m_openrouterApiKey,
    openrouterApiKeyChanged)

// LocalModelStatus

std::shared_ptr<LocalModelStatus> LocalModelStatus::create()
{
    // Never deleted from another thread while signals may be queued for it: deleteLater on its own thread.
    return std::shared_ptr<LocalModelStatus>(
        onMainThread(new LocalModelStatus), [](LocalModelStatus* status) { status->deleteLater(); });
}

VB_PUBLISHED(LocalModelStatus, LocalModelDownloadStatus, LocalModelDownloadStatus, downloadStatus, setDownloadStatus,
    m_downloadStatus, downloadStatusChanged)
VB_PUBLISHED(LocalModelStatus, LocalModelServerStatus, LocalModelServerStatus, ServingStatus, setServingStatus,
    m_servingStatus, servingStatusChanged)

// PDFData

VB_PUBLISHED(PDFData, QUrl, const QUrl&, pdfURL, setPdfURL, m_pdfURL, pdfURLChanged)

// ChatDesc

VB_PUBLISHED(ChatDesc, QString, const QString&, chatTitle, setChatTitle, m_chatTitle, chatTitleChanged)
VB_PUBLISHED(ChatDesc, QString, const QString&, chatFileType, setChatFileType, m_chatFileType, chatFileTypeChanged)

bool ChatDesc::isViewDarkMode() const
{
    return readLocked(m_mutex, m_isViewDarkMode);
}

void ChatDesc::setIsViewDarkMode(bool value)
{
    if (writeLocked(m_mutex, m_isViewDarkMode, value) != value) {
        emit isViewDarkModeChanged();
    }
}

#undef VB_PUBLISHED

// The process-wide instances: built once on first use, never destroyed (queue and server threads may use them
// until the process ends).

SelectLLMModel& globalUsingLLMModel()
{
    static SelectLLMModel* const instance = onMainThread(new SelectLLMModel);
    return *instance;
}

APIKeys& globalAPIKeys()
{
    static APIKeys* const instance = onMainThread(new APIKeys);
    return *instance;
}

ChatDesc& globalChatDesc()
{
    static ChatDesc* const instance = onMainThread(new ChatDesc);
    return *instance;
}

PDFData& pdfURL()
{
    static PDFData* const instance = onMainThread(new PDFData);
    return *instance;
}

namespace {

// Every status ever held here outlives the process's users of it (an open settings panel follows it by reference):
// the first is kept here, the others by their local model entries, which are never removed.
struct OwnModelStatusSlot {
    std::mutex mutex;
    const std::shared_ptr<LocalModelStatus> first = LocalModelStatus::create();
    std::shared_ptr<LocalModelStatus> status = first;
};

OwnModelStatusSlot& ownModelStatusSlot()
{
    static auto* const instance = new OwnModelStatusSlot;
    return *instance;
}

} // namespace

std::shared_ptr<LocalModelStatus> customerizedLocalModelStatus()
{
    OwnModelStatusSlot& slot = ownModelStatusSlot();
    return readLocked(slot.mutex, slot.status);
}

void setCustomerizedLocalModelStatus(std::shared_ptr<LocalModelStatus> status)
{
    if (!status) {
        return;
    }
    OwnModelStatusSlot& slot = ownModelStatusSlot();
    writeLocked(slot.mutex, slot.status, std::move(status));
}

} // namespace vb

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

// SelectLLMModel

SelectLLMModel::SelectLLMModel()
    : m_llmName(QString::fromLatin1(provider::openAI))
    , m_usingModel(QString::fromLatin1(providerNamed(provider::openAI)->defaultModel))
{
}

QString SelectLLMModel::llmName() const
{
    return readLocked(m_mutex, m_llmName);
}
QString SelectLLMModel::usingModel() const
{
    return readLocked(m_mutex, m_usingModel);
}
QString SelectLLMModel::customerizedModel() const
{
    return readLocked(m_mutex, m_customerizedModel);
}
QString SelectLLMModel::curModelStatus() const
{
    return readLocked(m_mutex, m_curModelStatus);
}
double SelectLLMModel::localModelDownloadingShowPercent() const
{
    return readLocked(m_mutex, m_localModelDownloadingShowPercent);
}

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

void SelectLLMModel::setLlmName(const QString& value)
{
    writeLocked(m_mutex, m_llmName, value);
    emit llmNameChanged();
}

void SelectLLMModel::setUsingModel(const QString& value)
{
    writeLocked(m_mutex, m_usingModel, value);
    emit usingModelChanged();
}

void SelectLLMModel::setCustomerizedModel(const QString& value)
{
    writeLocked(m_mutex, m_customerizedModel, value);
    emit customerizedModelChanged();
}

void SelectLLMModel::setCurModelStatus(const QString& value)
{
    writeLocked(m_mutex, m_curModelStatus, value);
    emit curModelStatusChanged();
}

void SelectLLMModel::setLocalModelDownloadingShowPercent(double value)
{
    writeLocked(m_mutex, m_localModelDownloadingShowPercent, value);
    emit localModelDownloadingShowPercentChanged();
}

// APIKeys

QString APIKeys::openaiApiKey() const
{
    return readLocked(m_mutex, m_openaiApiKey);
}
QString APIKeys::geminiApiKey() const
{
    return readLocked(m_mutex, m_geminiApiKey);
}
QString APIKeys::claudeApiKey() const
{
    return readLocked(m_mutex, m_claudeApiKey);
}
QString APIKeys::deepseekApiKey() const
{
    return readLocked(m_mutex, m_deepseekApiKey);
}
QString APIKeys::openrouterApiKey() const
{
    return readLocked(m_mutex, m_openrouterApiKey);
}

void APIKeys::setOpenaiApiKey(const QString& value)
{
    writeLocked(m_mutex, m_openaiApiKey, value);
    emit openaiApiKeyChanged();
}

void APIKeys::setGeminiApiKey(const QString& value)
{
    writeLocked(m_mutex, m_geminiApiKey, value);
    emit geminiApiKeyChanged();
}

void APIKeys::setClaudeApiKey(const QString& value)
{
    writeLocked(m_mutex, m_claudeApiKey, value);
    emit claudeApiKeyChanged();
}

void APIKeys::setDeepseekApiKey(const QString& value)
{
    writeLocked(m_mutex, m_deepseekApiKey, value);
    emit deepseekApiKeyChanged();
}

void APIKeys::setOpenrouterApiKey(const QString& value)
{
    writeLocked(m_mutex, m_openrouterApiKey, value);
    emit openrouterApiKeyChanged();
}

// LocalModelStatus

std::shared_ptr<LocalModelStatus> LocalModelStatus::create()
{
    // Never deleted from another thread while signals may be queued for it: deleteLater on its own thread.
    return std::shared_ptr<LocalModelStatus>(
        onMainThread(new LocalModelStatus), [](LocalModelStatus* status) { status->deleteLater(); });
}

LocalModelDownloadStatus LocalModelStatus::downloadStatus() const
{
    return readLocked(m_mutex, m_downloadStatus);
}
LocalModelServerStatus LocalModelStatus::ServingStatus() const
{
    return readLocked(m_mutex, m_servingStatus);
}

void LocalModelStatus::setDownloadStatus(LocalModelDownloadStatus value)
{
    writeLocked(m_mutex, m_downloadStatus, value);
    emit downloadStatusChanged();
}

void LocalModelStatus::setServingStatus(LocalModelServerStatus value)
{
    writeLocked(m_mutex, m_servingStatus, value);
    emit servingStatusChanged();
}

// PDFData

QUrl PDFData::pdfURL() const
{
    return readLocked(m_mutex, m_pdfURL);
}

void PDFData::setPdfURL(const QUrl& value)
{
    writeLocked(m_mutex, m_pdfURL, value);
    emit pdfURLChanged();
}

// ChatDesc

QString ChatDesc::chatTitle() const
{
    return readLocked(m_mutex, m_chatTitle);
}
QString ChatDesc::chatFileType() const
{
    return readLocked(m_mutex, m_chatFileType);
}
bool ChatDesc::isViewDarkMode() const
{
    return readLocked(m_mutex, m_isViewDarkMode);
}

void ChatDesc::setChatTitle(const QString& value)
{
    writeLocked(m_mutex, m_chatTitle, value);
    emit chatTitleChanged();
}

void ChatDesc::setChatFileType(const QString& value)
{
    writeLocked(m_mutex, m_chatFileType, value);
    emit chatFileTypeChanged();
}

void ChatDesc::setIsViewDarkMode(bool value)
{
    if (writeLocked(m_mutex, m_isViewDarkMode, value) != value) {
        emit isViewDarkModeChanged();
    }
}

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

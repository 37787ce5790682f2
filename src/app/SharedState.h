#pragma once

// The observable objects that the window, the background jobs and the plug-in interface share.
//
// Thread contract: every getter and setter may be called from any thread. Values are guarded inside each object; a
// setter changes the value and then emits its change signal on the calling thread with no lock held. The published
// fields notify on every write, also when the value is the same. The objects live on the main thread, so widgets
// connected with the default connection run their slots there. The process-wide instances are built on first use,
// exactly once, and never destroyed.

#include "app/Status.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

namespace vb {

// The provider and model in use, the user's own local model, and the local-model status shown in the settings.
class SelectLLMModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectLLMModel)
    Q_PROPERTY(QString llmName READ llmName WRITE setLlmName NOTIFY llmNameChanged)
    Q_PROPERTY(QString usingModel READ usingModel WRITE setUsingModel NOTIFY usingModelChanged)
    Q_PROPERTY(
        QString customerizedModel READ customerizedModel WRITE setCustomerizedModel NOTIFY customerizedModelChanged)
    Q_PROPERTY(QString curModelStatus READ curModelStatus WRITE setCurModelStatus NOTIFY curModelStatusChanged)
    Q_PROPERTY(double localModelDownloadingShowPercent READ localModelDownloadingShowPercent WRITE
            setLocalModelDownloadingShowPercent NOTIFY localModelDownloadingShowPercentChanged)

public:
    // OpenAI with its default model in use.
    SelectLLMModel();

    [[nodiscard]] QString llmName() const;
    [[nodiscard]] QString usingModel() const;
    [[nodiscard]] QString customerizedModel() const;
    [[nodiscard]] QString curModelStatus() const;
    [[nodiscard]] double localModelDownloadingShowPercent() const;

    void setLlmName(const QString& value);
    void setUsingModel(const QString& value);
    void setCustomerizedModel(const QString& value);
    void setCurModelStatus(const QString& value);
    void setLocalModelDownloadingShowPercent(double value);

    // Provider and model read together, so no writer on another thread can be seen half-way.
    struct Selection {
        QString llmName;
        QString usingModel;
    };
    [[nodiscard]] Selection selection() const;
    // Provider and model set together under the lock, then both change signals: no reader on another thread sees
    // one without the other, and of two overlapping calls one whole pair wins. Every place that sets the pair uses
    // this rather than the two setters.
    void setSelection(const QString& llmName, const QString& usingModel);

signals:
    void llmNameChanged();
    void usingModelChanged();
    void customerizedModelChanged();
    void curModelStatusChanged();
    void localModelDownloadingShowPercentChanged();

private:
    mutable std::mutex m_mutex;
    QString m_llmName;
    QString m_usingModel;
    QString m_customerizedModel;
    QString m_curModelStatus;
    double m_localModelDownloadingShowPercent = -1.0;
};

// The API keys of the five remote providers as the configuration file and the plug-in interface see them. Never
// print or log a value read here.
class APIKeys final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(APIKeys)
    Q_PROPERTY(QString openaiApiKey READ openaiApiKey WRITE setOpenaiApiKey NOTIFY openaiApiKeyChanged)
    Q_PROPERTY(QString geminiApiKey READ geminiApiKey WRITE setGeminiApiKey NOTIFY geminiApiKeyChanged)
    Q_PROPERTY(QString claudeApiKey READ claudeApiKey WRITE setClaudeApiKey NOTIFY claudeApiKeyChanged)
    Q_PROPERTY(QString deepseekApiKey READ deepseekApiKey WRITE setDeepseekApiKey NOTIFY deepseekApiKeyChanged)
    Q_PROPERTY(QString openrouterApiKey READ openrouterApiKey WRITE setOpenrouterApiKey NOTIFY openrouterApiKeyChanged)

public:
    APIKeys() = default;

    [[nodiscard]] QString openaiApiKey() const;
    [[nodiscard]] QString geminiApiKey() const;
    [[nodiscard]] QString claudeApiKey() const;
    [[nodiscard]] QString deepseekApiKey() const;
    [[nodiscard]] QString openrouterApiKey() const;

    void setOpenaiApiKey(const QString& value);
    void setGeminiApiKey(const QString& value);
    void setClaudeApiKey(const QString& value);
    void setDeepseekApiKey(const QString& value);
    void setOpenrouterApiKey(const QString& value);

signals:
    void openaiApiKeyChanged();
    void geminiApiKeyChanged();
    void claudeApiKeyChanged();
    void deepseekApiKeyChanged();
    void openrouterApiKeyChanged();

private:
    mutable std::mutex m_mutex;
    QString m_openaiApiKey;
    QString m_geminiApiKey;
    QString m_claudeApiKey;
    QString m_deepseekApiKey;
    QString m_openrouterApiKey;
};

// The download and serving state of one local model. Shared by reference: every copy of a local model's record
// points at the same object.
class LocalModelStatus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalModelStatus)
    Q_PROPERTY(LocalModelDownloadStatus downloadStatus READ downloadStatus WRITE setDownloadStatus NOTIFY
            downloadStatusChanged)
    Q_PROPERTY(
        LocalModelServerStatus ServingStatus READ ServingStatus WRITE setServingStatus NOTIFY servingStatusChanged)

public:
    LocalModelStatus() = default;

    // A new status object living on the main thread.
    [[nodiscard]] static std::shared_ptr<LocalModelStatus> create();

    [[nodiscard]] LocalModelDownloadStatus downloadStatus() const;
    [[nodiscard]] LocalModelServerStatus ServingStatus() const;
    void setDownloadStatus(LocalModelDownloadStatus value);
    void setServingStatus(LocalModelServerStatus value);

signals:
    void downloadStatusChanged();
    void servingStatusChanged();

private:
    mutable std::mutex m_mutex;
    LocalModelDownloadStatus m_downloadStatus = LocalModelDownloadStatus::notDownloadYet;
    LocalModelServerStatus m_servingStatus = LocalModelServerStatus::notStartYet;
};

// The document last chosen in the sidebar (an empty URL when none).
class PDFData final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PDFData)
    Q_PROPERTY(QUrl pdfURL READ pdfURL WRITE setPdfURL NOTIFY pdfURLChanged)

public:
    PDFData() = default;

    [[nodiscard]] QUrl pdfURL() const;
    void setPdfURL(const QUrl& value);

signals:
    void pdfURLChanged();

private:
    mutable std::mutex m_mutex;
    QUrl m_pdfURL;
};

// The window title (the focused chat's title), the kind of the focused chat and the dark-appearance flag. The window
// follows `chatTitleChanged` so its title always shows the focused chat. `isViewDarkModeChanged` is emitted only
// when the flag really changes (the maintenance loop writes it every pass).
class ChatDesc final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatDesc)
    Q_PROPERTY(QString chatTitle READ chatTitle WRITE setChatTitle NOTIFY chatTitleChanged)
    Q_PROPERTY(QString chatFileType READ chatFileType WRITE setChatFileType NOTIFY chatFileTypeChanged)
    Q_PROPERTY(bool isViewDarkMode READ isViewDarkMode WRITE setIsViewDarkMode NOTIFY isViewDarkModeChanged)

public:
    ChatDesc() = default;

    [[nodiscard]] QString chatTitle() const;
    [[nodiscard]] QString chatFileType() const;
    [[nodiscard]] bool isViewDarkMode() const;
    void setChatTitle(const QString& value);
    void setChatFileType(const QString& value);
    void setIsViewDarkMode(bool value);

signals:
    void chatTitleChanged();
    void chatFileTypeChanged();
    void isViewDarkModeChanged();

private:
    mutable std::mutex m_mutex;
    QString m_chatTitle = QStringLiteral("Vellumbright");
    QString m_chatFileType = QStringLiteral("Single");
    bool m_isViewDarkMode = false;
};

// The process-wide instances.
SelectLLMModel& globalUsingLLMModel();
APIKeys& globalAPIKeys();
ChatDesc& globalChatDesc();
PDFData& pdfURL();
// The status of the own model that the "customerized-model" entry stands for: that of the own model a registration
// last downloaded or served, and before any, one of its own that says nothing is downloaded or served. Every
// registered own model keeps a status of its own in localLLM, so one registration never changes what another's says.
[[nodiscard]] std::shared_ptr<LocalModelStatus> customerizedLocalModelStatus();
// A registration about to download or serve its own model makes that model's status the one above (null is ignored).
void setCustomerizedLocalModelStatus(std::shared_ptr<LocalModelStatus> status);

} // namespace vb

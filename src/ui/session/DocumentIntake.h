#pragma once

// The three ways documents come in — the upper picker (one PDF), a drop on the upper button (the first dropped
// local file or folder) and the lower picker ("PDF files…" or "Folder…") — and their hand-off to the store as one
// chat: a single-file chat for one document, a batch chat for two or more.
//
// Every way ends in one hand-off: the store takes the documents (a PDF or folder it already holds brings its chat
// to the top, focused; LocalDataHouse::takeIn), then a new chat gets a new conversation with its id (a held chat
// keeps the one it has), a batch hand-off saves the configuration, and the title line, the kind and the
// conversation follow the focused chat. The views only call in here. Folders are walked off the main thread;
// meanwhile every other pick and drop is refused and the cursor shows busy. The hand-off itself runs on the main
// thread. The window makes one and hands it to the sidebar (MainWindow).
//
// Thread contract: main thread only (the folder walk runs on a thread of its own and reports back here).

#include "store/StoreRecords.h"
#include "ui/session/EngineObjects.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vb::ui {

class FocusFollower;

class DocumentIntake final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DocumentIntake)

public:
    DocumentIntake(ChatBot& chatBot, store::LocalDataHouse& store, FocusFollower& focus, QObject* parent = nullptr);
    // Stops a folder walk still running; its documents are not handed on.
    ~DocumentIntake() override;

    // The upper picker closed with `urls` (empty: cancelled): its one PDF.
    void importPickedFile(const QList<QUrl>& urls);
    // Whether a drop of these URLs would be taken: not while busy; the first URL must be a local regular file that
    // begins like a PDF, or a local folder. It reads the file's first bytes: a drag asks it once, when it enters.
    [[nodiscard]] bool acceptsDrop(const QList<QUrl>& urls) const;
    // The drop of a drag that acceptsDrop took: the first URL is taken as it was checked then, without reading it
    // again. Returns whether it was taken.
    bool acceptCheckedDrop(const QList<QUrl>& urls);
    // A dropped URL, checked and taken.
    void ingestDroppedURL(const QUrl& url);
    // The lower picker closed with `urls` (empty: cancelled): PDF files and folders.
    void importPickedItems(const QList<QUrl>& urls);

    // True while a folder is being walked.
    [[nodiscard]] bool busy() const { return m_busy; }

    // Tests: the check of a file's first bytes (looksLikePdf), to count how often it is asked.
    void setPdfCheck(std::function<bool(const QString&)> check) { m_pdfCheck = std::move(check); }

signals:
    void busyChanged(bool busy);
    // After a hand-off (also one that found nothing to hand on).
    void handedOff();

private:
    struct Gathered {
        QStringList files; // chosen files, in order
        QStringList folders; // chosen folders, walked in order after the files before them
        QList<bool> order; // true: next folder, false: next file (keeps the user's order)
        bool isDir = false;
        QString dirPath;
        bool setsPdfUrl = false;
    };
    bool ingestDrop(const QUrl& url, bool checkContent);
    // A single PDF: it becomes the document shown, then goes to the store.
    void handOffFile(const QUrl& url);
    void gather(Gathered gathered);
    // Every way in ends here: the documents to the store, then the conversation, the configuration and the focus.
    void handOff(const std::vector<store::File>& records, bool isDir, const QString& dirPath);
    [[nodiscard]] bool takesFile(const QString& path) const;
    void setBusy(bool busy);
    void stopWalk();

    ChatBot& m_chatBot;
    store::LocalDataHouse& m_store;
    FocusFollower& m_focus;
    std::function<bool(const QString&)> m_pdfCheck;
    bool m_busy = false;
    std::shared_ptr<std::atomic<bool>> m_stopWalk;
    std::thread m_walker;
};

} // namespace vb::ui

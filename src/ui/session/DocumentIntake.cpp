/*
 * Routes the URLs from the pickers and drops through intakeKind and the PDF check, gathers the
 * accepted files and folders in the user's order, and hands them to the store as one chat. Files
 * alone are handed off at once. Any folder starts a walker thread guarded by a shared stop flag,
 * and m_busy and the busy cursor stay set until the walker's result is queued back to the main
 * thread. The destructor stops the walk and restores a cursor it still holds.
 */
#include "ui/session/DocumentIntake.h"

#include "app/ConfigFile.h"
#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "platform/core/Diagnostic.h"
#include "store/LocalDataHouse.h"
#include "ui/rules/IntakeFiles.h"
#include "ui/session/FocusFollower.h"

#include <QApplication>
#include <QDateTime>
#include <QPointer>

namespace vb::ui {

DocumentIntake::DocumentIntake(ChatBot& chatBot, store::LocalDataHouse& store, FocusFollower& focus, QObject* parent)
    : QObject(parent)
    , m_chatBot(chatBot)
    , m_store(store)
    , m_focus(focus)
    , m_pdfCheck(&looksLikePdf)
{
}

DocumentIntake::~DocumentIntake()
{
    // Joining here keeps the walker from running past the end of this object.
    stopWalk();
    if (m_busy) {
        QApplication::restoreOverrideCursor();
    }
}

void DocumentIntake::stopWalk()
{
    // Only the flag is set here; the walker sees it between entries of the folder walk, or after
    // the walk, and then returns without posting anything.
    if (m_stopWalk) {
        m_stopWalk->store(true);
    }
    if (m_walker.joinable()) {
        m_walker.join();
    }
}

bool DocumentIntake::takesFile(const QString& path) const
{
    if (m_pdfCheck(path)) {
        return true;
    }
    // Each refused file is logged with its path.
    diagnostic("Not a PDF document, not taken: " + path.toStdString());
    return false;
}

void DocumentIntake::importPickedFile(const QList<QUrl>& urls)
{
    if (m_busy || urls.isEmpty()) {
        return;
    }
    const QUrl& url = urls.front();
    // Only the first URL is used. intakeKind is asked first so that the content check never opens
    // a pipe or a device.
    if (intakeKind(url) != IntakeKind::file || !takesFile(url.toLocalFile())) {
        // Not a regular file (a named pipe would block the window), or not a PDF.
        return;
    }
    handOffFile(url);
}

void DocumentIntake::handOffFile(const QUrl& url)
{
    pdfURL().setPdfURL(url);
    // Stamped with the current time in seconds. With one record there is no folder key and no
    // configuration save.
    handOff(fileRecords({ url.toLocalFile() }, QDateTime::currentSecsSinceEpoch()), false, {});
}

bool DocumentIntake::acceptsDrop(const QList<QUrl>& urls) const
{
    if (m_busy || urls.isEmpty()) {
        return false;
    }
    switch (intakeKind(urls.front())) {
    case IntakeKind::folder:
        return true;
    case IntakeKind::file:
        // A file's first bytes are read here; a folder is accepted without being walked yet.
        return m_pdfCheck(urls.front().toLocalFile());
    case IntakeKind::notLocal:
    case IntakeKind::missing:
    case IntakeKind::special:
        return false;
    }
    return false;
}

bool DocumentIntake::acceptCheckedDrop(const QList<QUrl>& urls)
{
    // checkContent is false, so the content check that acceptsDrop made is not repeated.
    return !urls.isEmpty() && ingestDrop(urls.front(), false);
}

void DocumentIntake::ingestDroppedURL(const QUrl& url)
{
    ingestDrop(url, true);
}

bool DocumentIntake::ingestDrop(const QUrl& url, bool checkContent)
{
    if (m_busy) {
        return false;
    }
    const IntakeKind kind = intakeKind(url);
    if (kind == IntakeKind::file) {
        if (checkContent && !takesFile(url.toLocalFile())) {
            return false;
        }
        handOffFile(url);
        return true;
    }
    if (kind != IntakeKind::folder) {
        return false;
    }
    // The folder URL is set as the document URL before the walk starts.
    pdfURL().setPdfURL(url);
    Gathered gathered;
    gathered.folders << url.toLocalFile();
    gathered.order << true;
    gathered.isDir = true;
    // A dropped folder is always keyed by its path, so the store can recognise the folder when it
    // is dropped again.
    gathered.dirPath = folderKey(url.toLocalFile());
    gather(std::move(gathered));
    return true;
}

void DocumentIntake::importPickedItems(const QList<QUrl>& urls)
{
    if (m_busy || urls.isEmpty()) {
        return;
    }
    Gathered gathered;
    for (const QUrl& url : urls) {
        switch (intakeKind(url)) {
        case IntakeKind::file:
            // Each file passes the content check here, on the main thread, before any walk starts.
            if (takesFile(url.toLocalFile())) {
                gathered.files << url.toLocalFile();
                gathered.order << false;
            }
            break;
        case IntakeKind::folder:
            gathered.folders << url.toLocalFile();
            gathered.order << true;
            break;
        case IntakeKind::notLocal:
        case IntakeKind::missing:
        case IntakeKind::special:
            break;
        }
    }
    // Only one chosen folder is keyed by its path; any other choice makes a new batch chat.
    if (urls.size() == 1 && gathered.folders.size() == 1) {
        gathered.isDir = true;
        gathered.dirPath = folderKey(gathered.folders.front());
    }
    gather(std::move(gathered));
}

void DocumentIntake::gather(Gathered gathered)
{
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // With no folder no thread is started. A choice in which every item was refused still reaches
    // handOff, with no records.
    if (gathered.folders.isEmpty()) {
        handOff(fileRecords(gathered.files, now), gathered.isDir, gathered.dirPath);
        return;
    }
    // A folder may hold thousands of entries: walk it on a thread of its own and hand off here afterwards.
    stopWalk();
    setBusy(true);
    m_stopWalk = std::make_shared<std::atomic<bool>>(false);
    QPointer<DocumentIntake> self(this);
    // The gathered lists are captured by value and the flag through its shared pointer, so the
    // thread does not depend on this object's members.
    m_walker = std::thread([self, gathered = std::move(gathered), stop = m_stopWalk, now] {
        QStringList paths;
        int file = 0;
        int folder = 0;
        // order interleaves the two lists: order true, false, true with folders F1 and F2 and file
        // a gives F1's PDFs, then a, then F2's PDFs.
        for (const bool isFolder : gathered.order) {
            if (isFolder) {
                paths << pdfFilesInFolder(gathered.folders.at(folder++), [&stop] { return stop->load(); });
            } else {
                paths << gathered.files.at(file++);
            }
        }
        // A stopped walk posts nothing, so a partly walked folder never reaches the store.
        if (stop->load()) {
            return;
        }
        std::vector<store::File> records = fileRecords(paths, now);
        QMetaObject::invokeMethod(
            self.data(),
            [self, records = std::move(records), isDir = gathered.isDir, dirPath = gathered.dirPath] {
                if (self == nullptr) {
                    return;
                }
                // The thread's work is done by the time this runs; joining it here leaves m_walker
                // free for the next walk.
                if (self->m_walker.joinable()) {
                    self->m_walker.join();
                }
                // Busy ends before the hand-off, so anything reacting to handedOff finds the
                // intake free.
                self->setBusy(false);
                self->handOff(records, isDir, dirPath);
            },
            Qt::QueuedConnection);
    });
}

void DocumentIntake::handOff(const std::vector<store::File>& records, bool isDir, const QString& dirPath)
{
    Conversation conversation;
    // The store makes the chat, or brings the one that holds the document or folder to the top and focuses it.
    if (m_store.takeIn(records, isDir, dirPath, conversation.id) == store::TakenIn::newChat) {
        // Only a new chat gets a fresh conversation, carrying the id that takeIn wrote into
        // conversation.id.
        m_chatBot.switchTo(conversation);
    }
    if (records.size() > 1) {
        // Only a hand-off of more than one record saves the configuration.
        dumpConfig();
    }
    // Title, kind and conversation follow the chat the store focuses now (a held chat keeps its conversation).
    m_focus.focusChanged();
    emit handedOff();
}

void DocumentIntake::setBusy(bool busy)
{
    // Repeated calls are ignored, so each override cursor set is restored exactly once.
    if (m_busy == busy) {
        return;
    }
    m_busy = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    emit busyChanged(busy);
}

} // namespace vb::ui

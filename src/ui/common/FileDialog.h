#pragma once

// The one way the window asks the user for files or a folder. In the program it opens a window-modal Qt file
// dialog; a test queues the answers instead (setNextChosen), and no dialog opens.
//
// Thread contract: main thread only.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace vb::ui {

enum class FileChoice {
    onePdf, // one PDF document
    pdfFiles, // one or more PDF documents
    folder, // one folder
    oneFile, // one file matching the request's name filters
};

struct FileRequest {
    FileChoice choice = FileChoice::onePdf;
    QString title; // empty: the dialog's own
    QStringList nameFilters; // empty: the choice's own ("PDF documents (*.pdf *.PDF)" for PDFs)
};

class FileDialog final {
public:
    FileDialog() = delete;

    // Asks; `done` runs on the main thread with the chosen local-file URLs, or an empty list when the user
    // cancelled. With an answer queued, `done` runs before choose returns.
    static void choose(QWidget* parent, const FileRequest& request, std::function<void(const QList<QUrl>&)> done);
    static void choose(QWidget* parent, FileChoice choice, std::function<void(const QList<QUrl>&)> done)
    {
        choose(parent, FileRequest{ choice, {}, {} }, std::move(done));
    }

    // Tests: the next choose() answers `urls` (an empty list: cancelled). Answers queue up in order.
    static void setNextChosen(const QList<QUrl>& urls);
    static void clearNextChosen();
    // Tests: how many times choose() has been asked.
    [[nodiscard]] static int askedCount();
};

} // namespace vb::ui

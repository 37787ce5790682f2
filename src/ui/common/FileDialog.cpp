/*
 * Sends each file request either to a queued test answer or to a QFileDialog that does not block.
 * One process-wide seam state holds the queued answers and counts every call to choose, whether
 * answered from the queue or not. clearNextChosen drops the pending answers but leaves the count
 * as it is.
 */
#include "ui/common/FileDialog.h"

#include <QFileDialog>
#include <QPointer>

#include <deque>

namespace vb::ui {

namespace {

struct SeamState {
    std::deque<QList<QUrl>> queued;
    int asked = 0;
};

SeamState& seam()
{
    static SeamState state;
    return state;
}

QStringList filtersFor(const FileRequest& request)
{
    if (!request.nameFilters.isEmpty()) {
        return request.nameFilters;
    }
    if (request.choice == FileChoice::onePdf || request.choice == FileChoice::pdfFiles) {
        return { QStringLiteral("PDF documents (*.pdf *.PDF)") };
    }
    return {};
}

} // namespace

void FileDialog::choose(QWidget* parent, const FileRequest& request, std::function<void(const QList<QUrl>&)> done)
{
    SeamState& state = seam();
    ++state.asked;
    // Queued answers are used first-in first-out and delivered synchronously, so no dialog is
    // created.
    if (!state.queued.empty()) {
        const QList<QUrl> answer = state.queued.front();
        state.queued.pop_front();
        done(answer);
        return;
    }

    auto* dialog = new QFileDialog(parent, request.title);
    // The dialog deletes itself once closed; open() returns at once, so nothing here keeps it
    // afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Without a parent there is no window to be modal to, so the whole application is blocked
    // instead.
    dialog->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    switch (request.choice) {
    case FileChoice::onePdf:
    case FileChoice::oneFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case FileChoice::pdfFiles:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case FileChoice::folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    if (const QStringList filters = filtersFor(request); !filters.isEmpty()) {
        dialog->setNameFilters(filters);
    }
    // Both signals may come for one showing; only the first answers.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, answered](int result) {
        if (*answered) {
            return;
        }
        *answered = true;
        // An accepted dialog gives its selected URLs; any other result gives an empty list, which
        // callers read as cancelled.
        done(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{});
    });
    dialog->open();
}

void FileDialog::setNextChosen(const QList<QUrl>& urls)
{
    seam().queued.push_back(urls);
}

void FileDialog::clearNextChosen()
{
    seam().queued.clear();
}

int FileDialog::askedCount()
{
    return seam().asked;
}

} // namespace vb::ui

/*
 * Builds the sidebar's intake column. A file button opens a single-PDF dialog and accepts drops,
 * and a group button's menu picks several PDFs or a folder. Below them sits either the chat list
 * or a filler, chosen by the store's isShowChatUpdate flag. Every pick and drop goes to
 * DocumentIntake. Its busy state disables both buttons, and its hand-off shows the list and
 * rebuilds it.
 */
#include "ui/sidebar/DragAndDropView.h"

#include "store/LocalDataHouse.h"
#include "ui/common/FileDialog.h"
#include "ui/session/DocumentIntake.h"
#include "ui/sidebar/ChatListView.h"
#include "ui/sidebar/IntakeButton.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QVBoxLayout>

namespace vb::ui {

namespace {

constexpr int kFileButtonHeight = 110;
constexpr int kGroupButtonHeight = 60;
constexpr qreal kFolderIconScale = 1.8;

QList<QUrl> droppedUrls(const QMimeData* data)
{
    // A null payload or one without URLs gives an empty list, so the intake always receives a
    // list.
    return data != nullptr && data->hasUrls() ? data->urls() : QList<QUrl>{};
}

} // namespace

DragAndDropView::DragAndDropView(
    store::LocalDataHouse& store, DocumentIntake& intake, FocusFollower& focus, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_intake(intake)
{
    setObjectName(QStringLiteral("dragAndDropView"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_fileButton = new IntakeButton(tr("Select or drop File"), kFileButtonHeight, QString(), 1.0, this);
    m_fileButton->setObjectName(QStringLiteral("selectFileButton"));
    m_fileButton->setAcceptDrops(true);
    // Drag events on the file button reach eventFilter first.
    m_fileButton->installEventFilter(this);
    connect(m_fileButton, &IntakeButton::clicked, this, &DragAndDropView::pickFile);
    layout->addWidget(m_fileButton, 0, Qt::AlignHCenter);

    m_groupButton = new IntakeButton(tr("Select folder or multiple files"), kGroupButtonHeight,
        QStringLiteral("folder.badge.plus"), kFolderIconScale, this);
    m_groupButton->setObjectName(QStringLiteral("selectGroupButton"));
    // One Qt dialog cannot choose files and folders together: the button asks which.
    m_groupMenu = new QMenu(m_groupButton);
    m_groupMenu->setObjectName(QStringLiteral("selectGroupMenu"));
    m_groupMenu->addAction(tr("PDF files…"), this, &DragAndDropView::pickFiles);
    m_groupMenu->addAction(tr("Folder…"), this, &DragAndDropView::pickFolder);
    connect(m_groupButton, &IntakeButton::clicked, this,
        [this] { m_groupMenu->popup(m_groupButton->mapToGlobal(QPoint(0, m_groupButton->height() + 2))); });
    layout->addWidget(m_groupButton, 0, Qt::AlignHCenter);

    m_chatList = new ChatListView(store, focus, this);
    layout->addWidget(m_chatList, 1);
    // Keeps the buttons at the top while the list is hidden.
    m_filler = new QWidget(this);
    // Has the same stretch as the list. Only one of the two is visible at a time, so the visible
    // one takes the remaining height.
    m_filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(m_filler, 1);

    // The list or the filler follows the store's flag whenever it changes.
    connect(&m_store, &store::LocalDataHouse::isShowChatUpdateChanged, this, &DragAndDropView::showChatListWhileShown);
    connect(&m_intake, &DocumentIntake::handedOff, this, [this] {
        // After a hand-off, visibility is read again and the list rebuilds its rows from the
        // store.
        showChatListWhileShown();
        m_chatList->refresh();
    });
    connect(&m_intake, &DocumentIntake::busyChanged, this, &DragAndDropView::followBusy);
    // Sets the initial state before any signal has arrived.
    showChatListWhileShown();
}

void DragAndDropView::showChatListWhileShown()
{
    const bool shown = m_store.isShowChatUpdate();
    m_chatList->setVisible(shown);
    m_filler->setVisible(!shown);
}

void DragAndDropView::followBusy(bool busy)
{
    m_fileButton->setEnabled(!busy);
    m_groupButton->setEnabled(!busy);
}

void DragAndDropView::pickFile()
{
    // A call while the intake is busy opens no dialog.
    if (m_intake.busy()) {
        return;
    }
    FileDialog::choose(
        this, FileChoice::onePdf, [intake = QPointer<DocumentIntake>(&m_intake)](const QList<QUrl>& urls) {
            if (intake != nullptr) {
                intake->importPickedFile(urls);
            }
        });
}

void DragAndDropView::pickFiles()
{
    if (m_intake.busy()) {
        return;
    }
    FileDialog::choose(
        this, FileChoice::pdfFiles, [intake = QPointer<DocumentIntake>(&m_intake)](const QList<QUrl>& urls) {
            if (intake != nullptr) {
                // Several files and a folder both go to importPickedItems; only the single pick
                // uses importPickedFile.
                intake->importPickedItems(urls);
            }
        });
}

void DragAndDropView::pickFolder()
{
    if (m_intake.busy()) {
        return;
    }
    FileDialog::choose(
        this, FileChoice::folder, [intake = QPointer<DocumentIntake>(&m_intake)](const QList<QUrl>& urls) {
            if (intake != nullptr) {
                intake->importPickedItems(urls);
            }
        });
}

bool DragAndDropView::eventFilter(QObject* watched, QEvent* event)
{
    // Events for any other object pass through unchanged.
    if (watched != m_fileButton) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::DragEnter: {
        // Checked once per drag: a move only repeats the verdict (a folder walk that began meanwhile refuses it).
        auto* drag = static_cast<QDragEnterEvent*>(event);
        // Stores the verdict, which DragMove and Drop reuse.
        m_dragAccepted = m_intake.acceptsDrop(droppedUrls(drag->mimeData()));
        if (m_dragAccepted) {
            drag->acceptProposedAction();
        } else {
            drag->ignore();
        }
        // Returning true keeps the button from handling the drag itself.
        return true;
    }
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // Refuses the drag if a job started after DragEnter.
        if (m_dragAccepted && !m_intake.busy()) {
            drag->acceptProposedAction();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        // A drag that leaves is forgotten, so the next drag is checked anew.
        m_dragAccepted = false;
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // acceptCheckedDrop runs only when DragEnter accepted the drag. The flag is cleared in
        // either case.
        const bool taken = m_dragAccepted && m_intake.acceptCheckedDrop(droppedUrls(drop->mimeData()));
        m_dragAccepted = false;
        if (taken) {
            drop->acceptProposedAction();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace vb::ui

/*
 * Shows one local PDF in a QPdfView, let through only after PdfViewCheck accepts it, and swaps in
 * a note when it cannot be shown. showDocument() ignores a repeat of the current url. Otherwise it
 * cancels any check, closes the old document and starts a check whose callback either opens the
 * file or shows the note. m_state moves from none through checking to shown or unreadable, and
 * drop() resets it so the next follow opens afresh.
 */
#include "ui/chat/ShowPDFView.h"

#include "platform/core/Diagnostic.h"
#include "store/LocalDataHouse.h"
#include "ui/chat/ChatMetrics.h"
#include "ui/chat/PdfViewCheck.h"
#include "ui/common/Colors.h"

#include <QLabel>
#include <QPalette>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QPointer>
#include <QVBoxLayout>

namespace vb::ui {

ShowPDFView::ShowPDFView(store::LocalDataHouse& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_check(new PdfViewCheck(this))
{
    setObjectName(QStringLiteral("showPDFView"));
    setAutoFillBackground(true);
    // The same palette goes to this widget, the view and its viewport, so every area around the
    // pages shows the paper colour.
    QPalette paper = palette();
    paper.setColor(QPalette::Window, viewerBackground());
    paper.setColor(QPalette::Dark, viewerBackground()); // QPdfView's area around the pages
    paper.setColor(QPalette::Base, viewerBackground());
    setPalette(paper);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(
        metrics::defaultPadding, metrics::defaultPadding, metrics::defaultPadding, metrics::defaultPadding);
    column->setSpacing(metrics::viewerSpacing);
    m_view = new QPdfView(this);
    m_view->setObjectName(QStringLiteral("pdfView"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setPalette(paper);
    m_view->viewport()->setPalette(paper);
    // Hidden until a local url arrives.
    m_view->hide();
    column->addWidget(m_view, 1);

    m_note = new QLabel(tr("This document cannot be shown."), this);
    m_note->setObjectName(QStringLiteral("unreadableNote"));
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setWordWrap(true);
    QPalette note = m_note->palette();
    // The paper stays light in the dark appearance: the note keeps the light appearance's colour.
    note.setColor(QPalette::WindowText, systemColor(SystemColor::secondaryText, false));
    m_note->setPalette(note);
    m_note->hide();
    column->addWidget(m_note, 1);
}

ShowPDFView::~ShowPDFView()
{
    // Cancelled before anything is torn down, so no callback reaches a half-destroyed viewer.
    m_check->cancel();
    closeDocument();
    // QPdfView renders on a thread that Qt 6.4 stops but never deletes when the view goes; handing rendering back to
    // this thread first makes the renderer delete it.
    for (QPdfPageRenderer* renderer : m_view->findChildren<QPdfPageRenderer*>(Qt::FindDirectChildrenOnly)) {
        renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
    }
}

void ShowPDFView::follow()
{
    showDocument(m_store.getCurFocusChatFile());
}

void ShowPDFView::showDocument(const std::optional<QUrl>& url)
{
    // m_hasUrl separates "never set" from "set to none": without it, a first call with no url
    // would match the empty m_url and return without hiding anything.
    if (m_hasUrl && url == m_url) {
        return; // shown, being checked or refused already
    }
    m_check->cancel();
    closeDocument();
    m_hasUrl = true;
    m_url = url;
    m_note->hide();
    if (!url || !url->isLocalFile()) {
        m_view->hide();
        m_state = State::none;
        return;
    }
    const QString path = url->toLocalFile();
    m_view->show();
    // Set before check(), which may call back synchronously (cached verdict or missing file) and
    // move the state on at once.
    m_state = State::checking;
    QPointer<ShowPDFView> self(this);
    // The QPointer lets a report that arrives after this widget is gone do nothing.
    m_check->check(path, [self, path](bool readable) {
        if (!self) {
            return;
        }
        if (!readable) {
            self->showUnreadable(path);
            return;
        }
        self->open(path);
    });
}

void ShowPDFView::drop()
{
    m_check->cancel();
    closeDocument();
    m_hasUrl = false;
    m_url.reset();
    m_view->hide();
    m_note->hide();
    m_state = State::none;
}

void ShowPDFView::open(const QString& path)
{
    auto* document = new QPdfDocument(this);
    // A document that fails to load or has no pages is deleted at once and never reaches the view.
    if (document->load(path) != QPdfDocument::Error::None || document->pageCount() <= 0) {
        delete document;
        showUnreadable(path);
        return;
    }
    m_document = document;
    m_view->setDocument(m_document);
    m_state = State::shown;
}

void ShowPDFView::showUnreadable(const QString& path)
{
    // Logged once per url shown, since showDocument skips a repeat of the same url.
    diagnostic("The document viewer cannot show " + path.toStdString());
    m_view->hide();
    m_note->show();
    m_state = State::unreadable;
}

void ShowPDFView::closeDocument()
{
    if (m_document == nullptr) {
        return;
    }
    // QPdfView keeps using a document it shows: it must let go of it before the document goes.
    m_view->setDocument(nullptr);
    delete m_document;
    m_document = nullptr;
}

} // namespace vb::ui

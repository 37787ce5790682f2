#pragma once

// The document viewer: the focused chat's first document in a QPdfView (all pages, fitted to the width) on the
// viewer's paper colour. The document is opened only when the focused document changes, so scroll position and
// zoom survive every other change of the store; dropping it (the viewer hidden) closes it. A file reaches QtPdf
// only after the check program has opened it (PdfViewCheck). A document that cannot be shown (missing, refused or
// timed out by the check, not opened by QtPdf, or without pages) shows a note saying so in place of the pages, with
// one diagnostic line: a damaged document does not look like an empty one. What the store could read of a document
// does not matter here: a damaged one that QtPdf opens with pages is shown.
//
// Thread contract: main thread only.

#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QPdfDocument;
class QPdfView;

namespace vb::store {
class LocalDataHouse;
}

namespace vb::ui {

class PdfViewCheck;

class ShowPDFView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShowPDFView)

public:
    enum class State {
        none, // no document to show
        checking, // the check program is reading the file
        shown,
        unreadable, // missing, refused by the check, not opened by QtPdf, or without pages
    };

    explicit ShowPDFView(store::LocalDataHouse& store, QWidget* parent = nullptr);
    ~ShowPDFView() override;

    // Shows the store's focused document; does nothing while that is the document already shown or checked.
    void follow();
    // Shows `url` (a local file), or nothing; does nothing while it is the document already shown or checked.
    void showDocument(const std::optional<QUrl>& url);
    // Closes the document (the next follow opens it afresh).
    void drop();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] std::optional<QUrl> url() const { return m_url; }
    [[nodiscard]] QPdfView* pdfView() const { return m_view; }
    [[nodiscard]] QPdfDocument* document() const { return m_document; }
    // The note shown in the unreadable state.
    [[nodiscard]] QLabel* unreadableNote() const { return m_note; }

private:
    void open(const QString& path);
    void showUnreadable(const QString& path);
    void closeDocument();

    store::LocalDataHouse& m_store;
    QPdfView* m_view = nullptr;
    QPdfDocument* m_document = nullptr;
    QLabel* m_note = nullptr;
    PdfViewCheck* m_check = nullptr;
    std::optional<QUrl> m_url;
    bool m_hasUrl = false; // m_url was set by a follow (none is a value too)
    State m_state = State::none;
};

} // namespace vb::ui

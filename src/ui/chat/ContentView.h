#pragma once

// The window's right column: the chat pane (transcript and question field) and, for a chat over one document, the
// document viewer beside it at equal width. The toolbar row at its top holds, for such a chat, the toggle that
// shows or hides the viewer (blue while shown). The title line, the kind label and the current conversation follow
// the focused chat through the FocusFollower the window hands it; the viewer and the toggle follow the store.
//
// Thread contract: main thread only.

#include "ui/session/EngineObjects.h"

#include <QWidget>

class QToolButton;

namespace vb::ui {

class FocusFollower;
class PlaceholderView;
class ShowPDFView;

class ContentView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContentView)

public:
    ContentView(ChatBot& chatBot, store::LocalDataHouse& store, FocusFollower& focus, QWidget* parent = nullptr);

    [[nodiscard]] bool showDocView() const { return m_showDocView; }
    // The toggle's action.
    void toggleDocView();

    [[nodiscard]] PlaceholderView* placeholderView() const { return m_chatPane; }
    [[nodiscard]] ShowPDFView* pdfView() const { return m_viewer; }
    [[nodiscard]] QToolButton* viewerToggle() const { return m_toggle; }
    // Whether the viewer is part of the column now (shown and a single-document chat focused).
    [[nodiscard]] bool viewerPresent() const { return m_viewerPresent; }

private:
    // Puts the viewer and the toggle in line with the focused chat and showDocView.
    void refresh();
    void paintToggle();

    store::LocalDataHouse& m_store;
    bool m_showDocView = true;
    bool m_viewerPresent = false;
    PlaceholderView* m_chatPane = nullptr;
    ShowPDFView* m_viewer = nullptr;
    QToolButton* m_toggle = nullptr;
};

} // namespace vb::ui

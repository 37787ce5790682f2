#pragma once

// The chat pane: the transcript of the chat bot's current conversation with the input bar pinned below it. The
// send button checks (a document loaded, a key for a provider that needs one, a local model that is ready; rules
// in ui/rules/SendRules.h), shows a hint when a check fails, and otherwise hands the question to the chat bot and
// empties the field. While a reply is awaited the bar is disabled; afterwards the editor has the focus again.
//
// The chat bot's changes are taken on a short timer, so a reply streamed in many small pieces is drawn a few dozen
// times a second, not once per piece.
//
// Thread contract: main thread only.

#include "ui/session/EngineObjects.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>

namespace vb::ui {

class InputBar;
class Transcript;
enum class SendHint;

class PlaceholderView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceholderView)

public:
    static constexpr int defaultHintCloseMs = 30000;
    static constexpr int syncIntervalMs = 30;

    PlaceholderView(ChatBot& chatBot, store::LocalDataHouse& store, QWidget* parent = nullptr);

    // The send button's action with the face it showed when pressed.
    void sendQuestion(bool canSend);

    [[nodiscard]] QString text() const;
    void setText(const QString& text);
    [[nodiscard]] bool canSend() const;

    // The hint flags: true while that hint shows.
    [[nodiscard]] bool noFilesLoadAlert() const { return hintShown(0); }
    [[nodiscard]] bool setAPIKeyAlert() const { return hintShown(1); }
    [[nodiscard]] bool isLocalModelServerReadyAlert() const { return hintShown(2); }
    // The message box of the hint showing now, or nullptr.
    [[nodiscard]] QMessageBox* hintBox(SendHint hint) const;

    [[nodiscard]] Transcript* transcript() const { return m_transcript; }
    [[nodiscard]] InputBar* inputBar() const { return m_bar; }

    // Tests: how long a hint stays at most (defaultHintCloseMs unless set).
    static void setHintCloseMs(int milliseconds);

private:
    void scheduleSync();
    void sync();
    void generatingChanged(bool generating);
    // The send button's face; `animated` when the change comes with a question asked or answered.
    void updateFace(bool animated = false);
    void showHint(SendHint hint);
    [[nodiscard]] bool hintShown(int index) const { return m_hints[static_cast<std::size_t>(index)] != nullptr; }

    ChatBot& m_chatBot;
    store::LocalDataHouse& m_store;
    Transcript* m_transcript;
    InputBar* m_bar;
    QTimer m_syncTimer;
    QElapsedTimer m_lastSync;
    bool m_generating = false;
    bool m_barHadFocus = false;
    std::array<QPointer<QMessageBox>, 3> m_hints;
};

} // namespace vb::ui

#pragma once

// Keeps the title line, the kind label and the chat bot's current conversation with the chat the store focuses.
//
// It follows the focused chat by its id, not by its position: on every focus notification it acts when the
// focused chat's id differs from the one it handled last, so a chat moved to the top while position 0 stays
// focused, or "Open" on the chat already at position 0, is followed too. It starts from the chat focused when it is
// made (whose title the start-up restored and which keeps it). Acting:
//   1. reads the focused chat's kind;
//   2-3. writes the title line and the kind label (rules in ui/rules/FocusRules.h);
//   4. makes the focused chat's conversation current, a new empty one with the chat's id when the chat bot holds
//      none (so a question is never answered from another chat's document).
// Then it emits focusedChatChanged, after which the views showing the focused chat follow.
//
// The window makes one and hands it to both columns (MainWindow).
//
// Thread contract: main thread only. The store may notify from any thread; the notifications are queued here.

#include "ui/session/EngineObjects.h"

#include <QObject>
#include <QUuid>

#include <optional>

namespace vb::ui {

class FocusFollower final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FocusFollower)

public:
    FocusFollower(ChatBot& chatBot, store::LocalDataHouse& store, QObject* parent = nullptr);

    // A focus notification: acts when the focused chat's id is not the last one handled.
    void focusChanged();
    // Acts whatever the last id was (a row click on the focused row).
    void follow();

signals:
    // After the title, the kind and the conversation follow a newly focused chat (or no chat).
    void focusedChatChanged();

private:
    void ensureConversation(const QUuid& chatId);

    ChatBot& m_chatBot;
    store::LocalDataHouse& m_store;
    std::optional<QUuid> m_lastHandled;
};

} // namespace vb::ui

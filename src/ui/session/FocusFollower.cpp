/*
 * Follows the store's focused chat by its id. Three store signals all lead to focusChanged, which
 * calls follow only when the id differs from m_lastHandled. follow writes the title and kind from
 * focusText into the shared chat description, records the id and makes the chat's conversation
 * current in the chat bot. The constructor starts from the focused chat without rewriting its
 * title.
 */
#include "ui/session/FocusFollower.h"

#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "store/LocalDataHouse.h"
#include "ui/rules/FocusRules.h"

#include <algorithm>

namespace vb::ui {

FocusFollower::FocusFollower(ChatBot& chatBot, store::LocalDataHouse& store, QObject* parent)
    : QObject(parent)
    , m_chatBot(chatBot)
    , m_store(store)
    , m_lastHandled(store.getCurChatId())
{
    // The restored title stays; only a chat focused at start without a conversation gets its own.
    if (m_lastHandled) {
        ensureConversation(*m_lastHandled);
    }
    connect(&m_store, &store::LocalDataHouse::curshowidxChanged, this, &FocusFollower::focusChanged);
    connect(&m_store, &store::LocalDataHouse::isShowChatUpdateChanged, this, &FocusFollower::focusChanged);
    // Another chat may come to the focused position without the position changing.
    connect(&m_store, &store::LocalDataHouse::showchatidsChanged, this, &FocusFollower::focusChanged);
}

void FocusFollower::focusChanged()
{
    // Two empty ids also compare equal, so losing focus twice acts only once.
    if (m_store.getCurChatId() == m_lastHandled) {
        return;
    }
    follow();
}

void FocusFollower::follow()
{
    FocusedChat focused;
    focused.type = m_store.getCurFocusChatType();
    const std::optional<QUuid> chatId = m_store.getCurChatId();
    focused.hasId = chatId.has_value();
    focused.firstFile = m_store.getCurFocusChatFile();
    // With no focused chat the count is 0.
    focused.filesCount = chatId ? m_store.getFilesCountFromChatId(*chatId) : 0;
    const FocusText text = focusText(focused);
    globalChatDesc().setChatTitle(text.chatTitle);
    globalChatDesc().setChatFileType(text.chatFileType);
    m_lastHandled = chatId;
    if (chatId) {
        ensureConversation(*chatId);
    }
    emit focusedChatChanged();
}

void FocusFollower::ensureConversation(const QUuid& chatId)
{
    const auto& current = m_chatBot.conversation();
    // The chat's conversation is already current, so nothing is switched.
    if (current && current->id == chatId) {
        return;
    }
    const auto& all = m_chatBot.conversations();
    const auto found
        = std::find_if(all.begin(), all.end(), [&chatId](const Conversation& c) { return c.id == chatId; });
    if (found != all.end()) {
        m_chatBot.switchTo(*found);
        return;
    }
    // No conversation has this id yet, so a new empty one takes the chat's id.
    Conversation fresh;
    fresh.id = chatId;
    m_chatBot.switchTo(fresh);
}

} // namespace vb::ui

#include "ui/chat/ContentView.h"

#include "chat/ChatBot.h"
#include "store/LocalDataHouse.h"

namespace vb::ui {

ContentView::ContentView(ChatBot& chatBot, store::LocalDataHouse& store, QWidget* parent)
    : QWidget(parent)
    , m_chatBot(chatBot)
    , m_store(store)
{
    setObjectName(QStringLiteral("contentView"));
}

} // namespace vb::ui

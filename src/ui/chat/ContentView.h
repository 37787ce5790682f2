#pragma once

// The window's right column: the focused chat's transcript and question field, beside its document.
//
// Thread contract: main thread only.

#include <QWidget>

namespace vb {
class ChatBot;
namespace store {
class LocalDataHouse;
}
} // namespace vb

namespace vb::ui {

class ContentView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContentView)

public:
    ContentView(ChatBot& chatBot, store::LocalDataHouse& store, QWidget* parent = nullptr);

private:
    ChatBot& m_chatBot;
    store::LocalDataHouse& m_store;
};

} // namespace vb::ui

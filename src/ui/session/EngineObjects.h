#pragma once

// The two engine objects the window is built on, declared for the headers that hold them by reference: the chat bot
// (chat/ChatBot.h) and the document store (store/LocalDataHouse.h).

namespace vb {
class ChatBot;
namespace store {
class LocalDataHouse;
}
} // namespace vb

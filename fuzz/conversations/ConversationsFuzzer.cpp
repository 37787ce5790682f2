// The stored conversation list (the "conversations" user-defaults value) as the chat engine reads it at start.
// Whatever the text holds, reading must not crash; what it keeps must write back and read again as the same list;
// a list that reads strictly must read the same when recovered; every kept conversation must survive its own JSON.
//
// Input: the stored text.

#include "FuzzSupport.h"

#include "chat/Conversation.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vbfuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vb::RecoveredConversations recovered = vb::recoverConversations(text);

    if (const auto strict = vb::conversationsFromText(text)) {
        if (recovered.damaged || *strict != recovered.conversations) {
            std::abort();
        }
    }
    const auto again = vb::conversationsFromText(vb::conversationsToText(recovered.conversations));
    if (!again || *again != recovered.conversations) {
        std::abort();
    }
    for (const vb::Conversation& conversation : recovered.conversations) {
        const auto back = vb::Conversation::fromRawValue(conversation.rawValue());
        if (!back || *back != conversation || back->hashValue() != conversation.hashValue()) {
            std::abort();
        }
        for (const vb::Dialog& dialog : conversation.dialogs) {
            (void)vb::extractBackendModelName(dialog.backendLLM, conversation.title);
        }
    }
    return 0;
}

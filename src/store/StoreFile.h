#pragma once

// The store file's record ("localdata.dat" before enciphering): built from a snapshot of the store's state, and
// read back with every position and index checked. Private to the store.

#include "store/StoreState.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::store {

// The record's bytes; nullopt only when the record is too large to encode.
[[nodiscard]] std::optional<std::string> encodeStoreRecord(const StoreState& state);

struct DecodedStore {
    StoreState state; // no table handles yet
    std::vector<std::string> docIds;
    // Chats whose saved id was not a chat id: they keep their place (positions never shift) but are never shown,
    // searched or resumed.
    std::vector<bool> brokenChats;
};

// nullopt when `bytes` is not a store record. Entries that point nowhere (a list entry naming no chat, a chat file
// index past the file list, a map value naming no chat) are dropped, each reported once through `report`.
[[nodiscard]] std::optional<DecodedStore> decodeStoreRecord(
    std::string_view bytes, std::int64_t defaultShowChatsCount, const std::function<void(const std::string&)>& report);

} // namespace vb::store

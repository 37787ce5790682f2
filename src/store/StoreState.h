#pragma once

// The document store's saved state: everything the store file holds, plus the open table handles. Private to the
// store; LocalDataHouse guards one instance with its lock.

#include "store/StoreRecords.h"
#include "store/VectorEngine.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vb::store {

struct StoreState {
    std::vector<std::int64_t> showchatids;
    std::int64_t showChatsCount = 0;
    std::int64_t curshowidx = 0;
    bool isShowChatUpdate = false;
    std::int64_t fileID = 0;
    std::int64_t chatID = 0;
    // A chat whose table could not be opened has an entry holding nullptr.
    std::map<QUuid, VectorEngine> chat2Engine;
    std::map<std::string, VectorEngine> httpDoc2Engine;
    std::vector<Chat> chatArray;
    std::vector<File> files;
    std::map<QString, QUuid> singleFilePath2chatid;
    std::map<QString, std::int64_t> allFilePath2fileid;
    std::map<QString, QUuid> dirPath2chatid;
    std::map<QUuid, std::int64_t> chatid2IdxInChatArray;
};

} // namespace vb::store

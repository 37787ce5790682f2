#pragma once

// Builders shared by the store tests.

#include "store/LocalDataHouse.h"
#include "store/StoreFile.h"
#include "store/StoreState.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vbtest {

// Three chats: a single-file chat over a.pdf (two pages), a folder chat over b.pdf and c.pdf, and a single-file
// chat over c.pdf alone (which the folder registered first); the folder chat has the focus.
vb::store::StoreState sampleState();

// Writes `state` as the store file of `dataDir`, enciphered with the fake cipher. `docIds` are listed as plug-in
// documents.
void writeStoreFile(const QString& dataDir, vb::store::StoreState state, const std::vector<std::string>& docIds = {});

// Reads back and deciphers the store file of `dataDir`; nullopt when it is missing or not valid.
std::optional<vb::store::DecodedStore> readStoreFile(const QString& dataDir);
std::optional<std::string> readStoreRecordBytes(const QString& dataDir);

// A search of `engine` for `query` (embedded as questions are): the hits' packed `fields` ("a:b"), nearest first.
struct Hit {
    double score = 0;
    std::map<std::string, std::string> values;
};
std::vector<Hit> search(
    vb::store::VectorEngine engine, const std::string& query, const std::string& fields, int topN = 5);

} // namespace vbtest

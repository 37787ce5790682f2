#pragma once

// Stand-ins for the store's services where a test needs to make a fault happen or has no real one yet.

#include "store/StoreServices.h"

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vbtest {

// A reversible cipher with a marker, so bytes it did not make fail to decipher.
class FakeCipher final : public vb::store::StoreCipher {
public:
    std::optional<std::string> encrypt(const std::string& plain, std::string& error) override;
    std::optional<std::string> decrypt(const std::string& cipherText, std::string& error) override;
};

// Vector tables kept in memory (shared by every instance in the process, so a second store object reopens what a
// first one made), with their folders made on disk as the real layer makes them.
class FakeVectorLayer final : public vb::store::VectorLayer {
public:
    struct Table {
        std::string dataDir;
        std::optional<vb::store::TableSchema> schema;
        std::map<std::string, vb::store::VectorRecord> records; // by key
        std::uint64_t adds = 0;
    };

    vb::store::VectorEngine init(const std::string& logDir, const std::string& dataDir) override;
    bool loadFromLocal(vb::store::VectorEngine engine) override;
    bool create(vb::store::VectorEngine engine, const vb::store::TableSchema& schema) override;
    bool addDoc(vb::store::VectorEngine engine, const vb::store::VectorRecord& record) override;

    // Every addDoc fails while set.
    std::atomic<bool> failAdds{ false };
    std::atomic<bool> failCreate{ false };

    static Table* table(vb::store::VectorEngine engine) { return reinterpret_cast<Table*>(engine); }
    // A copy of the table's records (under the layer's lock).
    std::map<std::string, vb::store::VectorRecord> records(vb::store::VectorEngine engine) const;

private:
    static std::mutex& mutex();
    static std::map<std::string, std::unique_ptr<Table>>& tables();
};

// Services for a store in `dataDirectory` (nullopt: in memory) with the fakes above.
vb::store::StoreServices fakeServices(
    std::optional<QString> dataDirectory, std::shared_ptr<FakeVectorLayer> vectors = {});

} // namespace vbtest

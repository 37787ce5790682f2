#include "store/StoreFakes.h"

#include <QDir>
#include <QFile>

namespace vbtest {

namespace {
const std::string kMarker = "FAKECIPHER1";
}

std::optional<std::string> FakeCipher::encrypt(const std::string& plain, std::string& error)
{
    std::string out = kMarker;
    for (const char c : plain) {
        out.push_back(static_cast<char>(c ^ 0x5a));
    }
    return out;
}

std::optional<std::string> FakeCipher::decrypt(const std::string& cipherText, std::string& error)
{
    if (cipherText.rfind(kMarker, 0) != 0) {
        error = "bad decrypt";
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = kMarker.size(); i < cipherText.size(); ++i) {
        out.push_back(static_cast<char>(cipherText[i] ^ 0x5a));
    }
    return out;
}

std::mutex& FakeVectorLayer::mutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, std::unique_ptr<FakeVectorLayer::Table>>& FakeVectorLayer::tables()
{
    static std::map<std::string, std::unique_ptr<Table>> t;
    return t;
}

vb::store::VectorEngine FakeVectorLayer::init(const std::string& logDir, const std::string& dataDir)
{
    if (dataDir.find("/../") != std::string::npos || !QDir().mkpath(QString::fromStdString(logDir))
        || !QDir().mkpath(QString::fromStdString(dataDir))) {
        return nullptr;
    }
    std::lock_guard lock(mutex());
    auto& table = tables()[dataDir];
    if (!table) {
        table = std::make_unique<Table>();
        table->dataDir = dataDir;
    }
    return reinterpret_cast<vb::store::VectorEngine>(table.get());
}

bool FakeVectorLayer::loadFromLocal(vb::store::VectorEngine engine)
{
    std::lock_guard lock(mutex());
    Table* t = table(engine);
    return t && t->schema && QFile::exists(QString::fromStdString(t->dataDir + "/schema"));
}

bool FakeVectorLayer::create(vb::store::VectorEngine engine, const vb::store::TableSchema& schema)
{
    if (failCreate) {
        return false;
    }
    std::lock_guard lock(mutex());
    Table* t = table(engine);
    if (!t) {
        return false;
    }
    QFile marker(QString::fromStdString(t->dataDir + "/schema"));
    if (!marker.open(QIODevice::WriteOnly)) {
        return false;
    }
    t->schema = schema;
    return true;
}

bool FakeVectorLayer::addDoc(vb::store::VectorEngine engine, const vb::store::VectorRecord& record)
{
    if (failAdds) {
        return false;
    }
    std::lock_guard lock(mutex());
    Table* t = table(engine);
    if (!t || !t->schema) {
        return false;
    }
    t->records[record.key] = record;
    ++t->adds;
    return true;
}

std::map<std::string, vb::store::VectorRecord> FakeVectorLayer::records(vb::store::VectorEngine engine) const
{
    std::lock_guard lock(mutex());
    return table(engine)->records;
}

vb::store::StoreServices fakeServices(std::optional<QString> dataDirectory, std::shared_ptr<FakeVectorLayer> vectors)
{
    vb::store::StoreServices services;
    services.resolveDataDirectory = [dataDirectory] {
        if (dataDirectory) {
            QDir().mkpath(*dataDirectory);
        }
        return dataDirectory;
    };
    services.cipher = std::make_shared<FakeCipher>();
    services.vectors = vectors ? std::move(vectors) : std::make_shared<FakeVectorLayer>();
    return services;
}

} // namespace vbtest

#pragma once

// Shared pieces of the fuzz targets: a scratch home folder, a Qt application object, and a reader that takes
// structured values from the fuzzer's bytes.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vbfuzz {

// Makes a QCoreApplication once (signals, QStandardPaths and QSettings want one) and points HOME, the XDG folders
// and the Documents folder at a fresh temporary folder, so no target touches the user's real files. Returns that
// home folder. Call from LLVMFuzzerInitialize.
QString setUpProcess();

// Delivers what the input posted to the main thread and deletes what it handed to deleteLater, as the application's
// event loop would between two events; call at the end of an input.
void settleEvents();

// A fresh, empty folder below the scratch home; removed with everything in it when the object goes.
class ScratchDir final {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    QString m_path;
};

// Removes everything inside `folder`, keeping the folder.
void emptyFolder(const QString& folder);

// Writes `bytes` to `path` whole; false on failure.
bool writeBytes(const QString& path, std::string_view bytes);

// Takes values from the front of the fuzzer's input; once the bytes run out every value is zero or empty.
class ByteReader final {
public:
    ByteReader(const std::uint8_t* data, std::size_t size)
        : m_rest(reinterpret_cast<const char*>(data), size)
    {
    }

    [[nodiscard]] bool empty() const { return m_rest.empty(); }
    [[nodiscard]] std::size_t size() const { return m_rest.size(); }

    std::uint8_t byte();
    bool flag() { return (byte() & 1) != 0; }
    std::uint16_t u16();
    std::uint32_t u32();
    // A value in [0, bound); 0 when bound is 0.
    std::uint32_t below(std::uint32_t bound);
    // Up to `maxLength` bytes, the length taken from the input first.
    std::string text(std::size_t maxLength);
    // The next `length` bytes (fewer when the input ends first).
    std::string take(std::size_t length);
    // Everything not taken yet.
    std::string rest();

private:
    std::string_view m_rest;
};

} // namespace vbfuzz

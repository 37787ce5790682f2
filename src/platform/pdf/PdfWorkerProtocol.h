#pragma once

// The wire format between the application and its PDF worker program, shared by both sides.
//
// Each message is a frame: a 4-byte little-endian length of what follows, one byte (the operation of a request or
// the status of a reply), then the payload. Integers in payloads are 4-byte little-endian, texts are raw bytes
// running to the end of the frame. The worker answers every request except `close` with exactly one reply, in order.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

namespace vb::pdfwire {

enum class Op : std::uint8_t {
    open = 'O', // payload: the file path. Reply ok: int32 page count.
    text = 'T', // payload: int32 page index. Reply ok: the page's UTF-8 text.
    render = 'R', // payload: int32 page index, int32 dpi, the image path. Reply ok: empty.
    close = 'C', // no payload, no reply: drops the open document.
};

enum class Status : std::uint8_t {
    ok = 0,
    unreadable = 1, // the file cannot be read at all
    notPdf = 2,
    encrypted = 3,
    damaged = 4,
    badPage = 5, // page index out of range, or no document open
    failed = 6, // anything else; the payload says what
};

// Frames larger than this are a broken or hostile peer; the reader gives up on the connection.
inline constexpr std::uint32_t maxFrameBytes = 64u << 20;
// A page's text is cut here so that its reply always fits in a frame.
inline constexpr std::size_t maxTextBytes = 48u << 20;

inline void appendInt(std::string& out, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFFu));
    }
}

inline std::optional<std::int32_t> readInt(std::string_view in, std::size_t offset)
{
    if (in.size() < offset + 4) {
        return std::nullopt;
    }
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        u |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[offset + static_cast<std::size_t>(i)]))
            << (8 * i);
    }
    return static_cast<std::int32_t>(u);
}

// Builds a whole frame: length, kind byte, payload.
inline std::string frame(std::uint8_t kind, std::string_view payload)
{
    std::string out;
    out.reserve(payload.size() + 5);
    appendInt(out, static_cast<std::int32_t>(payload.size() + 1));
    out.push_back(static_cast<char>(kind));
    out.append(payload);
    return out;
}

// Blocking helpers for the worker side, where stdin and stdout are the connection.
inline bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

inline bool readExactly(int fd, char* out, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one frame; `kind` receives its first byte and `payload` the rest. False at end of input or on a bad frame.
inline bool readFrame(int fd, std::uint8_t& kind, std::string& payload)
{
    char header[4];
    if (!readExactly(fd, header, sizeof header)) {
        return false;
    }
    const auto length = static_cast<std::uint32_t>(*readInt(std::string_view(header, 4), 0));
    if (length == 0 || length > maxFrameBytes) {
        return false;
    }
    std::string body(length, '\0');
    if (!readExactly(fd, body.data(), body.size())) {
        return false;
    }
    kind = static_cast<std::uint8_t>(body[0]);
    payload.assign(body, 1, std::string::npos);
    return true;
}

} // namespace vb::pdfwire

#pragma once

// The plug-in server's reading of a request head, as pure functions over bytes: where the head ends, what it says
// (method, target, version, the headers kept for the HTTP library, the body's framing) or why it is refused, the
// size of a body chunk, and the request in the normal form the library is shown (see ConnectionStream.h).
//
// Rules: the request line is exactly "method SP target SP HTTP/1.1" (or HTTP/1.0) with a token method and a target
// without spaces or control bytes; header lines are "token: value" with no control bytes in the value other than
// tab, and no folded (continued) lines. One Content-Length (repeats must agree) or one "Transfer-Encoding: chunked",
// never both. Content-Length, Transfer-Encoding, Expect and kRefusedHeader are not kept: the presentation writes
// its own.
//
// Thread contract: every function is pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb {

// The header that marks a request refused for its size; a client's own header of that name is dropped.
inline constexpr const char* kRefusedHeader = "X-Vellumbright-Refused";

struct RequestHeadLimits {
    std::size_t maxHeadBytes = 16 * 1024;
    std::size_t maxBodyBytes = 64 * 1024 * 1024;
};

// Why a head is refused (every refusal is answered 400 and closes the connection).
enum class HeadRefusal {
    none,
    tooLarge, // the head with its empty line is over maxHeadBytes
    badRequestLine, // not three parts, or an empty head
    badMethod, // not a token
    badTarget, // empty, or with a control byte
    badVersion, // neither HTTP/1.1 nor HTTP/1.0
    foldedLine, // a header line that starts with a space or a tab
    badHeaderLine, // no colon, or a name that is not a token
    controlByte, // in a header value
    badContentLength, // not decimal digits
    twoLengths, // two Content-Length values that differ
    badTransferEncoding, // anything but one "chunked"
    lengthWithChunked,
};

struct RequestHead {
    HeadRefusal refusal = HeadRefusal::none;
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // kept, in order, values trimmed
    std::optional<std::uint64_t> contentLength; // maxBodyBytes + 1 stands for any larger value
    bool lengthOverLimit = false; // the declared length is over maxBodyBytes: the body is not read
    bool chunked = false;
    bool expectContinue = false; // "Expect: 100-continue"

    [[nodiscard]] bool ok() const { return refusal == HeadRefusal::none; }
    // A body follows the head (by its length or in chunks).
    [[nodiscard]] bool hasBody() const { return chunked || (contentLength && *contentLength > 0); }
};

// The length of the head at the start of `bytes`, through the empty line ("\r\n" or "\n") that ends it, or
// nullopt while that line has not come.
[[nodiscard]] std::optional<std::size_t> requestHeadLength(std::string_view bytes);

// Reads a head (as measured by requestHeadLength; the lines after its first empty line, if any, are ignored).
[[nodiscard]] RequestHead parseRequestHead(std::string_view head, const RequestHeadLimits& limits);

// The size of a chunk from its size line (extensions after ";" ignored); `cap` + 1 stands for any larger size;
// nullopt when it is not hexadecimal.
[[nodiscard]] std::optional<std::uint64_t> parseChunkSize(std::string_view line, std::uint64_t cap);

// The request as the library is shown it: a request with a body becomes POST with its Content-Length, one without
// becomes GET (HEAD stays HEAD). A refused request (its body over the limit) is shown as GET without the body and
// without the client's Connection header, with kRefusedHeader "413" and "Connection: close". `head` must be ok().
[[nodiscard]] std::string presentRequest(const RequestHead& head, std::string_view body, bool refused);

} // namespace vb

// The plug-in server's request reader: the pure head reading and presentation, and the connection stream that
// drives them over a socket. The input is what a client sends on one connection (any number of requests).
//
// Faults: a crash or sanitizer report, a stream that does not end, or a request shown to the HTTP library that is
// not in the normal form: its head must have no control bytes but tabs and line ends and read again as a sound head
// with the same target, version and kept headers, the method must be GET, POST or HEAD, and a POST must carry
// exactly its body with its length.

#include "pluginapi/ConnectionStream.h"
#include "pluginapi/RequestHead.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace vb;

namespace {

constexpr RequestHeadLimits kLimits{ 1024, 4096 };
// The shown head has lines of its own (the refusal, Content-Length), so it is read again with room to spare.
constexpr RequestHeadLimits kShownLimits{ 1 << 20, 1 << 20 };

[[noreturn]] void fault(const char* what, std::string_view request)
{
    std::fprintf(stderr, "%s\n---\n%.*s\n---\n", what, static_cast<int>(request.size()), request.data());
    std::abort();
}

// Checks a request as the library is shown it; returns its head as read again.
RequestHead checkShown(std::string_view shown)
{
    const auto length = requestHeadLength(shown);
    if (!length) {
        fault("shown request has no head end", shown);
    }
    // Only the line ends and tabs may be control bytes in a shown head: the library must not meet a NUL or a
    // lone CR that the reader let through.
    std::string_view lines = shown.substr(0, *length);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto c = static_cast<unsigned char>(lines[i]);
        const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n');
        if (c < 0x20 && c != '\t' && !lineEnd) {
            fault("shown head has a control byte", shown);
        }
    }
    RequestHead again = parseRequestHead(shown.substr(0, *length), kShownLimits);
    if (!again.ok()) {
        fault("shown head does not read again", shown);
    }
    if (again.method != "GET" && again.method != "POST" && again.method != "HEAD") {
        fault("shown method is not GET, POST or HEAD", shown);
    }
    if (again.chunked || again.expectContinue) {
        fault("shown head keeps a framing header", shown);
    }
    const std::size_t bodySize = shown.size() - *length;
    if (again.method == "POST" ? (bodySize == 0 || again.contentLength != bodySize)
                               : (bodySize != 0 || again.contentLength)) {
        fault("shown body and its length disagree", shown);
    }
    return again;
}

// The pure steps alone: every request of the input read as the stream reads it, without the socket.
void readWithoutSocket(std::string_view bytes)
{
    for (int request = 0; request < 16; ++request) {
        while (!bytes.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
            bytes.remove_prefix(1);
        }
        const auto length = requestHeadLength(bytes);
        if (!length) {
            return;
        }
        const RequestHead head = parseRequestHead(bytes.substr(0, *length), kLimits);
        bytes.remove_prefix(*length);
        if (!head.ok()) {
            return;
        }
        if (head.chunked) {
            (void)parseChunkSize(bytes.substr(0, bytes.find('\n')), kLimits.maxBodyBytes);
            return;
        }
        std::string_view body;
        if (!head.lengthOverLimit && head.contentLength) {
            if (*head.contentLength > bytes.size()) {
                return;
            }
            body = bytes.substr(0, *head.contentLength);
            bytes.remove_prefix(body.size());
        }
        const std::string shown = presentRequest(head, body, head.lengthOverLimit);
        const RequestHead again = checkShown(shown);
        if (again.target != head.target || again.version != head.version) {
            fault("shown request line differs", shown);
        }
        auto kept = head.headers;
        if (head.lengthOverLimit) {
            std::erase_if(kept, [](const auto& header) {
                std::string name = header.first;
                for (char& c : name) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                return name == "connection";
            });
            kept.emplace_back("Connection", "close");
        }
        if (again.headers != kept) {
            fault("shown headers differ from the kept ones", shown);
        }
        if (head.lengthOverLimit) {
            return; // the connection closes after the refusal
        }
    }
}

// The connection stream over a socket pair whose sending side has said everything.
void readThroughStream(std::string_view bytes)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::abort();
    }
    const int sndbuf = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fds[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            std::abort();
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    {
        ConnectionStream::Limits limits;
        limits.maxHeadBytes = kLimits.maxHeadBytes;
        limits.maxBodyBytes = kLimits.maxBodyBytes;
        limits.idleTimeout = std::chrono::milliseconds(2000);
        limits.readTimeout = std::chrono::milliseconds(2000);
        limits.writeTimeout = std::chrono::milliseconds(2000);
        ConnectionStream stream(fds[0], limits, [] { return true; });
        // Each request takes at least one byte of the input, so the stream must end within that many requests.
        for (std::size_t request = 0; request <= bytes.size(); ++request) {
            if (stream.prepareNext() != ConnectionStream::Next::request) {
                break;
            }
            std::string shown;
            char buffer[4096];
            while (stream.is_readable()) {
                const ssize_t n = stream.read(buffer, sizeof buffer);
                shown.append(buffer, static_cast<std::size_t>(n));
            }
            checkShown(shown);
            if (request == bytes.size()) {
                fault("the stream shows more requests than the input has bytes", shown);
            }
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readWithoutSocket(bytes);
    readThroughStream(bytes);
    return 0;
}

/*
 * ConnectionStream serves one blocking socket as a series of whole HTTP requests. prepareNext
 * drops the previous request's bytes, skips blank lines, reads a request head and its body
 * (Content-Length or chunked) into m_received, and builds m_presented, which read then hands out;
 * it must run before each request's reads. m_pos marks how much of m_received is consumed; need,
 * readLine and readChunkedBody advance it and call receiveMore for more bytes. Waits are bounded
 * by the idle, read and write time-outs in Limits and polled in 100 ms slices so the keepServing
 * callback can end them when the server stops.
 */
#include "pluginapi/ConnectionStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace vb {

namespace {

using Clock = std::chrono::steady_clock;
// Longest single poll, so a server stop is noticed within about 100 ms even during a long
// time-out.
constexpr std::chrono::milliseconds kPollSlice{ 100 };
// Bound on one chunk-size or trailer line.
constexpr std::size_t kMaxChunkLine = 4096;
constexpr std::size_t kMaxTrailerBytes = 16 * 1024;

// An address of another family leaves `port` unchanged and `ip` empty.
void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

} // namespace

ConnectionStream::ConnectionStream(int fd, Limits limits, std::function<bool()> keepServing)
    : m_fd(fd)
    , m_limits(limits)
    , m_keepServing(std::move(keepServing))
{
}

// Returns data as soon as any bytes arrive, whatever the caller needs; the whole call shares one
// deadline across EINTR retries and poll slices.
ConnectionStream::Fill ConnectionStream::receiveMore(std::chrono::milliseconds timeout, bool stopWhenServerStops)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Fill::timedOut;
        }
        pollfd p{ m_fd, POLLIN, 0 };
        const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kPollSlice).count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fill::closed;
        }
        if (ready == 0) {
            // Only a slice that saw no data checks keepServing, so a stop is seen only while the
            // peer is quiet.
            if (stopWhenServerStops && !m_keepServing()) {
                return Fill::stopping;
            }
            continue;
        }
        char buffer[64 * 1024];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_received.append(buffer, static_cast<size_t>(n));
            return Fill::data;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        // n == 0 is an orderly close by the peer.
        return Fill::closed;
    }
}

bool ConnectionStream::need(std::size_t count)
{
    // Each receiveMore gets a full readTimeout, so a peer sending a byte now and then can stretch
    // the total wait.
    while (m_received.size() - m_pos < count) {
        if (receiveMore(m_limits.readTimeout, true) != Fill::data) {
            return false;
        }
    }
    return true;
}

bool ConnectionStream::readLine(std::string& line, std::size_t maxLength)
{
    std::size_t newline;
    while ((newline = m_received.find('\n', m_pos)) == std::string::npos) {
        // Asks for one byte more than is buffered so need blocks for new data; fails once more
        // than maxLength bytes sit without a newline.
        if (m_received.size() - m_pos > maxLength || !need(m_received.size() - m_pos + 1)) {
            return false;
        }
    }
    // The length counts a CR before the LF, so a 4096-byte line with CRLF is refused for
    // kMaxChunkLine.
    if (newline - m_pos > maxLength) {
        return false;
    }
    std::size_t end = newline;
    // Strips a CR only right before the LF; a bare LF also ends a line.
    if (end > m_pos && m_received[end - 1] == '\r') {
        --end;
    }
    line.assign(m_received, m_pos, end - m_pos);
    m_pos = newline + 1;
    return true;
}

ConnectionStream::Next ConnectionStream::readChunkedBody(std::string& body, bool& tooLarge)
{
    std::string line;
    for (;;) {
        if (!readLine(line, kMaxChunkLine)) {
            return Next::malformed;
        }
        const auto size = parseChunkSize(line, m_limits.maxBodyBytes);
        if (!size) {
            return Next::malformed;
        }
        if (*size == 0) {
            // Trailer lines are read up to the empty line that ends the body; once their lengths
            // sum past 16 KiB the loop stops on a non-empty line and the request is malformed.
            std::size_t trailerBytes = 0;
            do {
                if (!readLine(line, kMaxChunkLine)) {
                    return Next::malformed;
                }
                trailerBytes += line.size();
            } while (!line.empty() && trailerBytes <= kMaxTrailerBytes);
            return line.empty() ? Next::request : Next::malformed;
        }
        // Example: limit 1000, 900 bytes read, a chunk of 200 gives 1100 > 1000; reading stops and
        // presentRequest builds the request with tooLarge set.
        if (body.size() + *size > m_limits.maxBodyBytes) {
            tooLarge = true;
            return Next::request;
        }
        // The chunk data and its CRLF must both be buffered before the compare.
        if (!need(*size + 2)) {
            return Next::closed;
        }
        if (m_received.compare(m_pos + *size, 2, "\r\n") != 0) {
            return Next::malformed;
        }
        body.append(m_received, m_pos, *size);
        m_pos += *size + 2;
    }
}

ConnectionStream::Next ConnectionStream::prepareNext()
{
    m_presented.clear();
    m_presentedPos = 0;
    // Only consumed bytes go; anything after m_pos, such as a pipelined request, stays.
    m_received.erase(0, m_pos);
    m_pos = 0;

    // Empty lines before a request are allowed; then wait for its first bytes as long as a kept-alive
    // connection may stay idle.
    for (;;) {
        while (m_pos < m_received.size() && (m_received[m_pos] == '\r' || m_received[m_pos] == '\n')) {
            ++m_pos;
        }
        if (m_pos < m_received.size()) {
            break;
        }
        // A time-out, a server stop or a close while idle all end the connection.
        if (receiveMore(m_limits.idleTimeout, true) != Fill::data) {
            return Next::closed;
        }
    }

    // The whole head must come within one read time-out, so a client trickling bytes cannot hold a thread.
    const auto headDeadline = Clock::now() + m_limits.readTimeout;
    std::optional<std::size_t> headLength;
    while (!(headLength = requestHeadLength(std::string_view(m_received).substr(m_pos)))) {
        // An incomplete head longer than maxHeadBytes is refused rather than buffered further.
        if (m_received.size() - m_pos > m_limits.maxHeadBytes) {
            return Next::malformed;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(headDeadline - Clock::now());
        if (left.count() <= 0 || receiveMore(left, true) != Fill::data) {
            return Next::closed;
        }
    }
    const RequestHead head = parseRequestHead(
        std::string_view(m_received).substr(m_pos, *headLength), { m_limits.maxHeadBytes, m_limits.maxBodyBytes });
    if (!head.ok()) {
        return Next::malformed;
    }
    m_pos += *headLength;

    std::string body;
    // A declared length over the limit skips reading the body altogether.
    bool tooLarge = head.lengthOverLimit;
    if (!tooLarge && head.hasBody()) {
        if (head.expectContinue) {
            // Sent only when a body is about to be read, so a refused length never gets a 100
            // Continue.
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            if (write(kContinue.data(), kContinue.size()) < 0) {
                return Next::closed;
            }
        }
        if (head.chunked) {
            const Next outcome = readChunkedBody(body, tooLarge);
            if (outcome != Next::request) {
                return outcome;
            }
        } else {
            if (!need(*head.contentLength)) {
                return Next::closed;
            }
            body.assign(m_received, m_pos, *head.contentLength);
            m_pos += *head.contentLength;
        }
    }
    m_presented = presentRequest(head, body, tooLarge);
    return Next::request;
}

void ConnectionStream::writeRawReply(int status, const std::string& reason, const std::string& jsonBody)
{
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + ' ' + reason
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(jsonBody.size())
        + "\r\nConnection: close\r\n\r\n" + jsonBody;
    // The result is ignored: the reply closes the connection either way.
    write(reply.data(), reply.size());
}

bool ConnectionStream::is_readable() const
{
    return m_presentedPos < m_presented.size();
}

bool ConnectionStream::is_writable() const
{
    pollfd p{ m_fd, POLLOUT, 0 };
    // True only when poll reports the socket writable within writeTimeout; a time-out or error
    // gives false.
    return ::poll(&p, 1, static_cast<int>(m_limits.writeTimeout.count())) > 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size)
{
    // Returns 0 once the presented request is used up.
    const size_t n = std::min(size, m_presented.size() - m_presentedPos);
    std::memcpy(ptr, m_presented.data() + m_presentedPos, n);
    m_presentedPos += n;
    return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size)
{
    size_t written = 0;
    while (written < size) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE here instead of raising SIGPIPE.
        const ssize_t n = ::send(m_fd, ptr + written, size - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A full send buffer waits up to writeTimeout; if it stays full the write fails with -1.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && is_writable()) {
            continue;
        }
        return -1;
    }
    return static_cast<ssize_t>(written);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // When the call fails, `ip` and `port` stay as the caller left them.
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ip, port);
    }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ip, port);
    }
}

} // namespace vb

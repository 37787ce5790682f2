#include "pluginapi/ConnectionStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace vb {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollSlice{ 100 };
constexpr std::size_t kMaxChunkLine = 4096;
constexpr std::size_t kMaxTrailerBytes = 16 * 1024;

bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool hasControlCharacters(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 && c != '\t'; });
}

// Decimal digits only; a value past `cap` reads as cap + 1 so it can be refused without overflowing.
std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t cap)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > cap) {
            return cap + 1;
        }
    }
    return value;
}

std::optional<std::uint64_t> parseHex(std::string_view text, std::uint64_t cap)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > cap) {
            return cap + 1;
        }
    }
    return value;
}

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
        return Fill::closed;
    }
}

bool ConnectionStream::need(std::size_t count)
{
    while (m_received.size() - m_pos < count) {
        if (receiveMore(m_limits.readTimeout, true) != Fill::data) {
            return false;
        }
    }
    return true;
}

std::size_t ConnectionStream::headEnd(std::size_t& bodyStart) const
{
    std::size_t lineStart = m_pos;
    for (;;) {
        const std::size_t newline = m_received.find('\n', lineStart);
        if (newline == std::string::npos) {
            return std::string::npos;
        }
        std::size_t lineEnd = newline;
        if (lineEnd > lineStart && m_received[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        if (lineEnd == lineStart) {
            bodyStart = newline + 1;
            return lineStart;
        }
        lineStart = newline + 1;
    }
}

bool ConnectionStream::readLine(std::string& line, std::size_t maxLength)
{
    std::size_t newline;
    while ((newline = m_received.find('\n', m_pos)) == std::string::npos) {
        if (m_received.size() - m_pos > maxLength || !need(m_received.size() - m_pos + 1)) {
            return false;
        }
    }
    if (newline - m_pos > maxLength) {
        return false;
    }
    std::size_t end = newline;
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
        const std::string_view sizeText = trim(std::string_view(line).substr(0, line.find(';')));
        const auto size = parseHex(sizeText, m_limits.maxBodyBytes);
        if (!size) {
            return Next::malformed;
        }
        if (*size == 0) {
            std::size_t trailerBytes = 0;
            do {
                if (!readLine(line, kMaxChunkLine)) {
                    return Next::malformed;
                }
                trailerBytes += line.size();
            } while (!line.empty() && trailerBytes <= kMaxTrailerBytes);
            return line.empty() ? Next::request : Next::malformed;
        }
        if (body.size() + *size > m_limits.maxBodyBytes) {
            tooLarge = true;
            return Next::request;
        }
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
        if (receiveMore(m_limits.idleTimeout, true) != Fill::data) {
            return Next::closed;
        }
    }

    // The whole head must come within one read time-out, so a client trickling bytes cannot hold a thread.
    const auto headDeadline = Clock::now() + m_limits.readTimeout;
    std::size_t bodyStart = 0;
    std::size_t end;
    while ((end = headEnd(bodyStart)) == std::string::npos) {
        if (m_received.size() - m_pos > m_limits.maxHeadBytes) {
            return Next::malformed;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(headDeadline - Clock::now());
        if (left.count() <= 0 || receiveMore(left, true) != Fill::data) {
            return Next::closed;
        }
    }
    if (bodyStart - m_pos > m_limits.maxHeadBytes) {
        return Next::malformed;
    }

    std::vector<std::string_view> lines;
    {
        std::string_view head(m_received.data() + m_pos, end - m_pos);
        while (!head.empty()) {
            const std::size_t newline = head.find('\n');
            std::string_view line = head.substr(0, newline);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            lines.push_back(line);
            head.remove_prefix(newline == std::string_view::npos ? head.size() : newline + 1);
        }
    }
    if (lines.empty()) {
        return Next::malformed;
    }

    const std::string_view requestLine = lines.front();
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return Next::malformed;
    }
    const std::string_view method = requestLine.substr(0, firstSpace);
    const std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = requestLine.substr(lastSpace + 1);
    if (!isToken(method) || target.empty() || target.find(' ') != std::string_view::npos || hasControlCharacters(target)
        || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return Next::malformed;
    }

    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    bool expectContinue = false;
    std::vector<std::pair<std::string_view, std::string_view>> kept;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos
            || !isToken(line.substr(0, colon))) {
            return Next::malformed;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (hasControlCharacters(value)) {
            return Next::malformed;
        }
        const std::string key = lower(name);
        if (key == "content-length") {
            const auto length = parseDecimal(value, m_limits.maxBodyBytes);
            if (!length || (contentLength && *contentLength != *length)) {
                return Next::malformed;
            }
            contentLength = length;
        } else if (key == "transfer-encoding") {
            if (chunked || lower(value) != "chunked") {
                return Next::malformed;
            }
            chunked = true;
        } else if (key == "expect") {
            expectContinue = lower(value) == "100-continue";
        } else if (key != lower(kRefusedHeader)) {
            kept.emplace_back(name, value);
        }
    }
    if (chunked && contentLength) {
        return Next::malformed;
    }

    const std::string methodText(method);
    const std::string targetText(target);
    const std::string versionText(version);
    std::vector<std::pair<std::string, std::string>> headers;
    headers.reserve(kept.size());
    for (const auto& [name, value] : kept) {
        headers.emplace_back(name, value);
    }
    m_pos = bodyStart;

    std::string body;
    bool tooLarge = false;
    if (contentLength && *contentLength > m_limits.maxBodyBytes) {
        tooLarge = true;
    } else if ((contentLength && *contentLength > 0) || chunked) {
        if (expectContinue) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            if (write(kContinue.data(), kContinue.size()) < 0) {
                return Next::closed;
            }
        }
        if (chunked) {
            const Next outcome = readChunkedBody(body, tooLarge);
            if (outcome != Next::request) {
                return outcome;
            }
        } else {
            if (!need(*contentLength)) {
                return Next::closed;
            }
            body.assign(m_received, m_pos, *contentLength);
            m_pos += *contentLength;
        }
    }

    std::string presentedMethod = "GET";
    if (tooLarge) {
        body.clear();
    } else if (!body.empty()) {
        presentedMethod = "POST";
    } else if (methodText == "HEAD") {
        presentedMethod = "HEAD";
    }
    m_presented.reserve(bodyStart + body.size() + 64);
    m_presented += presentedMethod + ' ' + targetText + ' ' + versionText + "\r\n";
    for (const auto& [name, value] : headers) {
        if (tooLarge && lower(name) == "connection") {
            continue;
        }
        m_presented += name + ": " + value + "\r\n";
    }
    if (tooLarge) {
        m_presented += std::string(kRefusedHeader) + ": 413\r\nConnection: close\r\n";
    }
    if (presentedMethod == "POST") {
        m_presented += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    m_presented += "\r\n";
    m_presented += body;
    return Next::request;
}

void ConnectionStream::writeRawReply(int status, const std::string& reason, const std::string& jsonBody)
{
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + ' ' + reason
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(jsonBody.size())
        + "\r\nConnection: close\r\n\r\n" + jsonBody;
    write(reply.data(), reply.size());
}

bool ConnectionStream::is_readable() const
{
    return m_presentedPos < m_presented.size();
}

bool ConnectionStream::is_writable() const
{
    pollfd p{ m_fd, POLLOUT, 0 };
    return ::poll(&p, 1, static_cast<int>(m_limits.writeTimeout.count())) > 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size)
{
    const size_t n = std::min(size, m_presented.size() - m_presentedPos);
    std::memcpy(ptr, m_presented.data() + m_presentedPos, n);
    m_presentedPos += n;
    return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size)
{
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::send(m_fd, ptr + written, size - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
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

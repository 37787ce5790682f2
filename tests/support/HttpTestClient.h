#pragma once

// A minimal HTTP client for tests that must send exactly the bytes they mean (odd methods, bodies on GET, chunked
// bodies, broken heads) to a server on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>

namespace vbtest {

struct RawReply {
    int status = 0; // 0 when no reply came
    std::string head; // status line and headers
    std::string body; // everything after the head
};

class RawConnection {
public:
    explicit RawConnection(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool connected() const { return m_fd >= 0; }

    bool send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `done(received)` holds, the peer closes, or `timeout` passes.
    template <typename Done>
    std::string receiveUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(m_received)) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{ m_fd, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_closed = true;
                break;
            }
            m_received.append(buffer, static_cast<size_t>(n));
        }
        return m_received;
    }

    // Reads one whole reply (by its Content-Length) and removes it from what was received.
    RawReply readReply(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        RawReply reply;
        receiveUntil([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }, timeout);
        const size_t headEnd = m_received.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            return reply;
        }
        reply.head = m_received.substr(0, headEnd);
        size_t length = 0;
        const std::string lowerHead = lower(reply.head);
        if (const size_t at = lowerHead.find("content-length:"); at != std::string::npos) {
            length = std::stoul(reply.head.substr(at + 15));
        }
        const size_t total = headEnd + 4 + length;
        receiveUntil([total](const std::string& r) { return r.size() >= total; }, timeout);
        reply.body = m_received.substr(headEnd + 4, length);
        m_received.erase(0, std::min(total, m_received.size()));
        if (reply.head.size() > 12) {
            reply.status = std::stoi(reply.head.substr(9, 3));
        }
        return reply;
    }

    // True when the server closed the connection (waits up to `timeout`).
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        receiveUntil([this](const std::string&) { return m_closed; }, timeout);
        return m_closed;
    }

    static std::string lower(std::string text)
    {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    }

private:
    int m_fd = -1;
    std::string m_received;
    bool m_closed = false;
};

// One request on a new connection; `extraHeaders` are whole lines ending in "\r\n".
inline RawReply rawRequest(std::uint16_t port, const std::string& method, const std::string& target,
    const std::string& body = {}, const std::string& extraHeaders = {})
{
    RawConnection connection(port);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!body.empty()) {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "Connection: close\r\n\r\n" + body;
    if (!connection.send(request)) {
        return {};
    }
    return connection.readReply();
}

} // namespace vbtest

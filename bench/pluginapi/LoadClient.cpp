/*
 * Drives a closed-loop HTTP/1.1 POST load against a loopback port, one thread per connection, and
 * picks quantiles from the latencies it gathers. Each thread in runLoad opens a socket with
 * connectTo, writes a whole request with sendAll, and then blocks in readReply until the headers
 * and the Content-Length body are in before it sends the next request. A per-connection buffer
 * carries bytes read past one reply over to the next, and is dropped whenever the socket is
 * closed. Threads count locally and add their figures to the shared result under a mutex once the
 * deadline passes.
 */
#include "pluginapi/LoadClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

namespace vbbench {

namespace {

using Clock = std::chrono::steady_clock;

// Returns -1 when the connection fails. Nagle is turned off so each small request goes out at once
// instead of adding delay to the measured round trip.
int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may write only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a
        // closed peer return an error instead of raising SIGPIPE, so the loss is counted as a
        // failure.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

struct Reply {
    int status = 0;
    bool close = false;
    std::string body;
};

// Reads one reply; `buffer` keeps what came after it.
bool readReply(int fd, std::string& buffer, Reply& reply)
{
    char chunk[65536];
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    std::string head = buffer.substr(0, headEnd);
    for (char& c : head) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The head is lower-cased first so field names match in any case. Offset 9 skips "http/1.1 ",
    // so "http/1.1 200 ok" gives 200; a head of 12 bytes or fewer gives 0.
    reply.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    reply.close = head.find("connection: close") != std::string::npos;
    size_t length = 0;
    if (const size_t at = head.find("content-length:"); at != std::string::npos) {
        // 15 is the length of "content-length:". With no such field the body is taken as empty.
        length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    // For example, headers ending at 100 with a length of 30 give a total of 134; anything past
    // that stays in buffer for the next reply.
    const size_t total = headEnd + 4 + length;
    while (buffer.size() < total) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    reply.body = buffer.substr(headEnd + 4, length);
    buffer.erase(0, total);
    return true;
}

} // namespace

LoadResult runLoad(const LoadOptions& options)
{
    LoadResult result;
    std::mutex mutex;
    const auto start = Clock::now();
    const auto deadline = start + options.duration;
    std::vector<std::thread> threads;
    for (int c = 0; c < options.connections; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double> latencies;
            std::uint64_t failures = 0;
            std::uint64_t reconnects = 0;
            int fd = connectTo(options.port);
            std::string buffer;
            // Thread c takes the indexes c, c+N, c+2N and so on, where N is the number of
            // connections. With 32 connections, thread 3 asks for bodies 3, 35 and 67, and no two
            // threads share an index.
            for (std::uint64_t i = static_cast<std::uint64_t>(c); Clock::now() < deadline; i += options.connections) {
                if (fd < 0) {
                    fd = connectTo(options.port);
                    ++reconnects;
                    // Bytes left over from the closed socket must not be read as part of a reply
                    // on the new one. A failed reconnect counts as a failure and is tried again on
                    // the next pass.
                    buffer.clear();
                    if (fd < 0) {
                        ++failures;
                        continue;
                    }
                }
                const std::string& body = options.body(i);
                const std::string request = "POST " + options.path
                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                    + std::to_string(body.size()) + "\r\n\r\n" + body;
                const auto sent = Clock::now();
                Reply reply;
                const bool ok = sendAll(fd, request) && readReply(fd, buffer, reply);
                const auto took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                if (!ok || reply.status != 200 || (options.isGood && !options.isGood(reply.body))) {
                    ++failures;
                } else {
                    latencies.push_back(took);
                }
                // Setting fd to -1 makes the next pass reconnect. This is how a server's
                // "Connection: close" is followed.
                if (!ok || reply.close) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0) {
                ::close(fd);
            }
            std::lock_guard lock(mutex);
            result.requests += latencies.size() + failures;
            result.failures += failures;
            result.reconnects += reconnects;
            result.latenciesMs.insert(result.latenciesMs.end(), latencies.begin(), latencies.end());
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

double quantile(std::vector<double>& values, double q)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Rounds q*(n-1) to the nearest index. For 200 values and q=0.99, 197.01+0.5 truncates to 197;
    // the min covers a q above 1.
    const auto index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace vbbench

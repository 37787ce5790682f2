#pragma once

// One client connection of the plug-in server, read a whole request at a time. The HTTP library reads request
// bodies only for some methods and takes chunked bodies without a size limit, while the plug-in may send its JSON
// body with any method; so each request is read here first (head, then its body by Content-Length or chunks, up
// to the body limit) and shown to the library in a normal form: a method that carries a body becomes POST, one
// that does not becomes GET (HEAD stays HEAD), and the body always comes with its Content-Length. The routes
// ignore the method, so nothing they see changes. A body over the limit is not read: the request is shown without
// it, marked refused, and the connection closes after the reply. What a head says and how a request is shown are
// the pure functions of RequestHead.h; this class only waits for and takes the bytes.
//
// Thread contract: one stream belongs to the one server thread that serves its connection.

#include "pluginapi/RequestHead.h"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace vb {

class ConnectionStream final : public httplib::Stream {
public:
    struct Limits {
        std::size_t maxHeadBytes = 16 * 1024;
        std::size_t maxBodyBytes = 64 * 1024 * 1024;
        std::chrono::milliseconds idleTimeout{ 5000 }; // waiting for the next request on a kept-alive connection
        std::chrono::milliseconds readTimeout{ 30000 };
        std::chrono::milliseconds writeTimeout{ 30000 };
    };

    enum class Next {
        request, // a request is ready to be read by the library
        closed, // the peer closed, went silent, or the server is stopping
        malformed, // the head or the chunked body cannot be read; answer 400 and close
    };

    ConnectionStream(int fd, Limits limits, std::function<bool()> keepServing);

    Next prepareNext();

    // Writes a 400 reply directly (for a request the library cannot be shown).
    void writeRawReply(int status, const std::string& reason, const std::string& jsonBody);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_fd; }

private:
    enum class Fill { data, closed, timedOut, stopping };
    Fill receiveMore(std::chrono::milliseconds timeout, bool stopWhenServerStops);
    // Makes `count` more received bytes available after m_pos; false when they cannot be had.
    bool need(std::size_t count);
    Next readChunkedBody(std::string& body, bool& tooLarge);
    bool readLine(std::string& line, std::size_t maxLength);

    int m_fd;
    Limits m_limits;
    std::function<bool()> m_keepServing;
    std::string m_received; // bytes read from the socket and not yet taken
    std::size_t m_pos = 0;
    std::string m_presented; // the current request in its normal form
    std::size_t m_presentedPos = 0;
};

} // namespace vb

#pragma once

// An HTTPS server on 127.0.0.1 with a self-signed certificate made when it starts, for the client's TLS checks:
// whether a server the client must not trust ever gets a request, and where a redirect from it may lead.

#include <cstddef>
#include <memory>
#include <string>

namespace vbtest {

class TlsFixtureServer final {
public:
    // `subjectAltNames` as OpenSSL writes them ("IP:127.0.0.1,DNS:localhost"): the names the certificate is for.
    explicit TlsFixtureServer(const std::string& subjectAltNames = "IP:127.0.0.1,DNS:localhost");
    ~TlsFixtureServer();
    TlsFixtureServer(const TlsFixtureServer&) = delete;
    TlsFixtureServer& operator=(const TlsFixtureServer&) = delete;

    [[nodiscard]] std::string baseUrl() const; // "https://127.0.0.1:<port>"
    [[nodiscard]] const std::string& certificatePem() const;

    // Every request is answered 200 "secure", or, once this is set, 302 to `location`.
    void redirectTo(const std::string& location);
    // Requests read whole, after a completed handshake.
    [[nodiscard]] std::size_t requestCount() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vbtest

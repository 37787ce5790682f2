#include "TlsFixtureServer.h"

#include "support/Eventually.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vbtest {

namespace {

// Deleters that let unique_ptr free OpenSSL keys and certificates on every path, including the
// throws in selfSigned and the constructor.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// A certificate for `subjectAltNames`, signed with its own key and valid from an hour ago for a day.
Certificate selfSigned(EVP_PKEY* key, const std::string& subjectAltNames)
{
    Certificate certificate(X509_new());
    X509* c = certificate.get();
    // Versions are zero-based in OpenSSL, so 2 means an X.509 v3 certificate, which the
    // subjectAltName extension needs.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vellumbright test"), -1, -1, 0);
    // Using the subject name as the issuer name is what makes the certificate self-signed.
    X509_set_issuer_name(c, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject in the extension context. A string the config
    // parser rejects gives a null extension, and that aborts the fixture.
    X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
    X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, subjectAltNames.c_str());
    if (names == nullptr) {
        throw std::runtime_error("TLS fixture: subjectAltName not accepted");
    }
    X509_add_ext(c, names, -1);
    // X509_add_ext stores its own copy, so the parsed extension is freed here.
    X509_EXTENSION_free(names);
    if (X509_sign(c, key, EVP_sha256()) == 0) {
        throw std::runtime_error("TLS fixture: the certificate could not be signed");
    }
    return certificate;
}

std::string pemOf(X509* certificate)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(out.get(), certificate);
    char* data = nullptr;
    // The returned pointer refers into the memory BIO, so the PEM text is copied out before the
    // BIO is freed at scope exit.
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace

class TlsFixtureServer::Impl {
public:
    Impl(const Key& key, const Certificate& certificate)
        : server(certificate.get(), key.get())
        , pem(pemOf(certificate.get()))
    {
    }

    httplib::SSLServer server;
    std::string pem;
    int port = 0;
    std::thread thread;
    // Incremented on server threads without the mutex, so it is atomic for requestCount to read
    // from the test thread.
    std::atomic<std::size_t> requests{ 0 };
    // Guards only `location`, which redirectTo writes from the test thread while handlers read it.
    std::mutex mutex;
    std::string location;
};

TlsFixtureServer::TlsFixtureServer(const std::string& subjectAltNames)
{
    // A null key means generation failed; the fixture throws rather than start a server with no
    // key.
    const Key key(EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("TLS fixture: no key");
    }
    const Certificate certificate = selfSigned(key.get(), subjectAltNames);
    m_impl = std::make_unique<Impl>(key, certificate); // the server keeps its own references
    auto& impl = *m_impl;
    if (!impl.server.is_valid()) {
        throw std::runtime_error("TLS fixture: the server's TLS context could not be made");
    }
    // ".*" matches every path, so any GET is counted and answered. The count rises before the lock
    // is taken, so a request is counted even while redirectTo holds the mutex.
    impl.server.Get(".*", [&impl](const httplib::Request&, httplib::Response& response) {
        ++impl.requests;
        const std::lock_guard lock(impl.mutex);
        if (impl.location.empty()) {
            response.set_content("secure", "text/plain");
        } else {
            response.status = 302;
            response.set_header("Location", impl.location);
        }
    });
    // Returns the port the system chose, so parallel fixtures never collide. A value of 0 or less
    // is treated as a failed bind.
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) {
        throw std::runtime_error("TLS fixture: bind failed");
    }
    // Bound is listening: connections wait in the backlog until the loop takes them.
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
}

// The wait is bounded at 10 seconds and its result is ignored: stop and join still run if the loop
// never reported itself running.
TlsFixtureServer::~TlsFixtureServer()
{
    // The library's stop acts only once its loop runs.
    (void)eventually([this] { return m_impl->server.is_running(); }, std::chrono::seconds(10));
    m_impl->server.stop();
    m_impl->thread.join();
}

std::string TlsFixtureServer::baseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(m_impl->port);
}

const std::string& TlsFixtureServer::certificatePem() const
{
    return m_impl->pem;
}

void TlsFixtureServer::redirectTo(const std::string& location)
{
    const std::lock_guard lock(m_impl->mutex);
    // Set under the same mutex the handler reads with, so a later request sees either the old
    // answer or the new one.
    m_impl->location = location;
}

std::size_t TlsFixtureServer::requestCount() const
{
    return m_impl->requests.load();
}

} // namespace vbtest

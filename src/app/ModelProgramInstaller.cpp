/*
 * Fetches and installs the two programs for local models into the bin folder: the download
 * program's archive and the server program. Both come from the download server URL and SHA-256
 * digests set in the user defaults. An install call looks at the disk first; a missing package
 * starts a background job on the installer's own concurrent queue. That job writes to a hidden
 * part file, checks the status and digest, sets permissions and renames the file into place.
 * Per-package state under the installer's mutex allows one download in flight and, after each
 * failure, a doubling pause. The archive is unpacked by a later install call that finds it on
 * disk.
 */
#include "app/ModelPrograms.h"

#include "app/Endpoints.h"
#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "platform/archive/Unzip.h"
#include "platform/cipher/Digest.h"
#include "platform/core/Diagnostic.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/http/HttpClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace vb {

namespace {

using Clock = std::chrono::steady_clock;

// Read and write for the owner, read for the group and others; kProgramMode adds execute for all
// three.
constexpr auto kFileMode
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr auto kProgramMode = kFileMode | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// failures counts the consecutive failures since the last success; notBefore is the earliest time
// another download may start.
struct PackageState {
    bool inFlight = false;
    int failures = 0;
    Clock::time_point notBefore{};
};

// What a package needs from the settings: the download server and its digest.
struct Source {
    QString base;
    std::string digest;
};

// Only 64 lowercase hex digits pass, so callers trim and lowercase the text first; an uppercase
// digest is accepted after toLower.
bool isHexDigest(const std::string& digest)
{
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Whether a package could be fetched: an allowed download server address and a digest are set. Says nothing.
bool isSourceConfigured(const char* digestKey)
{
    const auto base = UserDefaults::standard().string(QString::fromLatin1(modelprograms::serverUrlKey));
    const auto digest = UserDefaults::standard().string(QString::fromLatin1(digestKey));
    // Makes the same checks as sourceFor, but emits no diagnostics, so the isObtainable functions
    // stay quiet.
    if (!base || !digest || !isHexDigest(digest->trimmed().toLower().toStdString())) {
        return false;
    }
    QString trimmed = base->trimmed();
    while (trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    return !trimmed.isEmpty() && endpoints::isAllowedUrl(trimmed);
}

std::optional<std::string> configuredDigest(const char* key)
{
    const auto text = UserDefaults::standard().string(QString::fromLatin1(key));
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    const std::string digest = text->trimmed().toLower().toStdString();
    if (!isHexDigest(digest)) {
        // Keyed by the setting's name, so each bad digest key gets its own diagnostic.
        diagnosticOnce(std::string("programs-bad-digest-") + key,
            std::string(key) + " is not a SHA-256 digest (64 hex digits); nothing is fetched until it is");
        return std::nullopt;
    }
    return digest;
}

// The configured source of a package, or nullopt after saying (once) what to set.
std::optional<Source> sourceFor(const char* digestKey)
{
    const QString urlKey = QString::fromLatin1(modelprograms::serverUrlKey);
    const auto base = UserDefaults::standard().string(urlKey);
    const auto digest = configuredDigest(digestKey);
    // A missing or blank server URL, or a digest that is missing or not valid, stops the fetch.
    if (!base || base->trimmed().isEmpty() || !digest) {
        diagnosticOnce(std::string("programs-unconfigured-") + digestKey,
            std::string("Local model programs are not fetched: set ") + modelprograms::serverUrlKey
                + " (the download server, https) and " + digestKey + " (the package's SHA-256) in "
                + UserDefaults::standard().filePath().toStdString());
        return std::nullopt;
    }
    QString trimmed = base->trimmed();
    while (trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    if (!endpoints::isAllowedUrl(trimmed)) {
        diagnosticOnce("programs-bad-url",
            std::string(modelprograms::serverUrlKey)
                + " must be an https address (http only on this machine); nothing "
                  "is fetched until it is");
        return std::nullopt;
    }
    return Source{ trimmed, *digest };
}

bool isProgramInBin(const QString& name)
{
    const auto bin = localModelBinDirPath();
    return bin && QFileInfo(*bin + QLatin1Char('/') + name).isFile();
}

std::string shown(const QUrl& url)
{
    // User info and the query are removed so that credentials or tokens in the address do not
    // reach the diagnostics.
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString();
}

void removeStaleParts(const QString& bin, const QString& name)
{
    const QDir dir(bin);
    for (const QString& stale :
        dir.entryList({ QLatin1Char('.') + name + QStringLiteral(".part-*") }, QDir::Files | QDir::Hidden)) {
        QFile::remove(bin + QLatin1Char('/') + stale);
    }
}

} // namespace

struct ModelProgramInstaller::State {
    explicit State(Options o)
        : options(o)
        , downloads(std::make_unique<ConcurrentQueue>("model_program_download_task"))
    {
    }

    // Starts the download of `name` unless one runs or the pause after a failure is not over.
    void startDownload(PackageState& package, const QUrl& url, const QString& bin, const QString& name,
        const std::string& digest, bool executable);
    void failed(PackageState& package, const std::string& line);
    void succeeded(PackageState& package);

    const Options options;
    std::mutex mutex;
    std::condition_variable idle;
    PackageState archive;
    PackageState server;
    std::unique_ptr<ConcurrentQueue> downloads;
};

void ModelProgramInstaller::State::failed(PackageState& package, const std::string& line)
{
    diagnostic(line);
    std::lock_guard lock(mutex);
    ++package.failures;
    // The delay is firstRetryDelay × 2^(failures−1), capped at maxRetryDelay. The third failure
    // waits 4 × firstRetryDelay unless the cap is lower. The exponent stops at 20 to keep the
    // shift bounded.
    const int doublings = std::min(package.failures - 1, 20);
    const auto delay
        = std::min<std::chrono::milliseconds>(options.firstRetryDelay * (1LL << doublings), options.maxRetryDelay);
    package.notBefore = Clock::now() + delay;
}

void ModelProgramInstaller::State::succeeded(PackageState& package)
{
    std::lock_guard lock(mutex);
    package.failures = 0;
    package.notBefore = {};
}

void ModelProgramInstaller::State::startDownload(PackageState& package, const QUrl& url, const QString& bin,
    const QString& name, const std::string& digest, bool executable)
{
    {
        std::lock_guard lock(mutex);
        // Returns silently while a download runs or the pause is not over; only the first caller
        // past this point claims the package.
        if (package.inFlight || Clock::now() < package.notBefore) {
            return;
        }
        package.inFlight = true;
    }
    // The job holds `this` and a reference to the package. The destructor shuts the queue down
    // before the State is destroyed.
    const bool started = downloads->async([this, &package, url, bin, name, digest, executable] {
        removeStaleParts(bin, name);
        // A random hex suffix makes a new part name for each attempt, so the final name is only
        // ever written by the rename.
        const QString part = bin + QStringLiteral("/.") + name + QStringLiteral(".part-")
            + QString::number(QRandomGenerator::global()->generate(), 16);
        http::Request request;
        request.url = url.toString(QUrl::FullyEncoded).toStdString();
        request.followRedirects = true;
        // The body is written to the part file and capped at maxPackageBytes.
        const auto result = http::downloadToFile(request, part, options.maxPackageBytes);

        std::string failure;
        // Checks run in order, and the first one that fails supplies the message: transfer, HTTP
        // status outside 2xx, read-back, digest, then placement.
        if (!result.ok()) {
            failure = result.errorText.empty() ? "the transfer failed" : result.errorText;
        } else if (result.status < 200 || result.status > 299) {
            failure = "the server answered with status " + std::to_string(result.status);
        } else if (const auto got = sha256FileHex(part); !got) {
            failure = "the download cannot be read back";
        } else if (*got != digest) {
            failure = "its SHA-256 does not match the configured digest";
        } else if (!QFile::setPermissions(part, executable ? kProgramMode : kFileMode)
            || std::rename(
                   QFile::encodeName(part).constData(), QFile::encodeName(bin + QLatin1Char('/') + name).constData())
                != 0) {
            failure = "it cannot be put in place";
        }
        if (failure.empty()) {
            succeeded(package);
        } else {
            // A refused download leaves no part file, and the failure starts the next pause.
            QFile::remove(part);
            failed(package,
                "The download of " + name.toStdString() + " from " + shown(url) + " was refused: " + failure
                    + "; it is tried again later");
        }
        {
            std::lock_guard lock(mutex);
            package.inFlight = false;
        }
        // Notified only after inFlight is cleared, so waitForDownloads sees the new state when it
        // wakes.
        idle.notify_all();
    });
    // If the queue refuses the job, inFlight is cleared so a later call can try again; no failure
    // is counted.
    if (!started) {
        std::lock_guard lock(mutex);
        package.inFlight = false;
    }
}

ModelProgramInstaller& ModelProgramInstaller::standard()
{
    static auto* const instance = new ModelProgramInstaller;
    return *instance;
}

ModelProgramInstaller::ModelProgramInstaller()
    : ModelProgramInstaller(Options{})
{
}

ModelProgramInstaller::ModelProgramInstaller(Options options)
    : m_state(std::make_unique<State>(options))
{
}

ModelProgramInstaller::~ModelProgramInstaller()
{
    // Stops the download queue before m_state is destroyed, so no running job touches freed state.
    m_state->downloads->shutdown();
}

void ModelProgramInstaller::waitForDownloads()
{
    std::unique_lock lock(m_state->mutex);
    // Blocks until neither package has a download in flight.
    m_state->idle.wait(lock, [this] { return !m_state->archive.inFlight && !m_state->server.inFlight; });
}

bool ModelProgramInstaller::installDownloadProgram()
{
    const QString bin = localModelBinDirStr().get();
    if (bin.isEmpty()) {
        return true; // no data directory: nothing can be installed in this run
    }
    const QString name = QString::fromLatin1(localDownloadProgramPackage);
    const QString savePath = bin + QLatin1Char('/') + name;
    const auto source = sourceFor(modelprograms::downloadProgramDigestKey);

    // An archive already on disk is checked against the digest. It is then unpacked with
    // localDownloadProgram as the one name passed, and that program must exist afterwards.
    if (QFileInfo(savePath).isFile()) {
        if (!source) {
            return true; // an archive nothing can vouch for is not unpacked
        }
        std::string failure;
        if (sha256FileHex(savePath) != source->digest) {
            failure = "it does not match the configured digest";
        } else {
            const auto unpacked = archive::unzipInto(savePath, bin, { { localDownloadProgram } });
            if (!unpacked) {
                failure = "Unzip error: " + unpacked.error();
            } else if (!QFileInfo(bin + QLatin1Char('/') + QString::fromLatin1(localDownloadProgram)).isFile()) {
                failure = std::string("it holds no ") + localDownloadProgram;
            }
        }
        if (failure.empty()) {
            isDownloadProgramExist.store(true);
            m_state->succeeded(m_state->archive);
            return true;
        }
        // A bad archive is deleted and counted as a failure, so the next fetch waits out the
        // pause. The call still returns true.
        QFile::remove(savePath);
        m_state->failed(m_state->archive,
            "The archive " + savePath.toStdString() + " was removed: " + failure + "; it is fetched again later");
        return true;
    }
    if (!source) {
        return true;
    }
    const QUrl url(source->base + QStringLiteral("/packages/") + name, QUrl::StrictMode);
    if (!url.isValid()) {
        // Returns false only when the built address is not a valid URL.
        return false;
    }
    // Returns before the download ends; the next call finds the file and unpacks it.
    m_state->startDownload(m_state->archive, url, bin, name, source->digest, false);
    return true;
}

bool ModelProgramInstaller::installLocalServerProgram()
{
    const QString bin = localModelBinDirStr().get();
    if (bin.isEmpty()) {
        return true;
    }
    const QString name = localServerName().get();
    const QString savePath = bin + QLatin1Char('/') + name;
    // A server program already present is only made executable and marked as existing; it is not
    // checked against the digest.
    if (QFileInfo(savePath).isFile()) {
        if (!QFile::setPermissions(savePath, kProgramMode)) {
            diagnosticOnce(
                "programs-chmod", "The server program " + savePath.toStdString() + " cannot be made executable");
            return true;
        }
        isLocalModelServerExist.store(true);
        return true;
    }
    const auto source = sourceFor(modelprograms::serverProgramDigestKey);
    if (!source) {
        return true;
    }
    const QUrl url(source->base + QStringLiteral("/packages/") + name, QUrl::StrictMode);
    if (!url.isValid()) {
        return false;
    }
    m_state->startDownload(m_state->server, url, bin, name, source->digest, true);
    return true;
}

bool installDownloadProgram()
{
    return ModelProgramInstaller::standard().installDownloadProgram();
}

bool installLocalServerProgram()
{
    return ModelProgramInstaller::standard().installLocalServerProgram();
}

bool isDownloadProgramObtainable()
{
    // Counts as obtainable when it was installed this run, is in the bin folder, or a valid source
    // is configured. Nothing is fetched and nothing is reported.
    return isDownloadProgramExist.load() || isProgramInBin(QString::fromLatin1(localDownloadProgram))
        || isSourceConfigured(modelprograms::downloadProgramDigestKey);
}

bool isLocalServerProgramObtainable()
{
    return isLocalModelServerExist.load() || isProgramInBin(localServerName().get())
        || isSourceConfigured(modelprograms::serverProgramDigestKey);
}

} // namespace vb

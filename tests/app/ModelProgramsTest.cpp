/*
 * Tests ModelProgramInstaller, which fetches two packages from an address kept in UserDefaults: a
 * zip holding the download program and a single server program. It checks each package against a
 * configured SHA-256 digest, installs it into the local model bin folder and sets the global flags
 * isDownloadProgramExist and isLocalModelServerExist. Downloads run in the background, so the
 * tests call the install methods in passes and call waitForDownloads before inspecting the disk. A
 * FixtureHttpServer scripts the replies and counts the requests, and the captured stdout shows
 * what was reported.
 */
#include "app/ModelPrograms.h"
#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "platform/cipher/Digest.h"
#include "platform/defaults/UserDefaults.h"

#include "ZipWriter.h"
#include "support/FixtureHttpServer.h"
#include "support/TempHome.h"

#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <future>

using namespace vb;
using vbtest::ScriptedReply;

namespace {

// The server package's bytes; its digest is configured from them.
const std::string kServerProgram = "#!/bin/sh\necho serving\n";

class ModelProgramsTest : public vbtest::TempHomeTest {
protected:
    void SetUp() override
    {
        // The root must exist before the folders below it are prepared. The machine kind is
        // applied first, and the server package path used here ends in "-x86".
        initPersistRootDir();
        applyMachineKind("x86_64");
        prepareModelProgramFolders();
        bin = localModelBinDirStr().get();
        ASSERT_TRUE(QFileInfo(bin).isDir());
        // The archive's own modes differ from the outcome: libPython.a is stored as 0755 but must
        // not end up executable.
        const QString zipPath = home.path() + "/package.zip";
        ASSERT_TRUE(vbtest::writeZip(zipPath,
            { { "huggingface_download", "#!/bin/sh\necho fetching\n", 0100700 }, { "libPython.a", "lib", 0100755 } }));
        goodArchive = *vbtest::readFile(zipPath);
    }

    // Points the installer at the fixture server and configures both digests. The server digest is
    // upper-cased, and the installation still succeeds, so letter case is not compared.
    void configure(const std::string& archiveBytes, const std::string& serverBytes)
    {
        auto& defaults = UserDefaults::standard();
        defaults.setString(modelprograms::serverUrlKey, QString::fromStdString(server.baseUrl()));
        defaults.setString(modelprograms::downloadProgramDigestKey, QString::fromStdString(sha256Hex(archiveBytes)));
        defaults.setString(
            modelprograms::serverProgramDigestKey, QString::fromStdString(sha256Hex(serverBytes)).toUpper());
    }

    // Two passes of both steps with the downloads in between, as the maintenance loop would run them.
    void twoPasses(ModelProgramInstaller& programs)
    {
        // Both calls are expected to return true in every test, failures included, so the result
        // does not report whether a package arrived.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_TRUE(programs.installDownloadProgram());
            EXPECT_TRUE(programs.installLocalServerProgram());
            programs.waitForDownloads();
        }
    }

    // Every file below the data directory that someone could run, and every leftover temporary file.
    QStringList executablesAndLeftovers() const
    {
        // Collects executables, ".part-" files and anything under a ".unpack-" path. After a
        // refused package this list must be empty.
        QStringList found;
        QDirIterator it(home.dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (info.isExecutable() || info.fileName().contains(".part-") || info.path().contains(".unpack-")) {
                found << info.filePath();
            }
        }
        return found;
    }

    vbtest::FixtureHttpServer server;
    // Both pauses are zero here, so a pass after a failure may fetch again at once.
    ModelProgramInstaller installer{ { std::chrono::milliseconds(0), std::chrono::milliseconds(0), 1 << 20 } };
    QString bin;
    std::string goodArchive;
};

const char* kArchivePath = "/packages/huggingface_download.zip";
const char* kServerPath = "/packages/vellumbright-llama-server-x86";

} // namespace

TEST_F(ModelProgramsTest, VerifiedPackagesAreInstalledWithOurModes)
{
    configure(goodArchive, kServerProgram);
    server.on("GET", kArchivePath, ScriptedReply::text(200, goodArchive, "application/zip"));
    server.on("GET", kServerPath, ScriptedReply::text(200, kServerProgram, "application/octet-stream"));

    // Two passes make only two requests: once installed, a package is not fetched again.
    twoPasses(installer);
    EXPECT_TRUE(isDownloadProgramExist.load());
    EXPECT_TRUE(isLocalModelServerExist.load());
    EXPECT_EQ(vbtest::readFile(bin + "/huggingface_download"), "#!/bin/sh\necho fetching\n");
    EXPECT_TRUE(QFileInfo(bin + "/huggingface_download").isExecutable());
    // Only the program gets an execute bit; the library does not.
    EXPECT_FALSE(QFileInfo(bin + "/libPython.a").isExecutable());
    EXPECT_TRUE(QFileInfo(bin + "/vellumbright-llama-server-x86").isExecutable());
    // The archive is kept beside the program at its full size.
    EXPECT_EQ(QFileInfo(bin + "/huggingface_download.zip").size(), static_cast<qint64>(goodArchive.size()));
    EXPECT_FALSE(QFileInfo(bin + "/huggingface_download").permissions() & QFileDevice::WriteOther);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u); // one download each, no more once installed
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_TRUE(r.path == kArchivePath || r.path == kServerPath) << r.path;
    }

    // The next start takes the flags from the disk.
    isDownloadProgramExist.store(false);
    isLocalModelServerExist.store(false);
    prepareModelProgramFolders();
    EXPECT_TRUE(isDownloadProgramExist.load() && isLocalModelServerExist.load());
}

TEST_F(ModelProgramsTest, BadPackagesAreRefusedAndNothingRunnableIsLeft)
{
    // Its second entry names a path two levels above where it is unpacked.
    std::string zipSlip;
    {
        const QString path = home.path() + "/slip.zip";
        ASSERT_TRUE(
            vbtest::writeZip(path, { { "huggingface_download", "x", 0100755 }, { "../../evil", "x", 0100755 } }));
        zipSlip = *vbtest::readFile(path);
    }
    const struct {
        const char* what;
        ScriptedReply archiveReply;
        ScriptedReply serverReply;
        // For the zip-slip case the digest matches the archive, so only the entry check refuses
        // it; the server reply is a 500.
        std::string archiveDigestOf; // what the configured digest is computed from
    } cases[] = {
        { "wrong digest", ScriptedReply::text(200, goodArchive + "x"), ScriptedReply::text(200, kServerProgram + "x"),
            goodArchive },
        { "404", ScriptedReply::text(404, goodArchive), ScriptedReply::text(404, kServerProgram), goodArchive },
        { "html error page", ScriptedReply::text(200, "<html>Service unavailable</html>", "text/html"),
            ScriptedReply::text(200, "<html>Service unavailable</html>", "text/html"), goodArchive },
        { "truncated body",
            ScriptedReply::stream({ goodArchive.substr(0, 40), goodArchive.substr(40) }).droppingAfter(1),
            ScriptedReply::stream({ "#!/bin/sh\n", "echo serving\n" }).droppingAfter(1), goodArchive },
        { "zip-slip entry", ScriptedReply::text(200, zipSlip), ScriptedReply::text(500, ""), zipSlip },
    };
    for (const auto& c : cases) {
        // A fresh server per case keeps the request count per case, while the same installer is
        // reused.
        vbtest::FixtureHttpServer fixture;
        UserDefaults::standard().setString(modelprograms::serverUrlKey, QString::fromStdString(fixture.baseUrl()));
        UserDefaults::standard().setString(
            modelprograms::downloadProgramDigestKey, QString::fromStdString(sha256Hex(c.archiveDigestOf)));
        UserDefaults::standard().setString(
            modelprograms::serverProgramDigestKey, QString::fromStdString(sha256Hex(kServerProgram)));
        fixture.on("GET", kArchivePath, c.archiveReply);
        fixture.on("GET", kServerPath, c.serverReply);

        testing::internal::CaptureStdout();
        twoPasses(installer);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(isDownloadProgramExist.load()) << c.what;
        EXPECT_FALSE(isLocalModelServerExist.load()) << c.what;
        EXPECT_EQ(executablesAndLeftovers(), QStringList()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(bin + "/huggingface_download")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(bin + "/huggingface_download.zip")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(bin + "/vellumbright-llama-server-x86")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(home.dataDir() + "/evil")) << c.what;
        // Every failure is said once; each pass after a failure tries again (the pause is zero here).
        EXPECT_NE(printed.find("refused"), std::string::npos) << c.what;
        // Two passes over two packages allow up to four requests. At least three proves some
        // package was tried again in the second pass.
        EXPECT_GE(fixture.requestCount(), 3u) << c.what;
    }
}

TEST_F(ModelProgramsTest, ASavedArchiveWhoseDigestIsNotTheConfiguredOneIsRemovedUnopened)
{
    // A whole, well-formed archive already in the programs folder, but not the one the configured digest names.
    configure(goodArchive + "another build", kServerProgram);
    // The saved archive is whole and well formed, but its bytes are not the ones the configured
    // digest was made from.
    ASSERT_TRUE(vbtest::writeFile(bin + "/huggingface_download.zip", goodArchive));

    testing::internal::CaptureStdout();
    // The call still returns true; the archive is deleted without being extracted.
    EXPECT_TRUE(installer.installDownloadProgram());
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(isDownloadProgramExist.load());
    EXPECT_FALSE(QFileInfo::exists(bin + "/huggingface_download.zip"));
    EXPECT_FALSE(QFileInfo::exists(bin + "/huggingface_download"));
    EXPECT_EQ(executablesAndLeftovers(), QStringList());
    EXPECT_NE(printed.find("does not match the configured digest"), std::string::npos) << printed;
}

TEST_F(ModelProgramsTest, OneDownloadPerPackageAtATimeAndAPauseAfterAFailure)
{
    configure(goodArchive, kServerProgram);
    std::promise<void> release;
    auto released = release.get_future().share();
    // The first request blocks until the test releases it and then fails with 503.
    server.on("GET", kArchivePath, [released](const vbtest::RecordedRequest&) {
        // Released by the test; the limit only ends a test that failed before releasing it.
        (void)released.wait_for(std::chrono::minutes(1));
        return ScriptedReply::text(503, "busy");
    });
    // Five calls while one download is pending must not start a second one.
    for (int pass = 0; pass < 5; ++pass) {
        installer.installDownloadProgram();
    }
    // Release only after the request has arrived, so the other calls happened while it was
    // pending.
    ASSERT_TRUE(server.waitForRequests(1));
    release.set_value();
    installer.waitForDownloads();
    // Only the one request was made across all five calls.
    EXPECT_EQ(server.requestCount(), 1u);

    // With a long pause after a failure, the next passes fetch nothing.
    ModelProgramInstaller patient{ { std::chrono::hours(1), std::chrono::hours(1), 1 << 20 } };
    testing::internal::CaptureStdout();
    // This first call does fetch, giving the server's second request, and gets 503.
    patient.installDownloadProgram();
    patient.waitForDownloads();
    for (int pass = 0; pass < 3; ++pass) {
        patient.installDownloadProgram();
        patient.waitForDownloads();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // The three later passes added nothing.
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_NE(printed.find("status 503"), std::string::npos);
}

TEST_F(ModelProgramsTest, WithoutAnAddressOrADigestNothingIsFetchedAndItIsSaidOnce)
{
    testing::internal::CaptureStdout();
    // Without an address or digest, no pass fetches, and each package's notice is printed only
    // once.
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_TRUE(installer.installDownloadProgram());
        EXPECT_TRUE(installer.installLocalServerProgram());
    }
    UserDefaults::standard().setString(modelprograms::serverUrlKey, "http://downloads.example.org");
    // An http address with a well-formed 64-character digest is refused for its scheme and
    // reported only once over two calls.
    UserDefaults::standard().setString(modelprograms::downloadProgramDigestKey, QString(64, 'a'));
    EXPECT_TRUE(installer.installDownloadProgram());
    EXPECT_TRUE(installer.installDownloadProgram());
    installer.waitForDownloads();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.requestCount(), 0u);
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        // Counts every occurrence, restarting one character after each match.
        for (size_t at = printed.find(what); at != std::string::npos; at = printed.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    // Each package reports the missing address once, so two lines over three passes.
    EXPECT_EQ(count("set model_programs_url"), 2u); // one line per package
    EXPECT_EQ(count("must be an https address"), 1u);
    EXPECT_FALSE(isDownloadProgramExist.load());
}

/*
 * Checks vb::browseFiles, which maps a "/files/<name>" request target onto a root directory and
 * classifies it as a file, a listing, not found or refused. The same behaviour is then checked
 * through the plug-in HTTP server. The fixture builds the tree anew in a temporary directory for
 * each test. Each test walks a table of target and expected kind, printing the target on failure.
 * The name after /files/ is one percent-encoded segment: a subpath needs %2F, and a literal
 * "/files/sub/b.txt" is not found.
 */
#include "pluginapi/FileBrowser.h"
#include "pluginapi/PluginApi.h"

#include "FakeBackend.h"
#include "app/DataDirectoryLock.h"
#include "app/Globals.h"
#include "store/LocalDataHouse.h"
#include "support/HttpTestClient.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using Kind = vb::FileBrowse::Kind;

namespace {

// root/ with a.txt, sub/b.txt, links in (to sub) and out (to the parent), a pipe; a sibling root2/secret.txt
// whose name starts like the root's.
class FileBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body.
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.path() + "/root";
        QDir().mkpath(root + "/sub");
        // root2 starts with the same characters as root. The "..%2Froot2%2Fsecret.txt" case
        // expects refusal even though a plain string-prefix test would match it.
        QDir().mkpath(m_dir.path() + "/root2");
        vbtest::writeFile(root + "/a.txt", "alpha");
        vbtest::writeFile(root + "/sub/b.txt", "beta");
        vbtest::writeFile(m_dir.path() + "/root2/secret.txt", "secret");
        vbtest::writeFile(m_dir.path() + "/outside.txt", "outside");
        // These are symbolic links. "in" resolves inside the root, while "out" and
        // "outside-link.txt" resolve outside it. The FIFO made next is neither a regular file nor
        // a directory.
        QFile::link(root + "/sub", root + "/in");
        QFile::link(m_dir.path(), root + "/out");
        QFile::link(m_dir.path() + "/outside.txt", root + "/outside-link.txt");
        ::mkfifo((root + "/pipe").toLocal8Bit().constData(), 0600);
    }

    QTemporaryDir m_dir;
    QString root;
};

} // namespace

TEST_F(FileBrowser, ServesOnlyWhatLiesBelowTheRoot)
{
    const struct {
        const char* target;
        Kind kind;
    } cases[] = {
        { "/files/a.txt", Kind::file },
        { "/files/a.txt?download=1", Kind::file },
        { "/files/sub%2Fb.txt", Kind::file },
        { "/files/in%2Fb.txt", Kind::file },
        { "/files/sub%2F..%2Fa.txt", Kind::file },
        { "/files/sub", Kind::listing },
        { "/files/.", Kind::listing },
        { "/files/sub/b.txt", Kind::notFound },
        { "/files/", Kind::notFound },
        { "/files/missing", Kind::notFound },
        { "/files/..", Kind::refused },
        { "/files/%2E%2E", Kind::refused },
        { "/files/sub%2F..%2F..", Kind::refused },
        { "/files/..%2Froot2%2Fsecret.txt", Kind::refused },
        { "/files/%2Fetc%2Fpasswd", Kind::refused },
        { "/files/out", Kind::refused },
        { "/files/out%2Foutside.txt", Kind::refused },
        { "/files/outside-link.txt", Kind::refused },
        { "/files/pipe", Kind::refused },
        { "/files/a.txt%00.pdf", Kind::refused },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::browseFiles(root, c.target).kind, c.kind) << c.target;
    }
    // An empty root serves nothing, even a name that exists under root.
    EXPECT_EQ(vb::browseFiles(QString(), "/files/a.txt").kind, Kind::notFound);
    // Directories come first with a trailing slash, then everything else, each group sorted. The
    // links "in" and "out" list as directories. "outside-link.txt" and "pipe" still appear by name
    // even though requesting them is refused.
    EXPECT_EQ(vb::browseFiles(root, "/files/.").listing, "in/\nout/\nsub/\na.txt\noutside-link.txt\npipe\n");
}

// The plug-in's file browsing must not hand out what the owner keeps from other accounts, nor the files that hold the
// keys (enciphered with a key every local account can work out) or a lock or pid, even where their mode would allow.
TEST_F(FileBrowser, AnswersFilesTheOwnerKeepsAsMissing)
{
    const struct {
        QString name;
        mode_t mode;
        Kind kind;
    } cases[] = {
        { "notes.txt", 0644, Kind::file },
        { "private.txt", 0600, Kind::notFound },
        { QString::fromLatin1(vb::configFile), 0644, Kind::notFound },
        { vb::store::LocalDataHouse::persistFileName, 0644, Kind::notFound },
        { vb::store::LocalDataHouse::persistFileName + ".unreadable-20240101-120000", 0644, Kind::notFound },
        { "vellumbright-llama-server-x86.pid", 0644, Kind::notFound },
        { QString::fromLatin1(vb::dataDirectoryLockFileName), 0644, Kind::notFound },
    };
    for (const auto& c : cases) {
        const QString path = root + "/" + c.name;
        ASSERT_TRUE(vbtest::writeFile(path, "kept"));
        // The mode is set after writing so that it is exactly c.mode whatever the umask. A file
        // only its owner can read (0600) is answered like a missing one.
        ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), c.mode), 0);
        // The config file, the persist file (also with a suffix after its name), the server pid
        // file and the directory lock are all notFound even at 0644.
        EXPECT_EQ(vb::browseFiles(root, "/files/" + c.name.toStdString()).kind, c.kind) << c.name.toStdString();
    }
}

TEST_F(FileBrowser, ServesFilesAndListingsOverHttp)
{
    vbtest::TempHome home;
    vbtest::FakeBackend backend;
    vb::HttpServerOptions options;
    options.filesRoot = root;
    auto server = vb::makePluginServer(backend, options);
    // listen returns an error message or nothing. Nothing means the server is bound and port() can
    // be read.
    ASSERT_FALSE(server->listen().has_value());
    // run blocks until stop, so it runs on its own thread.
    std::thread serving([&] { server->run(); });
    const auto port = static_cast<std::uint16_t>(server->port());

    const vbtest::RawReply file = vbtest::rawRequest(port, "GET", "/files/sub%2Fb.txt");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "beta");
    const vbtest::RawReply listing = vbtest::rawRequest(port, "GET", "/files/sub");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.body, "b.txt\n");
    // Over HTTP, refused becomes 403 and notFound becomes 404.
    EXPECT_EQ(vbtest::rawRequest(port, "GET", "/files/%2E%2E%2Foutside.txt").status, 403);
    EXPECT_EQ(vbtest::rawRequest(port, "GET", "/files/nothing").status, 404);

    // stop must come before join, or join would wait on run forever.
    server->stop();
    serving.join();
}

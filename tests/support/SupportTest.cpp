// The fixtures other tests lean on: a wrong fixture would make every test that uses it meaningless.
#include "support/Eventually.h"
#include "support/FixtureHttpServer.h"
#include "support/LoopbackPort.h"
#include "support/TempHome.h"
#include "support/TestPdf.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Sends `request` and reads until the server closes.
std::string exchange(uint16_t port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // Reads until recv returns zero or an error. The fixture server's Connection: close reply,
    // followed by its closing of the socket, ends the loop.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // Output is read only after the program ends or 60 seconds pass.
    p.waitForFinished(60000);
    return p.readAllStandardOutput().toStdString();
}

} // namespace

TEST(FixtureHttpServer, RecordsRequestsAndPlaysScriptedReplies)
{
    vbtest::FixtureHttpServer server;
    // lines makes a chunked reply, which the checks below expect along with the terminating zero
    // chunk.
    server.on("POST", "/v1/chat", vbtest::ScriptedReply::lines({ "data: one", "data: two" }));
    // droppingAfter(0) sends the head, with a Content-Length of 10, then closes before any body
    // byte.
    server.on("GET", "/broken", vbtest::ScriptedReply::text(200, "0123456789").droppingAfter(0));

    // The query in the target must land in query rather than path, and the header lookup must
    // ignore case.
    const std::string reply = exchange(server.port(),
        "POST /v1/chat?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer k\r\n"
        "Content-Length: 4\r\n\r\nbody");
    EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(reply.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(reply.find("data: one\n"), std::string::npos);
    EXPECT_NE(reply.find("0\r\n\r\n"), std::string::npos);

    // There is no route for /nothing, so the server falls back to its 404 reply.
    EXPECT_NE(exchange(server.port(), "GET /nothing HTTP/1.1\r\n\r\n").find("404"), std::string::npos);
    const std::string cut = exchange(server.port(), "GET /broken HTTP/1.1\r\n\r\n");
    EXPECT_NE(cut.find("Content-Length: 10"), std::string::npos);
    EXPECT_EQ(cut.find("0123456789"), std::string::npos);

    const auto requests = server.requests();
    // Three requests are expected, because the unrouted one and the cut-off one are recorded too.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer k");
    EXPECT_EQ(requests[0].body, "body");
}

TEST(TestPdf, WritesPagesThatPopplerReadsBack)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/doc.pdf").toStdString();
    ASSERT_TRUE(vbtest::TestPdf()
                    .textPage({ "Alpha (first) page with a backslash \\ inside", "Second line" })
                    .blankPage()
                    .imagePage({ "SCANNED WORDS" })
                    .write(path));
    // The expected text includes pdfinfo's padding before a page count of three.
    EXPECT_NE(run("pdfinfo", { QString::fromStdString(path) }).find("Pages:           3"), std::string::npos);
    const std::string text = run("pdftotext", { "-f", "1", "-l", "1", QString::fromStdString(path), "-" });
    EXPECT_NE(text.find("Alpha (first) page with a backslash \\ inside"), std::string::npos);
    // The third page has no text of its own, only an image.
    EXPECT_EQ(run("pdftotext", { "-f", "3", "-l", "3", QString::fromStdString(path), "-" }).find("SCANNED"),
        std::string::npos);
    // The image page must carry an image that pdfimages lists as gray.
    EXPECT_NE(run("pdfimages", { "-list", QString::fromStdString(path) }).find("gray"), std::string::npos);
}

TEST(TempHome, PointsPerUserFoldersIntoATemporaryFolder)
{
    vbtest::TempHome home;
    // While a TempHome is alive, the documents folder Qt reports is the one TempHome gives, and
    // the config folder lies under its path.
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), home.documents());
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(home.path()));
}

TEST(LoopbackPort, GivesAPortAServerCanListenOnAtOnce)
{
    const std::uint16_t port = vbtest::freeLoopbackPort();
    ASSERT_NE(port, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding right away must succeed, because the port was released rather than held.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "port " << port;
    EXPECT_EQ(::listen(fd, 1), 0);
    ::close(fd);
}

TEST(Eventually, ReportsWhetherTheConditionCameTrueWithinTheLimit)
{
    int polls = 0;
    // Exactly three polls are expected, since polling stops at the first true result.
    EXPECT_TRUE(vbtest::eventually([&] { return ++polls >= 3; }, 10s, 1ms));
    EXPECT_EQ(polls, 3);
    // A condition that never holds gives false once 20 ms have passed.
    EXPECT_FALSE(vbtest::eventually([] { return false; }, 20ms, 1ms));
    // Checked once more after the last pause: a limit of zero still sees a condition that holds.
    EXPECT_TRUE(vbtest::eventually([] { return true; }, 0ms));
}

TEST(Eventually, ThePumpingVariantDeliversQueuedCallsAndDeferredDeletions)
{
    bool delivered = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { delivered = true; }, Qt::QueuedConnection);
    EXPECT_FALSE(vbtest::eventually([&] { return delivered; }, 20ms, 1ms)) << "plain polling runs no events";
    // The pumping variant runs queued events, so the lambda queued above gets to run.
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return delivered; }, 10s));

    // deleteLater takes effect only when events are processed, and the QPointer turns null once
    // the object is gone.
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    EXPECT_TRUE(vbtest::eventuallyPumping([&] { return doomed.isNull(); }, 10s));
}

// What the end-to-end run of the real program needs around it, in the home folder the environment names:
//
//   vb_chat_e2e_helper seed <file.pdf>            writes a two-page PDF there and makes a single-document chat over
//                                                 it, read and saved (as the sidebar's intake leaves it), and the
//                                                 user defaults of the run
//   vb_chat_e2e_helper serve <port-file> <reply>  a chat-completions provider on 127.0.0.1 streaming <reply>
//                                                 word by word; writes its port and the request count to files
//   vb_chat_e2e_helper stored                     prints the stored conversations

#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "support/FixtureHttpServer.h"
#include "support/TestPdf.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

int seed(const QString& pdf)
{
    if (!vbtest::TestPdf()
             .textPage({ "Kestrels hover over fields and hunt voles." })
             .textPage({ "They nest on ledges and in old buildings." })
             .write(pdf.toStdString())) {
        return 1;
    }
    vb::UserDefaults& defaults = vb::UserDefaults::standard();
    defaults.setBool(QStringLiteral("firstOpen"), false);
    defaults.setInteger(QStringLiteral("http_server_port"), 0);
    vb::store::LocalDataHouse store(
        vb::store::LocalDataHouse::defaultShowItemsCount, vb::store::defaultStoreServices());
    store.add(vb::store::File::fromLocalPath(pdf), QUuid::createUuid());
    store.waitForIngestion();
    store.shutdown();
    store.flush();
    return store.getFilesCount() == 1 ? 0 : 1;
}

int serve(const QString& portFile, const std::string& reply)
{
    vbtest::FixtureHttpServer server;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < reply.size()) {
        const std::size_t next = reply.find(' ', at);
        const std::string word = reply.substr(at, next == std::string::npos ? std::string::npos : next - at + 1);
        at = next == std::string::npos ? reply.size() : next + 1;
        nlohmann::json line = { { "choices", { { { "index", 0 }, { "delta", { { "content", word } } } } } } };
        lines.push_back("data: " + line.dump());
    }
    lines.emplace_back("data: [DONE]");
    server.on("POST", "/v1/chat/completions", vbtest::ScriptedReply::lines(lines, std::chrono::milliseconds(50)));
    {
        QFile file(portFile + QStringLiteral(".tmp"));
        if (!file.open(QIODevice::WriteOnly)) {
            return 1;
        }
        file.write(QByteArray::number(server.port()));
        file.close();
        QFile::rename(portFile + QStringLiteral(".tmp"), portFile);
    }
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::size_t reported = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (server.requestCount() != reported) {
            reported = server.requestCount();
            QFile count(portFile + QStringLiteral(".requests"));
            if (count.open(QIODevice::WriteOnly)) {
                count.write(QByteArray::number(static_cast<qulonglong>(reported)));
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("seed")) {
        return seed(args[2]);
    }
    if (args.size() == 4 && args[1] == QLatin1String("serve")) {
        return serve(args[2], args[3].toStdString());
    }
    if (args.size() == 2 && args[1] == QLatin1String("stored")) {
        std::puts(vb::UserDefaults::standard().jsonText(QStringLiteral("conversations")).value_or("").c_str());
        return 0;
    }
    std::fputs("usage: vb_chat_e2e_helper seed <pdf> | serve <port-file> <reply> | stored\n", stderr);
    return 2;
}

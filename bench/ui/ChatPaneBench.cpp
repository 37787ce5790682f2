// The chat pane's figures, on the real window offscreen over a real store and chat bot in a temporary home:
//
//   stream    a 100 KB reply in 20,000 pieces from a fixture provider at full speed, into the visible window over
//             a 200-dialog conversation, beside the same stream into the chat bot alone: the ratio of the two
//             times (target at most 1.25), the longest stall of a 5 ms heartbeat (at most 50 ms) and the repaints
//             of the answer per second (at most 60); then the same for a 400 KB reply in 80,000 pieces (the same
//             targets: what a piece costs does not grow with the reply);
//   growth    the main thread's time to show one 2 KB piece of a reply (the sync, the layout and the drawing),
//             driven directly, as the reply grows to 400 KB: the mean near 25, 100 and 400 KB, which should be
//             about the same;
//   pdf       the longest stall while a 500-page (and a 2,000-page) PDF is focused and shown (at most 150 ms for
//             500), and one resize of the window's columns with the 2,000 pages shown;
//   switch    making a 1,000-dialog conversation current until its transcript is drawn (at most 100 ms), and its
//             ratio to a 10-dialog one.
//
//   bench_ui_chat_pane [stream|growth|pdf|switch]   (all of them without an argument; build in Release for figures)

#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "chat/ChatBotWiring.h"
#include "chat/ProviderClient.h"
#include "common/ProsePdf.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "providers/ProviderFactory.h"
#include "shell/window/MainWindow.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "support/FixtureHttpServer.h"
#include "support/TempHome.h"
#include "ui/chat/ContentView.h"
#include "ui/chat/DialogView.h"
#include "ui/chat/PdfViewCheck.h"
#include "ui/chat/PlaceholderView.h"
#include "ui/chat/ShowPDFView.h"
#include "ui/chat/Transcript.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPdfDocument>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = QElapsedTimer;

// The longest gap between the beats of a 5 ms timer on the main thread while it runs.
class Heartbeat {
public:
    Heartbeat()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_worst = std::max(m_worst, m_since.restart()); });
    }
    void start()
    {
        m_worst = 0;
        m_since.start();
        m_timer.start(5);
    }
    qint64 stop()
    {
        m_timer.stop();
        return std::max(m_worst, m_since.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_worst = 0;
};

bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 600000)
{
    Clock clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// What the chat pane's sync does, and the drawing that follows it. Kept out of line, so a profile can single it
// out (valgrind --tool=callgrind --toggle-collect='*showPiece*').
[[gnu::noinline]] void showPiece(vb::ui::Transcript& transcript)
{
    transcript.sync();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

struct App {
    std::unique_ptr<vb::store::LocalDataHouse> store;
    std::unique_ptr<vb::ChatBot> chatBot;
    std::unique_ptr<vb::MainWindow> window;

    void open(bool withWindow)
    {
        store = std::make_unique<vb::store::LocalDataHouse>(
            vb::store::LocalDataHouse::defaultShowItemsCount, vb::store::defaultStoreServices());
        chatBot = std::make_unique<vb::ChatBot>(
            vb::applicationChatBotDependencies(&vb::providers::makeProviderClient, *store));
        if (withWindow) {
            window = std::make_unique<vb::MainWindow>(*chatBot, *store);
            window->resize(1400, 900);
            window->show();
            (void)QTest::qWaitForWindowExposed(window.get());
        }
    }
    void close()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (chatBot) {
            chatBot->flushConversations();
        }
        chatBot.reset();
        if (store) {
            store->shutdown();
        }
        store.reset();
    }
};

// Piece `i` of a reply: a word, and a line break now and then, as replies have paragraphs.
std::string replyPiece(int i, int pieceBytes)
{
    return std::string(static_cast<std::size_t>(pieceBytes - 1), 'w') + (i % 40 == 39 ? "\n" : " ");
}

std::string streamBody(int pieces, int pieceBytes)
{
    std::string body;
    for (int i = 0; i < pieces; ++i) {
        nlohmann::json line
            = { { "choices", { { { "index", 0 }, { "delta", { { "content", replyPiece(i, pieceBytes) } } } } } } };
        body += "data: " + line.dump() + "\n\n";
    }
    body += "data: [DONE]\n\n";
    return body;
}

vb::Conversation history(int dialogs)
{
    vb::Conversation conversation;
    for (int i = 0; i < dialogs; ++i) {
        vb::Dialog d = vb::makeDialog("Question number " + std::to_string(i) + " about the harbour records?", "gpt-4o");
        d.botMessage = "The records of entry " + std::to_string(i)
            + " show the keepers measured the weather every morning before the ships left port.";
        conversation.dialogs.push_back(d);
    }
    return conversation;
}

struct StreamRun {
    double seconds = 0;
    qint64 worstStallMs = 0;
    double repaintsPerSecond = 0;
};

// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return false;
    }
};

StreamRun runStream(bool withWindow, vbtest::FixtureHttpServer& server, std::size_t expectedBytes)
{
    App app;
    app.open(withWindow);
    vb::ChatBot& bot = *app.chatBot;
    bot.switchTo(history(200));
    pumpUntil([] { return false; }, 300);

    Heartbeat heartbeat;
    PaintCounter paints;
    Clock clock;
    heartbeat.start();
    clock.start();
    bot.answer("How long is the reply?", "", false, vb::chatTables(*app.store));
    const auto finished = [&] {
        const auto& c = bot.conversation();
        return c && c->dialogs.back().botMessage.size() >= expectedBytes;
    };
    bool counting = false;
    pumpUntil([&] {
        if (withWindow && !counting) {
            auto& transcript = *app.window->contentView()->placeholderView()->transcript();
            if (auto* row = transcript.row(200)) {
                row->answerLabel()->viewport()->installEventFilter(&paints);
                counting = true;
            }
        }
        if (!finished()) {
            return false;
        }
        if (!withWindow) {
            return true;
        }
        // Until the window shows the whole reply.
        auto* row = app.window->contentView()->placeholderView()->transcript()->row(200);
        return row && static_cast<std::size_t>(row->answerLabel()->text().size()) >= expectedBytes;
    });
    StreamRun run;
    run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    run.worstStallMs = heartbeat.stop();
    run.repaintsPerSecond = paints.count / run.seconds;
    app.close();
    return run;
}

void benchStream(int kilobytes)
{
    vbtest::FixtureHttpServer server;
    constexpr int pieceBytes = 5;
    const int pieces = kilobytes * 1000 / pieceBytes;
    server.on("POST", "/v1/chat/completions",
        vbtest::ScriptedReply::stream({ streamBody(pieces, pieceBytes) }, std::chrono::milliseconds(0)));
    vb::UserDefaults::standard().setString(QStringLiteral("openai_base_url"), QString::fromStdString(server.baseUrl()));
    vb::SecretStore::standard().setValue(QStringLiteral("openai_api_key"), QStringLiteral("bench-key"));
    vb::globalUsingLLMModel().setLlmName(QStringLiteral("OpenAI"));
    vb::globalUsingLLMModel().setUsingModel(QStringLiteral("gpt-4o"));
    const std::size_t bytes = static_cast<std::size_t>(pieces) * pieceBytes;

    // Warm-up, then alternate to spread the machine's other load evenly. The chat bot alone takes 0.12 to 0.16 s
    // for 100 KB from one run to the next, so one pair's ratio swings by a fifth either way: the ratio is that of
    // the medians of five pairs.
    (void)runStream(false, server, bytes);
    std::vector<double> alone;
    std::vector<double> windowed;
    qint64 stall = 0;
    double repaints = 0;
    constexpr int rounds = 5;
    for (int i = 0; i < rounds; ++i) {
        alone.push_back(runStream(false, server, bytes).seconds);
        const StreamRun w = runStream(true, server, bytes);
        windowed.push_back(w.seconds);
        stall = std::max(stall, w.worstStallMs);
        repaints = std::max(repaints, w.repaintsPerSecond);
    }
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    const double aloneMedian = median(alone);
    const double windowedMedian = median(windowed);
    std::printf("stream: %d KB in %d pieces over 200 dialogs: chat bot alone %.3f s, window %.3f s (medians of %d), "
                "ratio %.2f (target <= 1.25); worst stall %lld ms (target <= 50); answer repaints %.1f/s "
                "(target <= 60)\n",
        kilobytes, pieces, aloneMedian, windowedMedian, rounds, windowedMedian / aloneMedian,
        static_cast<long long>(stall), repaints);
}

// Showing a piece of a reply, step by step without the provider's thread or the 30 ms pace: each 2 KB piece goes
// into the chat bot, and the time from the sync to the end of the drawing it causes is measured.
void benchGrowth()
{
    App app;
    app.open(true);
    vb::ChatBot& bot = *app.chatBot;
    vb::Conversation conversation = history(200);
    const vb::Dialog asked = vb::makeDialog("How long is the reply?", "gpt-4o");
    conversation.dialogs.push_back(asked);
    bot.switchTo(conversation);
    pumpUntil([] { return false; }, 300);
    vb::ui::Transcript& transcript = *app.window->contentView()->placeholderView()->transcript();
    const vb::AnswerTarget target{ true, conversation.id, asked.id, 200 };

    constexpr int pieceBytes = 5;
    constexpr int stepBytes = 2000;
    constexpr int steps = 200; // 400 KB
    std::vector<double> ms;
    int word = 0;
    for (int step = 0; step < steps; ++step) {
        std::string piece;
        while (piece.size() < stepBytes) {
            piece += replyPiece(word++, pieceBytes);
        }
        bot.setBotStreamMessage(piece, target);
        Clock clock;
        clock.start();
        showPiece(transcript);
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents(); // what the piece started besides (timers, the save), not counted
    }
    const auto meanNear = [&](int kilobytes) {
        // The ten pieces up to that length.
        const int last = kilobytes * 1000 / stepBytes;
        double sum = 0;
        for (int i = last - 10; i < last; ++i) {
            sum += ms[static_cast<std::size_t>(i)];
        }
        return sum / 10;
    };
    std::printf("growth: one 2 KB piece shown (sync, layout, drawing) near 25 KB %.2f ms, near 100 KB %.2f ms, "
                "near 400 KB %.2f ms; longest %.2f ms\n",
        meanNear(25), meanNear(100), meanNear(400), *std::max_element(ms.begin(), ms.end()));
    app.close();
}

void benchPdf(const QString& folder)
{
    App app;
    app.open(true);
    vb::ui::ShowPDFView& viewer = *app.window->contentView()->pdfView();
    viewer.show();
    for (int pages : { 500, 2000 }) {
        const QString path = folder + QStringLiteral("/prose-%1.pdf").arg(pages);
        if (!vbbench::writeProsePdf(path.toStdString(), pages)) {
            std::printf("pdf: cannot write %d pages\n", pages);
            return;
        }
        // The check program's verdict is kept; the figure is the focus itself as the user meets it afterwards,
        // and once more with the check included.
        for (bool checked : { false, true }) {
            viewer.showDocument(std::nullopt);
            if (checked) {
                (void)vb::ui::PdfViewCheck::cachedVerdict(path);
            } else {
                vb::ui::PdfViewCheck::clearCache();
            }
            Heartbeat heartbeat;
            Clock clock;
            heartbeat.start();
            clock.start();
            viewer.showDocument(QUrl::fromLocalFile(path));
            pumpUntil([&] {
                return viewer.state() == vb::ui::ShowPDFView::State::shown
                    || viewer.state() == vb::ui::ShowPDFView::State::unreadable;
            });
            const qint64 toShown = clock.elapsed();
            pumpUntil([] { return false; }, 300); // layout and first paint
            const qint64 stall = heartbeat.stop();
            std::printf("pdf: %d pages %s: shown after %lld ms, worst stall %lld ms%s\n", pages,
                checked ? "(verdict known)" : "(first time, with the check)", static_cast<long long>(toShown),
                static_cast<long long>(stall), pages == 500 ? " (target <= 150)" : "");
        }
    }
    // One resize of the columns with the 2,000 pages shown.
    QSplitter* columns = app.window->splitter();
    Clock clock;
    clock.start();
    columns->setSizes({ 300, 1100 });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    std::printf("pdf: one column resize with 2000 pages shown: %lld ms\n", static_cast<long long>(clock.elapsed()));
    app.close();
}

double switchMs(App& app, const vb::Conversation& conversation)
{
    vb::ui::Transcript& transcript = *app.window->contentView()->placeholderView()->transcript();
    // Away first, so the switch builds from nothing.
    static const vb::Conversation away;
    app.chatBot->switchTo(away);
    transcript.sync();
    QCoreApplication::processEvents();
    Clock clock;
    clock.start();
    app.chatBot->switchTo(conversation);
    transcript.sync();
    QCoreApplication::processEvents(); // layout and paint
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void benchSwitch()
{
    App app;
    app.open(true);
    const vb::Conversation ten = history(10);
    const vb::Conversation thousand = history(1000);
    double small = 1e9;
    double large = 1e9;
    for (int i = 0; i < 5; ++i) {
        small = std::min(small, switchMs(app, ten));
        large = std::min(large, switchMs(app, thousand));
    }
    std::printf("switch: to 10 dialogs %.1f ms, to 1000 dialogs %.1f ms (target <= 100), ratio %.2f\n", small, large,
        large / small);
    app.close();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    vbtest::TempHome home;
    vb::UserDefaults::standard().setBool(QStringLiteral("firstOpen"), false);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (which.isEmpty() || which == QLatin1String("stream")) {
        benchStream(100);
        benchStream(400);
    }
    if (which.isEmpty() || which == QLatin1String("growth")) {
        benchGrowth();
    }
    if (which.isEmpty() || which == QLatin1String("pdf")) {
        benchPdf(home.documents());
    }
    if (which.isEmpty() || which == QLatin1String("switch")) {
        benchSwitch();
    }
    return 0;
}

// "/search" under a bounded local load on a plug-in document of 100,000 passages.
//
//   bench_plugin_search [seconds]
//
// The passages go in through the plug-in addition (20 batches of 5,000, embedded and stored by the document store);
// then the same searches run three ways:
//   1. in process, one at a time: the search alone;
//   2. in process, from 32 threads at once for the run time: the search alone under the same concurrency;
//   3. over HTTP, 32 kept-alive connections for the run time, each sending its next "/search" as soon as it has the
//      last reply (a closed loop, like wrk with 32 connections).
// Reported: throughput, p50 and p99 latency, failed requests, the ratio of the HTTP p50 to the in-process p50 under
// the same concurrency (target <= 1.5x), and the resident memory sampled through the HTTP run. When wrk is
// installed it is run as a cross-check with the same bodies.
#include "common/PassageMaker.h"
#include "pluginapi/LoadClient.h"

#include "app/Catalogues.h"
#include "app/DataDirectory.h"
#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "chat/ChatBotWiring.h"
#include "pluginapi/PluginApi.h"
#include "pluginapi/RequestReading.h"
#include "pluginapi/SystemPluginBackend.h"
#include "pluginapi/VellumbrightProvider.h"
#include "providers/ProviderFactory.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// 100,000 passages in batches of 5,000 make the 20 additions of the build loop.
constexpr int kPassages = 100000;
constexpr int kBatch = 5000;
constexpr int kConnections = 32;
const char* const kDocId = "bench-library";

// Everything the process would write goes into a temporary home.
class BenchHome {
public:
    // Anything set up after this object that reads HOME or the XDG variables finds the temporary
    // directory. QTemporaryDir removes that directory when the object is destroyed.
    BenchHome()
    {
        const std::string home = m_dir.path().toStdString();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv("VB_SECRET_BACKEND", "file", 1);
    }

private:
    QTemporaryDir m_dir;
};

// VmRSS is given in kB, so "VmRSS:  204800 kB" becomes 200 MB. The result is 0 if the line is
// missing.
double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

struct Figures {
    double throughput = 0;
    double p50 = 0;
    double p99 = 0;
    std::uint64_t failures = 0;
};

void print(const char* what, const Figures& f)
{
    std::printf("  %-44s %9.0f req/s   p50 %7.2f ms   p99 %7.2f ms   failed %llu\n", what, f.throughput, f.p50, f.p99,
        static_cast<unsigned long long>(f.failures));
}

// Thread t runs requests t, t+threads and so on, wrapping over the list, until it has maxPerThread
// latencies or the deadline passes. Each latency vector is written only by its own thread and read
// after join, so only the failure count is atomic. Unlike the HTTP load, failed searches keep
// their latency and count in the throughput. A failure is a code other than 200 or an empty
// result.
Figures inProcess(vb::PluginBackend& backend, const std::vector<vb::LLMRequest>& requests, int threads,
    std::chrono::milliseconds duration, std::size_t maxPerThread)
{
    std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
    std::atomic<std::uint64_t> failures{ 0 };
    const auto start = Clock::now();
    const auto deadline = start + duration;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::size_t i = static_cast<std::size_t>(t);
                 latencies[t].size() < maxPerThread && Clock::now() < deadline;
                 i += static_cast<std::size_t>(threads)) {
                const auto begin = Clock::now();
                const vb::LLMResponse response = vb::search(backend, requests[i % requests.size()]);
                latencies[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                if (response.Code != 200 || response.ResultSize == 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies) {
        all.insert(all.end(), l.begin(), l.end());
    }
    Figures f;
    // The divisor is the wall time of the whole run, thread start and join included.
    f.throughput = static_cast<double>(all.size()) / seconds;
    f.p50 = vbbench::quantile(all, 0.50);
    f.p99 = vbbench::quantile(all, 0.99);
    f.failures = failures;
    return f;
}

void runWrk(std::uint16_t port, const std::vector<std::string>& bodies, int seconds)
{
    // "command -v" exits non-zero when wrk is not on the PATH, so the cross-check is skipped
    // rather than failing.
    if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
        std::printf("  (wrk is not installed: no cross-check)\n");
        return;
    }
    // BenchHome pointed HOME at the temporary directory, so the script goes away with it.
    const std::string script = std::string(std::getenv("HOME")) + "/search.lua";
    std::ofstream lua(script);
    lua << "local bodies = {\n";
    for (const std::string& body : bodies) {
        // The JSON dump writes each body as a quoted, escaped string literal.
        lua << "  " << json(body).dump() << ",\n";
    }
    // Lua tables start at 1, so (i % #bodies) + 1 cycles over every entry. The first request, with
    // i = 1, sends the second body.
    lua << "}\nlocal i = 0\nrequest = function()\n  i = i + 1\n"
           "  return wrk.format(\"POST\", \"/search\", {[\"Content-Type\"] = \"application/json\"}, "
           "bodies[(i % #bodies) + 1])\nend\n";
    lua.close();
    // wrk spreads the same 32 connections over 4 threads and runs for the same number of seconds
    // as the other runs.
    const std::string command = "wrk -t4 -c" + std::to_string(kConnections) + " -d" + std::to_string(seconds)
        + "s --latency -s " + script + " http://127.0.0.1:" + std::to_string(port) + "/search";
    std::printf("  wrk cross-check: %s\n", command.c_str());
    // wrk writes straight to stdout, so the buffered lines are flushed first to keep them ahead of
    // its output.
    std::fflush(stdout);
    std::system(command.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric or non-positive argument becomes 1 second. With no argument the run takes 10.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Declared before app so the environment is set before Qt and the store start. It is destroyed
    // after app.
    BenchHome home;
    QCoreApplication app(argc, argv);
    vb::initPersistRootDir();
    vb::registerRemoteProviders();
    vb::registerLocalAndCustomProviders();
    vb::globalUsingLLMModel().setLlmName("OpenAI");
    vb::globalUsingLLMModel().setUsingModel("gpt-4o");

    vb::store::LocalDataHouse& house = vb::store::createLocalDataManager(vb::store::defaultStoreServices());
    vb::createKnowledgeChatBot(vb::applicationChatBotDependencies(&vb::providers::makeProviderClient, house));
    vb::SystemPluginBackend backend;

    // The library, through the plug-in addition.
    const vbbench::PassageMaker maker;
    // The fixed seed 11 makes the passages the same on every run. The same generator then goes on
    // to make the queries, so those repeat too.
    std::mt19937 rng(11);
    const auto buildStart = Clock::now();
    for (int first = 0; first < kPassages; first += kBatch) {
        vb::PluginDocuments batch;
        batch.id = kDocId;
        batch.docsNum = kBatch;
        batch.stringFields = { "text" };
        batch.intFields = { "page" };
        batch.stringFieldsValue.resize(1);
        batch.intFieldsValue.resize(1);
        for (int i = first; i < first + kBatch; ++i) {
            batch.stringFieldsValue[0].push_back(maker.passage(rng));
            // Each page holds ten passages: passages 0 to 9 get page 1, and passage 25 gets page
            // 3.
            batch.intFieldsValue[0].push_back(i / 10 + 1);
        }
        const vb::store::Response response = backend.addDocuments(batch);
        if (response.Code != 200) {
            std::fprintf(stderr, "adding passages failed: %d %s\n", response.Code, response.Message.c_str());
            return 1;
        }
    }
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - buildStart).count();

    std::vector<std::string> bodies;
    std::vector<vb::LLMRequest> requests;
    // Each of the 256 bodies is kept as JSON text for the HTTP and wrk runs. It is also parsed by
    // readSearchRequest into the request the in-process runs use, so all three runs measure the
    // same searches.
    for (int i = 0; i < 256; ++i) {
        const json body{ { "doc_id", kDocId }, { "publisher", "OpenAI" }, { "model", "gpt-4o" },
            { "query", maker.passage(rng, 6, 14) }, { "topn", 5 }, { "show_fields", "text-string:page-int:" } };
        bodies.push_back(body.dump());
        requests.push_back(vb::readSearchRequest(bodies.back()));
    }

    std::printf("/search on a plug-in document of %d passages (built through the plug-in addition in %.1f s)\n",
        kPassages, buildSeconds);
    // The single thread stops at 400 searches or at the run time, whichever comes first. The
    // 32-thread run has no cap (SIZE_MAX).
    const Figures alone = inProcess(backend, requests, 1, std::chrono::seconds(seconds), 400);
    print("in process, one at a time", alone);
    const Figures concurrent = inProcess(backend, requests, kConnections, std::chrono::seconds(seconds), SIZE_MAX);
    print("in process, 32 threads", concurrent);

    // The HTTP server of the application, on a free port.
    vb::HttpServerOptions options;
    auto server = vb::makePluginServer(backend, options);
    if (const auto error = server->listen()) {
        std::fprintf(stderr, "cannot listen: %s\n", error->c_str());
        return 1;
    }
    std::thread serving([&] { server->run(); });
    // The port is read only after listen has succeeded.
    const auto port = static_cast<std::uint16_t>(server->port());

    std::vector<double> resident;
    std::atomic<bool> sampling{ true };
    // Takes a sample every 100 ms until sampling is cleared. resident is read only after join, so
    // it needs no lock.
    std::thread sampler([&] {
        while (sampling) {
            resident.push_back(residentMegabytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    vbbench::LoadOptions load;
    load.port = port;
    load.connections = kConnections;
    load.duration = std::chrono::seconds(seconds);
    // Bodies are taken round-robin over the 256 by the index runLoad passes.
    load.body = [&bodies](std::uint64_t i) -> const std::string& {
        return bodies[i % bodies.size()];
    };
    // Parsing without exceptions turns a malformed reply into a non-object, which counts as a
    // failure. Because the requests ask for topn 5, a good reply has exactly 5 results and 5
    // texts.
    load.isGood = [](const std::string& reply) {
        const json parsed = json::parse(reply, nullptr, false);
        return parsed.is_object() && parsed.value("Code", 0) == 200 && parsed.value("ResultSize", 0) == 5
            && parsed["Fields"]["text-string"].size() == 5;
    };
    vbbench::LoadResult result = vbbench::runLoad(load);
    sampling = false;
    sampler.join();

    Figures http;
    // Only successful replies have latencies, so the HTTP throughput counts good requests alone.
    // The in-process figures count failures too.
    http.throughput = static_cast<double>(result.latenciesMs.size()) / result.seconds;
    http.p50 = vbbench::quantile(result.latenciesMs, 0.50);
    http.p99 = vbbench::quantile(result.latenciesMs, 0.99);
    http.failures = result.failures;
    print("HTTP, 32 connections", http);
    // For example, a 6 ms HTTP p50 against a 4 ms in-process p50 gives 1.50x.
    std::printf("  p50 HTTP / p50 in process (32 threads)   %.2fx   (target <= 1.5x)\n", http.p50 / concurrent.p50);
    std::printf("  p50 HTTP / p50 in process (one at a time) %.2fx\n", http.p50 / alone.p50);
    std::printf("  requests %llu, failed %llu, reconnects after the server's keep-alive limit %llu\n",
        static_cast<unsigned long long>(result.requests), static_cast<unsigned long long>(result.failures),
        static_cast<unsigned long long>(result.reconnects));
    if (!resident.empty()) {
        // Averages the first and the last tenth of the samples, with at least one sample in each.
        // With 57 samples, tenth is 5, so samples 0 to 4 and 52 to 56 are used.
        const size_t tenth = std::max<size_t>(1, resident.size() / 10);
        double first = 0;
        double last = 0;
        for (size_t i = 0; i < tenth; ++i) {
            first += resident[i];
            last += resident[resident.size() - 1 - i];
        }
        std::printf("  resident memory during the HTTP run: first tenth %.0f MB, last tenth %.0f MB, peak %.0f MB\n",
            first / static_cast<double>(tenth), last / static_cast<double>(tenth),
            *std::max_element(resident.begin(), resident.end()));
    }
    std::fflush(stdout);
    runWrk(port, bodies, seconds);

    // The server is stopped first so run() returns and its thread can be joined. Only then is the
    // store shut down.
    server->stop();
    serving.join();
    house.shutdown();
    return 0;
}

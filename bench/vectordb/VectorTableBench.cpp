// Vector tables at the scale of a large library: 100,000 records of 512 floats and about 1 KB of text.
//
//   BM_AddDoc100k         durable adds of every record into a new table (records/s)
//   BM_LoadFromLocal100k  reopening that table; resident memory of the load, measured in a child process,
//                         against the raw vector and text bytes (target <= 1.5x)
//   BM_SearchTop25        DoSearch + PackResults + GetResult, top 25, beside a bare FAISS IndexFlatL2 search of the
//                         same vectors, interleaved in one run (target <= 1.3x)
#include "platform/vectordb/VectorDb.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <faiss/IndexFlat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn in BM_LoadFromLocal100k, so the loading child inherits this process's
// environment.
extern char** environ;

namespace {

// Raw size per record is kDim * 4 bytes of floats plus kTextBytes of text: 2,048 + 1,000 = 3,048
// bytes, which BM_LoadFromLocal100k uses as its baseline.
constexpr int kRecords = 100000;
constexpr int kDim = 512;
constexpr int kTextBytes = 1000;

struct Data {
    std::vector<float> vectors; // kRecords x kDim, unit length
    std::vector<std::string> texts;
    std::vector<float> queries; // 64 x kDim
};

// Built once, on first call, and shared by every benchmark. The fixed seed gives the same vectors,
// queries and texts on every run, so table contents and search results repeat.
const Data& data()
{
    static const Data d = [] {
        Data out;
        std::mt19937_64 rng(7);
        std::normal_distribution<float> normal;
        const auto fill = [&](std::vector<float>& v, int count) {
            v.resize(static_cast<std::size_t>(count) * kDim);
            for (int i = 0; i < count; ++i) {
                float* x = v.data() + static_cast<std::size_t>(i) * kDim;
                double norm = 0;
                for (int j = 0; j < kDim; ++j) {
                    x[j] = normal(rng);
                    norm += double(x[j]) * x[j];
                }
                for (int j = 0; j < kDim; ++j) {
                    // Dividing each component by the vector's Euclidean norm makes every row,
                    // records and queries alike, unit length.
                    x[j] = float(x[j] / std::sqrt(norm));
                }
            }
        };
        fill(out.vectors, kRecords);
        fill(out.queries, 64);
        static const char letters[] = "etaoinshrdlucmfwypvbgkjqxz      ";
        out.texts.resize(kRecords);
        for (auto& t : out.texts) {
            t.resize(kTextBytes);
            for (auto& c : t) {
                // The modulus excludes the array's terminating null, so only the listed characters
                // are picked.
                c = letters[rng() % (sizeof letters - 1)];
            }
        }
        return out;
    }();
    return d;
}

// A temporary folder for the table, removed at exit.
struct TempFolder {
    std::string path;
    // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable and its
    // filled-in name becomes the path. Failure ends the process, since nothing can run without a
    // folder.
    TempFolder()
    {
        char tmpl[] = "/tmp/vb-bench-vectors-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = tmpl;
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

std::string tableDir()
{
    // A function-local static, so every benchmark and the child-spawning code see the same folder.
    // It is removed when static objects are destroyed at normal exit.
    static const TempFolder folder;
    return folder.path;
}

tig_gamma::Engine* openTable(const std::string& dir)
{
    // The log and data folders both sit under `dir`. loadChild reopens the same pair to read the
    // table back.
    return tig_gamma::Init((dir + "/log").c_str(), (dir + "/data").c_str());
}

tig_gamma::TableInfo chatTable()
{
    tig_gamma::TableInfo info;
    info.SetName("bench");
    info.AddField({ "_id", tig_gamma::STRING, 1 });
    info.AddField({ "source", tig_gamma::STRING, 1 });
    info.AddField({ "text", tig_gamma::STRING, 0 });
    info.AddField({ "text_from", tig_gamma::STRING, 1 });
    info.AddVectorInfo({ "embedding", tig_gamma::FLOAT, 1, kDim, "", "Mmap", "{\"cache_size\":2000}", false });
    return info;
}

tig_gamma::Doc record(int i)
{
    const Data& d = data();
    tig_gamma::Doc doc;
    // For i = 3 the key is "3000000021". With i below 100,000 the product stays below the modulus,
    // so each record gets a distinct key. The same string also goes into the `_id` field.
    const std::string key = std::to_string(1000000007LL * i % 9223372036854775807LL);
    doc.SetKey(key);
    doc.AddField({ "source", "library.pdf", "", tig_gamma::STRING, {} });
    doc.AddField({ "text_from", "text", "", tig_gamma::STRING, {} });
    doc.AddField({ "text", d.texts[i], "", tig_gamma::STRING, {} });
    // The vector travels as its raw bytes: kDim floats of 4 bytes each, 2,048 bytes, copied from
    // record i's row.
    doc.AddField(
        { "embedding", std::string(reinterpret_cast<const char*>(d.vectors.data() + std::size_t(i) * kDim), kDim * 4),
            "", tig_gamma::VECTOR, {} });
    doc.AddField({ "_id", key, "", tig_gamma::STRING, {} });
    return doc;
}

// The table with every record, added once (by BM_AddDoc100k when it runs first).
tig_gamma::Engine* fullTable(double* seconds = nullptr)
{
    // Only the first call creates and fills the table and writes `seconds`. Later calls return the
    // same engine and leave `seconds` as it was.
    static tig_gamma::Engine* engine = nullptr;
    if (!engine) {
        data();
        engine = openTable(tableDir());
        if (!tig_gamma::Create(engine, chatTable())) {
            std::fprintf(stderr, "cannot create the table\n");
            std::exit(1);
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRecords; ++i) {
            if (!tig_gamma::AddDoc(engine, record(i))) {
                std::fprintf(stderr, "AddDoc failed at %d\n", i);
                std::exit(1);
            }
        }
        // Flush is inside the timed span, so records_per_s counts durable writes, not just
        // buffered ones.
        tig_gamma::Flush(engine);
        if (seconds) {
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    return engine;
}

// Iterations(1), so the loop body runs once and the only timed build is this one.
void BM_AddDoc100k(benchmark::State& state)
{
    double seconds = 0;
    for (auto _ : state) {
        fullTable(&seconds);
    }
    state.SetIterationTime(seconds);
    state.counters["records_per_s"] = kRecords / seconds;
    state.counters["us_per_record"] = seconds * 1e6 / kRecords;
}
BENCHMARK(BM_AddDoc100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Returns VmRSS in kB, or -1 if the line is absent.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The offset 6 skips "VmRSS:". atol skips the spaces before the number and stops at "
            // kB".
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// In a child process: load the table and print the load time and the growth of resident memory.
int loadChild(const std::string& dir)
{
    // The pid goes to stderr because stdout is the pipe the parent parses.
    if (std::getenv("VB_LOAD_PROFILE")) {
        std::fprintf(stderr, "pid %d\n", ::getpid());
    }
    const long before = residentKiB();
    const auto start = std::chrono::steady_clock::now();
    tig_gamma::Engine* engine = openTable(dir);
    if (!tig_gamma::LoadFromLocal(engine) || tig_gamma::RecordCount(engine) != kRecords) {
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The parent reads exactly these two values with "%lf %ld". Any other output would break its
    // parse.
    std::printf("%f %ld\n", seconds, residentKiB() - before);
    return 0;
}

void BM_LoadFromLocal100k(benchmark::State& state)
{
    // The table must already exist on disk before a child can load it. Loading in a separate
    // process keeps this process's already-open engine out of the memory growth.
    fullTable();
    double seconds = 0;
    long grownKiB = 0;
    for (auto _ : state) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end. Its copy of the read end is closed, so
        // the child holds only what it writes to.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        // The child is this same binary, re-run with --load-child, which main checks before the
        // benchmark library starts.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string arg = "--load-child=" + tableDir();
        char* argv[] = { const_cast<char*>(self.c_str()), const_cast<char*>(arg.c_str()), nullptr };
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        char buffer[128] = {};
        // A single read of at most 127 bytes. The zeroed buffer keeps the text null-terminated for
        // sscanf.
        const ssize_t n = spawned == 0 ? ::read(pipeFds[0], buffer, sizeof buffer - 1) : -1;
        ::close(pipeFds[0]);
        int status = 0;
        if (spawned == 0) {
            ::waitpid(pid, &status, 0);
        }
        // A failed spawn, a child that exited abnormally or with a non-zero code, or output that
        // is not two numbers all skip the benchmark.
        if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0
            || std::sscanf(buffer, "%lf %ld", &seconds, &grownKiB) != 2) {
            state.SkipWithError("the loading child failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // 100,000 × 3,048 = 304,800,000 bytes, about 290.7 MiB. seconds and grownKiB hold only the
    // last of the three iterations.
    const double raw = double(kRecords) * (kDim * 4 + kTextBytes);
    state.counters["records_per_s"] = kRecords / seconds;
    state.counters["resident_MiB"] = grownKiB / 1024.0;
    state.counters["raw_MiB"] = raw / (1 << 20);
    state.counters["resident_vs_raw"] = grownKiB * 1024.0 / raw;
}
BENCHMARK(BM_LoadFromLocal100k)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Returns the number of hits in the first result, or -1 if the search fails.
int searchOurs(tig_gamma::Engine* engine, const float* query)
{
    tig_gamma::Request request;
    request.SetMetricType(true);
    request.SetBruteForceSearch(1);
    request.SetRetrievalParams("{\"metric_type\":\"L2\"}");
    request.SetReqNum(1);
    request.SetTopN(25);
    request.AddVectorQuery(
        { "embedding", std::string(reinterpret_cast<const char*>(query), kDim * 4), -999.0, 999999.0, 1.0, 1, "" });
    tig_gamma::Response response;
    if (tig_gamma::DoSearch(engine, request, response) != 0) {
        return -1;
    }
    // Only the `_id` and `text` fields are packed, so the timing includes fetching each hit's
    // text.
    response.PackResults("_id:text");
    tig_gamma::SearchResult result;
    response.GetResult(0, result);
    return static_cast<int>(result.result_items.size());
}

void BM_SearchTop25(benchmark::State& state)
{
    tig_gamma::Engine* engine = fullTable();
    const Data& d = data();
    // Limits OpenBLAS to one thread before the FAISS comparison runs.
    openblas_set_num_threads(1);
    faiss::IndexFlatL2 bare(kDim);
    // The bare index holds the same unit vectors as the table, so both searches scan identical
    // data.
    bare.add(kRecords, d.vectors.data());
    std::vector<float> distances(25);
    std::vector<faiss::Index::idx_t> labels(25);
    using Clock = std::chrono::steady_clock;
    double ours = 0, theirs = 0;
    long searches = 0;
    for (auto _ : state) {
        // The 200 iterations cycle through the 64 queries, with each used three or four times.
        const float* q = d.queries.data() + (searches % 64) * kDim;
        // The two searches run back to back in each iteration, so machine load affects both sides
        // alike. The hit check comes after both timings.
        const auto t0 = Clock::now();
        const int hits = searchOurs(engine, q);
        const auto t1 = Clock::now();
        bare.search(1, q, 25, distances.data(), labels.data());
        const auto t2 = Clock::now();
        if (hits != 25) {
            state.SkipWithError("a search gave fewer than 25 hits");
            return;
        }
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        ++searches;
    }
    state.counters["ours_ms"] = ours * 1e3 / searches;
    state.counters["faiss_ms"] = theirs * 1e3 / searches;
    // The ratio of summed times equals the ratio of the per-search means above.
    state.counters["ours_vs_faiss"] = ours / theirs;
}
BENCHMARK(BM_SearchTop25)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind at position 0 is a prefix test. Child mode returns before benchmark::Initialize,
        // which never sees the flag.
        if (arg.rfind("--load-child=", 0) == 0) {
            return loadChild(arg.substr(std::strlen("--load-child=")));
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

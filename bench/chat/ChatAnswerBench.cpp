// One question on a chat of 100,000 passages, from ChatBot::answer to the provider call, beside the vector search
// alone. Answering adds the question's embedding, the sort of the candidates, the prompt, the dialog's save and the
// hand-over to the provider's worker; the target is under 1.2 times the search.
//
//   bench_chat_answer (building the table embeds and stores the 100,000 passages first, which takes a while)

#include "chat/ChatBot.h"
#include "chat/Prompt.h"
#include "chat/TableSearch.h"
#include "common/PassageMaker.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/embedding/SentenceEmbedding.h"
#include "platform/vectordb/VectorDb.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPassages = 100000;

tig_gamma::Field textField(const std::string& name, const std::string& value)
{
    tig_gamma::Field field;
    field.name = name;
    field.value = value;
    field.datatype = tig_gamma::STRING;
    return field;
}

struct Corpus {
    QTemporaryDir dir;
    tig_gamma::Engine* table = nullptr;
    std::vector<std::string> questions;
};

const Corpus& corpus()
{
    static Corpus* const built = [] {
        auto* c = new Corpus;
        const std::string root = c->dir.path().toStdString();
        c->table = tig_gamma::Init((root + "/log").c_str(), (root + "/data").c_str());
        tig_gamma::TableInfo info;
        info.SetName("bench");
        for (const char* name : { "_id", "source", "text", "text_from" }) {
            const bool indexed = std::string_view(name) != "text";
            info.AddField(tig_gamma::FieldInfo{ name, tig_gamma::STRING, static_cast<std::uint8_t>(indexed ? 1 : 0) });
        }
        tig_gamma::VectorInfo vector;
        vector.name = "embedding";
        vector.dimension = 512;
        vector.store_type = "Mmap";
        vector.store_param = R"({"cache_size":2000})";
        info.AddVectorInfo(vector);
        info.SetRetrievalParam(R"({"ncentroids" : 256, "nsubvector" : 16})");
        info.SetIndexingSize(10000);
        info.SetRetrievalType("IVFPQ");
        tig_gamma::Create(c->table, info);

        const vbbench::PassageMaker maker;
        std::mt19937 rng(11);
        for (int i = 0; i < kPassages; ++i) {
            const std::string text = maker.passage(rng);
            tig_gamma::Doc doc;
            doc.SetKey(std::to_string(i));
            doc.AddField(textField("_id", std::to_string(i)));
            doc.AddField(textField("source", "bench.pdf"));
            doc.AddField(textField("text", text));
            doc.AddField(textField("text_from", "page"));
            tig_gamma::Field embedding;
            embedding.name = "embedding";
            embedding.value = vb::defaultEmbedding(QString::fromStdString(text));
            embedding.datatype = tig_gamma::VECTOR;
            doc.AddField(std::move(embedding));
            tig_gamma::AddDoc(c->table, doc);
        }
        for (int i = 0; i < 64; ++i) {
            c->questions.push_back(maker.passage(rng).substr(0, 80) + "?");
        }
        return c;
    }();
    return *built;
}

// The provider call is where answering ends: the client only says it was reached.
class ReachedClient final : public vb::ProviderClient {
public:
    void getAnswer(const std::string&, const vb::AnswerTarget&, const std::shared_ptr<vb::http::CancelToken>&) override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        m_reached.notify_all();
    }

    void waitFor(std::int64_t calls)
    {
        std::unique_lock lock(m_mutex);
        m_reached.wait(lock, [&] { return m_calls >= calls; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_reached;
    std::int64_t m_calls = 0;
};

// A chat bot over the real embedding and vector search, holding 50 earlier conversations of 10 dialogs each (the
// whole list is saved when a question is added).
struct Answering {
    QTemporaryDir home;
    vb::UserDefaults defaults{ home.path() + "/bench.conf" };
    ReachedClient* client = nullptr;
    std::unique_ptr<vb::ChatBot> bot;
    std::int64_t calls = 0;

    Answering()
    {
        std::vector<vb::Conversation> earlier(50);
        for (auto& conversation : earlier) {
            for (int i = 0; i < 10; ++i) {
                auto dialog = vb::makeDialog("An earlier question about the document?", "gpt-4o");
                dialog.botMessage = std::string(1500, 'r');
                conversation.dialogs.push_back(dialog);
            }
        }
        defaults.setJsonText("conversations", vb::conversationsToText(earlier));

        vb::ChatBotDependencies deps;
        deps.providers = [this](const std::string& name, vb::AnswerSink&) -> std::unique_ptr<vb::ProviderClient> {
            if (name != "OpenAI") {
                return nullptr;
            }
            auto made = std::make_unique<ReachedClient>();
            client = made.get();
            return made;
        };
        deps.defaults = &defaults;
        deps.modelSelection = [] {
            return vb::ModelSelection{ "OpenAI", "gpt-4o", "" };
        };
        deps.embedding = vb::englishSentenceEmbedder();
        deps.search = std::make_shared<vb::VectorTableSearch>();
        bot = std::make_unique<vb::ChatBot>(std::move(deps));
        bot->switchTo(vb::Conversation{});
    }

    // From answer() to the provider call.
    double answerSeconds(const std::string& question, vb::VectorEngineHandle table)
    {
        bot->setDialogs({}); // the same conversation each time, so the saved list does not grow
        QCoreApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        bot->answer(question, "", false, [table](const QUuid&) { return table; });
        client->waitFor(++calls);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

double searchSeconds(const vb::VectorTableSearch& search, const std::vector<float>& query, vb::VectorEngineHandle table)
{
    const auto start = std::chrono::steady_clock::now();
    auto results = search.search(table, query, vb::prompt::candidateCount(5), std::string(vb::prompt::kPackFields));
    benchmark::DoNotOptimize(results);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The search alone (DoSearch of 25 candidates, PackResults "_id:text", GetResult) and the whole question, taken in
// turns in one run so both see the same machine; the time reported is the question's, "ratio" is question / search.
void BM_AnswerAgainstSearch(benchmark::State& state)
{
    const auto& c = corpus();
    Answering answering;
    const vb::VectorTableSearch search;
    const vb::EnglishSentenceEmbedder embedder;
    std::vector<std::vector<float>> queries;
    for (const auto& question : c.questions) {
        queries.push_back(vb::toQueryVector(embedder.vectorFor(question).value_or(std::vector<float>{})));
    }
    double searchTotal = 0;
    double answerTotal = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t q = i++ % c.questions.size();
        searchTotal += searchSeconds(search, queries[q], c.table);
        const double answer = answering.answerSeconds(c.questions[q], c.table);
        answerTotal += answer;
        state.SetIterationTime(answer);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["search_ms"] = searchTotal / n * 1e3;
    state.counters["answer_ms"] = answerTotal / n * 1e3;
    state.counters["ratio"] = answerTotal / searchTotal;
}
BENCHMARK(BM_AnswerAgainstSearch)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

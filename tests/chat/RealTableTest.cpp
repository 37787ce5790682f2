// Questions and plug-in searches on real vector tables with the real sentence embedding.

#include "ChatBotFixture.h"

#include "chat/TableSearch.h"
#include "platform/embedding/SentenceEmbedding.h"
#include "platform/vectordb/VectorDb.h"
#include "support/Eventually.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;
using chattest::ChatBotTest;

namespace {

// Builds a tig_gamma field of the given type, STRING unless told otherwise, with its other members
// left empty.
tig_gamma::Field field(const std::string& name, std::string value, std::int16_t type = tig_gamma::STRING)
{
    return tig_gamma::Field{ name, std::move(value), "", type, {} };
}

// Returns the value's in-memory bytes, which is how the INT and FLOAT field values below are
// passed to the engine.
template <typename T> std::string rawBytes(T value)
{
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// A table in a temporary folder with the fixed fields, the given extra ones and the 512-float vector.
class Table {
public:
    // Starts an engine with log and data folders inside the temporary directory. It then creates
    // table "t" with the three fixed string fields, the extra fields and an IVFPQ-indexed
    // 512-float embedding.
    explicit Table(const std::vector<tig_gamma::FieldInfo>& extra)
    {
        const std::string root = m_dir.path().toStdString();
        m_engine = tig_gamma::Init((root + "/log").c_str(), (root + "/data").c_str());
        tig_gamma::TableInfo info;
        info.SetName("t");
        for (const char* name : { "_id", "source", "text_from" }) {
            info.AddField({ name, tig_gamma::STRING, 1 });
        }
        for (const auto& f : extra) {
            info.AddField(f);
        }
        info.AddVectorInfo({ "embedding", tig_gamma::FLOAT, 1, 512, "", "Mmap", R"({"cache_size":2000})", false });
        info.SetRetrievalParam(R"({"ncentroids" : 256, "nsubvector" : 16})");
        info.SetIndexingSize(10000);
        info.SetRetrievalType("IVFPQ");
        tig_gamma::Create(m_engine, info);
    }

    // Adds one document keyed by key, with fixed source and text_from values, the text, any extra
    // fields, and the text's vector from defaultEmbedding. A failed ASSERT_TRUE here returns only
    // from this method, not from the test.
    void add(const std::string& key, const std::string& text, std::vector<tig_gamma::Field> extra = {})
    {
        tig_gamma::Doc doc;
        doc.SetKey(key);
        doc.AddField(field("_id", key));
        doc.AddField(field("source", "paper.pdf"));
        doc.AddField(field("text_from", "text"));
        doc.AddField(field("text", text));
        for (auto& f : extra) {
            doc.AddField(std::move(f));
        }
        doc.AddField(field("embedding", vb::defaultEmbedding(QString::fromStdString(text)), tig_gamma::VECTOR));
        ASSERT_TRUE(tig_gamma::AddDoc(m_engine, doc));
    }

    [[nodiscard]] vb::VectorEngineHandle handle() const { return m_engine; }

private:
    QTemporaryDir m_dir;
    tig_gamma::Engine* m_engine = nullptr;
};

} // namespace

TEST_F(ChatBotTest, AQuestionOnARealTablePutsItsPassagesLongestFirst)
{
    // The text field is given as an extra field because it is not among the fixed three.
    Table table({ { "text", tig_gamma::STRING, 0 } });
    table.add("1", "Leaves turn sunlight into sugar.");
    table.add("2", "Photosynthesis in green leaves turns sunlight, water and carbon dioxide into sugar and oxygen.");
    table.add("3", "Chlorophyll makes leaves green.");

    // The bot is built by hand with the real English sentence embedding, the real vector search
    // and a fixed OpenAI gpt-4o selection, while keeping the fixture's recording providers.
    auto& chatBot = [&]() -> vb::ChatBot& {
        vb::ChatBotDependencies deps;
        deps.providers = providers.factory();
        deps.defaults = defaults.get();
        deps.modelSelection = [] {
            return vb::ModelSelection{ "OpenAI", "gpt-4o", "" };
        };
        deps.embedding = vb::englishSentenceEmbedder();
        deps.search = std::make_shared<vb::VectorTableSearch>();
        bot = std::make_unique<vb::ChatBot>(std::move(deps));
        return *bot;
    }();
    ASSERT_TRUE(chatBot.hasEmbedding());

    // Every conversation's table lookup resolves to this one table.
    chatBot.answer("How do leaves make sugar?", "", false, [&](const QUuid&) { return table.handle(); });
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return providers.callCount() == 1; }, 10s, 1ms));
    // All three passages come back longest first, between the fixed preamble and the instruction.
    EXPECT_EQ(providers.calls()[0].prompt,
        "You are a helpful assistant. Context information is blew.\n"
        "Photosynthesis in green leaves turns sunlight, water and carbon dioxide into sugar and oxygen."
        "Leaves turn sunlight into sugar."
        "Chlorophyll makes leaves green."
        "Using the provided context information, write a comprehensive reply to the given query. If the provided "
        "context information refer to multiple subjects with the same name, write separate answers for each subject. "
        "Use prior knowledge only if the given context didn't provide enough information.\n"
        "Answer the question: How do leaves make sugar?");
}

TEST_F(ChatBotTest, PluginSearchOnARealTable)
{
    Table table({ { "text", tig_gamma::STRING, 0 }, { "title", tig_gamma::STRING, 0 }, { "year", tig_gamma::INT, 0 },
        { "score", tig_gamma::FLOAT, 0 } });
    const auto extra = [](const std::string& title, std::int32_t year, float score) {
        return std::vector<tig_gamma::Field>{ field("title", title), field("year", rawBytes(year), tig_gamma::INT),
            field("score", rawBytes(score), tig_gamma::FLOAT) };
    };
    table.add("a", "Glaciers retreat as summers warm.", extra("Ice", 2019, 0.25f));
    // Record b has the longest text and a negative year, so the reordered int column must keep
    // signed values.
    table.add("b", "Mountain glaciers have lost a fifth of their mass since the year two thousand.",
        extra("Mass loss", -12, 1.5f));
    table.add("c", "Meltwater raises the sea.", extra("Sea", 2024, 0.1f));
    table.add("d", "Bread rises with yeast.", extra("Baking", 1999, 3.0f));

    vb::ChatBotDependencies deps;
    deps.defaults = defaults.get();
    // The entry in use is "claude-3-5-sonnet:claude-3-5-sonnet-latest", so the request must name
    // the label before the colon.
    deps.modelSelection = [] {
        return vb::ModelSelection{ "Claude-3", "claude-3-5-sonnet:claude-3-5-sonnet-latest", "" };
    };
    deps.embedding = vb::englishSentenceEmbedder();
    deps.search = std::make_shared<vb::VectorTableSearch>();
    // Only "doc-9" resolves to the table; any other id gives null, which the bot answers with code
    // 201.
    deps.pluginTable = [&](const std::string& id) {
        return id == "doc-9" ? table.handle() : nullptr;
    };
    bot = std::make_unique<vb::ChatBot>(std::move(deps));

    vb::PluginSearchRequest request;
    request.tableId = "doc-9";
    request.query = "melting glaciers";
    request.llmPublisher = "Claude-3";
    request.model = "claude-3-5-sonnet";
    request.topn = 3;
    request.packFields = { { "text", "string" }, { "year", "int" }, { "score", "float" }, { "title", "string" } };

    const auto response = bot->answer(request);
    EXPECT_EQ(response.Code, 200);
    EXPECT_EQ(response.Message, "Success");
    ASSERT_EQ(response.ResultSize, 3);
    EXPECT_EQ(response.StringFields, (std::vector<std::string>{ "text", "title" }));
    // 15 candidates hold all four records: the three longest come back, longest first, fields side by side.
    EXPECT_EQ(response.StringValues[0],
        (std::vector<std::string>{ "Mountain glaciers have lost a fifth of their mass since the year two thousand.",
            "Glaciers retreat as summers warm.", "Meltwater raises the sea." }));
    // Titles follow the same longest-first order as the texts and come second because title is the
    // second string field requested.
    EXPECT_EQ(response.StringValues[1], (std::vector<std::string>{ "Mass loss", "Ice", "Sea" }));
    EXPECT_EQ(response.IntValues[0], (std::vector<std::int32_t>{ -12, 2019, 2024 }));
    EXPECT_EQ(response.FloatValues[0], (std::vector<float>{ 1.5f, 0.25f, 0.1f }));
    EXPECT_EQ(response.LLMChatAPI, "https://api.anthropic.com/v1/messages");

    request.tableId = "doc-unknown";
    EXPECT_EQ(bot->answer(request).Code, 201);
    request.tableId = "doc-9";
    // The model id after the colon does not match the selection, so the request is refused with
    // -1.
    request.model = "claude-3-5-sonnet-latest";
    EXPECT_EQ(bot->answer(request).Code, -1);
}

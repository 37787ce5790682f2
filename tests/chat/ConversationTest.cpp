/*
 * Checks the conversation record's JSON text form and the helpers around it. Conversations built
 * in code and hand-written JSON strings are written with rawValue and read back with fromRawValue,
 * which gives an empty optional for any record it rejects. After each round trip the test compares
 * equality and hashValue. Lists are read in two ways: strictly by conversationsFromText, where one
 * bad element rejects the whole list, or by recoverConversations, which keeps the good parts and
 * counts what it dropped. The last test maps model entries to the backend model name that dialogs
 * store.
 */
#include "chat/Conversation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

const std::string kIdA = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0";
const std::string kIdB = "11111111-2222-4333-8444-555555555555";

// Builds one dialog object with id kIdB and every required key. The extra text is spliced in
// before the closing brace: the default adds an error text, an empty string leaves errorMsg out,
// and other values test how its type is handled.
std::string dialogJson(const std::string& extra = R"(,"errorMsg":"boom")")
{
    return R"({"id":")" + kIdB + R"(","backendLLM":"gpt-4o","userMessage":"q","botMessage":"a")" + extra + "}";
}

} // namespace

TEST(Conversation, NewConversationRoundTripsAsExactlyThreeKeys)
{
    const vb::Conversation conversation;
    const std::string raw = conversation.rawValue();
    // The expected text fixes the key order (id, title, dialogs) and the compact form with no
    // spaces. A default conversation is titled "New Chat" and has no dialogs.
    EXPECT_EQ(raw, R"({"id":")" + vb::uuidText(conversation.id) + R"(","title":"New Chat","dialogs":[]})");
    const auto back = vb::Conversation::fromRawValue(raw);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, conversation);
    EXPECT_EQ(back->title, "New Chat");
    EXPECT_TRUE(back->dialogs.empty());
}

TEST(Conversation, DialogsKeepEveryFieldAndWriteErrorOnlyWhenPresent)
{
    vb::Conversation conversation;
    // The title holds a quote, a slash and a newline, so the round trip exercises JSON escaping.
    conversation.title = "Paper \"A\" / notes\n";
    // The non-ASCII user text checks that UTF-8 survives both writing and reading.
    auto answered = vb::makeDialog("What is é?", "deepseek-v3");
    answered.botMessage = "It is a letter.";
    auto failed = vb::makeDialog("Second", "QwQ-32B");
    failed.errorMsg = "Network failed, please check.";
    conversation.dialogs = { answered, failed };

    const std::string raw = conversation.rawValue();
    const auto json = nlohmann::json::parse(raw);
    // A dialog whose errorMsg is unset writes no errorMsg key at all, while a set one writes its
    // text.
    EXPECT_FALSE(json["dialogs"][0].contains("errorMsg"));
    EXPECT_EQ(json["dialogs"][1]["errorMsg"], "Network failed, please check.");
    EXPECT_EQ(json["id"].get<std::string>(), vb::uuidText(conversation.id));
    // The id is written in upper case, since it equals its own upper-cased form.
    EXPECT_EQ(json["id"].get<std::string>(), QString::fromStdString(json["id"]).toUpper().toStdString());

    const auto back = vb::Conversation::fromRawValue(raw);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, conversation);
    EXPECT_EQ(back->hashValue(), conversation.hashValue());
}

TEST(Conversation, EqualityFollowsEveryField)
{
    vb::Conversation a;
    a.dialogs.push_back(vb::makeDialog("q", "m"));
    // Copies keep the same id, so any inequality below comes only from the one changed field.
    vb::Conversation sameIdOtherTitle = a;
    sameIdOtherTitle.title = "Other";
    vb::Conversation otherError = a;
    otherError.dialogs[0].errorMsg = "";
    const vb::Conversation copy = a;

    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.hashValue(), a.hashValue());
    EXPECT_NE(sameIdOtherTitle, a);
    EXPECT_NE(otherError, a); // an empty error text is still an error
}

TEST(Conversation, ReadingAcceptsOnlyCompleteRecords)
{
    struct Case {
        const char* what;
        std::string json;
        bool reads;
    };
    const std::string dialogs = "[" + dialogJson() + "]";
    // Reading tolerates another key order, unknown keys, a lower-case id, and a null or missing
    // errorMsg. It rejects a missing or wrongly typed field, an id that is not a bare UUID, a
    // dialog without backendLLM, and text that is not JSON.
    const std::vector<Case> cases{
        { "complete", R"({"id":")" + kIdA + R"(","title":"t","dialogs":)" + dialogs + "}", true },
        { "keys in another order, unknown key", R"({"dialogs":[],"x":1,"title":"t","id":")" + kIdA + R"("})", true },
        { "lower-case id",
            R"({"id":")" + QString::fromStdString(kIdA).toLower().toStdString() + R"(","title":"t","dialogs":[]})",
            true },
        { "errorMsg null",
            R"({"id":")" + kIdA + R"(","title":"t","dialogs":[)" + dialogJson(R"(,"errorMsg":null)") + "]}", true },
        { "no errorMsg", R"({"id":")" + kIdA + R"(","title":"t","dialogs":[)" + dialogJson("") + "]}", true },
        { "no title", R"({"id":")" + kIdA + R"(","dialogs":[]})", false },
        { "title not text", R"({"id":")" + kIdA + R"(","title":3,"dialogs":[]})", false },
        { "dialogs not a list", R"({"id":")" + kIdA + R"(","title":"t","dialogs":{}})", false },
        { "id with braces", R"({"id":"{)" + kIdA + R"(}","title":"t","dialogs":[]})", false },
        { "id not a UUID", R"({"id":"chat-1","title":"t","dialogs":[]})", false },
        { "errorMsg a number",
            R"({"id":")" + kIdA + R"(","title":"t","dialogs":[)" + dialogJson(R"(,"errorMsg":1)") + "]}", false },
        { "dialog without backendLLM",
            R"({"id":")" + kIdA + R"(","title":"t","dialogs":[{"id":")" + kIdB
                + R"(","userMessage":"q","botMessage":"a"}]})",
            false },
        { "not JSON", "{", false },
    };
    for (const auto& c : cases) {
        // The case name is streamed into the failure message so a failing row can be identified.
        EXPECT_EQ(vb::Conversation::fromRawValue(c.json).has_value(), c.reads) << c.what;
    }
}

TEST(Conversation, ListTextFormIsAllOrNothing)
{
    // An empty list writes as "[]".
    EXPECT_EQ(vb::conversationsToText({}), "[]");
    vb::Conversation a;
    vb::Conversation b;
    b.dialogs.push_back(vb::makeDialog("q", "m"));
    const auto text = vb::conversationsToText({ a, b });
    const auto back = vb::conversationsFromText(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, (std::vector<vb::Conversation>{ a, b }));

    // One valid and one title-less conversation: the whole list is rejected, not just the bad
    // element.
    const std::string oneWithoutTitle = "[" + a.rawValue() + R"(,{"id":")" + kIdA + R"(","dialogs":[]}])";
    EXPECT_FALSE(vb::conversationsFromText(oneWithoutTitle).has_value());
    EXPECT_FALSE(vb::conversationsFromText(a.rawValue()).has_value()); // an object is not a list
}

TEST(Conversation, RecoveryKeepsEveryGoodConversationWithoutItsBadDialogs)
{
    vb::Conversation good;
    good.dialogs.push_back(vb::makeDialog("kept", "m"));
    // badDialog lacks backendLLM, so it fails on its own while the conversation that holds it
    // stays readable.
    const std::string badDialog = R"({"id":")" + kIdB + R"(","userMessage":"no label","botMessage":""})";
    const std::string mixed
        = R"({"id":")" + kIdA + R"(","title":"Mixed","dialogs":[)" + dialogJson() + "," + badDialog + "]}";
    const std::string noTitle = R"({"id":")" + kIdB + R"(","dialogs":[]})";

    struct Case {
        const char* what;
        std::string text;
        std::size_t kept;
        bool damaged;
        std::size_t droppedConversations;
        std::size_t droppedDialogs;
    };
    // A title-less conversation or a non-object element counts as one dropped conversation. A bad
    // dialog is dropped alone and counted in droppedDialogs while its conversation is kept. Text
    // that is cut short or is not a list yields nothing and sets only the damaged flag.
    const std::vector<Case> cases{
        { "whole list", "[" + good.rawValue() + "]", 1, false, 0, 0 },
        { "empty list", "[]", 0, false, 0, 0 },
        { "one conversation without title", "[" + good.rawValue() + "," + noTitle + "]", 1, true, 1, 0 },
        { "one bad dialog", "[" + mixed + "," + good.rawValue() + "]", 2, true, 0, 1 },
        { "not an element but a number", "[7," + good.rawValue() + "]", 1, true, 1, 0 },
        { "cut short", "[" + good.rawValue(), 0, true, 0, 0 },
        { "not a list", good.rawValue(), 0, true, 0, 0 },
    };
    for (const auto& c : cases) {
        const auto recovered = vb::recoverConversations(c.text);
        EXPECT_EQ(recovered.conversations.size(), c.kept) << c.what;
        EXPECT_EQ(recovered.damaged, c.damaged) << c.what;
        EXPECT_EQ(recovered.droppedConversations, c.droppedConversations) << c.what;
        EXPECT_EQ(recovered.droppedDialogs, c.droppedDialogs) << c.what;
    }

    const auto recovered = vb::recoverConversations("[" + mixed + "," + good.rawValue() + "]");
    ASSERT_EQ(recovered.conversations.size(), 2u);
    // The mixed conversation keeps its position and title, plus its one good dialog together with
    // that dialog's error text.
    EXPECT_EQ(recovered.conversations[0].title, "Mixed");
    ASSERT_EQ(recovered.conversations[0].dialogs.size(), 1u);
    EXPECT_EQ(recovered.conversations[0].dialogs[0].errorMsg, "boom");
    EXPECT_EQ(recovered.conversations[1], good);
}

TEST(Conversation, BackendModelNameFromTheModelEntry)
{
    struct Case {
        std::string usingModel;
        std::string customerizedModel;
        std::string expected;
    };
    // The rows show how the name is formed. The part before a colon is kept, and only the text
    // after the first slash remains, e.g. "meta-llama/llama-3:free" gives "llama-3" and "a/b/c"
    // gives "b/c". The customized model is used only when the entry is "customerized-model", and
    // it is cut after its first slash the same way.
    const std::vector<Case> cases{
        { "chatgpt-4o-latest", "", "chatgpt-4o-latest" },
        { "deepseek-v3:deepseek-chat", "", "deepseek-v3" },
        { "gpt-4o", "", "gpt-4o" },
        { "QwQ-32B", "", "QwQ-32B" },
        { "customerized-model", "", "customerized-model" },
        { "customerized-model", "owner/my-model-GGUF", "my-model-GGUF" },
        { "meta-llama/llama-3:free", "", "llama-3" },
        { "a/b/c", "", "b/c" },
        { "vendor/", "", "" },
        { "gpt-4o", "owner/ignored", "gpt-4o" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::extractBackendModelName(c.usingModel, c.customerizedModel), c.expected)
            << c.usingModel << " / " << c.customerizedModel;
    }
}

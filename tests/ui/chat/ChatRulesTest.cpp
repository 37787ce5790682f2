// The chat pane's rules: what the send button does and the retrieval rewrite.

#include "ui/rules/SendRules.h"

#include <gtest/gtest.h>

using vb::store::ChatType;
using vb::ui::SendDecision;
using vb::ui::SendHint;
using vb::ui::SendState;

// The rows follow the order of the checks in decideSend: when the first field is false, nothing
// else matters; zero files wins over missing keys; only "OpenAI" and "Gemini" ask for a key;
// "Local LLM" depends on the fifth field instead; a true last field blocks an otherwise ready
// send.
TEST(SendRules, ChecksInTheirOrder)
{
    struct Case {
        const char* name;
        SendState state;
        SendDecision expected;
    };
    const SendDecision out{ true, std::nullopt };
    // A default-built decision, expected whenever the button must do nothing and show no hint.
    const SendDecision nothing{};
    const Case cases[] = {
        { "cannot send", { false, 0, false, "OpenAI", false, false }, nothing },
        { "no files", { true, 0, true, "OpenAI", false, false }, { false, SendHint::noFilesLoad } },
        { "no files beats no key", { true, 0, false, "OpenAI", false, false }, { false, SendHint::noFilesLoad } },
        { "OpenAI without keys", { true, 1, false, "OpenAI", false, false }, { false, SendHint::setAPIKey } },
        { "Gemini without keys", { true, 3, false, "Gemini", false, false }, { false, SendHint::setAPIKey } },
        { "any one key passes", { true, 1, true, "OpenAI", false, false }, out },
        { "Remote LLM without keys", { true, 1, false, "Remote LLM", false, false }, out },
        { "local model not ready", { true, 1, false, "Local LLM", false, false },
            { false, SendHint::localModelServerNotReady } },
        { "local model ready", { true, 1, false, "Local LLM", true, false }, out },
        { "local hint still up", { true, 1, true, "OpenAI", false, true }, nothing },
    };
    for (const Case& c : cases) {
        // The case name labels any failure, since all rows share one assertion.
        EXPECT_EQ(vb::ui::decideSend(c.state), c.expected) << c.name;
    }
}

// Blanks include no-break spaces and carriage returns, and a running answer blocks even real text.
TEST(SendRules, AQuestionOfBlanksAndLineBreaksCannotBeSent)
{
    struct Case {
        const char* name;
        bool generating;
        QString text;
        bool canSend;
    };
    const Case cases[] = {
        { "empty", false, "", false },
        { "spaces", false, "   ", false },
        { "line breaks", false, "\n\n", false },
        { "tabs, spaces and line breaks", false, " \t\n \r\n", false },
        { "no-break spaces", false, QString(3, QChar(0x00A0)), false },
        { "one letter", false, "x", true },
        { "a word among blanks", false, "\n  why?\n", true },
        { "a question while an answer is awaited", true, "why?", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vb::ui::questionCanBeSent(c.generating, c.text), c.canSend) << c.name;
    }
}

TEST(SendRules, HintTitles)
{
    // The titles are compared word for word, so any change to their wording must be made here too.
    EXPECT_EQ(vb::ui::sendHintTitle(SendHint::noFilesLoad),
        "Please load files first on the left sidebar, then enjoy to chat!");
    EXPECT_EQ(vb::ui::sendHintTitle(SendHint::setAPIKey),
        "Please use local LLM or set your API KEY of OpenAI, Gemini or Anthropic in the upper left corner of the "
        "software!");
    EXPECT_EQ(vb::ui::sendHintTitle(SendHint::localModelServerNotReady),
        "Local model is downloading or server not ready, please wait or choose an another model!");
}

// An empty expected rewrite means the question is left as it is.
TEST(SendRules, SummaryBecomesAbstractForOneDocument)
{
    struct Case {
        QString question;
        std::optional<ChatType> type;
        QString rewrite;
    };
    // Matching is by substring in three forms (lower, capitalized, upper): "summarys" becomes
    // "abstracts", while "Summarize" and mixed case like "sUmmary" don't match. Batch chats and an
    // absent type never rewrite.
    const Case cases[] = {
        { "give me a summary", ChatType::singleFile, "give me a abstract" },
        { "Summary please", ChatType::singleFile, "Abstract please" },
        { "SUMMARY NOW", ChatType::singleFile, "ABSTRACT NOW" },
        // Only the first form found is replaced, everywhere; the others stay.
        { "summary and Summary", ChatType::singleFile, "abstract and Summary" },
        { "Summary, SUMMARY", ChatType::singleFile, "Abstract, SUMMARY" },
        { "summarys", ChatType::singleFile, "abstracts" },
        { "Summarize it", ChatType::singleFile, "" },
        { "sUmmary", ChatType::singleFile, "" },
        { "no such word", ChatType::singleFile, "" },
        { "summary", ChatType::batchFiles, "" },
        { "summary", std::nullopt, "" },
    };
    for (const Case& c : cases) {
        // The question is turned into a std::string only so that a failure message can show it.
        EXPECT_EQ(vb::ui::retrievalRewrite(c.question, c.type), c.rewrite) << c.question.toStdString();
    }
}

/*
 * Checks that MessageBody serialises its default model and messages and reads them back equal, and
 * that fromJson rejects input lacking any key.
 */
#include "providers/RequestBody.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(RequestBody, EveryKeyIsRequiredWhenRead)
{
    vb::MessageBody body;
    body.messages = { vb::DialogMessage{ "user", "Answer the question: why?" } };
    EXPECT_EQ(body.toJson(),
        R"({"model":"gpt-3.5-turbo","messages":[{"role":"user","content":"Answer the question: why?"}]})");
    EXPECT_EQ(vb::MessageBody::fromJson(body.toJson()), body);

    // Missing model, missing messages, a message without role, null content, and an array instead
    // of an object.
    const std::vector<std::string> incomplete{
        R"({"messages":[]})",
        R"({"model":"m"})",
        R"({"model":"m","messages":[{"content":"c"}]})",
        R"({"model":"m","messages":[{"role":"user","content":null}]})",
        R"([])",
    };
    for (const auto& json : incomplete) {
        EXPECT_FALSE(vb::MessageBody::fromJson(json).has_value()) << json;
    }
}

#pragma once

// The body of an OpenAI-style chat request: a model and its messages. The topic-title request of the Claude client
// is written from it (ClaudeServer::getTitle); the answers' own requests have bodies of their own.
//
// Thread contract: values; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

struct DialogMessage {
    std::string role = "user";
    std::string content;

    friend bool operator==(const DialogMessage&, const DialogMessage&) = default;
};

struct MessageBody {
    std::string model = "gpt-3.5-turbo";
    std::vector<DialogMessage> messages;

    // {"model":…,"messages":[{"role":…,"content":…},…]}
    [[nodiscard]] std::string toJson() const;
    // Every key is required; nullopt when one is missing or not of its type.
    [[nodiscard]] static std::optional<MessageBody> fromJson(std::string_view json);

    friend bool operator==(const MessageBody&, const MessageBody&) = default;
};

} // namespace vb

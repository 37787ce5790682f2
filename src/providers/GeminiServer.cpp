/*
 * Streams answers from the Gemini API. GeminiServer::getAnswer reads the model id and the key,
 * then GeminiAPI::generateContentStream posts the prompt to that model's stream path and passes
 * each line to readGeminiLine. readGeminiLine joins a candidate's text parts and turns error
 * objects, blocked prompts and early stops into exceptions. A refused status is not thrown at
 * once: the error body is collected up to a cap, and its message is thrown after the stream ends
 * with the key removed. getAnswer delivers pieces through an AnswerDelivery and lets failures
 * leave as ProviderError. getTitle is a separate request that is not streamed.
 */
#include "providers/GeminiServer.h"
#include "platform/http/HttpClient.h"

#include "app/Endpoints.h"
#include "app/ProviderTable.h"
#include "platform/core/Diagnostic.h"
#include "providers/AnswerRelay.h"
#include "providers/ProviderJson.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace vb::providers {

using nlohmann::json;

namespace {

// 64 << 10 is 65536 bytes, the most error body collected from a refused response.
constexpr std::size_t kMaxErrorBody = 64u << 10;

// Percent-encodes the model name so it fits one path segment; a "/" in the name becomes "%2F".
std::string pathSegment(const std::string& text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// Thrown when the reply is not HTTP; it is still a ProviderError, so getAnswer rethrows it
// unchanged.
class Refused final : public ProviderError {
public:
    using ProviderError::ProviderError;
};

} // namespace

GeminiAPI::GeminiAPI(ProviderSettings settings)
    : m_settings(std::move(settings))
    , m_baseUrl(endpoints::baseUrl(Service::gemini))
{
}

http::Request GeminiAPI::createRequest(
    const std::string& modelName, const std::string& key, const std::string& prompt) const
{
    http::Request request;
    request.method = "POST";
    // The encoded model name goes into the stream path after the base address.
    request.url = m_baseUrl + endpoints::geminiStreamPath(pathSegment(modelName));
    request.headers = { { "x-goog-api-key", key }, { "Content-Type", "application/json" } };
    const json body = { { "contents",
        json::array({ { { "role", "user" }, { "parts", json::array({ { { "text", prompt } } }) } } }) } };
    request.body = requestBodyText(body);
    // kRequestTimeout applies unless the settings give an override.
    request.idleTimeout = m_settings.idleTimeoutOverride.value_or(kRequestTimeout);
    return request;
}

// Lines that do not hold a JSON data object are skipped.
void readGeminiLine(std::string_view line, const PieceHandler& onText)
{
    const std::optional<json> data = dataLineObject(line);
    if (!data) {
        return;
    }
    const json& response = *data;
    // An error object in any line ends the answer with its message.
    if (auto message = errorObjectText(response)) {
        throw ServerError(std::move(*message));
    }
    const auto candidates = response.find("candidates");
    // With no candidates, only a string blockReason under promptFeedback fails; otherwise the line
    // is skipped.
    if (candidates == response.end() || !candidates->is_array() || candidates->empty()) {
        if (const auto feedback = response.find("promptFeedback");
            feedback != response.end() && feedback->is_object()) {
            if (const auto reason = feedback->find("blockReason"); reason != feedback->end() && reason->is_string()) {
                throw ServerError("The prompt was blocked (" + reason->get<std::string>() + ").");
            }
        }
        return;
    }
    const json& candidate = candidates->front();
    if (!candidate.is_object()) {
        return;
    }
    // The optional separates "no text part", where no piece is sent, from an empty text part,
    // where an empty piece is sent. Parts "a" and "b" arrive as one piece, "ab".
    std::optional<std::string> text;
    if (const auto content = candidate.find("content"); content != candidate.end() && content->is_object()) {
        if (const auto parts = content->find("parts"); parts != content->end() && parts->is_array()) {
            for (const auto& part : *parts) {
                if (part.is_object()) {
                    if (const auto t = part.find("text"); t != part.end() && t->is_string()) {
                        text = text.value_or(std::string()) + t->get<std::string>();
                    }
                }
            }
        }
    }
    if (text) {
        onText(*text);
    }
    // The piece is delivered before the finish reason is checked, so the text up to a stop still
    // reaches the handler before the error.
    if (const auto reason = candidate.find("finishReason"); reason != candidate.end() && reason->is_string()) {
        const std::string& why = reason->get_ref<const std::string&>();
        if (why == "SAFETY" || why == "RECITATION" || why == "BLOCKLIST" || why == "PROHIBITED_CONTENT"
            || why == "SPII") {
            throw ProviderError("The answer was stopped early (" + why + ").");
        }
    }
}

void GeminiAPI::generateContentStream(
    const std::string& modelName, const std::string& key, const std::string& prompt, const PieceHandler& onText) const
{
    // Zero means no refusal so far. Any status outside 2xx switches the line reader from answering
    // to collecting the error body.
    int refusedStatus = 0;
    std::string errorBody;
    StreamOptions options;
    options.secret = key;
    streamResponse(
        createRequest(modelName, key, prompt),
        [&](const http::Head* head) {
            if (head == nullptr) {
                throw Refused("The Gemini service's reply is not an HTTP response.");
            }
            if (!isSuccessStatus(head->status)) {
                refusedStatus = head->status; // the body says why; read it whole
            }
        },
        [&](std::string_view line) {
            if (refusedStatus != 0) {
                // If the next line would pass the cap, reading stops; what was collected so far is
                // still used.
                if (errorBody.size() + line.size() > kMaxErrorBody) {
                    return false;
                }
                errorBody.append(line).push_back('\n');
                return true;
            }
            readGeminiLine(line, onText);
            return true;
        },
        options);
    // The body is parsed without exceptions. When it yields no error message, the status is
    // reported instead.
    if (refusedStatus != 0) {
        const auto message = errorObjectText(json::parse(errorBody, nullptr, false));
        // withoutSecret keeps the key out of the message the user sees.
        throw ProviderError(withoutSecret(
            message.value_or("The Gemini service refused the request (status " + std::to_string(refusedStatus) + ")."),
            key));
    }
}

// The server keeps a copy of the settings for the key and model lookups; the other copy is moved
// into the API.
GeminiServer::GeminiServer(AnswerSink& chatBot, ProviderSettings settings)
    : m_settings(settings)
    , m_chatBot(chatBot)
    , m_api(std::move(settings))
{
}

// The key is read from the settings on every call.
std::string GeminiServer::GEMINI_API_KEY() const
{
    return apiKeyOf(m_settings, keySettingOf(provider::gemini));
}

void GeminiServer::getAnswer(
    const std::string& message, const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel)
{
    // Every transfer this answer starts stops when the chat bot cancels.
    const http::CancelScope cancelScope(cancel);
    // Prints the whole model entry and then the model id that is sent.
    diagnostic(usingModelOf(m_settings));
    const std::string modelName = modelIdOf(usingModelOf(m_settings));
    diagnostic(modelName);
    const std::string key = GEMINI_API_KEY();

    AnswerDelivery out(m_chatBot, target);
    // Set by any piece, even an empty one, so only an answer with no pieces at all is ended below.
    bool anyText = false;
    try {
        m_api.generateContentStream(modelName, key, message, [&](const std::string& text) {
            anyText = true;
            out.piece(text);
        });
    } catch (const ProviderError&) {
        // Whatever was delivered is flushed before the failure leaves getAnswer.
        out.flush();
        throw;
    } catch (const std::exception& e) {
        out.flush();
        throw ProviderError(e.what());
    }
    if (!anyText) {
        out.ended(); // nothing else would end an answer that produced no text
    }
    out.flush();
}

// Uses the chat path rather than the stream path. The instruction is sent as a "model" turn before
// the user's message.
std::string GeminiServer::getTitle(const std::string& message) const
{
    const std::string key = GEMINI_API_KEY();
    http::Request request;
    request.method = "POST";
    request.url = m_api.baseURL() + std::string(endpoints::chatPath(Service::gemini));
    request.headers = { { "Content-Type", "application/json" }, { "x-goog-api-key", key } };
    const json body = { { "contents",
        json::array({ { { "role", "model" }, { "parts", json::array({ { { "text", kTitleInstruction } } }) } },
            { { "role", "user" }, { "parts", json::array({ { { "text", message } } }) } } }) } };
    request.body = requestBodyText(body);
    request.idleTimeout = std::chrono::seconds(60);

    const json parsed = fetchTitleReply(request);
    const json* at = &parsed;
    // Moves `at` into `field`, and when firstOfArray is set, on into that field's first element.
    // It returns false for a non-object, a missing field or an empty array. The chain below
    // therefore walks candidates[0].content.parts[0].text.
    auto step = [&at](const char* field, bool firstOfArray) {
        if (!at->is_object()) {
            return false;
        }
        const auto it = at->find(field);
        if (it == at->end()) {
            return false;
        }
        at = &*it;
        if (firstOfArray) {
            if (!at->is_array() || at->empty()) {
                return false;
            }
            at = &at->front();
        }
        return true;
    };
    if (!step("candidates", true) || !step("content", false) || !step("parts", true) || !step("text", false)
        || !at->is_string()) {
        throw ProviderError(kCannotParseResponse);
    }
    // Leading line breaks are dropped from the title.
    return withoutLeadingBreaks(at->get<std::string>());
}

} // namespace vb::providers

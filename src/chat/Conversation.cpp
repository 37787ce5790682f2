/*
 * Converts dialogs and conversations to and from one ordered JSON form, and reads UUID texts
 * strictly. Writing goes through conversationToJson and then dump. Reading parses the text once
 * and then checks each object, rejecting it when any key is missing or has the wrong type. The
 * strict readers fail the whole input on one bad element, while recoverConversations keeps every
 * conversation whose own keys read, skips only the bad conversations and dialogs, and counts what
 * it dropped. Ordered JSON keeps keys in insertion order, so the same record always serialises to
 * the same bytes, which hashValue relies on.
 */
#include "chat/Conversation.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace vb {

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& json)
{
    // Replacement characters rather than an exception: a reply cut inside a multi-byte character must not make
    // the whole list unwritable.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json dialogToJson(const Dialog& dialog)
{
    Json json = Json::object();
    json["id"] = uuidText(dialog.id);
    json["backendLLM"] = dialog.backendLLM;
    json["userMessage"] = dialog.userMessage;
    json["botMessage"] = dialog.botMessage;
    // errorMsg is written only when it is set, so a missing key reads back as nullopt.
    if (dialog.errorMsg) {
        json["errorMsg"] = *dialog.errorMsg;
    }
    return json;
}

Json conversationToJson(const Conversation& conversation)
{
    Json dialogs = Json::array();
    for (const auto& dialog : conversation.dialogs) {
        dialogs.push_back(dialogToJson(dialog));
    }
    Json json = Json::object();
    json["id"] = uuidText(conversation.id);
    json["title"] = conversation.title;
    json["dialogs"] = std::move(dialogs);
    return json;
}

const std::string* stringMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return nullptr;
    }
    // The pointer points into `object` and stays valid only while that JSON value lives; callers
    // use it within their own scope.
    return it->get_ptr<const std::string*>();
}

std::optional<Dialog> dialogFromJson(const Json& json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto* id = stringMember(json, "id");
    const auto* backendLLM = stringMember(json, "backendLLM");
    const auto* userMessage = stringMember(json, "userMessage");
    const auto* botMessage = stringMember(json, "botMessage");
    if (!id || !backendLLM || !userMessage || !botMessage) {
        return std::nullopt;
    }
    const auto uuid = uuidFromText(*id);
    if (!uuid) {
        return std::nullopt;
    }
    Dialog dialog;
    dialog.id = *uuid;
    dialog.backendLLM = *backendLLM;
    dialog.userMessage = *userMessage;
    dialog.botMessage = *botMessage;
    // A null errorMsg reads as no error, the same as a missing key; any other non-string type
    // rejects the whole dialog.
    if (const auto it = json.find("errorMsg"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) {
            return std::nullopt;
        }
        dialog.errorMsg = it->get<std::string>();
    }
    return dialog;
}

// Reads a conversation's own keys; the dialogs are read by the caller, strictly or leniently.
std::optional<Conversation> conversationShellFromJson(const Json& json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto* id = stringMember(json, "id");
    const auto* title = stringMember(json, "title");
    const auto dialogs = json.find("dialogs");
    if (!id || !title || dialogs == json.end() || !dialogs->is_array()) {
        return std::nullopt;
    }
    const auto uuid = uuidFromText(*id);
    if (!uuid) {
        return std::nullopt;
    }
    Conversation conversation;
    conversation.id = *uuid;
    conversation.title = *title;
    return conversation;
}

std::optional<Conversation> conversationFromJsonStrict(const Json& json)
{
    auto conversation = conversationShellFromJson(json);
    if (!conversation) {
        return std::nullopt;
    }
    // Indexing is safe here because conversationShellFromJson has already checked that "dialogs"
    // exists and is an array.
    for (const auto& item : json["dialogs"]) {
        auto dialog = dialogFromJson(item);
        if (!dialog) {
            return std::nullopt;
        }
        conversation->dialogs.push_back(std::move(*dialog));
    }
    return conversation;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

Dialog makeDialog(std::string userMessage, std::string backendLLM)
{
    Dialog dialog;
    dialog.backendLLM = std::move(backendLLM);
    dialog.userMessage = std::move(userMessage);
    return dialog;
}

std::string uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QUuid> uuidFromText(std::string_view text)
{
    // The length and the hyphen and hex checks run first, so QUuid::fromString never sees braced
    // or other forms it would accept; a braced 38-character text is rejected here.
    if (text.size() != 36) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isHex(text[i])) {
            return std::nullopt;
        }
    }
    const QUuid id = QUuid::fromString(QLatin1String(text.data(), static_cast<qsizetype>(text.size())));
    // fromString gives the null UUID when it fails, so a null result counts as a failure unless
    // the text is the nil UUID form itself.
    if (id.isNull() && text != "00000000-0000-0000-0000-000000000000") {
        return std::nullopt;
    }
    return id;
}

std::string Conversation::rawValue() const
{
    return dump(conversationToJson(*this));
}

std::optional<Conversation> Conversation::fromRawValue(std::string_view json)
{
    // Exceptions are turned off, so malformed text gives a discarded value instead of throwing.
    const Json parsed = Json::parse(json, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return conversationFromJsonStrict(parsed);
}

std::size_t Conversation::hashValue() const
{
    // Hashes the serialised text: equal fields give equal JSON and therefore equal hashes.
    return std::hash<std::string>{}(rawValue());
}

std::string conversationsToText(const std::vector<Conversation>& conversations)
{
    Json list = Json::array();
    for (const auto& conversation : conversations) {
        list.push_back(conversationToJson(conversation));
    }
    return dump(list);
}

std::optional<std::vector<Conversation>> conversationsFromText(std::string_view text)
{
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        return std::nullopt;
    }
    std::vector<Conversation> conversations;
    // Reserves one slot per array element, since every element must read or the whole list fails.
    conversations.reserve(parsed.size());
    for (const auto& item : parsed) {
        auto conversation = conversationFromJsonStrict(item);
        if (!conversation) {
            return std::nullopt;
        }
        conversations.push_back(std::move(*conversation));
    }
    return conversations;
}

RecoveredConversations recoverConversations(std::string_view text)
{
    RecoveredConversations result;
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        // Nothing can be recovered: the list stays empty, both counts stay zero, and the result is
        // marked damaged.
        result.damaged = true;
        return result;
    }
    for (const auto& item : parsed) {
        auto conversation = conversationShellFromJson(item);
        if (!conversation) {
            ++result.droppedConversations;
            continue;
        }
        // Each dialog is judged on its own; a bad dialog removes only itself and its conversation
        // is kept.
        for (const auto& dialogJson : item["dialogs"]) {
            if (auto dialog = dialogFromJson(dialogJson)) {
                conversation->dialogs.push_back(std::move(*dialog));
            } else {
                ++result.droppedDialogs;
            }
        }
        result.conversations.push_back(std::move(*conversation));
    }
    // Set again here: a readable array with nothing dropped, including an empty one, is not
    // damaged.
    result.damaged = result.droppedConversations > 0 || result.droppedDialogs > 0;
    return result;
}

std::string extractBackendModelName(std::string_view usingModel, std::string_view customerizedModel)
{
    // Examples: "llama3:8b" gives "llama3"; "customerized-model" with "org/model-x" gives
    // "model-x"; "org/name:tag" gives "name".
    std::string_view name = usingModel;
    if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    // Compares the whole usingModel, not the cut label, so "customerized-model:x" does not switch
    // to the user's repository.
    if (usingModel == "customerized-model" && !customerizedModel.empty()) {
        name = customerizedModel;
    }
    if (const auto slash = name.find('/'); slash != std::string_view::npos) {
        name = name.substr(slash + 1);
    }
    return std::string(name);
}

} // namespace vb

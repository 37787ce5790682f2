#pragma once

// Small shared value types of the local-model machinery, and two reply records of the plug-in interface.

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vb {

// The download state of one local model's file.
enum class LocalModelDownloadStatus { downloadSucess, downloading, downloadFail, notDownloadYet };

// The state of the model server for one local model.
enum class LocalModelServerStatus {
    starting,
    serveringNormal,
    vellumbrightServerNotDownload,
    programReady,
    hang,
    fail,
    notStartYet,
};

// The outcome of checking the model repository the user named as their own local model.
enum class CustomerizedModelCheck { notStartCheck, unknownError, empty, modelNotExist, pytorch, gguf, mulGGUF };

// The shape of the plug-in search reply: "Code", "Message", "LLMApiUrl", "Fields", "ResultSize", always all five.
struct JsonResponseStruct {
    std::int32_t Code = 0;
    QString Message;
    QString LLMApiUrl;
    std::map<QString, QString> Fields;
    std::int64_t ResultSize = 0;

    bool operator==(const JsonResponseStruct&) const = default;

    [[nodiscard]] std::string toJson() const;
    // nullopt when a key is missing, a value has another JSON type, or "Code" does not fit 32 bits.
    [[nodiscard]] static std::optional<JsonResponseStruct> fromJson(const std::string& json);
};

struct PluginLLMResponse {
    std::int32_t responseCode = 0;
    QString message;
    std::vector<QString> relatedText;
    QString llmAPIURL;
};

} // namespace vb

/*
 * Stands in for the application behind the plug-in HTTP routes. Every override that reads or
 * writes a field does so inside locked, under the one mutex. The server answers on its own threads
 * while the test inspects the public fields. Setters count calls and keep their arguments. Getters
 * hand back whatever the test put in the fields, which start from the selection, catalogue and
 * local-model states set here. embedding touches no field and so takes no lock: its vector comes
 * from the text alone.
 */
#pragma once

// A plug-in backend for tests: records what the routes asked of it and answers what the test set up.

#include "pluginapi/PluginBackend.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace vbtest {

class FakeBackend final : public vb::PluginBackend {
public:
    // Holds the lock only while f runs and returns f's result by value. Getters and setters share
    // this one path into the fields.
    template <typename F> auto locked(F f) const
    {
        std::lock_guard lock(mutex);
        return f();
    }

    FakeBackend()
    {
        // Seven publishers. One lists no models. The local entry names three models, and only two
        // of them get a state below.
        catalogueEntries = {
            { "OpenAI", { "chatgpt-4o-latest", "gpt-4o" } },
            { "Gemini", { "gemini-1.5-pro" } },
            { "Claude-3", { "claude-3-5-sonnet" } },
            { "DeepSeek", { "deepseek-v3:deepseek-chat" } },
            { "OpenRouter", { "openai/gpt-4o" } },
            { "Local LLM", { "llama-3.2-3b", "gemma-3-12b", "customerized-model" } },
            { "Remote LLM", {} },
        };
        // A catalogue model with no entry here, such as the third local one, makes localModel
        // return nullopt.
        localModels["llama-3.2-3b"] = {};
        localModels["gemma-3-12b"] = { true, true, false };
        // The serving state is set after the brace initialisation, on top of the three values
        // given there.
        localModels["gemma-3-12b"].serving = vb::ModelServing::answering;
    }

    vb::SelectedModel selection() const override
    {
        // Name and model are read under one lock, so a concurrent setSelection cannot yield a pair
        // drawn from two different selections.
        return locked([&] { return vb::SelectedModel{ name, model }; });
    }
    std::string llmName() const override
    {
        return locked([&] { return name; });
    }
    std::string usingModel() const override
    {
        return locked([&] { return model; });
    }
    void setSelection(const std::string& llmName, const std::string& usingModel) override
    {
        locked([&] {
            name = llmName;
            model = usingModel;
            // Counts every call, even one that sets the values already held. The HTTP tests use it
            // to see whether a request reached the route at all.
            ++selections;
            return 0;
        });
    }
    double localModelDownloadingShowPercent() const override
    {
        return locked([&] { return percent; });
    }
    void setServerStartNeedRunLocalServer() override
    {
        locked([&] { return ++pendingStarts; });
    }
    void requestServerStartWhenIdle(const std::string& modelName) override
    {
        locked([&] {
            idleStartRequests.push_back(modelName);
            return 0;
        });
    }
    void dumpConfig() override
    {
        locked([&] { return ++configSaves; });
    }

    std::string apiKey(vb::KeyHolder holder) const override
    {
        return locked([&] {
            // find keeps a lookup from adding an entry. An unknown holder yields an empty string.
            const auto it = keys.find(holder);
            return it == keys.end() ? std::string() : it->second;
        });
    }
    void setApiKey(vb::KeyHolder holder, const std::string& key) override
    {
        locked([&] { return keys[holder] = key; });
    }
    std::string customizedApiUrl() const override
    {
        return locked([&] { return customUrl; });
    }

    std::vector<vb::CatalogueEntry> catalogue() override
    {
        return locked([&] { return catalogueEntries; });
    }
    std::optional<vb::LocalModelState> localModel(const std::string& modelName) const override
    {
        return locked([&]() -> std::optional<vb::LocalModelState> {
            const auto it = localModels.find(modelName);
            if (it == localModels.end()) {
                return std::nullopt;
            }
            return it->second;
        });
    }

    vb::store::Response addDocuments(const vb::PluginDocuments& documents) override
    {
        return locked([&] {
            // Each batch is kept whole, and every call gets the same addResponse, which starts as
            // 200 "Success".
            added.push_back(documents);
            return addResponse;
        });
    }
    bool isDocExist(const std::string& docId) const override
    {
        // Nothing in the fake adds to docs. Only a test filling the field makes this true.
        return locked([&] { return docs.count(docId) > 0; });
    }
    std::vector<float> embedding(const std::string& text) const override
    {
        // The one text answered with an empty vector.
        if (text == "unembeddable") {
            return {};
        }
        // Otherwise, a one-hot vector hot at the text length mod 512. "client 3" has 8 characters,
        // so index 8 holds 1.0. Texts whose lengths differ by 512 get the same vector.
        std::vector<float> vector(512, 0.0f);
        vector[text.size() % 512] = 1.0f;
        return vector;
    }

    vb::LLMResponse answer(const vb::LLMRequest& request) override
    {
        return locked([&] {
            searches.push_back(request);
            return searchResponse;
        });
    }

    mutable std::mutex mutex;
    std::string name = "OpenAI";
    std::string model = "chatgpt-4o-latest";
    // -1 until a test sets a download percentage.
    double percent = -1.0;
    int selections = 0;
    int pendingStarts = 0;
    std::vector<std::string> idleStartRequests;
    int configSaves = 0;
    std::map<vb::KeyHolder, std::string> keys;
    std::string customUrl;
    std::vector<vb::CatalogueEntry> catalogueEntries;
    std::map<std::string, vb::LocalModelState> localModels;
    std::vector<vb::PluginDocuments> added;
    vb::store::Response addResponse{ 200, "Success" };
    std::set<std::string> docs;
    std::vector<vb::LLMRequest> searches;
    vb::LLMResponse searchResponse;
};

} // namespace vbtest

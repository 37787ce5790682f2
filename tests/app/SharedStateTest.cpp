/*
 * Checks the process-wide shared objects: the values fresh instances start with, when setters emit
 * change signals, and that signals emitted on worker threads reach receivers on the main thread.
 * It checks that provider and model are always read as one pair while another thread rewrites
 * them. It also checks that the global accessors hand every thread the same instance when many
 * reach them at once, and that catalogue copies of a local model share one status object.
 */
#include "app/SharedState.h"
#include "app/Catalogues.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

using namespace vb;

TEST(SharedState, NewObjectsHoldTheirDefaults)
{
    SelectLLMModel selection;
    EXPECT_EQ(selection.llmName(), "OpenAI");
    EXPECT_EQ(selection.usingModel(), "chatgpt-4o-latest");
    EXPECT_EQ(selection.customerizedModel(), "");
    EXPECT_EQ(selection.curModelStatus(), "");
    EXPECT_EQ(selection.localModelDownloadingShowPercent(), -1.0);

    APIKeys keys;
    for (const QString& k : { keys.openaiApiKey(), keys.geminiApiKey(), keys.claudeApiKey(), keys.deepseekApiKey(),
             keys.openrouterApiKey() }) {
        EXPECT_TRUE(k.isEmpty());
    }
    LocalModelStatus status;
    EXPECT_EQ(status.downloadStatus(), LocalModelDownloadStatus::notDownloadYet);
    EXPECT_EQ(status.ServingStatus(), LocalModelServerStatus::notStartYet);
    PDFData pdf;
    EXPECT_TRUE(pdf.pdfURL().isEmpty());
    ChatDesc desc;
    EXPECT_EQ(desc.chatTitle(), "Vellumbright");
    EXPECT_EQ(desc.chatFileType(), "Single");
    EXPECT_FALSE(desc.isViewDarkMode());
}

TEST(SharedState, PublishedFieldsNotifyOnEveryWriteEvenOfTheSameValue)
{
    SelectLLMModel selection;
    QSignalSpy usingModel(&selection, &SelectLLMModel::usingModelChanged);
    selection.setUsingModel("gpt-4o");
    selection.setUsingModel("gpt-4o");
    EXPECT_EQ(usingModel.count(), 2);

    LocalModelStatus status;
    QSignalSpy download(&status, &LocalModelStatus::downloadStatusChanged);
    status.setDownloadStatus(LocalModelDownloadStatus::downloading);
    status.setDownloadStatus(LocalModelDownloadStatus::downloading);
    EXPECT_EQ(download.count(), 2);

    // The window title follows the focused chat; the dark flag, written every pass, only says when it flips.
    ChatDesc desc;
    QSignalSpy title(&desc, &ChatDesc::chatTitleChanged);
    // Dark mode starts false, so writing false emits nothing and the two writes of true emit once.
    QSignalSpy dark(&desc, &ChatDesc::isViewDarkModeChanged);
    desc.setChatTitle("paper.pdf");
    EXPECT_EQ(title.count(), 1);
    EXPECT_EQ(desc.chatTitle(), "paper.pdf");
    desc.setIsViewDarkMode(false);
    desc.setIsViewDarkMode(true);
    desc.setIsViewDarkMode(true);
    EXPECT_EQ(dark.count(), 1);
}

TEST(SharedState, SignalsFromWorkerThreadsReachMainThreadReceiversThere)
{
    auto& selection = globalUsingLLMModel();
    // The global selection lives on the main thread, and so does receiver, so the worker's emits
    // reach the lambda through a queued connection.
    EXPECT_EQ(selection.thread(), QCoreApplication::instance()->thread());
    QThread* receivedOn = nullptr;
    QObject receiver;
    QObject::connect(
        &selection, &SelectLLMModel::llmNameChanged, &receiver, [&] { receivedOn = QThread::currentThread(); });
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            // Alternates between the two names while also reading the whole selection; the last
            // write (i = 199, odd) leaves "Local LLM".
            selection.setLlmName(i % 2 ? "Local LLM" : "DeepSeek");
            (void)selection.selection();
        }
    });
    worker.join();
    // Delivers the queued signals, so the lambda runs here and records the main thread.
    QCoreApplication::processEvents();
    EXPECT_EQ(receivedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(selection.llmName(), "Local LLM");
}

TEST(SharedState, ProviderAndModelAreNeverSeenFromDifferentChoices)
{
    // A writer switches between two whole choices while a reader on another thread looks at the pair.
    SelectLLMModel selection;
    const std::pair<QString, QString> choices[] = { { "Claude-3", "claude-3-opus" }, { "DeepSeek", "deepseek-chat" } };
    selection.setSelection(choices[0].first, choices[0].second);
    // The spies are made after the first setSelection, so they count only the writer's calls.
    QSignalSpy provider(&selection, &SelectLLMModel::llmNameChanged);
    QSignalSpy model(&selection, &SelectLLMModel::usingModelChanged);
    std::atomic<bool> writing{ true };
    std::atomic<int> mixed{ 0 };
    std::thread reader([&] {
        while (writing.load()) {
            const SelectLLMModel::Selection seen = selection.selection();
            const bool chosen = std::any_of(std::begin(choices), std::end(choices),
                [&](const auto& choice) { return seen.llmName == choice.first && seen.usingModel == choice.second; });
            // Counts each pair that matches neither choice, such as Claude-3 with deepseek-chat.
            mixed += chosen ? 0 : 1;
        }
    });
    // The last write has i = 19999, which is odd, so choices[1] must remain.
    constexpr int kWrites = 20000;
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            selection.setSelection(choices[i % 2].first, choices[i % 2].second);
        }
        writing = false;
    });
    writer.join();
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(selection.llmName(), choices[1].first);
    EXPECT_EQ(selection.usingModel(), choices[1].second);
    // Both signals for every setting, after the values changed.
    EXPECT_EQ(provider.count(), kWrites);
    EXPECT_EQ(model.count(), kWrites);
}

TEST(SharedState, InstancesAreBuiltOnceWhenFirstReachedFromManyThreads)
{
    std::vector<std::thread> threads;
    // Sixteen threads race to first use: even indices take localLLM's address, odd ones
    // globalAPIKeys's. Exactly two distinct addresses means each accessor gave all its threads one
    // object.
    std::vector<const void*> seen(16);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            seen[i] = i % 2 ? static_cast<const void*>(&globalAPIKeys()) : static_cast<const void*>(&localLLM());
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<const void*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 2u);
    // The keys object reports the main thread as its thread, whatever thread reached it here.
    EXPECT_EQ(globalAPIKeys().thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(&globalChatDesc(), &globalChatDesc());
    EXPECT_EQ(customerizedLocalModelStatus().get(), customerizedLocalModelStatus().get());
}

TEST(SharedState, CopiesOfALocalModelShareItsStatus)
{
    registerRemoteProviders();
    registerLocalAndCustomProviders();
    // Two separate lookups give separate entries; a state set through one is seen through the
    // other and through a new lookup, so the entries share one status object.
    auto first = localLLM().find("gemma-3-12b");
    auto second = localLLM().find("gemma-3-12b");
    ASSERT_TRUE(first && second);
    first->LocalLLaMaStatus->setDownloadStatus(LocalModelDownloadStatus::downloadSucess);
    EXPECT_EQ(second->LocalLLaMaStatus->downloadStatus(), LocalModelDownloadStatus::downloadSucess);
    EXPECT_EQ(
        localLLM().find("gemma-3-12b")->LocalLLaMaStatus->downloadStatus(), LocalModelDownloadStatus::downloadSucess);
}

/*
 * Checks the download monitor that publishes how far the model in use has downloaded. Each case
 * registers a model through the local-models fixture, places a partial-download file of a chosen
 * size, and resets the published percent to -1. It then runs one monitor cycle and reads what was
 * published. The percent is the partial file's size over the model's measured size. The monitor
 * loop must also return once local models are shut down.
 */
#include "RuntimeFixture.h"

#include "localmodels/LocalModelRuntime.h"

#include <QDir>
#include <QFile>

#include <thread>

using namespace vb;

namespace {

class MonitorTest : public vbtest::LocalModelsTest {
protected:
    // A partial download of `bytes` (sparse: nothing is written) in the repository's partial-download folder.
    void placePartial(const QString& repo, const QString& name, qint64 bytes)
    {
        // The folder matches the partial-download folder that the path helpers build, and the
        // resize sets the size the monitor reads.
        const QString folder
            = dataDir() + QStringLiteral("/local-models/") + repo + QStringLiteral("/.cache/huggingface/download");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(bytes));
    }
};

} // namespace

TEST_F(MonitorTest, PublishesOnlyAKnownShareOfTheModelInUse)
{
    struct Case {
        const char* name;
        double modelFileSize;
        qint64 partialBytes;
        LocalModelDownloadStatus status;
        bool inUse;
        const char* partialName;
        double published; // -1: nothing published
    };
    // Worked case: 3 000 000 000 of 6e9 bytes gives 50. A size of -1 or 0, or an empty partial,
    // publishes nothing. A partial larger than the size publishes 100. A status other than
    // downloading, a model not in use, another file's partial, or a name without .incomplete also
    // publishes nothing.
    const Case cases[] = {
        { "half", 6e9, 3000000000, LocalModelDownloadStatus::downloading, true, "m.gguf.1.incomplete", 50.0 },
        { "size not measured yet", -1.0, 1000, LocalModelDownloadStatus::downloading, true, "m.gguf.1.incomplete", -1 },
        { "size query printed nothing", 0.0, 1000, LocalModelDownloadStatus::downloading, true, "m.gguf.1.incomplete",
            -1 },
        { "partial file still empty", 1000.0, 0, LocalModelDownloadStatus::downloading, true, "m.gguf.1.incomplete",
            -1 },
        { "partial file outgrew the size", 1000.0, 1500, LocalModelDownloadStatus::downloading, true,
            "m.gguf.1.incomplete", 100.0 },
        { "not downloading", 1000.0, 500, LocalModelDownloadStatus::downloadSucess, true, "m.gguf.1.incomplete", -1 },
        { "not in use", 1000.0, 500, LocalModelDownloadStatus::downloading, false, "m.gguf.1.incomplete", -1 },
        { "another file", 1000.0, 500, LocalModelDownloadStatus::downloading, true, "other.gguf.1.incomplete", -1 },
        { "not a partial file", 1000.0, 500, LocalModelDownloadStatus::downloading, true, "m.gguf.lock", -1 },
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own model and repository, so a later case cannot read an earlier
        // case's partial file.
        const QString name = QStringLiteral("model-%1").arg(index);
        const QString repo = QStringLiteral("owner/repo-%1").arg(index++);
        addModel(name, repo, QStringLiteral("m.gguf"));
        localLLM().modify(name, [&](LocalLLMDetail& d) { d.modelFileSize = c.modelFileSize; });
        localLLM().find(name)->LocalLLaMaStatus->setDownloadStatus(c.status);
        placePartial(repo, QString::fromLatin1(c.partialName), c.partialBytes);
        selectLocalModel(c.inUse ? name : QStringLiteral("another"));
        // Resetting to -1 before the cycle means that -1 afterwards shows the cycle published
        // nothing.
        globalUsingLLMModel().setLocalModelDownloadingShowPercent(-1.0);

        monitorCycle();
        EXPECT_EQ(globalUsingLLMModel().localModelDownloadingShowPercent(), c.published) << c.name;
    }
}

TEST_F(MonitorTest, FollowsTheOwnModelThroughItsSharedStatus)
{
    registerRemoteProviders();
    registerLocalAndCustomProviders();
    const QString repo = QStringLiteral("owner/own");
    LocalLLMDetail detail;
    detail.ModelRepo = repo;
    detail.GGUFModelFile = QStringLiteral("own.gguf");
    detail.modelName = repo + QStringLiteral("/own.gguf");
    detail.LocalLLaMaStatus = customerizedLocalModelStatus();
    detail.modelFileSize = 4000.0;
    localLLM().assign(detail);
    // 1000 of 4000 bytes makes 25 percent once the own model is followed.
    placePartial(repo, QStringLiteral("own.gguf.7.incomplete"), 1000);
    // The check left the files of this repository; the field may say something else by now.
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/typed-since"));
    // The monitor is expected to follow the repository and files the check found, not the text now
    // in the field.
    availableGGUFModelRepo().set(repo);
    availableGGUFModelFiles().set({ QStringLiteral("own.gguf") });
    curCustomerizedModelCheck.store(CustomerizedModelCheck::gguf);
    customerizedLocalModelStatus()->setDownloadStatus(LocalModelDownloadStatus::downloading);

    for (const bool ownModelInUse : { false, true }) {
        // With another local model in use nothing is published; with the own-model entry in use,
        // the shared status gives 25.
        selectLocalModel(ownModelInUse ? QString::fromLatin1(customerizedModelEntry) : QStringLiteral("gemma-3-12b"));
        globalUsingLLMModel().setLocalModelDownloadingShowPercent(-1.0);
        monitorCycle();
        EXPECT_EQ(globalUsingLLMModel().localModelDownloadingShowPercent(), ownModelInUse ? 25.0 : -1.0);
    }
    // Picked by its own name in the model menu, it is followed as well.
    selectLocalModel(detail.modelName);
    globalUsingLLMModel().setLocalModelDownloadingShowPercent(-1.0);
    monitorCycle();
    EXPECT_EQ(globalUsingLLMModel().localModelDownloadingShowPercent(), 25.0);
}

TEST_F(MonitorTest, StopsAtShutdown)
{
    std::thread monitor(monitorLocalModelDownload);
    // Shutdown may come before the thread reaches its loop, so a stop requested early must end the
    // loop as well.
    shutdownLocalModels();
    monitor.join(); // returns instead of running for ever
}

/*
 * Drives the runtime's handling of the user's own Hugging Face repository from the outside: a
 * repository id is set on the global model selection, then the listing check, the single-file
 * start or the chosen-file start is run, and the tests wait for the published status text. The
 * fixture download program answers listings, size queries and downloads from a JSON script. The
 * fixture server answers from the scripted model content. Its call logs let each test count what
 * was actually run. The tests share the global selection, the check state and the catalogue, so
 * each one clears or presets these before asserting on them.
 */
#include "RuntimeFixture.h"

#include "localmodels/LocalModelRuntime.h"
#include "support/Eventually.h"

#include <QFile>

using namespace std::chrono_literals;
using namespace vb;

namespace {

// Starts every test with the remote, local and custom providers registered and the local provider
// using the customerizedModelEntry item, which is the precondition for any own-model job to be
// queued.
class OwnModelTest : public vbtest::LocalModelsTest {
protected:
    void SetUp() override
    {
        vbtest::LocalModelsTest::SetUp();
        registerRemoteProviders();
        registerLocalAndCustomProviders();
        selectLocalModel(QString::fromLatin1(customerizedModelEntry));
    }

    // The local catalogue's model list, as the model menu shows it; the tests read from it where a
    // registered file lands and how often it appears.
    static QStringList localModelList() { return globalSupportedLLMs().at(localLLMCatalogueIndex)->serialModels; }
};

// Reads the status text that the runtime publishes on the global selection; every wait in this
// file polls it.
QString status()
{
    return globalUsingLLMModel().curModelStatus();
}

} // namespace

TEST_F(OwnModelTest, RepositoryCheckRecordsEachListingAnswerFromACleanStart)
{
    // Maps each repository id to what the listing program prints for it, with and without a
    // trailing newline; "o/odd" differs from a known answer only in case, and "o/evil" lists a
    // file name that climbs out of the model folder.
    scriptDownloads(R"({"listing": {
        "o/empty": "empty", "o/empty-nl": "empty\n",
        "o/none": "model_not_exist", "o/none-nl": "model_not_exist\n",
        "o/pt": "pytorch", "o/pt-nl": "pytorch\n",
        "o/one": "gguf:x.gguf", "o/one-nl": "gguf:x.gguf\n",
        "o/two": "mul_gguf:a.gguf:b.gguf", "o/two-nl": "mul_gguf:a.gguf:b.gguf\n",
        "o/odd": "Empty", "o/evil": "gguf:../../../bin/x.gguf"}})");
    // One row of the table: the id that is checked, the check state it must leave, and the file
    // list it must publish (empty unless the answer named files).
    struct Case {
        const char* repo;
        CustomerizedModelCheck outcome;
        QStringList files;
    };
    // Each row follows one that found files, so a row that keeps the previous outcome would show.
    const Case cases[] = {
        { "o/one", CustomerizedModelCheck::gguf, { "x.gguf" } },
        { "o/empty", CustomerizedModelCheck::empty, {} },
        { "o/one-nl", CustomerizedModelCheck::gguf, { "x.gguf" } },
        { "o/empty-nl", CustomerizedModelCheck::empty, {} },
        { "o/two", CustomerizedModelCheck::mulGGUF, { "a.gguf", "b.gguf" } },
        { "o/none", CustomerizedModelCheck::modelNotExist, {} },
        { "o/two-nl", CustomerizedModelCheck::mulGGUF, { "a.gguf", "b.gguf" } },
        { "o/none-nl", CustomerizedModelCheck::modelNotExist, {} },
        { "o/one", CustomerizedModelCheck::gguf, { "x.gguf" } },
        { "o/pt", CustomerizedModelCheck::pytorch, {} },
        { "o/one", CustomerizedModelCheck::gguf, { "x.gguf" } },
        { "o/pt-nl", CustomerizedModelCheck::pytorch, {} },
        { "o/one", CustomerizedModelCheck::gguf, { "x.gguf" } },
        { "o/odd", CustomerizedModelCheck::unknownError, {} },
        { "o/one", CustomerizedModelCheck::gguf, { "x.gguf" } },
        { "o/evil", CustomerizedModelCheck::unknownError, {} },
    };
    // checkHFRepoModels is called directly and its results are read right after, so the check runs
    // to the end on this thread before the assertions.
    for (const Case& c : cases) {
        globalUsingLLMModel().setCustomerizedModel(QString::fromLatin1(c.repo));
        checkHFRepoModels();
        EXPECT_EQ(curCustomerizedModelCheck.load(), c.outcome) << c.repo;
        EXPECT_EQ(availableGGUFModelFiles().get(), c.files) << c.repo;
    }
    // Every row, including the rejected ones, reaches the listing program once, so the calls match
    // the rows one to one (16 here).
    const auto calls = downloadCalls();
    ASSERT_EQ(calls.size(), std::size(cases));
    // The first two arguments are the PYTHONHOME and PYTHONPATH values that the fixture sets up,
    // followed by the listing verb and the repository id.
    EXPECT_EQ(calls[0].args, (QStringList{ "/py/stdlib", "/py/stdlib:/py/stdlib/lib-dynload", "ls", "o/one" }));
}

TEST_F(OwnModelTest, HostileRepositoryIdsNeverReachTheProgram)
{
    scriptDownloads(R"({"listingDefault": "gguf:x.gguf"})");
    // Ids that are empty, climb with "..", begin a segment with '-', carry shell characters, have
    // three segments, are absolute, or embed a newline followed by a listing keyword.
    const char* hostile[] = { "", "../../etc", "o/../../bin", "-rf/x", "o/-x", "o/x;rm -rf", "o/$(id)", "a/b/c",
        "/etc/passwd", "o/x\nmul_gguf" };
    for (const char* repo : hostile) {
        // Presets a found file and a stale list, so the assertions below show that the check
        // resets both rather than keeping them.
        curCustomerizedModelCheck.store(CustomerizedModelCheck::gguf);
        availableGGUFModelFiles().set({ QStringLiteral("old.gguf") });
        globalUsingLLMModel().setCustomerizedModel(QString::fromLatin1(repo));
        checkHFRepoModels();
        EXPECT_EQ(curCustomerizedModelCheck.load(), CustomerizedModelCheck::unknownError) << repo;
        EXPECT_TRUE(availableGGUFModelFiles().get().isEmpty()) << repo;
    }
    // A rejected id never reaches the download program, so the log stays empty for all ten rows.
    EXPECT_TRUE(downloadCalls().empty());
    // No folder is created from the ".." ids under the models directory.
    EXPECT_FALSE(QFile::exists(dataDir() + QStringLiteral("/local-models/etc")));
}

TEST_F(OwnModelTest, SingleGGUFIsRegisteredDownloadedServedAndListedOnce)
{
    // A 300-byte file behind a one-file listing; the server's scripted reply is "reply mine".
    scriptDownloads(R"({"bytes": 300, "listing": {"owner/own": "gguf:own.gguf\n"}, "modelContent": "reply mine"})");
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/own"));
    const QString name = QStringLiteral("owner/own/own.gguf");

    // Submits the same repository twice, to show that a second submission registers nothing new
    // and downloads nothing again.
    for (int submission = 1; submission <= 2; ++submission) {
        // Clears the status text, so the wait below sees this submission's "Service ready" and not
        // the one left by the previous pass.
        globalUsingLLMModel().setCurModelStatus({});
        startSingleGGUF();
        ASSERT_TRUE(vbtest::eventually([&] { return status() == QStringLiteral("Service ready"); }, 20s))
            << submission << ": " << status().toStdString();
        const auto entry = localLLM().find(name);
        ASSERT_TRUE(entry);
        // "customerized-model" now stands for the registered model: the monitor and the send check follow its status.
        EXPECT_EQ(entry->LocalLLaMaStatus, customerizedLocalModelStatus());
        EXPECT_EQ(customerizedLocalModelStatus()->ServingStatus(), LocalModelServerStatus::serveringNormal);
        EXPECT_EQ(entry->ModelRepo, QStringLiteral("owner/own"));
        EXPECT_EQ(entry->GGUFModelFile, QStringLiteral("own.gguf"));
        // The registered name is "owner/name/file". It appears exactly once, just before the
        // customerizedModelEntry item, which stays last.
        const QStringList models = localModelList();
        EXPECT_EQ(models.count(name), 1) << submission;
        ASSERT_GE(models.size(), 2);
        EXPECT_EQ(models.at(models.size() - 2), name);
        EXPECT_EQ(models.last(), QString::fromLatin1(customerizedModelEntry));
        if (submission == 1) {
            // The download status is checked only on the first pass, the one that actually fetched
            // the file.
            EXPECT_EQ(customerizedLocalModelStatus()->downloadStatus(), LocalModelDownloadStatus::downloadSucess);
        }
    }
    // The complete file is not fetched again: one listing per submission, one size query and one download.
    EXPECT_EQ(downloadCalls().size(), 4u);
    // Each submission starts the server once.
    EXPECT_EQ(serverCalls().size(), 2u);
}

TEST_F(OwnModelTest, SeveralGGUFFilesOfferTheChooserAndTheChosenOneIsServed)
{
    // A listing with three files, so the runtime stops at the chooser instead of downloading.
    scriptDownloads(
        R"({"bytes": 300, "listing": {"owner/many": "mul_gguf:a.gguf:b.gguf:c.gguf"}, "modelContent": "reply c"})");
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/many"));
    startSingleGGUF();
    ASSERT_TRUE(vbtest::eventually([&] { return status() == QStringLiteral("Multiple gguf models"); }, 20s));
    EXPECT_EQ(curCustomerizedModelCheck.load(), CustomerizedModelCheck::mulGGUF);

    startChosenGGUF(); // before a choice: nothing
    // Indexes run from 0 to size-1, so 3 and -1 are rejected and the list is left as it was.
    EXPECT_FALSE(chooseGGUFFile(3));
    EXPECT_FALSE(chooseGGUFFile(-1));
    EXPECT_EQ(availableGGUFModelFiles().get(), (QStringList{ "a.gguf", "b.gguf", "c.gguf" }));
    // Choosing index 2 swaps it with the front: a,b,c becomes c,b,a. The check state turns to a
    // single gguf, so the chosen file is the one that is started.
    EXPECT_TRUE(chooseGGUFFile(2));
    EXPECT_EQ(availableGGUFModelFiles().get(), (QStringList{ "c.gguf", "b.gguf", "a.gguf" }));
    EXPECT_EQ(curCustomerizedModelCheck.load(), CustomerizedModelCheck::gguf);

    // The job queued before the choice may still be ending.
    ASSERT_TRUE(vbtest::eventually([] { return startChosenGGUF(); }, 20s));
    ASSERT_TRUE(vbtest::eventually([&] { return status() == QStringLiteral("Service ready"); }, 20s))
        << status().toStdString();
    EXPECT_TRUE(localModelList().contains(QStringLiteral("owner/many/c.gguf")));
    // Files that were not chosen are never registered in the catalogue.
    EXPECT_FALSE(localLLM().contains(QStringLiteral("owner/many/a.gguf")));
}

TEST_F(OwnModelTest, NothingIsQueuedWithoutTheOwnModelOrARepositoryId)
{
    scriptDownloads(R"({"listingDefault": "gguf:x.gguf"})");
    // With no repository id, startSingleGGUF queues nothing.
    globalUsingLLMModel().setCustomerizedModel({});
    startSingleGGUF();
    // With a catalogue model in use instead of the own-model item, a valid id also queues nothing.
    selectLocalModel(QStringLiteral("gemma-3-12b"));
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/repo"));
    startSingleGGUF();
    shutdownAppQueues(); // waits for anything that was queued
    EXPECT_TRUE(downloadCalls().empty());
    // Since no check ran, the state keeps its initial value.
    EXPECT_EQ(curCustomerizedModelCheck.load(), CustomerizedModelCheck::notStartCheck);
}

TEST_F(OwnModelTest, ARegistrationThatNeitherDownloadsNorStartsLeavesTheServedModelsStatus)
{
    // Two one-file repositories; only the first is fully served before the second is submitted.
    scriptDownloads(R"({"bytes": 300, "listing": {"owner/first": "gguf:first.gguf", "owner/second": "gguf:second.gguf"},
        "modelContent": "reply first"})");
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/first"));
    startSingleGGUF();
    ASSERT_TRUE(vbtest::eventually([&] { return status() == QStringLiteral("Service ready"); }, 20s))
        << status().toStdString();
    ASSERT_EQ(customerizedLocalModelStatus()->ServingStatus(), LocalModelServerStatus::serveringNormal);

    // The second repository's file is missing and cannot be fetched now: nothing is downloaded or started for it.
    isDownloadProgramExist.store(false);
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/second"));
    startSingleGGUF();
    // Its entry is in the catalogue once the registration has got past anything that could change the status.
    ASSERT_TRUE(
        vbtest::eventually([&] { return localLLM().contains(QStringLiteral("owner/second/second.gguf")); }, 20s));
    // Still one server start: the second registration did not replace or restart the first model's
    // server.
    EXPECT_EQ(serverCalls().size(), 1u);
    EXPECT_EQ(localServingOf(QStringLiteral("owner/first/first.gguf")), LocalServing::answering);
    EXPECT_EQ(customerizedLocalModelStatus()->ServingStatus(), LocalModelServerStatus::serveringNormal);
    EXPECT_EQ(customerizedLocalModelStatus()->downloadStatus(), LocalModelDownloadStatus::downloadSucess);
}

TEST_F(OwnModelTest, AnOwnModelPickedByNameStaysReadyWhileALaterRegistrationDownloadsAndAfterItFails)
{
    // The listing text is shared by both scripts below, so the second script still answers for
    // both repositories.
    const char* listing = R"("listing": {"owner/first": "gguf:first.gguf", "owner/second": "gguf:second.gguf"})";
    scriptDownloads(std::string(R"({"bytes": 300, "modelContent": "reply first", )") + listing + "}");
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/first"));
    ASSERT_TRUE(startSingleGGUF());
    ASSERT_TRUE(vbtest::eventually([&] { return status() == QStringLiteral("Service ready"); }, 20s))
        << status().toStdString();

    // The second download is gated and scripted to fail, which keeps it in the downloading state
    // until the gate opens.
    scriptDownloads(std::string(R"({"bytes": 300, "gated": true, "outcome": "fail", )") + listing + "}");
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/second"));
    // Retries until the first job has freed the own-model slot.
    ASSERT_TRUE(vbtest::eventually([] { return startSingleGGUF(); }, 20s));
    ASSERT_TRUE(vbtest::eventually([&] { return status() == QStringLiteral("Model downloading"); }, 20s));
    const QString first = QStringLiteral("owner/first/first.gguf");
    const QString second = QStringLiteral("owner/second/second.gguf");
    // Picking the first model by its own name makes readiness follow that entry and not the
    // pending registration.
    selectLocalModel(first); // picked by its name in the model menu
    EXPECT_TRUE(localModelInUseReady());
    EXPECT_EQ(downloadStatusOf(second), LocalModelDownloadStatus::downloading);

    // Releasing the gate lets the download go on to its scripted failure.
    openGate(2);
    ASSERT_TRUE(vbtest::eventually([&] { return status() == QStringLiteral("Model download failed!"); }, 20s))
        << status().toStdString();
    EXPECT_TRUE(localModelInUseReady());
    EXPECT_EQ(downloadStatusOf(first), LocalModelDownloadStatus::downloadSucess);
    EXPECT_EQ(downloadStatusOf(second), LocalModelDownloadStatus::downloadFail);
    // "customerized-model" stands for the registration that failed.
    selectLocalModel(QString::fromLatin1(customerizedModelEntry));
    // Through customerizedModelEntry, readiness follows the failed second registration, so it is
    // not ready.
    EXPECT_FALSE(localModelInUseReady());
}

TEST_F(OwnModelTest, AnOwnModelWhoseFileIsAlreadyCompleteIsReadyWithoutADownload)
{
    scriptDownloads(R"({"listing": {"owner/own": "gguf:own.gguf"}})");
    // Complete file plus its ".download.success" marker, placed under the repository's folder
    // before any job runs.
    LocalLLMDetail onDisk; // as an earlier run left it
    onDisk.ModelRepo = QStringLiteral("owner/own");
    onDisk.GGUFModelFile = QStringLiteral("own.gguf");
    placeCompleteModel(onDisk, "reply mine");
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/own"));
    ASSERT_TRUE(startSingleGGUF());
    ASSERT_TRUE(vbtest::eventually([&] { return status() == QStringLiteral("Service ready"); }, 20s))
        << status().toStdString();
    EXPECT_TRUE(localModelInUseReady());
    EXPECT_EQ(downloadStatusOf(QStringLiteral("owner/own/own.gguf")), LocalModelDownloadStatus::downloadSucess);
    EXPECT_EQ(downloadCalls().size(), 1u); // the listing only
}

TEST_F(OwnModelTest, ChecksThatFindNothingToServeSayWhyInTheStatus)
{
    scriptDownloads(R"({"listing": {"o/none": "model_not_exist", "o/empty": "empty", "o/pt": "pytorch",
        "o/odd": "Empty", "o/two": "mul_gguf:a.gguf:b.gguf"}})");
    // Each check outcome that serves nothing, paired with the status text it must publish; several
    // files yields the chooser's text instead.
    const std::pair<const char*, const char*> cases[] = {
        { "o/none", "Model repository not found, check failed!" },
        { "o/empty", "No GGUF model in this repository, check failed!" },
        { "o/pt", "No GGUF model in this repository, check failed!" },
        { "o/odd", "Model repository check failed!" },
        { "o/two", "Multiple gguf models" },
    };
    for (const auto& [repo, text] : cases) {
        // Clears the status so that each row's wait cannot match text left by the previous row.
        globalUsingLLMModel().setCurModelStatus({});
        globalUsingLLMModel().setCustomerizedModel(QString::fromLatin1(repo));
        // The slot frees once the previous check has ended.
        ASSERT_TRUE(vbtest::eventually([] { return startSingleGGUF(); }, 20s)) << repo;
        // The init-capture copies the binding, since a structured binding cannot be captured
        // directly before C++20.
        EXPECT_TRUE(vbtest::eventually([&, text = text] { return status() == QString::fromLatin1(text); }, 20s))
            << repo << ": " << status().toStdString();
    }
    // A listing with several files registers none of them until a choice is made.
    EXPECT_FALSE(localLLM().contains(QStringLiteral("o/two/a.gguf")));
}

TEST_F(OwnModelTest, IdsNotOfTheFormOwnerNameQueueNothing)
{
    scriptDownloads(R"({"listingDefault": "gguf:x.gguf"})");
    // A single segment, three segments, a ".." segment and a leading space are each refused before
    // anything is queued.
    for (const char* repo : { "owner", "owner/name/x", "../x", " owner/name" }) {
        globalUsingLLMModel().setCustomerizedModel(QString::fromLatin1(repo));
        EXPECT_FALSE(startSingleGGUF()) << repo;
    }
    // Waits for the queues, so a job queued by mistake would have had the chance to call the
    // program before the log is read.
    shutdownAppQueues();
    EXPECT_TRUE(downloadCalls().empty());
}

TEST_F(OwnModelTest, OneOwnModelJobChecksOrDownloadsAtATimeUnderTheRepositoryItChecked)
{
    // A gated 400-byte download keeps the job busy while the repository field is changed.
    scriptDownloads(R"({"bytes": 400, "gated": true, "listing": {"owner/one": "gguf:x.gguf"},
        "modelContent": "reply one"})");
    // Presets a leftover percentage, so the check below shows it is reset to -1 when the new
    // download starts.
    globalUsingLLMModel().setLocalModelDownloadingShowPercent(77);
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/one"));
    ASSERT_TRUE(startSingleGGUF());
    ASSERT_TRUE(vbtest::eventually([] { return status() == QStringLiteral("Model downloading"); }, 20s));
    // The bar of the new download starts empty, not at the last model's value.
    EXPECT_EQ(globalUsingLLMModel().localModelDownloadingShowPercent(), -1.0);

    // The field now says another repository: a second job would run a second download program on the same file.
    globalUsingLLMModel().setCustomerizedModel(QStringLiteral("owner/other"));
    // Both entry points are refused while the first job holds the slot.
    EXPECT_FALSE(startSingleGGUF());
    EXPECT_FALSE(startChosenGGUF());

    // Opens the remaining gates, so the first download can finish.
    for (int piece = 2; piece <= 4; ++piece) {
        openGate(piece);
    }
    ASSERT_TRUE(vbtest::eventually([] { return status() == QStringLiteral("Service ready"); }, 20s))
        << status().toStdString();
    // The entry is filed under the repository that the job checked, not under the id that the
    // field holds now.
    const auto entry = localLLM().find(QStringLiteral("owner/one/x.gguf"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->ModelRepo, QStringLiteral("owner/one"));
    EXPECT_FALSE(localLLM().contains(QStringLiteral("owner/other/x.gguf")));
    EXPECT_TRUE(QFile::exists(dataDir() + QStringLiteral("/local-models/owner/one/x.gguf")));
    // Serving does not hold the slot (the job queued here finds another model in use and ends).
    globalUsingLLMModel().setUsingModel(QStringLiteral("gemma-3-12b"));
    // Becomes true once the job that was queued here has ended, which shows the slot was freed
    // while a server keeps running.
    EXPECT_TRUE(vbtest::eventually([] { return startChosenGGUF(); }, 20s));
}

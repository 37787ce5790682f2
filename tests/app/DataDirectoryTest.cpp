/*
 * Tests how the data directory is chosen and prepared, and how model files below it are
 * recognised. The first test builds a documents folder for each case and calls
 * prepareDataDirectory directly. It then checks the outcome, which earlier folder's marker the new
 * directory holds, and that the other entries remain. The later tests go through
 * initPersistRootDir and persistRootURL, and a second call keeps the first result. createDir,
 * isModelDownloadedSuccess and localModelAsOnDisk work below that root, so each TempHomeTest case
 * calls initPersistRootDir before using them.
 */
#include "app/DataDirectory.h"
#include "app/LocalModelFiles.h"

#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vb;
using AppTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

namespace {

// Writes the folder's own path into its localdata.dat, so after adoption the data directory's
// marker names the folder it came from. The callers assert the result, relying on writeFile to
// make the missing folder.
bool makeFolderWithMarker(const QString& path)
{
    return vbtest::writeFile(path + "/localdata.dat", path.toStdString());
}

} // namespace

TEST(DataDirectory, EarlierVersionFoldersAreAdoptedByTheOrderOfTheirNames)
{
    // One row per scenario: "folders" get a marker and "files" are plain files of the same names.
    // "untouched" lists entries that must still exist afterwards, e.g. in "newest of two" 1.7.0 is
    // adopted over 1.3.0 and 1.3.0 stays.
    const struct {
        const char* what;
        std::vector<const char*> folders;
        std::vector<const char*> files;
        DataDirectoryOutcome outcome;
        const char* adopted; // folder whose marker the data directory holds afterwards
        std::vector<const char*> untouched;
    } cases[] = {
        { "newest of two", { "vellumbright-1.7.0", "vellumbright-1.3.0" }, {}, DataDirectoryOutcome::adopted,
            "vellumbright-1.7.0", { "vellumbright-1.3.0" } },
        { "a file of a newer name is skipped", { "vellumbright-1.6.0" }, { "vellumbright-1.8.0" },
            DataDirectoryOutcome::adopted, "vellumbright-1.6.0", { "vellumbright-1.8.0" } },
        { "other names are never adopted",
            { "vellumbright-1.9.0", "vellumbright-1.10.0", "vellumbright-2.8.0", "vellumbright-1.8.1" }, {},
            DataDirectoryOutcome::created, nullptr,
            { "vellumbright-1.9.0", "vellumbright-1.10.0", "vellumbright-2.8.0", "vellumbright-1.8.1" } },
        { "nothing earlier", {}, {}, DataDirectoryOutcome::created, nullptr, {} },
        { "already there", { "vellumbright", "vellumbright-1.8.0" }, {}, DataDirectoryOutcome::existing, "vellumbright",
            { "vellumbright-1.8.0" } },
        { "a plain file holds the name", { "vellumbright-1.8.0" }, { "vellumbright" }, DataDirectoryOutcome::notAFolder,
            nullptr, { "vellumbright-1.8.0" } },
    };
    for (const auto& c : cases) {
        QTemporaryDir base;
        // Spaces and letters beyond ASCII in the path.
        const QString documents = base.path() + QString::fromUtf8("/Mes Dokumente é");
        // Each case gets a fresh QTemporaryDir, so no entry carries over from the case before.
        for (const char* f : c.folders) {
            ASSERT_TRUE(makeFolderWithMarker(documents + "/" + f));
        }
        // Plain files show that a name alone is not enough; in the second case the file named
        // 1.8.0 is passed over for the 1.6.0 folder.
        for (const char* f : c.files) {
            ASSERT_TRUE(vbtest::writeFile(documents + "/" + f, "file"));
        }
        // The data directory is the "vellumbright" entry inside the documents folder, the same
        // name the "already there" and "plain file" cases occupy.
        const QString dataDir = documents + "/vellumbright";
        EXPECT_EQ(prepareDataDirectory(documents, dataDir), c.outcome) << c.what;
        // With notAFolder the plain file is left where it is, so no folder can exist at that path.
        if (c.outcome != DataDirectoryOutcome::notAFolder) {
            EXPECT_TRUE(QFileInfo(dataDir).isDir()) << c.what;
        }
        // For "already there" the marker read is the existing folder's own, showing nothing was
        // copied over it.
        if (c.adopted) {
            EXPECT_EQ(vbtest::readFile(dataDir + "/localdata.dat"), (documents + "/" + c.adopted).toStdString())
                << c.what;
        } else if (c.outcome == DataDirectoryOutcome::created) {
            // Created without adoption means an empty folder, e.g. when only 1.9.0, 1.10.0, 2.8.0
            // and 1.8.1 exist.
            EXPECT_TRUE(QDir(dataDir).isEmpty()) << c.what;
        }
        for (const char* f : c.untouched) {
            EXPECT_TRUE(QFileInfo::exists(documents + "/" + f)) << c.what << " " << f;
        }
    }
}

TEST(DataDirectory, AMissingDocumentsFolderIsCreatedWithTheDataDirectory)
{
    // The false argument gives a home whose documents folder does not exist yet, as the next line
    // asserts.
    vbtest::TempHome home(false);
    ASSERT_FALSE(QFileInfo::exists(home.documents()));
    initPersistRootDir();
    ASSERT_EQ(persistRootURL(), home.dataDir());
    EXPECT_TRUE(QFileInfo(home.dataDir()).isDir());

    // Later calls change nothing, even when the folder has gone meanwhile.
    QDir(home.dataDir()).removeRecursively();
    initPersistRootDir();
    EXPECT_EQ(persistRootURL(), home.dataDir());
    EXPECT_FALSE(QFileInfo::exists(home.dataDir()));
}

TEST_F(AppTest, APlainFileInPlaceOfTheDataDirectoryLeavesItUnset)
{
    // A plain file sits where the data directory would go.
    ASSERT_TRUE(vbtest::writeFile(home.dataDir(), "not a folder"));
    testing::internal::CaptureStdout();
    initPersistRootDir();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(persistRootURL().has_value());
    // The printed notice must mention that the path is not a folder.
    EXPECT_NE(printed.find("not a folder"), std::string::npos);
    // The file is neither replaced nor changed.
    EXPECT_EQ(vbtest::readFile(home.dataDir()), "not a folder");
    // With no root, createDir fails at once rather than making a folder anywhere.
    EXPECT_FALSE(createDir(persistRootURL(), "local-models"));
}

TEST_F(AppTest, CreateDirMakesNestedFoldersAndLeavesExistingItems)
{
    initPersistRootDir();
    const auto root = persistRootURL();
    ASSERT_TRUE(root.has_value());
    // One call makes all three nested levels.
    EXPECT_TRUE(createDir(root, "local-models/owner/repo"));
    EXPECT_TRUE(QFileInfo(*root + "/local-models/owner/repo").isDir());
    // Repeating the call on an existing folder still succeeds.
    EXPECT_TRUE(createDir(root, "local-models/owner/repo"));
    ASSERT_TRUE(vbtest::writeFile(*root + "/afile", "x"));
    testing::internal::CaptureStdout();
    // An existing plain file of that name makes createDir fail quietly: nothing is printed and the
    // file keeps its content.
    EXPECT_FALSE(createDir(root, "afile"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(vbtest::readFile(*root + "/afile"), "x");
}

TEST_F(AppTest, ADownloadedModelNeedsItsFileAndItsMarkerAndASafePath)
{
    initPersistRootDir();
    LocalLLMDetail model;
    model.ModelRepo = "owner/repo-GGUF";
    model.GGUFModelFile = "m-Q8_0.gguf";
    // Model files live at <data dir>/local-models/<ModelRepo>/<GGUFModelFile>.
    const QString file = home.dataDir() + "/local-models/owner/repo-GGUF/m-Q8_0.gguf";
    EXPECT_FALSE(isModelDownloadedSuccess(model));
    ASSERT_TRUE(vbtest::writeFile(file, "gguf"));
    // The file alone is not enough; the ".download.success" marker beside it completes the
    // download.
    EXPECT_FALSE(isModelDownloadedSuccess(model));
    ASSERT_TRUE(vbtest::writeFile(file + ".download.success", ""));
    EXPECT_TRUE(isModelDownloadedSuccess(model));

    // Repos are refused when they climb with "..", are absolute or empty, have three parts, have a
    // single part ("bin") or use a backslash.
    for (const char* repo : { "../owner/repo-GGUF", "owner/../../x", "/abs", "a/b/c", "", "bin", "owner\\repo" }) {
        EXPECT_FALSE(isSafeModelRepo(repo)) << repo;
    }
    for (const char* name : { "..", "a/b.gguf", "", "." }) {
        EXPECT_FALSE(isSafeModelFileName(name)) << name;
    }
    // Even though this path leads back to the same folder with both files present, the ".." in it
    // is refused.
    model.ModelRepo = "owner/repo-GGUF/../repo-GGUF";
    EXPECT_FALSE(isModelDownloadedSuccess(model));
}

TEST_F(AppTest, AModelEntryIsAsTheDiskFindsIt)
{
    initPersistRootDir();
    EXPECT_EQ(ownModelName("owner/repo-GGUF", "m-Q8_0.gguf"), "owner/repo-GGUF/m-Q8_0.gguf");
    const QString file = home.dataDir() + "/local-models/owner/repo-GGUF/m-Q8_0.gguf";
    // The cases run in one home and build on each other: each writes again what the one before
    // wrote and adds one more file.
    const struct {
        const char* what;
        // An empty suffix is the model file itself.
        std::vector<const char*> written; // beside the model file's path
        bool complete;
    } cases[] = {
        { "no file", {}, false },
        { "a file without its marker", { "" }, false },
        { "a file and its marker", { "", ".download.success" }, true },
    };
    for (const auto& c : cases) {
        for (const char* suffix : c.written) {
            ASSERT_TRUE(vbtest::writeFile(file + suffix, "x")) << c.what;
        }
        const LocalLLMDetail entry = localModelAsOnDisk("owner/repo-GGUF", "m-Q8_0.gguf", "a name");
        EXPECT_EQ(entry.ModelRepo, "owner/repo-GGUF") << c.what;
        EXPECT_EQ(entry.GGUFModelFile, "m-Q8_0.gguf") << c.what;
        EXPECT_EQ(entry.modelName, "a name") << c.what;
        // The entry is complete only when both the file and its marker exist, and the status
        // object follows that.
        EXPECT_EQ(entry.isModelFileOk, c.complete) << c.what;
        ASSERT_NE(entry.LocalLLaMaStatus, nullptr) << c.what;
        EXPECT_EQ(entry.LocalLLaMaStatus->downloadStatus(),
            c.complete ? LocalModelDownloadStatus::downloadSucess : LocalModelDownloadStatus::notDownloadYet)
            << c.what;
    }
}

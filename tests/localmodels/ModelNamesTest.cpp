/*
 * Checks the rules for repository ids and GGUF file names, the paths built from them, and the
 * retry timer used after failed attempts. Tables of accepted and rejected strings are run through
 * the validators, and each failure prints the offending input. The path helpers are expected to
 * give paths under the data folder's local-models tree, or nothing when any part could lead out of
 * it. RetryBackoff is stepped along a fixed timeline to show that each failure lengthens the wait
 * for that one model only.
 */
#include "localmodels/ModelNames.h"
#include "localmodels/RetryBackoff.h"

#include <gtest/gtest.h>

using namespace vb::localmodels;
using namespace std::chrono_literals;

TEST(ModelNames, RepositoryIds)
{
    struct Case {
        const char* id;
        bool valid;
    };
    // The rejected rows cover a missing or extra slash, an empty part, dot segments, leading dots
    // or dashes, spaces, shell characters, a backslash, a trailing newline and non-ASCII letters.
    // The accepted rows use ASCII letters, digits and the characters . _ - alone.
    const Case cases[] = {
        { "bartowski/Llama-3.2-3B-Instruct-GGUF", true },
        { "Qwen/QwQ-32B-GGUF", true },
        { "lmstudio-community/gemma-3-12b-it-GGUF", true },
        { "a_b/c.d", true },
        { "", false },
        { "single", false },
        { "owner/name/extra", false },
        { "/owner/name", false },
        { "owner/", false },
        { "../etc", false },
        { "owner/..", false },
        { "owner/a..b", false },
        { "./name", false },
        { "owner/.hidden", false },
        { "-rf/name", false },
        { "owner/-name", false },
        { "owner/na me", false },
        { "owner/name;rm", false },
        { "owner/name$(x)", false },
        { "owner\\name", false },
        { "owner/name\n", false },
        { "owner/nämé", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidRepoId(QString::fromUtf8(c.id)), c.valid) << c.id;
    }
    // A name part of 97 characters must be rejected, so a length cap applies even when every
    // character is allowed.
    EXPECT_FALSE(isValidRepoId(QStringLiteral("owner/") + QString(97, QLatin1Char('a'))));
}

TEST(ModelNames, GGUFFileNames)
{
    struct Case {
        const char* name;
        bool valid;
    };
    // A name must end in the lower-case .gguf suffix and have something before it. Path
    // separators, spaces and a leading dot or dash make it invalid.
    const Case cases[] = {
        { "Llama-3.2-3B-Instruct-Q4_K_M.gguf", true },
        { "model+extra.gguf", true },
        { "x.gguf", true },
        { ".gguf", false },
        { "", false },
        { "model.bin", false },
        { "model.gguf.part", false },
        { "model.GGUF", false },
        { "sub/model.gguf", false },
        { "../model.gguf", false },
        { "..gguf", false },
        { "-model.gguf", false },
        { ".model.gguf", false },
        { "mo del.gguf", false },
        { "model\\x.gguf", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidGGUFFileName(QString::fromUtf8(c.name)), c.valid) << c.name;
    }
}

TEST(ModelNames, PathsStayUnderLocalModels)
{
    const QString data = QStringLiteral("/home/u/Documents/vellumbright");
    EXPECT_EQ(modelFilePath(data, QStringLiteral("owner/repo"), QStringLiteral("m.gguf")),
        QStringLiteral("/home/u/Documents/vellumbright/local-models/owner/repo/m.gguf"));
    EXPECT_EQ(partialDownloadFolderPath(data, QStringLiteral("owner/repo")),
        QStringLiteral("/home/u/Documents/vellumbright/local-models/owner/repo/.cache/huggingface/download"));
    EXPECT_EQ(successMarkerPath(QStringLiteral("/x/m.gguf")), QStringLiteral("/x/m.gguf.download.success"));
    // Each helper's result converts to false when the repository or file name is invalid or the
    // data folder is empty, so no path can be built outside the tree.
    EXPECT_FALSE(modelFilePath(data, QStringLiteral("../../x"), QStringLiteral("m.gguf")));
    EXPECT_FALSE(modelFilePath(data, QStringLiteral("owner/repo"), QStringLiteral("../m.gguf")));
    EXPECT_FALSE(modelFilePath({}, QStringLiteral("owner/repo"), QStringLiteral("m.gguf")));
    EXPECT_FALSE(repoFolderPath(data, QStringLiteral("owner/..")));
}

TEST(RetryBackoff, WaitGrowsAfterEachFailureAndResetsOnSuccess)
{
    // Base wait 10 s, cap 60 s: the wait doubles per failure, giving 10, 20 and 40. The next step
    // of 80 is held at 60, and the wait stays 60 even after 400 failures.
    RetryBackoff backoff(10s, 60s);
    EXPECT_EQ(backoff.delayAfter(0), 0ms);
    EXPECT_EQ(backoff.delayAfter(1), 10s);
    EXPECT_EQ(backoff.delayAfter(2), 20s);
    EXPECT_EQ(backoff.delayAfter(3), 40s);
    EXPECT_EQ(backoff.delayAfter(4), 60s);
    EXPECT_EQ(backoff.delayAfter(400), 60s);

    const QString model = QStringLiteral("gemma-3-12b");
    // A fixed instant one hour after the clock's epoch keeps the timeline independent of real
    // time.
    const auto t0 = RetryBackoff::Clock::time_point{} + 1h;
    EXPECT_TRUE(backoff.mayTry(model, t0));
    backoff.recordFailure(model, t0);
    EXPECT_FALSE(backoff.mayTry(model, t0 + 3s)); // the next maintenance pass does not retry at once
    EXPECT_TRUE(backoff.mayTry(model, t0 + 10s));
    // The second failure doubles the wait to 20 s, counted from t0 + 10 s. So t0 + 29 s is refused
    // and t0 + 30 s is allowed.
    backoff.recordFailure(model, t0 + 10s);
    EXPECT_FALSE(backoff.mayTry(model, t0 + 29s));
    EXPECT_TRUE(backoff.mayTry(model, t0 + 30s));
    EXPECT_TRUE(backoff.mayTry(QStringLiteral("other"), t0 + 11s)); // per model
    // A success clears the model's failures, so it may try again at once.
    backoff.recordSuccess(model);
    EXPECT_TRUE(backoff.mayTry(model, t0 + 11s));
}

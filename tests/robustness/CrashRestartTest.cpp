// Real processes killed with SIGKILL at seeded moments and started again: ingesting a folder of PDFs through the
// store, store-file writes, configuration writes. After every restart each file must open, nothing acknowledged may
// be lost, and unfinished work must finish once, giving exactly what an uninterrupted run gives.
//
// The moments come from a fixed seed (VB_CRASH_SEED overrides it); each run's plan is printed, so a failure can be
// replayed.

#include "support/TempHome.h"
#include "support/TestPdf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

std::uint32_t seed()
{
    const char* env = std::getenv("VB_CRASH_SEED");
    return env ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 20261213u;
}

// When to kill a run: once it has printed `afterAcks` acknowledgements, `delayMs` later; never when `afterAcks` < 0.
struct KillPlan {
    int afterAcks = -1;
    int delayMs = 0;
    std::string describe() const
    {
        return afterAcks < 0
            ? "no kill"
            : "kill " + std::to_string(delayMs) + " ms after acknowledgement " + std::to_string(afterAcks);
    }
};

struct RunResult {
    QStringList lines; // the driver's own lines (diagnostics filtered out)
    bool killed = false;
    int exitCode = -1;
    [[nodiscard]] QStringList starting(const QString& word) const
    {
        QStringList out;
        for (const QString& line : lines) {
            if (line.startsWith(word + QLatin1Char(' '))) {
                out << line.mid(word.size() + 1);
            }
        }
        return out;
    }
};

// Runs the crash driver in `home` with `args`, killing it by its process id as `plan` says.
RunResult runDriver(
    const vbtest::TempHome& home, const QStringList& args, const KillPlan& plan, const QProcessEnvironment& extra = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.config());
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
    env.insert("XDG_DOCUMENTS_DIR", home.documents());
    env.insert(extra);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(VB_CRASH_DRIVER), args);
    RunResult result;
    if (!process.waitForStarted()) {
        ADD_FAILURE() << "the crash driver does not start";
        return result;
    }
    static const QRegularExpression ours(QStringLiteral("^(LOADED|ACK|DONE|CHAT|KEY) "));
    int acks = 0;
    QElapsedTimer sinceAck;
    bool armed = plan.afterAcks == 0;
    sinceAck.start();
    QByteArray pending;
    while (process.state() != QProcess::NotRunning) {
        if (armed && sinceAck.elapsed() >= plan.delayMs) {
            process.kill(); // SIGKILL to the driver's own process id
            result.killed = true;
            break;
        }
        process.waitForReadyRead(armed ? 1 : 200);
        pending += process.readAllStandardOutput();
        for (qsizetype eol; (eol = pending.indexOf('\n')) >= 0; pending.remove(0, eol + 1)) {
            const QString line = QString::fromUtf8(pending.left(eol));
            if (!ours.match(line).hasMatch()) {
                continue;
            }
            result.lines << line;
            if (line.startsWith(QLatin1String("ACK ")) && ++acks == plan.afterAcks) {
                armed = true;
                sinceAck.restart();
            }
        }
    }
    process.waitForFinished(60000);
    pending += process.readAllStandardOutput();
    for (const QByteArray& raw : pending.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (ours.match(line).hasMatch()) {
            result.lines << line;
        }
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// Files in the data directory that a restart must not leave: set-aside unreadable files and write leftovers.
QStringList leftovers(const vbtest::TempHome& home)
{
    return QDir(home.dataDir()).entryList({ "*.unreadable-*", "*.tmp-*" }, QDir::Files | QDir::Hidden);
}

// Temporary files of writes that a kill interrupted (counted before a restart removes them).
int interruptedWrites(const vbtest::TempHome& home)
{
    return static_cast<int>(QDir(home.dataDir()).entryList({ "*.tmp-*" }, QDir::Files | QDir::Hidden).size());
}

QString writeFolder(const vbtest::TempHome& home)
{
    const QString folder = home.path() + "/papers";
    QDir().mkpath(folder);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(
            vbtest::writeNumberedTextPdf((folder + "/paper-" + QString::number(i) + ".pdf").toStdString(), 2 + i));
    }
    return folder;
}

} // namespace

TEST(CrashRestart, IngestionKilledAtAnyMomentResumesToTheSameStore)
{
    // The reference: one uninterrupted run.
    QString reference;
    int referenceRecords = 0;
    {
        vbtest::TempHome home;
        const RunResult run = runDriver(home, { "ingest", writeFolder(home) }, {});
        ASSERT_EQ(run.exitCode, 0);
        ASSERT_EQ(run.starting("DONE").size(), 1);
        reference = run.starting("DONE").front();
        const auto match = QRegularExpression(" records=(\\d+)/").match(reference);
        ASSERT_TRUE(match.hasMatch()) << reference.toStdString();
        referenceRecords = match.captured(1).toInt();
        ASSERT_GT(referenceRecords, 4);
        ASSERT_TRUE(reference.contains("chatDone=1")) << reference.toStdString();
    }

    std::mt19937 random(seed());
    constexpr int kRuns = 24;
    for (int runIndex = 0; runIndex < kRuns; ++runIndex) {
        vbtest::TempHome home;
        const QString folder = writeFolder(home);
        // Two kills per run at most: during the first ingestion, and perhaps again while it resumes.
        const int kills = 1 + static_cast<int>(random() % 2);
        std::string plans;
        bool acknowledged = false;
        for (int k = 0; k < kills; ++k) {
            QProcessEnvironment extra;
            KillPlan plan;
            if (random() % 2 == 0) {
                const int at = 1 + static_cast<int>(random() % static_cast<unsigned>(referenceRecords));
                const bool after = random() % 2 == 1;
                extra.insert("VB_CRASH_AT_STORE", QString::number(at) + (after ? ":after" : ""));
                plans += "self-kill at record " + std::to_string(at) + (after ? " after storing; " : " before; ");
            } else {
                plan.afterAcks = acknowledged ? 0 : static_cast<int>(random() % 2);
                plan.delayMs = static_cast<int>(random() % 400);
                plans += plan.describe() + "; ";
            }
            const RunResult run = runDriver(home, { "ingest", folder }, plan, extra);
            SCOPED_TRACE("run " + std::to_string(runIndex) + ": " + plans);
            acknowledged = acknowledged || !run.starting("ACK").isEmpty();
        }
        SCOPED_TRACE("run " + std::to_string(runIndex) + ": " + plans);
        const RunResult final = runDriver(home, { "ingest", folder }, {});
        ASSERT_EQ(final.exitCode, 0);
        ASSERT_EQ(final.starting("DONE").size(), 1);
        EXPECT_EQ(final.starting("DONE").front().toStdString(), reference.toStdString())
            << "the restarted store differs from an uninterrupted one";
        EXPECT_TRUE(leftovers(home).isEmpty()) << leftovers(home).join(' ').toStdString();
    }
}

TEST(CrashRestart, StoreFileWritesKilledKeepEveryAcknowledgedChat)
{
    std::mt19937 random(seed() + 1);
    constexpr int kRuns = 20;
    int insideWrites = 0;
    for (int runIndex = 0; runIndex < kRuns; ++runIndex) {
        vbtest::TempHome home;
        QStringList acked;
        std::string plans;
        for (int k = 0; k < 2; ++k) {
            KillPlan plan{ static_cast<int>(random() % 6), static_cast<int>(random() % 30) };
            plans += plan.describe() + "; ";
            const RunResult run = runDriver(home, { "documents", "40", home.path() }, plan);
            acked << run.starting("ACK");
            insideWrites += interruptedWrites(home) > 0 ? 1 : 0;
        }
        SCOPED_TRACE("run " + std::to_string(runIndex) + ": " + plans);
        const RunResult final = runDriver(home, { "documents", "0", home.path() }, {});
        ASSERT_EQ(final.exitCode, 0);
        const QStringList chats = final.starting("CHAT");
        for (const QString& chat : acked) {
            EXPECT_TRUE(chats.contains(chat)) << "acknowledged chat " << chat.toStdString() << " is lost";
        }
        EXPECT_EQ(chats.size(), QSet<QString>(chats.begin(), chats.end()).size()) << "a chat is listed twice";
        EXPECT_TRUE(leftovers(home).isEmpty()) << leftovers(home).join(' ').toStdString();
    }
    std::printf("%d of %d kills landed inside a store-file write\n", insideWrites, 2 * kRuns);
}

TEST(CrashRestart, ConfigurationWritesKilledKeepTheLastAcknowledgedSave)
{
    std::mt19937 random(seed() + 2);
    constexpr int kRuns = 20;
    int insideWrites = 0;
    for (int runIndex = 0; runIndex < kRuns; ++runIndex) {
        vbtest::TempHome home;
        const KillPlan plan{ static_cast<int>(random() % 8), static_cast<int>(random() % 20) };
        SCOPED_TRACE("run " + std::to_string(runIndex) + ": " + plan.describe());
        const RunResult run = runDriver(home, { "config", "200" }, plan);
        const int lastAck = run.starting("ACK").isEmpty() ? 0 : run.starting("ACK").back().toInt();
        insideWrites += interruptedWrites(home) > 0 ? 1 : 0;

        const RunResult check = runDriver(home, { "config", "0" }, {});
        ASSERT_EQ(check.exitCode, 0);
        ASSERT_EQ(check.starting("KEY").size(), 1);
        const QString key = check.starting("KEY").front();
        const int saved = key.isEmpty() ? 0 : key.section('-', 1, 1).toInt();
        // The save in flight when the kill came may or may not have landed; every acknowledged one has.
        EXPECT_GE(saved, lastAck);
        EXPECT_LE(saved, lastAck + 1);
        EXPECT_TRUE(leftovers(home).isEmpty()) << leftovers(home).join(' ').toStdString();
    }
    std::printf("%d of %d kills landed inside a configuration write\n", insideWrites, kRuns);
}

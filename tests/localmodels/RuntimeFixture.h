#pragma once

// A temporary data directory with the fixture download program and model server installed as the real programs,
// the shared state pointing at them, and short waits.

#include "app/Catalogues.h"
#include "app/Globals.h"
#include "app/SharedState.h"
#include "support/TempHome.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vbtest {

struct ProgramCall {
    QStringList args;
    QString cwd;
    long long pid = 0;
};

// Installs the fixture download program and model server into `bin` as the real programs, points the shared state
// at them and at a free loopback port (given in `port`) for the model server, and shortens the runtime's waits.
void installFixtureModelPrograms(const QString& bin, int& port);

class LocalModelsTest : public TempHomeTest {
protected:
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] QString dataDir() const { return m_dataDir; }
    [[nodiscard]] QString bin() const { return m_dataDir + QStringLiteral("/local-models/bin"); }
    [[nodiscard]] int port() const { return m_port; }

    // Scripts the fixture download program (see tests/support/fixtures/FixtureDownloadProgram.cpp).
    void scriptDownloads(const std::string& json);
    // Lets a gated download write its piece `piece`.
    void openGate(int piece);
    [[nodiscard]] std::vector<ProgramCall> downloadCalls() const;
    [[nodiscard]] std::vector<ProgramCall> serverCalls() const;

    // A local model entry in localLLM with a status object of its own.
    vb::LocalLLMDetail addModel(const QString& name, const QString& repo, const QString& file);
    // Puts a complete model file (with its marker) in place; `content` scripts the fixture server.
    void placeCompleteModel(const vb::LocalLLMDetail& model, const std::string& content);
    void selectLocalModel(const QString& name);

    [[nodiscard]] static vb::LocalModelDownloadStatus downloadStatusOf(const QString& name);
    [[nodiscard]] static vb::LocalModelServerStatus servingStatusOf(const QString& name);
    [[nodiscard]] static bool hasJob(const QString& name);

private:
    QString m_dataDir;
    int m_port = 0;
};

} // namespace vbtest

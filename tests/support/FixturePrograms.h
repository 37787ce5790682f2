#pragma once

// The fixture programs built with the tests: a model download program and a model server (see
// tests/support/fixtures for what each does and how a test scripts it).

#include <QString>

namespace vbtest {

[[nodiscard]] QString fixtureDownloadProgramPath();
[[nodiscard]] QString fixtureModelServerPath();

// Copies a fixture program to `folder`/`name` with mode 0755 (a copy, not a link: the application checks which
// program a process runs by its executable's path). Returns false on failure.
bool installFixtureProgram(const QString& fixturePath, const QString& folder, const QString& name);

} // namespace vbtest

#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vbtest {

// A temporary home folder for one test: HOME, the XDG folders and a Documents folder point into it, so user
// defaults, the data directory and every other per-user file land there. The previous environment comes back when
// it goes out of scope. Make it before anything reads a per-user path (process-wide values resolve on first use).
class TempHome final {
public:
    explicit TempHome(bool withDocumentsFolder = true);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] QString documents() const { return m_dir.path() + QStringLiteral("/Documents"); }
    [[nodiscard]] QString config() const { return m_dir.path() + QStringLiteral("/.config"); }
    // The application's data directory inside this home ("Documents/vellumbright").
    [[nodiscard]] QString dataDir() const { return documents() + QStringLiteral("/vellumbright"); }
    [[nodiscard]] std::string pathStd() const { return path().toStdString(); }

private:
    void setEnv(const char* name, const QString& value);

    QTemporaryDir m_dir;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A test fixture holding a TempHome.
class TempHomeTest : public ::testing::Test {
protected:
    TempHome home;
};

// ../shared/testdata, for the real-world files the tests read (never copied into the repository).
[[nodiscard]] std::string sharedTestData(const std::string& relative = {});

// Writes `bytes` to `path`, creating parent folders; returns false on failure.
bool writeFile(const QString& path, const std::string& bytes);
[[nodiscard]] std::optional<std::string> readFile(const QString& path);

} // namespace vbtest

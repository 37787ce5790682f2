/*
 * Builds a throwaway home directory for one test and points HOME and the XDG variables into it.
 * The first time each variable is set, its earlier value, or its absence, is put aside so the
 * destructor can restore it. The free functions resolve the shared test-data folder and read or
 * write whole files as byte strings.
 */
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace vbtest {

TempHome::TempHome(bool withDocumentsFolder)
{
    // The test is failed here, but nothing is set, so m_saved stays empty and the destructor
    // restores nothing.
    if (!m_dir.isValid()) {
        ADD_FAILURE() << "cannot create a temporary home";
        return;
    }
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral(".config"));
    root.mkpath(QStringLiteral(".local/share"));
    root.mkpath(QStringLiteral(".cache"));
    if (withDocumentsFolder) {
        root.mkpath(QStringLiteral("Documents"));
    }
    // XDG_DOCUMENTS_DIR is set even when withDocumentsFolder is false and no Documents folder
    // exists.
    setEnv("HOME", m_dir.path());
    setEnv("XDG_CONFIG_HOME", config());
    setEnv("XDG_DATA_HOME", m_dir.path() + QStringLiteral("/.local/share"));
    setEnv("XDG_CACHE_HOME", m_dir.path() + QStringLiteral("/.cache"));
    setEnv("XDG_DOCUMENTS_DIR", documents());
}

TempHome::~TempHome()
{
    for (const auto& [name, value] : m_saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void TempHome::setEnv(const char* name, const QString& value)
{
    // Only the first setting of a name records its old value, so setting the same name twice still
    // restores the value from before this object existed.
    if (!m_saved.count(name)) {
        const char* old = std::getenv(name);
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.toLocal8Bit().constData(), 1);
}

std::string sharedTestData(const std::string& relative)
{
    std::string base = VB_SHARED_TESTDATA;
    if (const char* env = std::getenv("VB_SHARED_DIR")) {
        // VB_SHARED_DIR overrides the compiled-in base: VB_SHARED_DIR=/x gives /x/testdata.
        base = std::string(env) + "/testdata";
    }
    // An empty `relative` yields the base with no trailing slash; "a.pdf" yields base + "/a.pdf".
    return relative.empty() ? base : base + "/" + relative;
}

bool writeFile(const QString& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // True only when every byte was written; empty bytes leave an empty file and return true.
    return f.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

std::optional<std::string> readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // nullopt means the file could not be opened, which is distinct from an empty file, which
        // gives "".
        return std::nullopt;
    }
    const QByteArray all = f.readAll();
    return std::string(all.constData(), static_cast<size_t>(all.size()));
}

} // namespace vbtest

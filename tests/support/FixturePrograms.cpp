/*
 * Gives the paths of the fixture programs, fixed at build time by macros. It also installs one by
 * copying it into a folder and marking it executable.
 */
#include "support/FixturePrograms.h"

#include <QDir>
#include <QFile>

namespace vbtest {

QString fixtureDownloadProgramPath()
{
    return QStringLiteral(VB_FIXTURE_DOWNLOAD_PROGRAM);
}

QString fixtureModelServerPath()
{
    return QStringLiteral(VB_FIXTURE_MODEL_SERVER);
}

bool installFixtureProgram(const QString& fixturePath, const QString& folder, const QString& name)
{
    if (!QDir().mkpath(folder)) {
        return false;
    }
    const QString target = folder + QLatin1Char('/') + name;
    // Any earlier copy is removed first, since QFile::copy does not overwrite an existing file.
    QFile::remove(target);
    if (!QFile::copy(fixturePath, target)) {
        return false;
    }
    return QFile::setPermissions(target,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
}

} // namespace vbtest

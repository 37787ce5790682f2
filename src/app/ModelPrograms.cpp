/*
 * Reads the model programs' folder from disk: prepareModelProgramFolders records the bin path,
 * creates missing folders and then takes stock, and refreshModelProgramFlags sets the three atomic
 * flags from what is present.
 */
#include "app/ModelPrograms.h"

#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "app/LocalModelFiles.h"

#include <QFileInfo>

namespace vb {

void refreshModelProgramFlags()
{
    const auto bin = localModelBinDirPath();
    // Without a data directory the flags keep their current values.
    if (!bin) {
        return;
    }
    isLocalModelDirCreate.store(QFileInfo(*bin).isDir());
    isDownloadProgramExist.store(
        QFileInfo(*bin + QLatin1Char('/') + QString::fromLatin1(localDownloadProgram)).isFile());
    isLocalModelServerExist.store(QFileInfo(*bin + QLatin1Char('/') + localServerName().get()).isFile());
}

void prepareModelProgramFolders()
{
    const auto bin = localModelBinDirPath();
    if (!bin) {
        return;
    }
    localModelBinDirStr().set(*bin);
    createDir(persistRootURL(), QStringLiteral("local-models"));
    createDir(localModelsDirPath(), QStringLiteral("bin"));
    refreshModelProgramFlags();
}

} // namespace vb

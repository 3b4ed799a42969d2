// Files that reach the window: opened with the application, named on the command line, dropped
// on the window, or chosen through a file row of the import sheet. They all go through one
// dispatch; until the file formats can be read, the user is told so instead of nothing
// happening.

#include "THWindowController.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUtilitiesInterface.h"

#include <QFileInfo>

bool THWindowController::application_openFile(const QString &path)
{
    application_openFiles(QStringList{path});
    return true;
}

void THWindowController::application_openFiles(const QStringList &paths)
{
    processFiles(paths);
}

void THWindowController::processFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    if (m_isImporting) {
        THLog(QStringLiteral("[Import] An import is running; the files %1 were not opened")
                  .arg(paths.join(QStringLiteral(", "))));
        return;
    }
    QStringList names;
    for (const QString &path : paths)
        names.append(QFileInfo(path).fileName());
    THLog(QStringLiteral("[Import] No file import is available for %1").arg(paths.join(QStringLiteral(", "))));
    THUtilities::showModalAlertWithTitle(
        THLocalized(QStringLiteral("FileImportUnavailable")),
        THLocalized(QStringLiteral("FileImportUnavailableMsg")).arg(names.join(QLatin1Char('\n'))));
}

void THWindowController::runFileImport(const QString &operation, const QString &format)
{
    if (m_isImporting)
        return;
    // The file imports choose and read their files; until they are part of the application the
    // file rows of the sheet say so.
    THLog(QStringLiteral("[Import] The file import %1 is not available").arg(operation));
    THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("FileImportUnavailable")),
                                         THLocalized(QStringLiteral("FileFormatUnavailableMsg")).arg(format));
}

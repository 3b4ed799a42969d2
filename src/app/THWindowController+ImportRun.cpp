// Making and running the importer of a device row. This build holds no importer class yet, so
// a device row can only tell the user that its download is not available.

#include "THWindowController.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"

bool THWindowController::startImporterOfClass(const Backend &row, const QString &manufacturer, const QString &model)
{
    THLog(QStringLiteral("[Import] No importer of class %1 is available for %2 %3")
              .arg(row.importerClass, manufacturer, model));
    showErrorWithTitle(THLocalized(QStringLiteral("ImporterUnavailableMsg")).arg(manufacturer, model),
                       THLocalized(QStringLiteral("ImporterUnavailable")));
    return false;
}

void THWindowController::importFromDeviceOfType(const QString &, const QString &)
{
    // Only an importer made by startImporterOfClass could run here.
}

void THWindowController::cancelImport()
{
}

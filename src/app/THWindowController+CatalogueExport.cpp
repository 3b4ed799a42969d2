// The gear list and the dive sites written as files the diver can open elsewhere: gear as CSV
// for a spreadsheet, sites as KML for map programs.

#include "THWindowController.h"

#include "app/THArrayController.h"
#include "app/THCatalogueExport.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString saveDirectoryKey = QStringLiteral("defaultSaveDirectory");

// The target file chosen with a save panel; empty when cancelled. The folder is remembered.
QString chooseTarget(const QString &extension)
{
    THSettings &settings = THSettings::shared();
    const QString path = THUtilities::getTargetFilenameWithExtension(extension, settings.stringValue(saveDirectoryKey));
    if (!path.isEmpty())
        settings.setValue(saveDirectoryKey, QFileInfo(path).absolutePath());
    return path;
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

}

void THWindowController::exportGearAsCSV()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    const QString path = chooseTarget(QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    // Name order, as the gear view lists them.
    THFetchRequest request(THGearItem::entityName());
    request.setSortDescriptors({THSortDescriptor(THGearItemKeys::name)});
    QList<THGearItem *> items;
    for (THManagedObject *object : context->executeFetchRequest(request))
        if (auto *item = dynamic_cast<THGearItem *>(object))
            items.append(item);
    QString error;
    if (!writeAtomically(path, THCatalogueExport::gearCSV(items), &error)) {
        THLog(QStringLiteral("[Export] Writing the gear list %1 failed: %2").arg(path, error));
        showErrorWithTitle(THLocalized(QStringLiteral("ErrorWritingCSV")), error);
        return; // nothing was exported: no completion
    }
    const QString body = items.size() < 2 ? THLocalized(QStringLiteral("GearExportCompleteOne"))
                                          : THLocalized(QStringLiteral("GearExportComplete")).arg(items.size());
    THUtilities::postNotificationWithTitle(THLocalized(QStringLiteral("ExportComplete")), body);
}

void THWindowController::exportSitesKML()
{
    const QString path = chooseTarget(QStringLiteral("kml"));
    if (path.isEmpty())
        return;
    QList<THDiveSite *> sites;
    for (THManagedObject *object : sitesArrayController()->arrangedObjects())
        if (auto *site = dynamic_cast<THDiveSite *>(object))
            sites.append(site);
    if (sites.isEmpty())
        return;
    sites = THCatalogueExport::sortedSites(sites);
    QString error;
    if (!writeAtomically(path, THCatalogueExport::sitesKML(sites), &error)) {
        THLog(QStringLiteral("Error Writing Sites: %1 = %2").arg(path, error));
        showError(THLocalized(QStringLiteral("SiteExportFailed")).arg(error));
        return;
    }
    const QString body = sites.size() < 2 ? THLocalized(QStringLiteral("SiteExportCompleteOne"))
                                          : THLocalized(QStringLiteral("SiteExportComplete")).arg(sites.size());
    THUtilities::postNotificationWithTitle(THLocalized(QStringLiteral("ExportComplete")), body);
}

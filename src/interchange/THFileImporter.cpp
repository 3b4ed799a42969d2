/*
 * Loads the identifier index once, then stores dives batch by batch; saveBatch leaves the reason
 * for a failure in m_saveError, which failImport puts into its report.
 */
#include "THFileImporter.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"

bool THFileImporter::prepareFileImport()
{
    THError error;
    if (m_index.load(managedObjectContext(), &error))
        return true;
    raiseError(THLocalized(QStringLiteral("ImportLogbookUnreadable")).arg(error.message));
    return false;
}

bool THFileImporter::saveBatch()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return false;
    if (!context->hasChanges())
        return true;
    THError error;
    if (!context->save(&error)) {
        THLog(QStringLiteral("[Importer] Saving imported dives failed: %1").arg(error.toString()));
        m_saveError = error.message;
        // Drops only the changes since the last successful save: with batches of 50, a failure at
        // the third keeps the first 100 dives.
        context->rollback();
        return false;
    }
    context->reset();
    return true;
}

void THFileImporter::failImport()
{
    raiseError(THLocalized(QStringLiteral("FailedSavingImport")).arg(m_saveError));
}

void THFileImporter::showErrorAndWait(const QString &message)
{
    THLog(QStringLiteral("[Importer] %1").arg(message));
    sendToHost([message](THImportHost &host) { host.showError(message); }, true);
}

void THFileImporter::endCancelled(quint64 newDives)
{
    // A failed save takes precedence over the cancel notice, whose count would include dives just
    // rolled back.
    if (!saveBatch()) {
        failImport();
        return;
    }
    raiseNotice(THLocalized(QStringLiteral("FileImportCancelled")).arg(newDives));
}

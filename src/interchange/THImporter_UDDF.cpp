#include "THImporter_UDDF.h"

#include "interchange/THParserUDDF.h"
#include "model/THDive.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "model/THEntityKeys.h"

#include <QFileInfo>

void THImporter_UDDF::import()
{
    THImporter::import();
    if (deviceType() != importerType) {
        THLog(QStringLiteral("[UDDF] Unsupported Device Type: %1").arg(deviceType()));
        return;
    }
    if (!managedObjectContext()) {
        raiseError(QStringLiteral("The logbook could not be opened."));
        return;
    }
    if (!prepareFileImport())
        return;
    importUDDF();
}

namespace {

// Dives saved together: enough that a save's fixed cost (its transaction and the file's sync)
// is small beside the dives' own, few enough that memory stays that of one batch.
constexpr qsizetype kBatch = 500;

}

void THImporter_UDDF::importUDDF()
{
    THLog(QStringLiteral("[UDDF] Beginning import"));
    m_diveObjects.clear();
    bool cancelled = false;
    bool saveFailed = false;
    THManagedObjectContext *context = managedObjectContext();
    // The dives read since the last save.
    QList<THDive *> batch;
    // Saves what was read and lets the batch's dives and their tank rows go back to faults: the
    // parser keeps its sites, buddies, gases and gear (shared by later dives) as they are, so
    // the context is not emptied, but what each dive holds (its profile above all) is read
    // again only if something asks for it.
    auto save = [&] {
        if (!context->hasChanges())
            return true;
        THError error;
        if (!context->save(&error)) {
            THLog(QStringLiteral("[Importer] Saving imported dives failed: %1").arg(error.toString()));
            m_saveError = error.message;
            context->rollback();
            return false;
        }
        for (THDive *dive : std::as_const(batch)) {
            for (THManagedObject *row : dive->objectsForKey(THDiveKeys::relationshipTanksAndGases))
                context->refreshObject(row, false);
            context->refreshObject(dive, false);
        }
        batch.clear();
        return true;
    };
    THParserUDDF parser(context, &identifierIndex());
    parser.setDidReadDive([&](THDive *dive) {
        m_diveObjects.append(dive->objectID());
        noteNewDive(dive->identifier().isEmpty() ? QString() : dive->identifier(),
                    THDiveIdentifierIndex::wallClockStart(*dive));
        batch.append(dive);
        if (batch.size() >= kBatch && !save()) {
            saveFailed = true;
            return false;
        }
        if (shouldCancel()) {
            cancelled = true;
            return false;
        }
        return true;
    });
    // A file the parser could not read to its end (or a dive it left out) ends the run in error
    // with the parser's words, after the dives read are saved.
    QString failure;
    parser.setDidFail([&failure](const QString &message) { failure = message; });
    parser.readFileWithPath(filename());
    if (saveFailed) {
        failImport();
        return;
    }
    if (!save()) {
        failImport();
        return;
    }
    if (cancelled || parser.wasCancelled()) {
        endCancelled(quint64(m_diveObjects.size()));
        return;
    }
    if (!saveBatch()) {
        failImport();
        return;
    }
    // Values the file holds that no dive can have were left out of the dives: the run names
    // them, as it names the parts of a file it could not read, rather than calling it complete.
    if (!parser.leftOutValues().isEmpty()) {
        THLog(QStringLiteral("[UDDF] %1 values of the file were left out").arg(parser.leftOutValues().count()));
        const QString values = parser.leftOutValues().message(QFileInfo(filename()).fileName());
        failure = failure.isEmpty() ? values : failure + QStringLiteral("\n\n") + values;
    }
    if (!failure.isEmpty()) {
        THLog(QStringLiteral("[UDDF] %1 new dives were stored; the file was not read whole").arg(m_diveObjects.size()));
        raiseError(failure);
        return;
    }
    importCompletedWithNewDives(quint64(m_diveObjects.size()));
    THLog(QStringLiteral("[UDDF] Import complete."));
}

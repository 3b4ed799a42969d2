#include "THImporter_UDDF.h"

#include "interchange/THParserUDDF.h"
#include "model/THDive.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"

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
    prepareFileImport();
    importUDDF();
}

void THImporter_UDDF::importUDDF()
{
    THLog(QStringLiteral("[UDDF] Beginning import"));
    m_diveObjects.clear();
    bool cancelled = false;
    THParserUDDF parser(managedObjectContext(), &identifierIndex());
    parser.setDidReadDive([&](THDive *dive) {
        m_diveObjects.append(dive->objectID());
        noteNewDive(dive->identifier().isEmpty() ? QString() : dive->identifier(),
                    THDiveIdentifierIndex::wallClockStart(*dive));
        if (shouldCancel()) {
            cancelled = true;
            return false;
        }
        return true;
    });
    parser.setDidFail([this](const QString &message) { showError(message); });
    parser.readFileWithPath(filename());
    if (cancelled) {
        endCancelled(quint64(m_diveObjects.size()));
        return;
    }
    if (!saveBatch()) {
        failImport();
        return;
    }
    importCompletedWithNewDives(quint64(m_diveObjects.size()));
    THLog(QStringLiteral("[UDDF] Import complete."));
}

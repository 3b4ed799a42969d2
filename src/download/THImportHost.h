#pragma once

#include "platform/store/THManagedObjectID.h"
#include "platform/store/THSaveChanges.h"

#include <QList>
#include <QString>

// What an import tells the main window. The importer calls these through THImporter, which
// delivers every one on the main thread, queued and in the order sent; only postProcessDives
// makes the importing thread wait until it has run. A run ends with exactly one of
// importComplete, importCancelled, raiseImportError and raiseImportNotice.
//
// A host that is also a QObject gets no further calls once it is destroyed; any other host must
// outlive the import.
class THImportHost {
public:
    virtual ~THImportHost() = default;

    // Status line text.
    virtual void updateStatusBarLabelWithString(const QString &text) = 0;
    // Dives imported so far.
    virtual void updateImportProgress(quint64 count) = 0;
    // The new dives of a finished download, to be numbered; the importer waits for it.
    virtual void postProcessDives(const QList<THManagedObjectID> &dives) = 0;
    // The run finished with this many new dives.
    virtual void importComplete(quint64 newDives) = 0;
    // A connection attempt found the cancel request.
    virtual void importCancelled() = 0;
    // The run failed; the message is shown in an alert.
    virtual void raiseImportError(const QString &message) = 0;
    // The run ended with a notice (a cancelled download).
    virtual void raiseImportNotice(const QString &message) = 0;
    // An error alert that does not end the run.
    virtual void showError(const QString &message) = 0;
    // The importer's context saved: merge the changes into the main context.
    virtual void mergeChanges(const THSaveChanges &changes) = 0;
    // True while an import runs.
    virtual bool isImporting() const = 0;
};

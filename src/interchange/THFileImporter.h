#pragma once

#include "download/THImporter.h"
#include "interchange/THDiveIdentifierIndex.h"

#include <QString>

// What the importers of interchange files share: the duplicate check answered from memory,
// saves in batches (the context is emptied after each, so memory follows one batch), the
// cancel check between dives, and the reports that end or interrupt a run.
class THFileImporter : public THImporter {
protected:
    // Reads the logbook's identifiers; call once in import() after the base part. False when
    // they cannot be read: the run has then ended with an import error that gives the store's
    // reason, since no dive could be told from one the logbook holds.
    [[nodiscard]] bool prepareFileImport();

    // The duplicate check under the import mode (see THDiveIdentifierIndex).
    DiveExistsResult checkIdentifier(const QString &identifier) const { return m_index.check(identifier); }
    DiveExistsResult checkIdentifier(const QString &identifier, const QDateTime &start) const
    {
        return m_index.check(identifier, start);
    }
    // Records the identifier (and start) of a dive this run created.
    void noteNewDive(const QString &identifier, const QDateTime &start = {}) { m_index.insert(identifier, start); }

    // Saves the private context when it has changes and then empties it (pointers to its objects
    // become invalid). A failed save is rolled back and logged; false comes back and the run must
    // end with failImport.
    bool saveBatch();
    // Ends the run with an import error for a failed save.
    void failImport();
    // Shows an alert that does not end the run and waits until the user has dismissed it.
    void showErrorAndWait(const QString &message);
    // Ends the run after a cancel request: what was read is saved first; the notice names the
    // number of dives imported.
    void endCancelled(quint64 newDives);

    const THDiveIdentifierIndex &identifierIndex() const { return m_index; }

    QString m_saveError;

private:
    THDiveIdentifierIndex m_index;
};

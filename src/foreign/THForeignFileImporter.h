#pragma once

#include "download/THImporter.h"
#include "foreign/THKnownDives.h"
#include "parsers/THDecodedDive.h"
#include "platform/THInputFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// What the importers of other programs' files share: reading a file whole within a size limit,
// the duplicate check answered from memory, the files that could not be read, saves in batches,
// and the end of a run (new dives numbered, refused files named, completion).
//
// The context is saved once per batch of dives and then emptied, so that a run holds one batch
// whatever the number of dives it reads: the objects of a run that outlive a batch are kept by id
// (the run's dives, the known identifiers, the sites and divers of the lookup index) or found
// again by id after each emptying (the caches of the run's THUserData record).
class QFile;
class THDive;
class THManagedObjectContext;

class THForeignFileImporter : public THImporter {
public:
    // Dives between saves of the context (it is saved at the end as well).
    static constexpr int kBatchSize = 50;

    // The files to import (the same as setFilenames).
    void setDocuments(const QStringList &paths) { setFilenames(paths); }
    const QStringList &documents() const { return filenames(); }

    // A new Dive in the context with the decoded dive written into it by the parser framework's
    // writer (no raw bytes kept); null (logged) when the store refuses it. For any importer of
    // other programs' files.
    static THDive *writeDecodedDive(THManagedObjectContext *context, const THDecodedDive &decoded,
                                    const QString &computer, const QString &serial);

protected:
    // Dives saved together; an importer whose dives are small may take more.
    virtual int batchSize() const { return kBatchSize; }

    // False, with "Unsupported Device Type: <type>" logged and an import error, when the
    // importer was started with another type.
    bool checkDeviceType(const QString &type);
    // The file's bytes; nothing when it cannot be read whole: a file that cannot be opened or
    // is larger than limit is noted as refused, and one that is no file (a folder, a pipe, a
    // device) or whose reading fails part-way ends the run (failReading).
    std::optional<QByteArray> readWholeFile(const QString &path, qsizetype limit);
    // Opens the file at path for reading; false as readWholeFile answers nothing.
    bool openWithin(THInputFile::File &file, const QString &path, qsizetype limit);
    // Ends the run with an error naming the file: it is no file to read, or its reading failed
    // part-way (partWay: what it gave is not the whole file, so the dive being read is not
    // stored). The dives stored before stay; the loop of importEachFile stops.
    void failReading(const QString &path, const QString &why, bool partWay);
    bool readingFailed() const { return !m_readError.isEmpty(); }
    // Notes a file that could not be read, with the reason (logged).
    void refuse(const QString &path, const QString &why);
    const QStringList &refusedFiles() const { return m_refused; }

    THKnownDives &known();

    // Writes a picture the file holds into an image folder (THForeignImages::writeImage) and
    // answers its name. The file counts as the run's until the context's next save stores what
    // names it; discardUnsavedFiles removes those no save has stored.
    QString writeImage(const QByteArray &data, const QString &folder, const QString &extension);
    // Removes the pictures this run wrote that no save has stored: called when the run is over,
    // so that a run that ends without saving (an error, a logbook that cannot take the dives)
    // leaves none behind.
    void discardUnsavedFiles();

    // A new Dive in the importer's context with the decoded dive written into it (start, values,
    // profile, tank rows, events) through the parser framework's writer; the computer and serial
    // as given. Null (logged) when the store refuses it.
    THDive *insertDecodedDive(const THDecodedDive &decoded, const QString &computer, const QString &serial);
    // A user-data record for one dive of this import.
    THUserData userDataFor(const QString &brand, const QString &model, const QString &serial,
                           const QString &dataSource = QString());

    // finaliseDive, saving the context once per batch and then emptying it: after a call that
    // saved, every pointer to an object of the context is invalid (the dive's too) except those
    // userData holds, which name the same objects found again. A dive that cannot be saved
    // ends the run: false, the dives of the unsaved batch (rolled back) leave the run's list,
    // and finishImport reports the error; the batches saved before stay in the logbook.
    bool finalise(THDive *dive, THUserData &userData);
    bool saveFailed() const { return !m_saveError.isEmpty(); }
    // True when the logbook refused an object of the run (it has no key left): the run ends
    // there, its unsaved dives are dropped (the half-made one with them) and the store's
    // message becomes the run's error.
    bool stopForRefusedInsert();
    // True when the logbook's dives could not be read for the duplicate check (see
    // THKnownDives::loadError): no dive can be told from one the logbook holds, so the run ends
    // there, its unsaved dives are dropped and the store's message becomes the run's error.
    bool stopForUnreadableLogbook();
    // The dives this run finalised and still holds (those of a batch that was rolled back
    // left), in order.
    const QList<THManagedObjectID> &finalisedDives() const { return m_dives; }

    // Imports each file of documents() with importFile (true when the file gave a new dive,
    // finalised), in order: progress after each, a cancel request honoured between files, a
    // failed save, a refused insert or a logbook whose dives cannot be read (found before the
    // first file) ending the loop; then finishImport.
    void importEachFile(const std::function<bool(const QString &path)> &importFile);

    // Ends the run: the new dives are numbered; a failed save, a refused insert or a logbook
    // whose dives could not be read is the run's error; else the files
    // that could not be read are named with their reasons in an alert and the run completes with
    // count.
    void finishImport(quint64 count, const QList<THManagedObjectID> &dives);

private:
    // Empties the saved context; the objects userData holds are found again by id.
    void emptyContext(THUserData &userData);
    // The dives of the unsaved batch leave the run's list and userData's (they were rolled back).
    void dropUnsavedDives(THUserData *userData);

    std::unique_ptr<THKnownDives> m_known;
    // Pictures written since the last save, and the observer that forgets them at a save.
    QStringList m_unsavedFiles;
    int m_filesObserver = 0;
    QStringList m_refused;
    QString m_saveError;
    QString m_readError;
    int m_finalised = 0;
    // The run's finalised dives; the first m_saved of them are in the logbook.
    QList<THManagedObjectID> m_dives;
    qsizetype m_saved = 0;
};

#pragma once

#include "foreign/THForeignFileImporter.h"
#include "foreign/divinglog/THDiveLog_Dive.h"
#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

class THDiveLog_Logbook;
class THDiveSite;

// Imports a Diving Log SQLite logbook (importer type "THImporterSQL"): its dives with their
// sites, tanks and gases, buddies, dive types, gear, profiles and alarm events, and the
// logbook's certifications and gear. The file is read through THDiveLog_Logbook and never
// changed.
//
// The run: the logbook's gear, dive types and certifications first, then the dives in row order,
// each checked against the logbook by its identifier under the import mode. The context is saved
// every kBatchSize dives and at the end, and emptied after each such save (the gear, types and
// sites the run keeps are kept by id), so a run holds one batch of dives whatever the logbook's
// size; a failed save keeps the batches saved before it. Progress is reported per dive; a cancel request is
// honoured between dives and keeps the dives read so far. A file that cannot be read, a failed
// query or a failed save ends the run with an error naming the file.
class THImporter_SQL : public THForeignFileImporter {
public:
    static constexpr int kBatchSize = 250;

    void import() override;
    // The whole import; false when it ended with an error (already reported).
    bool importDiveLogs();

    // Fill the caches from the logbook (found or made in the store); false when the logbook's
    // list cannot be read.
    bool readEquipmentFromLogbook(THDiveLog_Logbook &logbook);
    bool readTypesFromLogbook(THDiveLog_Logbook &logbook);
    // Adds the certifications whose name the store does not have; false when the list cannot
    // be read.
    bool readCertificationsFromLogbook(THDiveLog_Logbook &logbook);

    // Writes a picture under a new name ("<uuid>.png" for PNG data, else "<uuid>.jpg") into the
    // folder and answers the name; only data that decodes as an image within the size limits is
    // written. Null when nothing was written (logged). A picture no save stores is removed when
    // the run ends.
    QString filenameBySavingImage(const QByteArray &data, const QString &folder);

    // The logbook's gear and dive types by their keys in the file.
    const QHash<qint64, THManagedObjectID> &gearCache() const { return m_gearCache; }
    const QHash<qint64, THManagedObjectID> &typeCache() const { return m_typeCache; }

    // The logbook's view of a record: start, values, profile with its alarm events, and a tank
    // row for each cylinder of the Tank table (else for the Logbook row's one tank).
    static THDecodedDive decodedDive(const THDiveLog_Dive &record);

    // "<uuid>-<year><month><day count><hour><minute><second>": the record's uuid and its start as
    // the file's wall clock reads it (whatever this machine's zone), the day counted from 1 January of year 1 (see
    // dayOfCommonEra). Every part is 0 for a dive without a date.
    static QString identifierForDive(const THDiveLog_Dive &dive);
    // The number of the day since the start of the Common Era, day 1 being 1 January of year 1
    // in the calendar that is Julian before 15 October 1582 and Gregorian from then on: 735743
    // for 23 May 2015.
    static qint64 dayOfCommonEra(const QDate &date);

protected:
    int batchSize() const override { return kBatchSize; }

private:
    bool importDive(THDiveLog_Dive &&record, THUserData &userData, const QString &program, quint64 &count, bool &stop);
    THDiveSite *siteForRecord(const THDiveLog_Dive &record);
    void fail(const QString &message);

    QHash<qint64, THManagedObjectID> m_gearCache;
    QHash<qint64, THManagedObjectID> m_typeCache;
    // The sites by country, location and name, those this run made included.
    QHash<QStringList, THManagedObjectID> m_sites;
};

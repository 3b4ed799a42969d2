#pragma once

#include "download/THForeignSQLite.h"
#include "foreign/THForeignFileImporter.h"
#include "samples/THSample.h"
#include "samples/THSampleOptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>
#include <vector>

class THDive;
class THDiveSite;
class THDiver;
class THGearItem;

// Imports the store of a DiveMate backup (importer type "THImporterDivemate"): its places,
// divers and equipment, then its live dives with tags, profiles, tanks, equipment links, sites
// and divers. The importer is given the unpacked "DiveMate.sqlite" (or the folder that holds
// it); unpacking and checking the backup is the window's step before.
//
// The store is opened read-only and defensive, the tables read must hold stored rows (a view in
// place of one refuses the file), statements stop on a cancel request or past their time
// budget; only the columns used are selected and every value is bound. Tags, equipment links
// and tanks are read once each, so the work follows the file's size. A dive whose reading fails
// is taken out of the logbook again, never saved half-made, and a failed open or query ends the
// import with one error. The context is saved every kBatchSize dives and at the end, and emptied
// after each such save (the places, divers and equipment are kept by id), so a run holds one
// batch of dives whatever the store's size; a failed save keeps the batches saved before it.
// Pictures are written under our own names, only when they decode. Progress is reported per
// dive; a cancel request is honoured between dives and keeps the dives made so far.
class THImporter_Divemate : public THForeignFileImporter {
public:
    // Dives between saves of the context.
    static constexpr int kBatchSize = 100;
    // The largest profile list read (a day sampled every second is under 1 MB), the most samples
    // of one dive, and the largest archived location.
    static constexpr qsizetype kMaximumProfileBlob = 2 * 1024 * 1024;
    static constexpr qsizetype kMaximumSamples = 200'000;
    static constexpr qsizetype kMaximumArchive = 64 * 1024;

    void import() override;
    // The diver's backup file the store was unpacked from: messages name it, never the private
    // folder the store is read from (empty: the file read is named).
    const QString &backupFile() const { return m_backupFile; }
    void setBackupFile(const QString &path) { m_backupFile = path; }
    // The whole import; false when it ended with an error (already reported).
    bool readDatabase();

    // Maps from DiveMate's row keys to the logbook objects made from them; nothing when the
    // query fails.
    std::optional<QHash<qint64, THDiveSite *>> placesFromDatabase(const THForeignSQLite &db);
    std::optional<QHash<qint64, THDiver *>> diversFromDatabase(const THForeignSQLite &db);
    std::optional<QHash<qint64, THGearItem *>> equipmentFromDatabase(const THForeignSQLite &db,
                                                                     const QHash<qint64, THDiver *> &divers);
    // The text of the last tag row of that type and value; null when there is none or the tags
    // cannot be read (they are read once, on the first call).
    QString tagForType(int type, qint64 value, const THForeignSQLite &db);

    // The samples of the three profile blobs (each a property list of data items, one per
    // sample) and the sample option bits they fill; depths decide the count (at most
    // kMaximumSamples). A blob larger than kMaximumProfileBlob gives no samples.
    struct Profile {
        std::vector<THSample> samples;
        THSampleOptions options = 0;
        bool hasAir = false; // some pressure above 0
        std::optional<float> lowTemperature, highTemperature; // of the samples that carry one
    };
    static Profile profileFromBlobs(const QByteArray &depths, const QByteArray &pressures,
                                    const QByteArray &temperatures, double interval);
    // The position of a keyed archive holding a location; nothing for any other shape.
    static std::optional<std::pair<double, double>> positionFromArchive(const QByteArray &archive);
    // A date stored as seconds since 2001-01-01 00:00:00 UTC; invalid for 0.
    static QDateTime dateFromNumber(qint64 seconds);

protected:
    int batchSize() const override { return kBatchSize; }

private:
    struct TankRow {
        bool doubleTank = false;
        qint64 oxygen = 0, helium = 0;
        double startBar = 0, endBar = 0;
        qint64 size = 0, workingPressure = 0;
    };
    // Reads every equipment link and tank row, by dive; false when either query fails.
    bool readLinksAndTanks(const THForeignSQLite &db);
    bool readDive(const THForeignStatement &row, const THForeignSQLite &db, THUserData &userData, quint64 &count);
    void queryFailed(const THForeignSQLite &db);

    // The logbook objects of the catalogue by DiveMate's row keys, kept by id: the context is
    // emptied after each saved batch.
    QHash<qint64, THManagedObjectID> m_places;
    QHash<qint64, THManagedObjectID> m_divers;
    QHash<qint64, THManagedObjectID> m_equipment;
    QHash<QPair<int, qint64>, QString> m_tags;
    bool m_tagsRead = false;
    QHash<qint64, QList<qint64>> m_links; // dive key to equipment keys
    QHash<qint64, QList<TankRow>> m_tanks; // dive key to its tank rows, in row order
    bool m_failed = false;
    QString m_backupFile;
};

/*
 * Writes a store's dives, with the diver, cards, sites, gear, types and buddies, into a new SQLite
 * logbook. A run first gathers the objects in its own context and saves the identifiers and
 * picture hashes they lack, then inserts the rows in one transaction. Tables that dives refer to
 * come first, because their row ids are kept in the run and looked up when the dives are written.
 * The file grows under a temporary name and takes its final name only when complete. start does
 * all this on a worker and reports on the application's thread.
 */
#include "sync/phone/THPhoneLogbookWriter.h"

#include "foreign/divinglog/THDiveLogFormat.h"
#include "foreign/divinglog/THDiveLog_Helpers.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Countries.h"
#include "util/THUtilities+Interface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

const QString THPhoneLogbookWriter::outputName = QStringLiteral("Thalvon2.divelog.out.sqlite");

namespace {

// Tank pressures are multiplied by this on the way out: 3000 psi becomes about 206.8 bar.
constexpr double kPsiToBar = 0.0689475729;

// Without an object the text is null, so a dive without a site can be asked for its names
// unchecked. Null and empty are not the same to the place keys built further down.
QString str(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toString() : QString();
}
double num(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toDouble() : 0.0;
}
QDateTime date(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toDateTime() : QDateTime();
}
// Keeps an unset attribute apart from an empty text: the first becomes NULL, the second stays a
// text. Unlike str it needs an object, so callers check for one first.
QVariant textOrNull(const THManagedObject *object, const QString &key)
{
    const QVariant value = object->valueForKey(key);
    return value.isValid() ? QVariant(value.toString()) : QVariant();
}
// The update stamp of an object, kept under modifiedKey (NULL without one).
QVariant stamp(const THManagedObject *object, const QString &modifiedKey)
{
    const QDateTime modified = date(object, modifiedKey);
    return modified.isValid() ? QVariant(THUtilities::gmtDateFormatter().stringFromDate(modified)) : QVariant();
}
QString logbookDate(const QDateTime &value)
{
    return THDiveLog_Helpers::divelogDateStringFromDate(value);
}
// The logbook holds a dive's buddies, types and gear as one text of row ids: 3 and 7 give "3,7",
// and an empty list gives an empty text.
QString idList(const QList<qint64> &ids)
{
    QStringList parts;
    for (qint64 id : ids)
        parts.append(QString::number(id));
    return parts.join(QLatin1Char(','));
}

QList<THManagedObject *> fetchAll(THManagedObjectContext &context, const QString &entity)
{
    return context.executeFetchRequest(THFetchRequest(entity));
}

// The texts a table reports when its statement cannot be prepared or run.
struct TableTexts {
    const char *prepare;
    const char *step;
};

// One prepared INSERT that is run again for each row of a table. It owns its statement, which is
// finalized with it; as the inserts are local to writeTables, they are gone before the connection
// is closed. Table and column names go into the SQL as they are, so they have to be fixed names,
// while the values are bound.
class Insert {
public:
    Insert(sqlite3 *db, const QString &table, const QStringList &columns)
    {
        QStringList marks;
        for (int i = 1; i <= columns.size(); ++i)
            marks.append(QStringLiteral("?%1").arg(i));
        // For the table Divetype with the column Typename this gives "INSERT INTO Divetype
        // (Typename) VALUES (?1)".
        const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))
                                   .toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
        m_db = db;
    }
    ~Insert() { sqlite3_finalize(m_stmt); }
    bool isValid() const { return m_stmt != nullptr; }
    // Binds the values in order and runs the statement once; the new row id, or -1.
    qint64 run(const QVariantList &values)
    {
        // SQLite refuses new bindings on a statement that has been stepped and not reset. Clearing
        // them as well means that a value missing from a shorter list becomes NULL instead of
        // repeating the row before.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &value = values[i];
            // SQLite counts parameters from 1, the list from 0.
            const int index = i + 1;
            if (!value.isValid() || value.isNull()) {
                sqlite3_bind_null(m_stmt, index);
                continue;
            }
            // The type held by the variant decides how the value is stored, so callers choose it
            // with care: flags and codes are wrapped in qint64 to be stored as integers, and a
            // QByteArray becomes a blob. Types not named here are stored as their text.
            switch (value.typeId()) {
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                // SQLITE_TRANSIENT makes SQLite take its own copy; the local bytes are gone by the
                // time the statement is stepped.
                sqlite3_bind_blob64(m_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::Double:
            case QMetaType::Float:
                sqlite3_bind_double(m_stmt, index, value.toDouble());
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
            case QMetaType::Bool:
                sqlite3_bind_int64(m_stmt, index, value.toLongLong());
                break;
            default: {
                const QByteArray text = value.toString().toUtf8();
                sqlite3_bind_text64(m_stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                    SQLITE_UTF8);
                break;
            }
            }
        }
        // An INSERT that worked ends in SQLITE_DONE, and everything else is answered with -1. Row
        // ids that SQLite assigns to a new table start at 1, which leaves 0 free to mean "no
        // reference" in the rows written later.
        if (sqlite3_step(m_stmt) != SQLITE_DONE)
            return -1;
        return sqlite3_last_insert_rowid(m_db);
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

// Puts SQLite's message in place of "%@". It has to be called right after the failing call,
// because the connection remembers only the error of its latest one.
QString failure(const char *format, sqlite3 *db)
{
    return QString::fromLatin1(format).replace(QLatin1String("%@"), QString::fromUtf8(sqlite3_errmsg(db)));
}

// PNG data of an image file, or nothing when there is no readable image at the path.
QByteArray imageDataFromFilename(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    QImage image(path);
    if (image.isNull())
        return {};
    return THDiveLog_Helpers::pngImageDataForImage(image);
}

}

// ---- One run ---------------------------------------------------------------------------------

struct THPhoneLogbookWriter::Run {
    // The objects listed below come from this context, so the run keeps it until the rows are
    // written. Being declared first, it is destroyed last.
    std::unique_ptr<THManagedObjectContext> context;
    QList<THDive *> dives; // by date
    THManagedObject *diver = nullptr;
    QList<THManagedObject *> certifications;
    QList<THManagedObject *> sites;
    QList<THManagedObject *> gear;
    QList<THManagedObject *> types;
    QList<THManagedObject *> buddies;
    // PNG data of the written pictures, by object (the certification's back under "back").
    QHash<const THManagedObject *, QByteArray> pictures;
    // A map of its own, as both pictures of a certification have the same object as their key.
    QHash<const THManagedObject *, QByteArray> backPictures;
    QHash<QString, QByteArray> flags;
    // The "units" setting; 0 is metric, and with other values tank sizes are converted from cubic
    // feet.
    int units = 0;

    // Maps of row ids.
    QHash<QString, qint64> countries, locations, places, equipment, typeIds, buddyIds;
};

THPhoneLogbookWriter::THPhoneLogbookWriter(THPersistentStoreCoordinatorPtr coordinator)
    : m_coordinator(std::move(coordinator))
{
}

THPhoneLogbookWriter::~THPhoneLogbookWriter() = default;

// Without an output folder the system's temporary folder is used. The name is the same for each
// run, so a new logbook takes the place of the one before.
QString THPhoneLogbookWriter::outputPath() const
{
    return QDir(m_outputFolder.isEmpty() ? QDir::tempPath() : m_outputFolder).filePath(outputName);
}

namespace {

// Gives object a phone identity under key (its divelogUuid) when it has none.
void assignDivelogUuid(THManagedObject *object, const QString &key)
{
    // An identity that is already there is kept. This also leaves the object unchanged, so that a
    // later run finds nothing to save on its account.
    if (str(object, key).isEmpty())
        object->setValueForKey(key, THUtilities::generateUniqueID());
}

// Records the picture's hash on the object when it changed; keeps the PNG data for the row.
void notePicture(THManagedObject *object, const QString &pathKey, const QString &hashKey,
                 QHash<const THManagedObject *, QByteArray> &into)
{
    // A missing or unreadable picture leaves the stored hash as it was and makes no entry; the
    // row's picture column is then NULL.
    const QByteArray png = imageDataFromFilename(str(object, pathKey));
    if (png.isEmpty())
        return;
    const QString hash = THUtilities::md5FromData(png);
    // Setting an equal hash again would count as a change and could cause a needless save. The PNG
    // data is kept either way, since the row needs it even when the picture is the same as last
    // time.
    if (str(object, hashKey) != hash)
        object->setValueForKey(hashKey, hash);
    into.insert(object, png);
}

}

// Gathers what is written, assigns missing identifiers, makes the pictures and their hashes, and
// saves that.
bool THPhoneLogbookWriter::prepare(Run &run, THError *error)
{
    run.context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, m_coordinator);
    THManagedObjectContext &context = *run.context;
    run.units = THSettings::shared().intValue(QStringLiteral("units"));

    QList<THManagedObject *> diveObjects;
    // The selection limits only the dives, and through them the choice of the diver; sites, gear,
    // types and buddies are taken from the whole store. A selection that is present but empty
    // writes no dives, while no selection at all means all of them.
    if (m_divesToSync) {
        for (const THManagedObjectID &id : *m_divesToSync) {
            if (THManagedObject *object = context.objectWithID(id))
                diveObjects.append(object);
        }
    } else {
        diveObjects = fetchAll(context, THDive::entityName());
    }
    for (THManagedObject *object : diveObjects) {
        // Objects of another class and dives marked as deleted are passed over.
        if (auto *dive = dynamic_cast<THDive *>(object); dive && !dive->isDeleted())
            run.dives.append(dive);
    }
    // Dives with the same date stay in the order they were gathered in. The rows are inserted in
    // this order, so their ids rise with the date.
    std::stable_sort(run.dives.begin(), run.dives.end(),
                     [](THDive *a, THDive *b) { return a->rawDate() < b->rawDate(); });

    // The diver with the most of these dives; else the store's first diver.
    QHash<QString, int> counts;
    QHash<QString, THManagedObject *> byName;
    QStringList order;
    for (THDive *dive : std::as_const(run.dives)) {
        THManagedObject *diver = dive->objectForKey(THDiveKeys::relationshipDiver);
        if (!diver)
            continue;
        // Divers are counted by display name, so two objects with one name add up to a single
        // count, and the object met last stands for them.
        const QString name = str(diver, THDiverKeys::displayName);
        if (!counts.contains(name))
            order.append(name);
        ++counts[name];
        byName.insert(name, diver);
    }
    int best = 0;
    for (const QString &name : std::as_const(order)) {
        // The strict comparison lets the name met first win a tie: with dives by A, B, B and A,
        // both count 2 and A stays.
        if (counts.value(name) > best) {
            best = counts.value(name);
            run.diver = byName.value(name);
        }
    }
    if (!run.diver) {
        const QList<THManagedObject *> divers = fetchAll(context, QStringLiteral("Diver"));
        if (!divers.isEmpty())
            run.diver = divers.first();
    }
    // With a diver only that diver's certifications are written; a store without divers gives all
    // it has.
    run.certifications = run.diver ? run.diver->objectsForKey(THDiverKeys::relationshipCertifications)
                                   : fetchAll(context, QStringLiteral("Certification"));
    // A site with no country, location or name gets no row; dives at such a site are written with
    // a place id of 0.
    for (THManagedObject *site : fetchAll(context, QStringLiteral("DiveSite"))) {
        if (!str(site, THDiveSiteKeys::country).isEmpty() || !str(site, THDiveSiteKeys::location).isEmpty()
            || !str(site, THDiveSiteKeys::name).isEmpty())
            run.sites.append(site);
    }
    run.gear = fetchAll(context, QStringLiteral("GearItem"));
    run.types = fetchAll(context, QStringLiteral("DiveType"));
    run.buddies = fetchAll(context, QStringLiteral("Buddy"));

    // Identifiers are assigned before a row is written, because the rows carry them and the dives
    // find their gear by them.
    if (run.diver) {
        assignDivelogUuid(run.diver, THDiverKeys::divelogUuid);
        notePicture(run.diver, THDiverKeys::photoFullPath, THDiverKeys::photoHash, run.pictures);
    }
    for (THManagedObject *certification : std::as_const(run.certifications)) {
        assignDivelogUuid(certification, THCertificationKeys::divelogUuid);
        notePicture(certification, THCertificationKeys::cardFrontFullPath, THCertificationKeys::cardFrontHash,
                    run.pictures);
        notePicture(certification, THCertificationKeys::cardBackFullPath, THCertificationKeys::cardBackHash,
                    run.backPictures);
    }
    for (THManagedObject *site : std::as_const(run.sites)) {
        assignDivelogUuid(site, THDiveSiteKeys::divelogUuid);
        notePicture(site, THDiveSiteKeys::imageFullPath, THDiveSiteKeys::lastDivelogImageHash, run.pictures);
    }
    for (THManagedObject *item : std::as_const(run.gear)) {
        assignDivelogUuid(item, THGearItemKeys::divelogUuid);
        notePicture(item, THGearItemKeys::imageFullPath, THGearItemKeys::lastDivelogImageHash, run.pictures);
    }
    for (THDive *dive : std::as_const(run.dives))
        assignDivelogUuid(dive, THDiveKeys::divelogUuid);

    // When each object already has its identifier and its pictures are unchanged, the store is not
    // touched and m_saved stays empty.
    if (!context.hasChanges())
        return true;
    // Keeps what this save changed in m_saved. The observer refers to this writer, so it is
    // removed right after the save, whether that worked or not.
    const int observer = context.addDidSaveObserver([this](const THSaveChanges &changes) { m_saved = changes; });
    THError saveError;
    const bool saved = context.save(&saveError);
    context.removeDidSaveObserver(observer);
    // Going on would put identifiers into the logbook that the store does not hold; the next run
    // would make up others for the same objects.
    if (!saved) {
        THLog(QStringLiteral("[PhoneSync] Saving the sync identifiers failed: %1").arg(saveError.message));
        THSetError(error, THError(QStringLiteral("THPhoneSync"), 2,
                                  QStringLiteral("Error Saving Logbook: %1").arg(saveError.message)));
        return false;
    }
    return true;
}

bool THPhoneLogbookWriter::writeNewDatabase(THError *error)
{
    // Drops the changes noted by an earlier run, as prepare does not always save.
    m_saved.reset();
    Run run;
    if (!prepare(run, error))
        return false;

    const QString finalPath = outputPath();
    const QString building = finalPath + QStringLiteral(".part");
    // A ".part" file left by an interrupted run would get in the way: QFile::copy does not
    // overwrite, and the schema's statements would meet tables that are already there. The
    // temporary file lies in the output folder, so the final rename does not have to cross file
    // systems.
    QFile::remove(building);
    bool copied = false;
    if (m_templatePath.isEmpty()) {
        // The empty logbook made from the format's own statements.
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(building.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            == SQLITE_OK)
            copied = sqlite3_exec(db,
                                  (QStringLiteral("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;\n")
                                   + THDiveLogFormat::schemaStatements() + QStringLiteral("\n;COMMIT;"))
                                      .toUtf8()
                                      .constData(),
                                  nullptr, nullptr, nullptr)
                     == SQLITE_OK;
        // Called after a failed open too, since SQLite usually hands out a handle even then;
        // closing a null one does nothing.
        sqlite3_close_v2(db);
    } else {
        copied = QFile::copy(m_templatePath, building);
        // The copy takes over the template's permissions, and a read-only template would give a
        // file that cannot be written to.
        if (copied)
            QFile(building).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (!copied) {
        QFile::remove(building);
        THSetError(error, THError(QStringLiteral("THPhoneSync"), 1, QStringLiteral("Failed to copy base database.")));
        return false;
    }

    sqlite3 *db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so that a missing file is an error here and not a new,
    // empty database.
    if (sqlite3_open_v2(building.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        QFile::remove(building);
        THSetError(error, THError(QStringLiteral("THPhoneSync"), 3, message));
        return false;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    const bool written = writeTables(run, db, error);
    // COMMIT is tried only when all tables were written; otherwise the error that writeTables set
    // stands.
    const bool committed = written && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (written && !committed)
        THSetError(error, THError(QStringLiteral("THPhoneSync"), 3, QString::fromUtf8(sqlite3_errmsg(db))));
    // The message had to be read before this, as it belongs to the connection. Closing comes
    // before the rename, so the file is complete and no longer in use when it gets its name.
    sqlite3_close_v2(db);
    if (!committed) {
        QFile::remove(building);
        return false;
    }
    // QFile::rename does not replace an existing file, so the earlier logbook has to go first. Up
    // to this line a failed run leaves that logbook as it was.
    QFile::remove(finalPath);
    if (!QFile::rename(building, finalPath)) {
        QFile::remove(building);
        THSetError(error, THError(QStringLiteral("THPhoneSync"), 1, QStringLiteral("Failed to copy base database.")));
        return false;
    }
    return true;
}

// Goes through the tables one after the other and stops at the first statement that fails, with an
// error of code 4 that holds the table's own text and SQLite's message. Rows written by then stay
// in the temporary file, which the caller deletes. The maps in run start empty and are filled on
// the way.
bool THPhoneLogbookWriter::writeTables(Run &run, sqlite3 *db, THError *error)
{
    // Answers false, so that a failing step can report and return in one statement.
    auto fail = [&](const char *format) {
        const QString message = failure(format, db);
        THSetError(error, THError(QStringLiteral("THPhoneSync"), 4, message));
        return false;
    };
    // Prepares the table's statement (or reports its text) after the test hook had its say.
    auto open = [&](const QString &table, const QStringList &columns, const TableTexts &texts,
                    std::unique_ptr<Insert> &insert) {
        // A hook that answers false makes the table fail as if its statement could not be
        // prepared. insert is emptied then, since it may still hold the statement of the table
        // before.
        if (m_tableHook && !m_tableHook(table, db)) {
            insert.reset();
            return fail(texts.prepare);
        }
        insert = std::make_unique<Insert>(db, table, columns);
        if (!insert->isValid()) {
            if (table == QLatin1String("Divetype"))
                THLog(QStringLiteral("[PhoneSync] Failed To Prepare Statement: INSERT INTO Divetype"));
            return fail(texts.prepare);
        }
        return true;
    };
    std::unique_ptr<Insert> insert;

    // DBInfo.
    m_dbLastUpdated = THUtilities::gmtDateFormatter().stringFromDate(QDateTime::currentDateTimeUtc());
    // The time just taken also goes into the country, city and place rows. The diver, the
    // certifications, the equipment and the dives carry their own modification time instead.
    if (!open(QStringLiteral("DBInfo"), {"PrgName", "AppVersion", "DBVersion", "UUID", "Updated"},
              {"Error Preparing Insert: %@", "Error Inserting Data: %@"}, insert))
        return false;
    if (insert->run({QStringLiteral("Thalvon"), THUtilities::thalvonVersion(), THDiveLogFormat::currentVersion,
                     THUtilities::generateUniqueID(), m_dbLastUpdated})
        < 0)
        return fail("Error Inserting Data: %@");

    // Personal.
    if (run.diver) {
        THManagedObject *d = run.diver;
        if (!open(QStringLiteral("Personal"),
                  {"FirstName", "LastName", "Street", "Zip", "City", "State", "Country", "Phone", "Mobile", "Email",
                   "Birthdate", "Photo", "Bloodgroup", "UUID", "Updated", "URL", "EmergContact"},
                  {"Error Preparing Diver Query: %@", "Error Saving Diver: %@"}, insert))
            return false;
        // A diver without a picture gives an empty array here, which is turned into NULL below;
        // bound as it is, it would be stored as a blob.
        const QByteArray photo = run.pictures.value(d);
        if (insert->run({textOrNull(d, THDiverKeys::firstName), textOrNull(d, THDiverKeys::lastName),
                         textOrNull(d, THDiverKeys::addressStreet), textOrNull(d, THDiverKeys::addressPostcode),
                         textOrNull(d, THDiverKeys::addressCity), textOrNull(d, THDiverKeys::addressState),
                         textOrNull(d, THDiverKeys::addressCountry), textOrNull(d, THDiverKeys::phone),
                         textOrNull(d, THDiverKeys::mobile), textOrNull(d, THDiverKeys::emailAddress),
                         logbookDate(date(d, THDiverKeys::birthdate)), photo.isEmpty() ? QVariant() : QVariant(photo),
                         textOrNull(d, THDiverKeys::bloodType), str(d, THDiverKeys::divelogUuid),
                         stamp(d, THDiverKeys::modified), textOrNull(d, THDiverKeys::url),
                         textOrNull(d, THDiverKeys::emergencyContact)})
            < 0)
            return fail("Error Saving Diver: %@");
    }

    // Brevets.
    if (!open(
            QStringLiteral("Brevets"),
            {"Brevet", "Org", "CertDate", "Number", "Instructor", "InstructorNo", "Scan1", "Scan2", "UUID", "Updated"},
            {"Error Saving Certification: %@", "Error Saving Certification: %@"}, insert))
        return false;
    for (THManagedObject *c : std::as_const(run.certifications)) {
        const QByteArray front = run.pictures.value(c);
        const QByteArray back = run.backPictures.value(c);
        if (insert->run({textOrNull(c, THCertificationKeys::name), textOrNull(c, THCertificationKeys::agency),
                         logbookDate(date(c, THCertificationKeys::attained)),
                         textOrNull(c, THCertificationKeys::diverNumber),
                         textOrNull(c, THCertificationKeys::instructorName),
                         textOrNull(c, THCertificationKeys::instructorNumber),
                         front.isEmpty() ? QVariant() : QVariant(front), back.isEmpty() ? QVariant() : QVariant(back),
                         str(c, THCertificationKeys::divelogUuid), stamp(c, THCertificationKeys::modified)})
            < 0)
            return fail("Error Saving Certification: %@");
    }

    // Country, City, Place.
    std::unique_ptr<Insert> country, city, place;
    // Three statements stay open side by side, because one site can add a row to each table and
    // the later rows need the ids of the earlier ones.
    if (!open(QStringLiteral("Country"), {"Country", "Updated", "FlagPic"},
              {"Error Preparing Country: %@", "Error Saving Country: %@"}, country)
        || !open(QStringLiteral("City"), {"City", "CountryID", "Updated"},
                 {"Error Preparing Location: %@", "Error Saving Location: %@"}, city)
        || !open(QStringLiteral("Place"),
                 {"CountryID", "Place", "MaxDepth", "Lat", "Lon", "Map", "UUID", "Updated", "Difficulty", "Comments"},
                 {"Error Preparing Site: %@", "Error Saving Site: %@"}, place))
        return false;
    for (THManagedObject *site : std::as_const(run.sites)) {
        const QString countryName = str(site, THDiveSiteKeys::country);
        const QString location = str(site, THDiveSiteKeys::location);
        // Stays 0 for a site without a country, and the city and place rows then hold that 0.
        qint64 countryId = 0;
        if (!countryName.isEmpty()) {
            // A country is written when the first site names it; later sites take its id from the
            // map.
            countryId = run.countries.value(countryName, 0);
            if (!countryId) {
                QByteArray flag = run.flags.value(countryName);
                if (flag.isNull()) {
                    // The flag is scaled to fit into 20 by 15 pixels with its proportions kept, so
                    // a picture of 60 by 30 becomes 20 by 10. Without a flag image the column is
                    // NULL.
                    QImage image(THUtilities::flagImageFilenameForCountry(countryName));
                    if (!image.isNull())
                        flag = THDiveLog_Helpers::pngImageDataForFlagImage(
                            image.scaled(20, 15, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                    run.flags.insert(countryName, flag);
                }
                countryId = country->run({countryName, m_dbLastUpdated, flag.isEmpty() ? QVariant() : QVariant(flag)});
                if (countryId < 0)
                    return fail("Error Saving Country: %@");
                run.countries.insert(countryName, countryId);
            }
        }
        // A location gets one row per name, with the country id of the first site that names it.
        if (!location.isEmpty() && !run.locations.contains(location)) {
            const qint64 cityId = city->run({location, countryId, m_dbLastUpdated});
            if (cityId < 0)
                return fail("Error Saving Location: %@");
            run.locations.insert(location, cityId);
        }
        // Null and empty parts give different keys: "France:(null):Wreck" and "France::Wreck". The
        // loop over the dives builds its keys in the same way, and the two have to stay alike, or
        // dives would no longer find their place and be written with a place id of 0.
        auto part = [](const QString &text) { return text.isNull() ? QStringLiteral("(null)") : text; };
        const QString key =
            QStringLiteral("%1:%2:%3").arg(part(countryName), part(location), part(str(site, THDiveSiteKeys::name)));
        // Sites with the same country, location and name share the row of the first one, and the
        // dives at each of them refer to it.
        if (run.places.contains(key))
            continue;
        const double lat = num(site, THDiveSiteKeys::gpsLat);
        const double lon = num(site, THDiveSiteKeys::gpsLon);
        // A position counts as set when either coordinate is at least one whole degree from zero:
        // 0.4 and 9.7 are written, while for 0.4 and 0.7 both texts stay empty.
        const bool hasPosition = std::trunc(lat) != 0 || std::trunc(lon) != 0;
        const QByteArray map = run.pictures.value(site);
        const qint64 placeId = place->run(
            {countryId, textOrNull(site, THDiveSiteKeys::name), num(site, THDiveSiteKeys::maxDepth),
             hasPosition ? THDiveLog_Helpers::latitudeToCoordinateString(lat) : QString(),
             hasPosition ? THDiveLog_Helpers::longitudeToCoordinateString(lon) : QString(),
             map.isEmpty() ? QVariant() : QVariant(map), str(site, THDiveSiteKeys::divelogUuid), m_dbLastUpdated,
             textOrNull(site, THDiveSiteKeys::difficulty), textOrNull(site, THDiveSiteKeys::notes)});
        if (placeId < 0)
            return fail("Error Saving Site: %@");
        run.places.insert(key, placeId);
    }

    // Equipment.
    if (!open(QStringLiteral("Equipment"),
              {"Object", "Manufacturer", "Serial", "DateP", "Shop", "Price", "Photo", "Inactive", "Warranty", "Weight",
               "UUID", "Updated", "DateR", "DateRN"},
              {"Error Preparing Equipment: %@", "Error Saving Equipment: %@"}, insert))
        return false;
    for (THManagedObject *g : std::as_const(run.gear)) {
        const QByteArray photo = run.pictures.value(g);
        const qint64 id = insert->run(
            {textOrNull(g, THGearItemKeys::name), textOrNull(g, THGearItemKeys::manufacturer),
             textOrNull(g, THGearItemKeys::serial), logbookDate(date(g, THGearItemKeys::datePurchase)),
             textOrNull(g, THGearItemKeys::purchasedFrom), num(g, THGearItemKeys::price),
             photo.isEmpty() ? QVariant() : QVariant(photo), qint64(g->valueForKey(THGearItemKeys::disabled).toBool()),
             textOrNull(g, THGearItemKeys::warranty), num(g, THGearItemKeys::weight),
             str(g, THGearItemKeys::divelogUuid), stamp(g, THGearItemKeys::modified),
             logbookDate(date(g, THGearItemKeys::lastService)), logbookDate(date(g, THGearItemKeys::dateNextService))});
        if (id < 0)
            return fail("Error Saving Equipment: %@");
        // Dives look their gear up by this identifier. prepare has given one to each item, so no
        // two items meet under an empty key.
        run.equipment.insert(str(g, THGearItemKeys::divelogUuid), id);
    }

    // Divetype.
    if (!open(QStringLiteral("Divetype"), {"Typename"}, {"Error Preparing Type: %@", "Error Saving Type: %@"}, insert))
        return false;
    for (THManagedObject *type : std::as_const(run.types)) {
        const QString name = str(type, THDiveTypeKeys::name);
        // A type without a name gets no row, and the dives that have it leave it out of their list
        // of type ids.
        if (name.isEmpty())
            continue;
        const qint64 id = insert->run({name});
        if (id < 0)
            return fail("Error Saving Type: %@");
        run.typeIds.insert(name, id);
    }

    // Buddy: names that come to the same first and last name share a row.
    if (!open(QStringLiteral("Buddy"), {"FirstName", "LastName"},
              {"Error Preparing Buddy: %@", "Error Saving Buddy: %@"}, insert))
        return false;
    for (THManagedObject *buddy : std::as_const(run.buddies)) {
        const QString name = str(buddy, THBuddyKeys::name);
        if (name.isEmpty())
            continue;
        // The first word is the first name and the rest the last name: "Jo Ann Doe" gives "Jo" and
        // "Ann Doe". A single word leaves the last name empty.
        const QStringList parts = name.split(QLatin1Char(' '));
        QString first = parts.first();
        QString last = parts.size() > 1 ? parts.mid(1).join(QLatin1Char(' ')).trimmed() : QString();
        first = first.trimmed();
        last = last.trimmed();
        const QString key = first + QLatin1Char(' ') + last;
        // "Jo  Doe" with two spaces comes to the same key as "Jo Doe". It gets no row of its own,
        // but its spelling is noted with the existing id, because dives look buddies up by the
        // name as stored.
        if (const auto it = run.buddyIds.constFind(key); it != run.buddyIds.cend()) {
            run.buddyIds.insert(name, it.value());
            continue;
        }
        const qint64 id = insert->run({first, last});
        if (id < 0)
            return fail("Error Saving Buddy: %@");
        // Entered twice: under the stored name for the dives, and under the tidied key for buddies
        // that follow. For the single word "Jo" the two differ, as the key ends in a space.
        run.buddyIds.insert(name, id);
        run.buddyIds.insert(key, id);
    }

    // Logbook.
    static const QStringList logbookColumns = {
        "Number",    "Divedate",   "Entrytime",  "Surfint", "Country",   "CountryID", "City",     "CityID",
        "Place",     "PlaceID",    "Divetime",   "Depth",   "Buddy",     "BuddyIDs",  "Comments", "Divetype",
        "PresS",     "PresE",      "Gas",        "Weather", "Airtemp",   "Watertemp", "Rep",      "Altitude",
        "Divesuit",  "Computer",   "ProfileInt", "Profile", "Profile2",  "UsedEquip", "DepthAvg", "Tanksize",
        "PresW",     "UUID",       "Updated",    "VisHor",  "Entry",     "UWCurrent", "Water",    "Weight",
        "RepNumber", "Divemaster", "Rating",     "Boat",    "Signature", "Surface",   "Deco",     "DblTank",
        "Tanktype",  "CNS",        "O2",         "He"};
    // Values are bound by position, so this column list and the value list built for each dive
    // must keep the same order and length. A value left out would shift those after it into the
    // wrong columns without an error from the binding.
    if (!open(QStringLiteral("Logbook"), logbookColumns, {"Error Preparing Dive: %@", "Error Saving Dive: %@"}, insert))
        return false;
    // The store's texts for entry, water and tank material are compared with these labels in the
    // current language. A text that matches none of them is written as code 0.
    const QString shore = THLocalized(QStringLiteral("SyncEntryShore"));
    const QString boat = THLocalized(QStringLiteral("SyncEntryBoat"));
    const QString salt = THLocalized(QStringLiteral("SyncWaterSalt"));
    const QString fresh = THLocalized(QStringLiteral("SyncWaterFresh"));
    const QString brackish = THLocalized(QStringLiteral("SyncWaterBrackish"));
    const QString aluminium = THLocalized(QStringLiteral("TankAluminium"));
    const QString steel = THLocalized(QStringLiteral("TankSteel"));
    const QString carbon = THLocalized(QStringLiteral("TankCarbon"));
    const int total = int(run.dives.size());
    int done = 0;
    for (THDive *dive : std::as_const(run.dives)) {
        // May be null. The names are null texts then, and as no empty name is entered in the maps,
        // the country, city and place ids all come out as 0.
        THManagedObject *site = dive->objectForKey(THDiveKeys::relationshipDiveSite);
        const QString countryName = str(site, THDiveSiteKeys::country);
        const QString location = str(site, THDiveSiteKeys::location);
        const QString siteName = str(site, THDiveSiteKeys::name);
        auto part = [](const QString &text) { return text.isNull() ? QStringLiteral("(null)") : text; };
        const QList<THTankAndGas *> rows = dive->tanksAndGases();
        // The logbook row has room for one tank, so only the dive's first tank and gas are
        // written. A dive without any gets zeros.
        THTankAndGas *first = rows.isEmpty() ? nullptr : rows.first();
        THManagedObject *tank = first ? first->objectForKey(THTankAndGasKeys::relationshipTank) : nullptr;
        THManagedObject *gas = first ? first->objectForKey(THTankAndGasKeys::relationshipGas) : nullptr;

        QList<qint64> buddyIds, typeIds, gearIds;
        for (THManagedObject *buddy : dive->objectsForKey(THDiveKeys::relationshipBuddies)) {
            // A buddy that was given no row, such as one without a name, is left out of the ids.
            if (const auto it = run.buddyIds.constFind(str(buddy, THBuddyKeys::name)); it != run.buddyIds.cend())
                buddyIds.append(it.value());
        }
        for (THManagedObject *type : dive->objectsForKey(THDiveKeys::relationshipDiveTypes)) {
            if (const auto it = run.typeIds.constFind(str(type, THDiveTypeKeys::name)); it != run.typeIds.cend())
                typeIds.append(it.value());
        }
        QString suit;
        for (THManagedObject *item : dive->objectsForKey(THDiveKeys::relationshipGearItems)) {
            if (const auto it = run.equipment.constFind(str(item, THGearItemKeys::divelogUuid));
                it != run.equipment.cend())
                gearIds.append(it.value());
            const QString type = str(item, THGearItemKeys::type).toLower();
            // If a dive lists more than one suit, the last one in the list is written. Trimming
            // removes the space that is left when the manufacturer or the name is missing.
            if (type == QLatin1String("wetsuit") || type == QLatin1String("drysuit"))
                suit = (str(item, THGearItemKeys::manufacturer) + QLatin1Char(' ') + str(item, THGearItemKeys::name))
                           .trimmed();
        }

        // Tank size: litres in metric; otherwise the stored gas capacity in cubic feet turned into
        // the water capacity at the working pressure (none at a working pressure of 0).
        double tankSize = 0, workingPressure = 0;
        if (tank) {
            const double size = num(tank, THTankKeys::size);
            const double pressure = num(tank, THTankKeys::workingPressure);
            if (run.units == 0) {
                tankSize = size;
                workingPressure = pressure;
            } else {
                // A tank of 80 cubic feet at 3000 psi has a working pressure of about 206.8 bar,
                // and 80 * 28.3 / 206.8 gives about 10.9 litres. The check for 0 keeps the
                // division from giving infinity.
                workingPressure = pressure * kPsiToBar;
                tankSize = workingPressure > 0 ? size * 28.3 / workingPressure : 0;
            }
        }
        int tankType = 0;
        if (tank) {
            const QString type = str(tank, THTankKeys::type);
            // The material has to match its label exactly, whereas entry and water are compared
            // without regard to case.
            tankType = type == aluminium ? 1 : type == steel ? 2 : type == carbon ? 3 : 0;
        }
        const QString entry = str(dive, THDiveKeys::entryType);
        const QString water = str(site, THDiveSiteKeys::waterType);
        auto same = [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; };

        QByteArray profile, profile2;
        const std::vector<THSample> samples = dive->actualSamples();
        // Records have a fixed length, so the space needed is known and the arrays need not grow
        // while they are filled.
        profile.reserve(qsizetype(samples.size()) * THDiveLogFormat::kProfileRecordLength);
        profile2.reserve(qsizetype(samples.size()) * THDiveLogFormat::kProfile2RecordLength);
        // Each sample adds one record to both profiles, so records at the same position belong to
        // the same moment.
        for (const THSample &sample : samples) {
            THDiveLogFormat::appendProfileRecord(profile, sample.depth);
            THDiveLogFormat::appendProfile2Record(profile2, sample.temp, sample.air * kPsiToBar);
        }

        // The Rep flag is set from the second dive of a series on: number 1 gives a flag of 0 and
        // number 3 a flag of 1. RepNumber holds the number itself.
        const int repetitive = dive->valueForKey(THDiveKeys::repetitiveDiveNumber).toInt();
        // Follows the order of logbookColumns. Some units change on the way: a surface interval of
        // 90 minutes is passed on as 5400 seconds, a duration of 2730 seconds is written as 45.5
        // minutes, and tank pressures go from psi to bar. Percentages lose their fraction, so 32.8
        // is written as "32%", and one that cannot be converted counts as 0. The profiles are
        // turned into strings, because a QByteArray would be stored as a blob.
        const QVariantList values = {
            dive->valueForKey(THDiveKeys::diveNumber).toLongLong(),
            logbookDate(dive->date()),
            THDiveLog_Helpers::divelogTimeStringFromDate(dive->date()),
            THConversionFunctions::formattedShortTimeStringFromSeconds(num(dive, THDiveKeys::surfaceInterval) * 60,
                                                                       THTimeComponentHours | THTimeComponentMinutes),
            site ? textOrNull(site, THDiveSiteKeys::country) : QVariant(),
            run.countries.value(countryName, 0),
            site ? textOrNull(site, THDiveSiteKeys::location) : QVariant(),
            run.locations.value(location, 0),
            site ? textOrNull(site, THDiveSiteKeys::name) : QVariant(),
            site
                ? run.places.value(QStringLiteral("%1:%2:%3").arg(part(countryName), part(location), part(siteName)), 0)
                : qint64(0),
            num(dive, THDiveKeys::totalDuration) / 60.0,
            num(dive, THDiveKeys::maxDepth),
            dive->buddies(),
            idList(buddyIds),
            textOrNull(dive, THDiveKeys::notes),
            idList(typeIds),
            first ? num(first, THTankAndGasKeys::airStart) * kPsiToBar : 0.0,
            first ? num(first, THTankAndGasKeys::airEnd) * kPsiToBar : 0.0,
            QStringLiteral("%1%").arg(THCheckedNumbers::truncated<int>(dive->nitroxEnrichment()).value_or(0)),
            textOrNull(dive, THDiveKeys::weather),
            num(dive, THDiveKeys::airTemp),
            num(dive, THDiveKeys::tempLow),
            qint64(repetitive >= 2 ? 1 : 0),
            textOrNull(dive, THDiveKeys::altitudeMode),
            suit,
            textOrNull(dive, THDiveKeys::computer),
            THPhoneLogbookWriter::profileInterval(dive, samples),
            QString::fromLatin1(profile),
            QString::fromLatin1(profile2),
            idList(gearIds),
            num(dive, THDiveKeys::averageDepth),
            tankSize,
            workingPressure,
            str(dive, THDiveKeys::divelogUuid),
            stamp(dive, THDiveKeys::modified),
            textOrNull(dive, THDiveKeys::visibility),
            qint64(same(entry, shore)  ? 1
                   : same(entry, boat) ? 2
                                       : 0),
            textOrNull(dive, THDiveKeys::current),
            qint64(same(water, salt)       ? 1
                   : same(water, fresh)    ? 2
                   : same(water, brackish) ? 3
                                           : 0),
            THUtilities::weightFromString(str(dive, THDiveKeys::weight)).value_or(0.0),
            qint64(repetitive),
            textOrNull(dive, THDiveKeys::diveMaster),
            dive->valueForKey(THDiveKeys::rating).toLongLong(),
            textOrNull(dive, THDiveKeys::boatName),
            textOrNull(dive, THDiveKeys::signature),
            textOrNull(dive, THDiveKeys::surfaceConditions),
            qint64(dive->valueForKey(THDiveKeys::decompression).toBool() ? 1 : 0),
            qint64(first && first->valueForKey(THTankAndGasKeys::isDouble).toBool() ? 1 : 0),
            qint64(tankType),
            QStringLiteral("%1 %").arg(THCheckedNumbers::truncated<qint64>(num(dive, THDiveKeys::cns)).value_or(0)),
            gas ? num(gas, THGasKeys::oxygen) : 0.0,
            gas ? num(gas, THGasKeys::helium) : 0.0,
        };
        if (insert->run(values) < 0)
            return fail("Error Saving Dive: %@");
        ++done;
        // With 120 dives the reports come at 50, 100 and 120; with none there is no report.
        if (m_progress && (done % 50 == 0 || done == total))
            m_progress(done, total);
    }
    return true;
}

// The stored interval is used if it rounds to at least 1. Otherwise the mean distance between the
// samples is taken: 121 samples from 0 to 1200 seconds have 120 gaps, which gives 10. Fewer than
// two samples have no distance, and the answer is 0.
qint64 THPhoneLogbookWriter::profileInterval(const THManagedObject *dive, const std::vector<THSample> &samples)
{
    const double stored = num(dive, THDiveKeys::sampleInterval);
    if (const auto whole = THCheckedNumbers::rounded<qint64>(stored); whole && *whole > 0)
        return *whole;
    if (samples.size() < 2)
        return 0;
    // Converted before the subtraction, so that times out of order give a negative span and not a
    // wrapped one. The lower bound then makes it 1, as it does for samples less than half a second
    // apart.
    const double span = double(samples.back().time) - double(samples.front().time);
    return std::max<qint64>(1, THCheckedNumbers::rounded<qint64>(span / double(samples.size() - 1)).value_or(1));
}

// The thread holds its own reference to the writer, and so does the final report, which keeps it
// alive until done has run. No cancel function is handed to the worker, unlike in the logbook
// loader, so a run that has started goes on to its end.
THWorker THPhoneLogbookWriter::start(const std::shared_ptr<THPhoneLogbookWriter> &writer, QObject *receiver,
                                     std::function<void(bool, const THError &)> done,
                                     std::function<void(int, int)> progress)
{
    // The receiver has to live on the application's thread, because that is where it is checked
    // and called. Once it is gone, reports are dropped and the writing goes on.
    QPointer<QObject> target(receiver);
    if (progress) {
        // Set before the thread starts, so the writer's progress function does not change during
        // the run. Without a progress argument, one that was set on the writer earlier stays in
        // use.
        writer->setProgress([target, progress](int count, int total) {
            if (QCoreApplication *app = QCoreApplication::instance())
                THThreadHandOver::invoke(app, [target, progress, count, total] {
                    if (target)
                        progress(count, total);
                });
        });
    }
    return THWorker::start(QStringLiteral("WorkPhoneLogbook"), [writer, target, done] {
        THError error;
        const bool ok = writer->writeNewDatabase(&error);
        // The receiver is looked at on its own thread, where it is destroyed.
        if (QCoreApplication *app = QCoreApplication::instance())
            THThreadHandOver::invoke(app, [writer, target, done, ok, error] {
                if (target)
                    done(ok, error);
            });
    });
}

/*
 * Imports the dives of a DiveMate SQLite store into the application's model. readDatabase() first
 * reads places, divers, equipment, gear links and tanks, saves the model objects made so far and
 * then walks the dive rows; readDive() turns a row into a decoded dive and adds its relations. The
 * tables meet through their Z_PK numbers, which hashes map to object ids because the context is
 * emptied between batches of dives. Tag numbers become texts through a table loaded on first use.
 * A failed query ends the run with an error but keeps the dives already read; a cancel is not an
 * error.
 */
#include "THImporter_Divemate.h"

#include "foreign/THForeignNumbers.h"
#include "foreign/THKnownDives.h"
#include "foreign/THPropertyList.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleTemperatures.h"
#include "samples/THSampleUtils.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <cstring>

using THUnitConstants::kPsiPerBar;

namespace {

const QString storeName = QStringLiteral("DiveMate.sqlite");

// Seconds between 1970-01-01 and 2001-01-01, the reference date of DiveMate's date numbers.
constexpr qint64 kReferenceDate = 978307200;

// A little-endian float at offset in a data item; nothing when the item is too short.
std::optional<float> floatAt(const QVariant &item, int offset)
{
    const QByteArray bytes = item.toByteArray();
    // A text would also convert to bytes, so the type is checked as well as the size. Offset 1
    // needs an item of at least five bytes.
    if (item.typeId() != QMetaType::QByteArray || bytes.size() < offset + 4)
        return std::nullopt;
    // Putting the bits together by shifts gives the same result on any host byte order: the bytes
    // 00 00 80 3F become 0x3F800000, which is 1.0.
    quint32 bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= quint32(quint8(bytes[offset + i])) << (8 * i);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// The data items of a profile blob; empty when it is empty or no list of items.
QVariantList itemsOf(const QByteArray &blob)
{
    if (blob.isEmpty())
        return {};
    const std::optional<QVariant> list = THPropertyList::read(blob);
    // A blob that cannot be parsed and one that holds another type both end as an empty list, so
    // callers just see no readings.
    return list && list->typeId() == QMetaType::QVariantList ? list->toList() : QVariantList();
}

// The tables the import reads: each one that is there must hold stored rows.
const QStringList &divemateTables()
{
    static const QStringList tables = {QStringLiteral("ZDMDIVELOGENTRY"), QStringLiteral("ZDMPLACE"),
                                       QStringLiteral("ZDMDIVER"),        QStringLiteral("ZDMEQUIPMENT"),
                                       QStringLiteral("Z_3EQUIPMENT"),    QStringLiteral("ZDMTANKDATA"),
                                       QStringLiteral("ZDMTAGVALUE")};
    return tables;
}

// Turns the read objects into ids that outlive the context's contents. Pointers would go stale
// once a batch of dives is saved and the context emptied; readDive() fetches the object again by
// its id.
template <typename Object> QHash<qint64, THManagedObjectID> idsOf(const QHash<qint64, Object *> &objects)
{
    QHash<qint64, THManagedObjectID> ids;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it.value())
            ids.insert(it.key(), it.value()->objectID());
    }
    return ids;
}

QString joinedName(const QString &first, const QString &last)
{
    // The two-argument form of arg() fills both places in one pass, so a "%2" inside a first name
    // stays as it is.
    return QStringLiteral("%1 %2").arg(first, last);
}

}

void THImporter_Divemate::import()
{
    THImporter::import();
    readDatabase();
    // The pictures of a run that ended without saving them go too.
    discardUnsavedFiles();
}

QDateTime THImporter_Divemate::dateFromNumber(qint64 seconds)
{
    // Zero is also what a NULL column reads as, so it means no date. The bound of 2^40 seconds,
    // about 34,800 years, keeps the addition below far from overflow. For example, 86400 becomes
    // 978393600, which is 2001-01-02 in UTC.
    if (seconds == 0 || seconds > qint64(1) << 40 || seconds < -(qint64(1) << 40))
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(seconds + kReferenceDate, Qt::UTC);
}

void THImporter_Divemate::queryFailed(const THForeignSQLite &db)
{
    // Reports the first failure of a run and ignores later ones. It reads the connection's
    // message, so it must be called before the database is closed.
    if (m_failed)
        return;
    m_failed = true;
    raiseError(QStringLiteral("Failed To Query Database: %1").arg(db.lastMessage()));
}

bool THImporter_Divemate::readDatabase()
{
    // Both flags belong to one run; resetting them makes a second import read the tags again and
    // report its own failure.
    m_failed = false;
    m_tagsRead = false;
    QString path = filename();
    // The given path may be the store itself or a folder that holds it under its usual name.
    if (QFileInfo(path).isDir())
        path = QDir(path).filePath(storeName);
    THLog(QStringLiteral("[DiveMate] reading: %1").arg(path));
    // A logbook whose dives cannot be read cannot tell new dives from known ones: nothing is read
    // from the store.
    if (!known().load() && stopForUnreadableLogbook()) {
        finishImport(0, {});
        return false;
    }
    THManagedObjectContext *context = managedObjectContext();
    THForeignSQLite db;
    THError error;
    // A cancel request stops a statement as soon as between dives.
    db.setCancelRequest([this] { return shouldCancel(); });
    if (!context || !db.open(path, THForeignSQLite::Mode::ReadOnly, &error)
        || !db.requirePlainTables(divemateTables(), divemateTables(), &error)) {
        // The reason names the file read; the diver knows the backup, not the private copy.
        QString reason = error.message;
        // Errors of open() begin with "<path>: ". That prefix is cut off, as the message below
        // puts the shown name in its place.
        if (reason.startsWith(path + QStringLiteral(": ")))
            reason = reason.mid(path.size() + 2);
        const QString shown = m_backupFile.isEmpty() ? path : QFileInfo(m_backupFile).fileName();
        raiseError(QStringLiteral("Failed to open database. %1: %2").arg(shown, reason));
        return false;
    }
    // Travels with each dive through finalise(). It holds the dives still to be post-processed and
    // the error text that is looked at after the loop.
    THUserData userData;
    userData.managedObjectContext = context;
    userData.importer = this;
    userData.windowController = controller();
    userData.customDataSource = QStringLiteral("DiveMate Database");

    const auto places = placesFromDatabase(db);
    if (!places) {
        THLog(QStringLiteral("[DiveMate] Failed to query places"));
        queryFailed(db);
        return false;
    }
    // Kept for readDive(), which finds a dive's site by the ZPLACE number.
    m_places = idsOf(*places);
    const auto divers = diversFromDatabase(db);
    if (!divers) {
        THLog(QStringLiteral("[DiveMate] Failed to query divers"));
        queryFailed(db);
        return false;
    }
    m_divers = idsOf(*divers);
    // Comes after the divers because each item is linked to its owner through the objects just
    // read, and before the dives because they refer to gear.
    const auto equipment = equipmentFromDatabase(db, *divers);
    if (!equipment) {
        THLog(QStringLiteral("[DiveMate] Failed to query equipment"));
        queryFailed(db);
        return false;
    }
    m_equipment = idsOf(*equipment);
    // The dives' equipment links and tanks, read once rather than searched for each dive.
    if (!readLinksAndTanks(db)) {
        queryFailed(db);
        return false;
    }
    // The catalogue is kept whatever becomes of the dives; a dive that fails goes back alone.
    if (!context->save(&error)) {
        raiseError(THLocalized(QStringLiteral("FailedSavingImport")).arg(error.message));
        return false;
    }

    // The column order is a contract with the enum in readDive(), from Z_PK as 0 to
    // ZTEMPERATUREPROFILE_ as 23; a column added in the middle must be added there too. A row
    // whose ZISDELETEDBYUSER is NULL does not match the condition and is left out.
    THForeignStatement dives(
        db,
        QStringLiteral("SELECT Z_PK, ZUUID, ZNUMBER, ZDATEASSTRING, ZNOTES, ZMAXDEPTHINMETERS, "
                       "ZAVERAGEDEPTHINMETERS, ZAIRTEMPERATUREINDEGREES, ZWATERTEMPERATUREINDEGREES, ZDURATIONINMIN, "
                       "ZSURFACEINTERVALINMIN, ZSAMPLEINTERVALINSEC, ZRATING, ZDIVETYPE, ZCURRENT, ZVISIBILITY, "
                       "ZWATERSURFACE, ZWATERENTRY, ZWEATHER, ZDIVER, ZPLACE, ZDEPTHPROFILE_, ZPRESSUREPROFILE_, "
                       "ZTEMPERATUREPROFILE_ FROM ZDMDIVELOGENTRY WHERE ZISDELETEDBYUSER=0"));
    quint64 count = 0;
    while (dives.isValid() && dives.next()) {
        if (shouldCancel()) {
            THLog(QStringLiteral("[DiveMate] Import cancelled; %1 dives are kept.").arg(count));
            break;
        }
        // False means that finalise() failed, and its error is raised after the loop. Rows that
        // are skipped answer true and do not stop the import.
        if (!readDive(dives, db, userData, count))
            break;
    }
    // A cancel that interrupts a running statement makes it look failed, so it is told apart here
    // before the failure check. A cancel noticed between two dives leaves the statement unfailed
    // and needs no such care.
    const bool cancelled = db.interruption() == THForeignSQLite::Interruption::Cancelled;
    if (cancelled)
        THLog(QStringLiteral("[DiveMate] Import cancelled; %1 dives are kept.").arg(count));
    else if (!m_failed && (!dives.isValid() || dives.failed()))
        queryFailed(db);
    // Must follow queryFailed(), which takes its message from the open connection. The dives
    // statement still exists at this point; SQLite releases the connection when that is finalised
    // on return.
    db.close();
    // Runs after a cancel or a failed query too, so that the dives kept from the last batch are
    // completed like the others.
    if (!userData.diveObjects.isEmpty())
        postProcessDives(userData.diveObjects);
    if (m_failed) {
        // What was read before the failure is kept.
        THError saveError;
        if (!managedObjectContext()->save(&saveError))
            THLog(QStringLiteral("[DiveMate] The dives read before the failure were not saved: %1")
                      .arg(saveError.message));
        return false;
    }
    if (!userData.error.isEmpty()) {
        raiseError(userData.error);
        return false;
    }
    return importCompletedWithNewDives(count);
}

// Imports one dive row. It answers true when the row was imported or skipped, and false only when
// finalise() failed, which ends the loop. The count goes up just for dives that got through to the
// end.
bool THImporter_Divemate::readDive(const THForeignStatement &row, const THForeignSQLite &db, THUserData &userData,
                                   quint64 &count)
{
    enum {
        Pk,
        Uuid,
        Number,
        DateText,
        Notes,
        MaxDepth,
        AverageDepth,
        AirTemp,
        WaterTemp,
        Duration,
        SurfaceInterval,
        Interval,
        Rating,
        DiveType,
        Current,
        Visibility,
        Surface,
        Entry,
        Weather,
        Diver,
        Place,
        Depths,
        Pressures,
        Temperatures
    };
    Q_UNUSED(db);
    // Without a ZUUID there is no lasting identifier, and a later import could not recognise the
    // dive.
    if (row.isNull(Uuid))
        return true;
    const QString identifier = QStringLiteral("divemate-%1").arg(row.text(Uuid));
    if (known().check(identifier) != DiveExistsNew)
        return true;
    const qint64 pk = row.integer(Pk);
    // Minutes become seconds: 42.5 gives 2550. The INT32_MAX limit lets the value be narrowed to
    // int further down without overflow, whatever the column holds.
    const qint64 duration = THForeignNumbers::roundedInt64(row.real(Duration) * 60.0, INT32_MAX);

    // What the dive needs of the other tables was read before the dives.
    THManagedObjectContext *context = managedObjectContext();
    // Finds the model object behind a DiveMate key. A key that was not read, or 0 from a NULL
    // column, gives null, and the dive then goes without that relation.
    auto object = [context](const QHash<qint64, THManagedObjectID> &ids, qint64 key) -> THManagedObject * {
        const auto id = ids.constFind(key);
        return id == ids.constEnd() ? nullptr : context->existingObjectWithID(*id);
    };
    QList<THManagedObject *> gear;
    for (qint64 link : m_links.value(pk)) {
        if (THManagedObject *item = object(m_equipment, link))
            gear.append(item);
    }
    THDecodedDive decoded;
    QList<bool> doubles;
    for (const TankRow &tankRow : m_tanks.value(pk)) {
        THDecodedTank tank;
        tank.oxygen = double(tankRow.oxygen);
        tank.helium = double(tankRow.helium);
        // The store holds bar and the decoded dive takes psi: 200 bar becomes about 2900.
        tank.airStart = tankRow.startBar * kPsiPerBar;
        tank.airEnd = tankRow.endBar * kPsiPerBar;
        tank.duration = double(duration);
        tank.tank = THDecodedTankSize{double(tankRow.size), double(tankRow.workingPressure)};
        decoded.tanks.push_back(tank);
        // The decoded tank has no place for this here, so the flags are kept in the same order as
        // decoded.tanks and applied after the dive is written.
        doubles.append(tankRow.doubleTank);
    }
    decoded.identifier = identifier;
    const QDateTime date = THUtilities::dateFromString(row.text(DateText));
    // A text that is no date leaves the start unset. The time is passed as a wall clock reading,
    // with no time zone attached.
    if (date.isValid())
        decoded.start = THDecodedStart::wallClock(date.date(), date.time());
    decoded.maxDepth = row.real(MaxDepth);
    decoded.averageDepth = row.real(AverageDepth);
    decoded.airTemp = row.real(AirTemp);
    decoded.totalDuration = int(duration);
    decoded.surfaceInterval = row.real(SurfaceInterval);
    const double interval = row.real(Interval);
    decoded.sampleInterval = interval;
    // The dive's water temperature (none where the row has none), widened to the profile's.
    THSampleTemperatures::Range water;
    // The check matters because real() reads NULL as 0.0, which would pass for a measured
    // temperature of zero. With 18 in the row and a profile from 16 to 21, the dive gets 16 as low
    // and 21 as high.
    if (!row.isNull(WaterTemp))
        water.widen(row.real(WaterTemp));
    const QByteArray depths = row.blob(Depths);
    if (!depths.isEmpty()) {
        // The interval has to be the one given to decoded.sampleInterval, since the sample times
        // are computed from it.
        Profile profile = profileFromBlobs(depths, row.blob(Pressures), row.blob(Temperatures), interval);
        if (profile.lowTemperature)
            water.widen(double(*profile.lowTemperature));
        if (profile.highTemperature)
            water.widen(double(*profile.highTemperature));
        decoded.samples = std::move(profile.samples);
        decoded.sampleOptions = profile.options;
        decoded.hasAir = profile.hasAir;
    }
    decoded.tempLow.setOptional(water.low);
    decoded.tempHigh.setOptional(water.high);

    THDive *dive = writeDecodedDive(context, decoded, QString(), QString());
    // A dive that could not be written is passed over and the import goes on with the next row.
    if (!dive)
        return true;
    // No profile blob: no samples at all (an empty blob would read as a profile of none).
    if (depths.isEmpty())
        dive->setValueForKey(THDiveKeys::samples, QVariant());
    // The columns read from DiveMate name no dive computer, so both fields are cleared.
    dive->setValueForKey(THDiveKeys::computer, QVariant());
    dive->setValueForKey(THDiveKeys::computerSerial, QVariant());
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    // Pairs tanks with flags by position, which relies on tanksAndGases() keeping the order of
    // decoded.tanks. Checking both sizes covers a dive that ends up with fewer or more tanks than
    // rows.
    for (qsizetype i = 0; i < rows.size() && i < doubles.size(); ++i)
        rows[i]->setValueForKey(THTankAndGasKeys::isDouble, doubles[i]);
    // The column can hold 64 bits; rounding through roundedInt holds it to the int range, so
    // 5000000000 becomes 2147483647 instead of wrapping.
    dive->setValueForKey(THDiveKeys::diveNumber, THForeignNumbers::roundedInt(double(row.integer(Number))));
    dive->setValueForKey(THDiveKeys::notes, row.text(Notes, QString(QLatin1String(""))));
    dive->setValueForKey(THDiveKeys::rating, THForeignNumbers::roundedInt(double(row.integer(Rating))));
    const QString type = tagForType(0, row.integer(DiveType), db);
    if (!type.isEmpty())
        dive->addType(type);
    // Tag values to texts: (column, tag type, dive key).
    const std::tuple<int, int, const QString *> tags[] = {{Current, 1, &THDiveKeys::current},
                                                          {Visibility, 2, &THDiveKeys::visibility},
                                                          {Weather, 6, &THDiveKeys::weather},
                                                          {Entry, 5, &THDiveKeys::entryType},
                                                          {Surface, 3, &THDiveKeys::surfaceConditions}};
    for (const auto &[column, tagType, key] : tags) {
        const QString text = tagForType(tagType, row.integer(column), db);
        // Null means that there is no such tag or that its text is NULL; the dive's field is then
        // left alone.
        if (!text.isNull())
            dive->setValueForKey(*key, text);
    }
    if (THManagedObject *site = object(m_places, row.integer(Place)))
        dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
    for (THManagedObject *item : std::as_const(gear))
        dive->addObjectForKey(THDiveKeys::relationshipGearItems, item);
    if (THManagedObject *diver = object(m_divers, row.integer(Diver)))
        dive->setObjectForKey(THDiveKeys::relationshipDiver, diver);

    // The context is saved once per batch (and emptied) and at the end.
    if (!finalise(dive, userData))
        return false; // the error is reported at the end
    // Added only after finalise() succeeded, so a dive that failed is not taken for a known one. A
    // later row with the same ZUUID is then caught by the check at the top.
    known().add(identifier);
    ++count;
    updateProgressWithDives(count);
    return true;
}

// Combines the three lists by position into samples. The depth list decides how many there are;
// the other two may be shorter, and samples past their end simply lack that reading. If any blob
// is too large, the profile comes back empty, even when the other two are of normal size.
THImporter_Divemate::Profile THImporter_Divemate::profileFromBlobs(const QByteArray &depths,
                                                                   const QByteArray &pressures,
                                                                   const QByteArray &temperatures, double interval)
{
    Profile profile;
    // A real profile is a few kilobytes; a list larger than a day's samples is not read.
    for (const QByteArray *blob : {&depths, &pressures, &temperatures}) {
        if (blob->size() > kMaximumProfileBlob) {
            THLog(QStringLiteral("[DiveMate] A profile of %1 bytes is larger than a dive's; it is not read.")
                      .arg(blob->size()));
            return profile;
        }
    }
    const QVariantList depthItems = itemsOf(depths);
    const QVariantList pressureItems = itemsOf(pressures);
    const QVariantList temperatureItems = itemsOf(temperatures);
    // The second limit is needed besides the blob size, as a small list can still hold a great
    // many items.
    const qsizetype count = std::min<qsizetype>(depthItems.size(), kMaximumSamples);
    profile.samples.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        THSample sample;
        // Samples carry no time of their own: with an interval of 20 seconds, the one at index 3
        // is at 60.
        sample.time = float(double(i) * interval);
        // An unreadable depth becomes 0 rather than being dropped, which would shift the later
        // samples against their times, pressures and temperatures.
        sample.depth = floatAt(depthItems[i], 0).value_or(0.0f);
        if (i < pressureItems.size()) {
            // In a pressure item the float begins at the second byte, unlike depths and
            // temperatures, which begin at the first.
            if (const std::optional<float> bar = floatAt(pressureItems[i], 1)) {
                sample.air = float(double(*bar) * kPsiPerBar);
                profile.options |= THSampleOptionAir;
                // The option says that pressures were present, while hasAir needs at least one
                // above zero; a list of zeros sets just the option.
                profile.hasAir = profile.hasAir || sample.air > 0;
            }
        }
        // Set before the reading is tried, so a sample without a temperature cannot be mistaken
        // for one at 0 degrees.
        sample.temp = THSampleTemperatures::kNoReading;
        if (i < temperatureItems.size()) {
            if (const std::optional<float> temperature = floatAt(temperatureItems[i], 0)) {
                sample.temp = *temperature;
                profile.options |= THSampleOptionTemp;
                // The first reading serves as both low and high, so no made-up starting value can
                // end up in the range.
                profile.lowTemperature = std::min(profile.lowTemperature.value_or(*temperature), *temperature);
                profile.highTemperature = std::max(profile.highTemperature.value_or(*temperature), *temperature);
            }
        }
        profile.samples.push_back(sample);
    }
    return profile;
}

// Takes latitude and longitude from a location stored as a keyed archive, a property list whose
// "$objects" array holds the archived objects. Anything that does not have the expected shape
// gives no position, and the site is then imported without one.
std::optional<std::pair<double, double>> THImporter_Divemate::positionFromArchive(const QByteArray &archive)
{
    // An archived location is a few hundred bytes.
    if (archive.size() > kMaximumArchive)
        return std::nullopt;
    const std::optional<QVariant> root = THPropertyList::read(archive);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantList objects = root->toMap().value(QStringLiteral("$objects")).toList();
    // In such an archive the entry at index 0 stands for null, so the first real object, here the
    // location, is at index 1.
    if (objects.size() < 2 || objects[1].typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap location = objects[1].toMap();
    const QVariant lat = location.value(QStringLiteral("latitude"));
    const QVariant lon = location.value(QStringLiteral("longitude"));
    bool okLat = false, okLon = false;
    const double latitude = lat.toDouble(&okLat), longitude = lon.toDouble(&okLon);
    // A key that is absent fails the conversion, so a position needs both values. The ranges
    // include their ends: 90 passes and 90.5 does not.
    if (!okLat || !okLon || !std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(latitude) > 90
        || std::abs(longitude) > 180)
        return std::nullopt;
    return std::make_pair(latitude, longitude);
}

// Translates a tag number of the given type to its text, or a null text when there is none. Types
// asked for in this importer are 0 for the dive type, 1 to 3 for current, visibility and surface,
// 4 for water type, 5 for entry, 6 for weather and 8 for gear.
QString THImporter_Divemate::tagForType(int type, qint64 value, const THForeignSQLite &db)
{
    if (!m_tagsRead) {
        // Every tag row once, in row order, so that the last of equal ones wins.
        m_tagsRead = true;
        m_tags.clear();
        THForeignStatement query(db, QStringLiteral("SELECT ZTYPE, ZVALUE, ZTAG FROM ZDMTAGVALUE ORDER BY rowid"));
        while (query.isValid() && query.next())
            m_tags.insert({int(query.integer(0)), query.integer(1)}, query.text(2));
        if (!query.isValid() || query.failed())
            THLog(QStringLiteral("[DiveMate] Failed To Query Database: %1").arg(db.lastMessage()));
    }
    return m_tags.value({type, value});
}

// Fills two hashes keyed by the dive's Z_PK, one with the keys of its gear and one with its tanks,
// both in row order. False means that a query failed, and the caller then stops before any dive is
// read, since dives would otherwise lose gear or tanks without notice.
bool THImporter_Divemate::readLinksAndTanks(const THForeignSQLite &db)
{
    m_links.clear();
    m_tanks.clear();
    THForeignStatement links(db, QStringLiteral("SELECT Z_3LOGENTRIES, Z_5EQUIPMENT FROM Z_3EQUIPMENT ORDER BY rowid"));
    while (links.isValid() && links.next())
        m_links[links.integer(0)].append(links.integer(1));
    if (!links.isValid() || links.failed())
        return false;
    THForeignStatement tanks(
        db, QStringLiteral("SELECT ZLOGENTRY, ZDOUBLETANK, ZOXYGENINPERCENT, ZHELIUMINPERCENT, ZPRESSURESTART, "
                           "ZPRESSUREEND, ZTANKSIZEINLITERS, ZWORKINGPRESSURE FROM ZDMTANKDATA ORDER BY rowid"));
    while (tanks.isValid() && tanks.next()) {
        TankRow row;
        row.doubleTank = tanks.integer(1) != 0;
        row.oxygen = tanks.integer(2);
        row.helium = tanks.integer(3);
        row.startBar = tanks.real(4);
        row.endBar = tanks.real(5);
        row.size = tanks.integer(6);
        row.workingPressure = tanks.integer(7);
        // operator[] creates the list for a dive's first tank; readDive() uses value(), which
        // gives an empty list for a dive without any.
        m_tanks[tanks.integer(0)].append(row);
    }
    return tanks.isValid() && !tanks.failed();
}

// Makes a dive site of each place row and returns the sites by Z_PK. A failure part way through
// gives nothing rather than the places read so far, as dives would then miss their sites.
std::optional<QHash<qint64, THDiveSite *>> THImporter_Divemate::placesFromDatabase(const THForeignSQLite &db)
{
    THForeignStatement query(db, QStringLiteral("SELECT Z_PK, ZCOUNTRY, ZREGION, ZNAME, ZNOTES, ZSEA, ZDIFFICULTY, "
                                                "ZWATERTYPE, ZLOCATION_, ZMAPIMAGEDATA FROM ZDMPLACE"));
    QHash<qint64, THDiveSite *> places;
    THError error;
    const QString folder = THUtilities::siteImageFolder(&error);
    const QString empty(QLatin1String(""));
    while (query.isValid() && query.next()) {
        // NULL and empty texts both take the localized placeholder, so a site is always looked up
        // with three filled names.
        auto orUnknown = [&](int column, const char *key) {
            const QString text = query.text(column, empty);
            return text.isEmpty() ? THLocalized(QString::fromLatin1(key)) : text;
        };
        THDiveSite *site = siteWithCountry(orUnknown(1, "UnknownCountry"), orUnknown(2, "UnknownLocation"),
                                           orUnknown(3, "UnknownSite"));
        if (!site)
            continue;
        site->setValueForKey(THDiveSiteKeys::notes, query.text(4, empty));
        site->setValueForKey(THDiveSiteKeys::bodyOfWater, query.text(5, empty));
        site->setValueForKey(THDiveSiteKeys::difficulty, query.text(6, empty));
        const QString waterType = tagForType(4, query.integer(7), db);
        if (!waterType.isNull())
            site->setValueForKey(THDiveSiteKeys::waterType, waterType);
        const QByteArray location = query.blob(8);
        // A position the site already has is kept; the same goes for its image below, where the
        // check also avoids writing a file that nothing would refer to.
        if (!location.isEmpty() && !site->hasGPS()) {
            if (const auto position = positionFromArchive(location)) {
                site->setValueForKey(THDiveSiteKeys::gpsLat, position->first);
                site->setValueForKey(THDiveSiteKeys::gpsLon, position->second);
            }
        }
        const QByteArray map = query.blob(9);
        if (!map.isEmpty() && site->valueForKey(THDiveSiteKeys::image).toString().isEmpty()) {
            const QString name = writeImage(map, folder, QStringLiteral("jpg"));
            if (!name.isEmpty())
                site->setValueForKey(THDiveSiteKeys::image, name);
        }
        places.insert(query.integer(0), site);
    }
    if (!query.isValid() || query.failed())
        return std::nullopt;
    return places;
}

// Makes a diver of each person row and returns them by Z_PK. The column numbers below follow the
// order of this SELECT, so both have to change together.
std::optional<QHash<qint64, THDiver *>> THImporter_Divemate::diversFromDatabase(const THForeignSQLite &db)
{
    THForeignStatement query(
        db,
        QStringLiteral("SELECT Z_PK, ZFIRSTNAME, ZLASTNAME, ZBIRTHDAY, ZEMERGENCYCONTACTNAME, "
                       "ZEMERGENCYCONTACTNUMBER, ZLANDLINEPHONE, ZMOBILEPHONE, ZBLOODGROUP, ZEMAIL, ZCOUNTRY, ZCITY, "
                       "ZSTREET, ZSTATE, ZWEBSITE, ZPHOTODATA FROM ZDMDIVER"));
    QHash<qint64, THDiver *> divers;
    THError error;
    const QString folder = THUtilities::personalImageFolder(&error);
    const QString empty(QLatin1String(""));
    while (query.isValid() && query.next()) {
        THDiver *diver = diverWithName(joinedName(query.text(1, empty), query.text(2, empty)));
        if (!diver)
            continue;
        const QDateTime birthday = dateFromNumber(query.integer(3));
        if (birthday.isValid())
            diver->setValueForKey(THDiverKeys::birthdate, birthday);
        const QString contact = query.text(4, empty), number = query.text(5, empty);
        // With both parts present they are joined by a space; with one, that one stands alone;
        // with none, the diver's existing contact is left as it is.
        if (!contact.isEmpty() && !number.isEmpty())
            diver->setValueForKey(THDiverKeys::emergencyContact, QStringLiteral("%1 %2").arg(contact, number));
        else if (!contact.isEmpty() || !number.isEmpty())
            diver->setValueForKey(THDiverKeys::emergencyContact, contact.isEmpty() ? number : contact);
        const std::pair<int, const QString *> fields[] = {
            {6, &THDiverKeys::phone},          {7, &THDiverKeys::mobile},          {8, &THDiverKeys::bloodType},
            {9, &THDiverKeys::emailAddress},   {10, &THDiverKeys::addressCountry}, {11, &THDiverKeys::addressCity},
            {12, &THDiverKeys::addressStreet}, {13, &THDiverKeys::addressState},   {14, &THDiverKeys::url}};
        for (const auto &[column, key] : fields) {
            // A NULL column does not wipe out what the diver already has, whereas an empty text in
            // the store does replace it.
            if (!query.isNull(column))
                diver->setValueForKey(*key, query.text(column));
        }
        const QByteArray photo = query.blob(15);
        if (!photo.isEmpty()) {
            const QString name = writeImage(photo, folder, QStringLiteral("jpg"));
            if (!name.isEmpty())
                diver->setValueForKey(THDiverKeys::photo, name);
        }
        divers.insert(query.integer(0), diver);
    }
    if (!query.isValid() || query.failed())
        return std::nullopt;
    return divers;
}

// Makes a gear item of each equipment row and returns them by Z_PK. The divers passed in are live
// objects, so this must run before the context is emptied for the first time.
std::optional<QHash<qint64, THGearItem *>> THImporter_Divemate::equipmentFromDatabase(
    const THForeignSQLite &db, const QHash<qint64, THDiver *> &divers)
{
    THForeignStatement query(db, QStringLiteral("SELECT Z_PK, ZINUSE, ZTYPE, ZDIVER, ZPURCHASEDATE, ZMANUFACTURER, "
                                                "ZMODEL, ZSERIALNUMBER, ZPHOTODATA FROM ZDMEQUIPMENT"));
    QHash<qint64, THGearItem *> equipment;
    THError error;
    const QString folder = THUtilities::gearImageFolder(&error);
    while (query.isValid() && query.next()) {
        THGearItem *item = gearItemWithManufacturer(query.text(5), query.text(6), query.text(7), QString());
        if (!item)
            continue;
        // The meaning is turned round: ZINUSE 1 gives an enabled item. NULL reads as 0 and so
        // gives a disabled one.
        item->setValueForKey(THGearItemKeys::disabled, query.integer(1) == 0);
        const QByteArray photo = query.blob(8);
        if (!photo.isEmpty() && item->valueForKey(THGearItemKeys::image).toString().isEmpty()) {
            const QString name = writeImage(photo, folder, QStringLiteral("jpg"));
            if (!name.isEmpty())
                item->setValueForKey(THGearItemKeys::image, name);
        }
        // NULL reads as 0 here, which stands for no owner. An owner whose row was not read is
        // skipped as well, and the item is still imported.
        if (const qint64 owner = query.integer(3); owner != 0) {
            if (THDiver *diver = divers.value(owner))
                item->setObjectForKey(THGearItemKeys::relationshipOwner, diver);
        }
        const QDateTime purchased = dateFromNumber(query.integer(4));
        if (purchased.isValid())
            item->setValueForKey(THGearItemKeys::datePurchase, purchased);
        const QString type = tagForType(8, query.integer(2), db);
        if (!type.isNull())
            item->setValueForKey(THGearItemKeys::type, type);
        equipment.insert(query.integer(0), item);
    }
    // The loop also ends on an error, so the check after it is what tells a complete list from a
    // broken one.
    if (!query.isValid() || query.failed())
        return std::nullopt;
    return equipment;
}

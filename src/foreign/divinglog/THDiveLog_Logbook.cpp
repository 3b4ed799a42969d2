/*
 * Reads a Diving Log SQLite logbook into plain row structs. readFile opens the file read-only and,
 * for an older schema, upgrades a temporary copy; from then on db() picks the connection the
 * queries use. Dives come from one joined query, and diveFromRow matches each row with buddies,
 * types, gear and tanks read beforehand. The lists of buddies, types, gear, divers and
 * certifications are kept after a successful reading until readFile is called again. readContents
 * runs the whole sequence at once, and readContentsInBackground does so on a worker and hands the
 * result to the main thread.
 */
#include "THDiveLog_Logbook.h"

#include "foreign/THForeignNumbers.h"
#include "foreign/THForeignText.h"
#include "foreign/divinglog/LogbookDBUpdate.h"
#include "foreign/divinglog/THDiveLogFormat.h"
#include "model/THEntitySupport.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/THThreadHandOver.h"
#include "samples/THSampleTemperatures.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"
#include "util/THConversionFunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cmath>

using THUnitConstants::kPsiPerBar;

namespace {

// The one query over the dives: each column with the default its NULL reads as. The order of
// this list is the order of the result columns.
#define DIVE_COLUMNS(X)                                                                                                \
    X(Id, "Logbook.ID")                                                                                                \
    X(Number, "Logbook.Number")                                                                                        \
    X(Divedate, "IFNULL(Logbook.Divedate, '')")                                                                        \
    X(Entrytime, "IFNULL(Logbook.Entrytime, '')")                                                                      \
    X(Surfint, "IFNULL(Logbook.Surfint, '00:00')")                                                                     \
    X(Country, "IFNULL(Logbook.Country, '')")                                                                          \
    X(City, "IFNULL(Logbook.City, '')")                                                                                \
    X(Place, "IFNULL(Logbook.Place, '')")                                                                              \
    X(Divetime, "Logbook.Divetime")                                                                                    \
    X(Depth, "Logbook.Depth")                                                                                          \
    X(Buddy, "IFNULL(Logbook.Buddy, '')")                                                                              \
    X(BuddyIDs, "IFNULL(Logbook.BuddyIDs, '')")                                                                        \
    X(Signature, "IFNULL(Logbook.Signature, '')")                                                                      \
    X(Comments, "IFNULL(Logbook.Comments, '')")                                                                        \
    X(Water, "Logbook.Water")                                                                                          \
    X(Entry, "Logbook.Entry")                                                                                          \
    X(Divetype, "IFNULL(Logbook.Divetype, '')")                                                                        \
    X(Tanktype, "Logbook.Tanktype")                                                                                    \
    X(Tanksize, "Logbook.Tanksize")                                                                                    \
    X(PresS, "Logbook.PresS")                                                                                          \
    X(PresE, "Logbook.PresE")                                                                                          \
    X(PresW, "Logbook.PresW")                                                                                          \
    X(Gas, "IFNULL(Logbook.Gas, 'Air')")                                                                               \
    X(Weather, "IFNULL(Logbook.Weather, '')")                                                                          \
    X(UWCurrent, "IFNULL(Logbook.UWCurrent, '')")                                                                      \
    X(Surface, "IFNULL(Logbook.Surface, '')")                                                                          \
    X(Visibility, "Logbook.Visibility")                                                                                \
    X(VisHor, "IFNULL(Logbook.VisHor, '')")                                                                            \
    X(Airtemp, "Logbook.Airtemp")                                                                                      \
    X(Watertemp, "Logbook.Watertemp")                                                                                  \
    X(Weight, "Logbook.Weight")                                                                                        \
    X(Deco, "Logbook.Deco")                                                                                            \
    X(Decostops, "Logbook.Decostops")                                                                                  \
    X(Rep, "Logbook.Rep")                                                                                              \
    X(RepNumber, "Logbook.RepNumber")                                                                                  \
    X(Altitude, "IFNULL(Logbook.Altitude, '')")                                                                        \
    X(Divesuit, "IFNULL(Logbook.Divesuit, '')")                                                                        \
    X(Computer, "IFNULL(Logbook.Computer, '')")                                                                        \
    X(ProfileInt, "Logbook.ProfileInt")                                                                                \
    X(Profile, "IFNULL(Logbook.Profile, '')")                                                                          \
    X(Profile2, "IFNULL(Logbook.Profile2, '')")                                                                        \
    X(Profile3, "Logbook.Profile3")                                                                                    \
    X(UsedEquip, "IFNULL(Logbook.UsedEquip, '')")                                                                      \
    X(DepthAvg, "Logbook.DepthAvg")                                                                                    \
    X(Uuid, "IFNULL(Logbook.UUID, '')")                                                                                \
    X(Updated, "IFNULL(Logbook.Updated, '')")                                                                          \
    X(Divemaster, "IFNULL(Logbook.Divemaster, '')")                                                                    \
    X(Boat, "IFNULL(Logbook.Boat, '')")                                                                                \
    X(Rating, "Logbook.Rating")                                                                                        \
    X(DblTank, "Logbook.DblTank")                                                                                      \
    X(O2, "Logbook.O2")                                                                                                \
    X(He, "Logbook.He")                                                                                                \
    X(Cns, "IFNULL(Logbook.CNS, '')")                                                                                  \
    X(PlaceRow, "Place.ID")                                                                                            \
    X(PlaceLat, "IFNULL(Place.Lat, '')")                                                                               \
    X(PlaceLon, "IFNULL(Place.Lon, '')")                                                                               \
    X(PlaceMap, "Place.Map")                                                                                           \
    X(PlaceUuid, "IFNULL(Place.UUID, '')")                                                                             \
    X(PlaceUpdated, "IFNULL(Place.Updated, '')")                                                                       \
    X(PlaceDifficulty, "IFNULL(Place.Difficulty, '')")                                                                 \
    X(PlaceComments, "IFNULL(Place.Comments, '')")                                                                     \
    X(PlaceWaterName, "IFNULL(Place.WaterName, '')")                                                                   \
    X(ShopName, "IFNULL(Shop.ShopName, '')")

// Each name is the index of its result column, because the enum and diveQuery expand the same
// list. A column added to or moved within the list changes both together.
enum DiveColumn {
#define X(name, expression) name,
    DIVE_COLUMNS(X)
#undef X
};

// The tables this reader reads. Each may be missing (its reading then fails alone), but one that
// is there must hold stored rows.
const QStringList &logbookTables()
{
    static const QStringList tables = {
        QStringLiteral("DBInfo"),    QStringLiteral("Logbook"),  QStringLiteral("Place"),   QStringLiteral("Shop"),
        QStringLiteral("Buddy"),     QStringLiteral("Divetype"), QStringLiteral("Brevets"), QStringLiteral("Personal"),
        QStringLiteral("Equipment"), QStringLiteral("Tank"),
    };
    return tables;
}

QString diveQuery()
{
    // Place and Shop are joined from the left, so a dive without either still gives its row, with
    // the joined columns NULL or at their defaults.
    static const QString query = [] {
        QStringList columns;
#define X(name, expression) columns.append(QStringLiteral(expression));
        DIVE_COLUMNS(X)
#undef X
        return QStringLiteral("SELECT %1 FROM Logbook LEFT JOIN Place ON (Logbook.PlaceId = Place.ID) "
                              "LEFT JOIN Shop ON (Logbook.ShopID = Shop.ID) ORDER BY Logbook.ID")
            .arg(columns.join(QStringLiteral(", ")));
    }();
    return query;
}

// The integer at the start of a text, as a typed number is read.
int leadingInt(QStringView text)
{
    return int(THEntitySupport::leadingInteger(text));
}

// The row ids of an id list ("3,5,3"), in order; at most kMaximumListIds of them.
QList<qint64> idList(const QString &text)
{
    QList<qint64> ids;
    const QStringView rest(text);
    qsizetype from = 0;
    // A repeated id stays repeated. A comma at the end adds nothing: for "3,5," the position
    // reaches the end of the text after the second id and the loop stops.
    while (from < rest.size() && ids.size() < THDiveLog_Logbook::kMaximumListIds) {
        qsizetype comma = rest.indexOf(QLatin1Char(','), from);
        if (comma < 0)
            comma = rest.size();
        ids.append(THEntitySupport::leadingInteger(rest.mid(from, comma - from)));
        from = comma + 1;
    }
    return ids;
}

// The rows of a list by their id, as positions in the list (ids need not be unique).
template <typename Row, typename Id> QHash<qint64, QList<qsizetype>> indexBy(const QList<Row> &rows, Id id)
{
    QHash<qint64, QList<qsizetype>> index;
    // Positions are added in list order, so rows that share an id come out in the order they were
    // read.
    for (qsizetype i = 0; i < rows.size(); ++i)
        index[id(rows[i])].append(i);
    return index;
}

// A date text "Y-M-D" with an optional " h:m" or " h:m:s", as the wall clock reads it; nothing
// for a text that names no real day or time (the rules of THUtilities::dateFromString).
std::optional<std::pair<QDate, QTime>> wallClockFromString(const QString &text)
{
    // dateFromString decides whether the text is a real local time; the parts are then read again
    // by hand, so the result carries no time zone. "2019-3-5 14:07" gives 5 March 2019 and
    // 14:07:00, and a text with only a date gives 00:00.
    const QDateTime local = THUtilities::dateFromString(text);
    if (!local.isValid())
        return std::nullopt;
    const QStringList words = text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList day = words.value(0).split(QLatin1Char('-'));
    const QStringList clock = words.value(1).split(QLatin1Char(':'));
    const QDate date(leadingInt(day.value(0)), leadingInt(day.value(1)), leadingInt(day.value(2)));
    const QTime time = words.size() > 1 ? QTime(leadingInt(clock.value(0)), leadingInt(clock.value(1)),
                                                clock.size() > 2 ? leadingInt(clock.value(2)) : 0)
                                        : QTime(0, 0);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return std::pair{date, time};
}

QDateTime stampOrNow(const QString &text)
{
    // An empty or unreadable stamp becomes the moment of reading, so two readings of the same row
    // can give different stamps.
    const QDateTime stamp = text.isEmpty() ? QDateTime() : THUtilities::dateFromGMTString(text);
    return stamp.isValid() ? stamp : QDateTime::currentDateTimeUtc();
}

QString localizedCode(int value, std::initializer_list<const char *> keys)
{
    // Codes count from 1 in the order of the keys: 2 picks the second key, while 0, a negative
    // code or one past the end gives SyncUnknown.
    int code = 1;
    for (const char *key : keys) {
        if (value == code++)
            return THLocalized(QString::fromLatin1(key));
    }
    return THLocalized(QStringLiteral("SyncUnknown"));
}

// A tank from its columns: pressures in bar become psi; in the metric unit system the size stays
// in litres and the working pressure in bar, otherwise they become cubic feet and psi.
THDiveLog_Tank tankFrom(double startBar, double endBar, int doubleTank, double helium, double oxygen, int type,
                        double sizeLitres, double workingBar)
{
    THDiveLog_Tank tank;
    tank.airStart = startBar * kPsiPerBar;
    tank.airEnd = endBar * kPsiPerBar;
    tank.doubleTank = doubleTank;
    tank.helium = helium;
    tank.oxygen = oxygen;
    tank.type = type;
    // The unit setting is looked up for each tank, so a logbook read after the setting changed
    // gives other numbers. Outside the metric system 12 litres at 200 bar become 12 * 200 / 28.3,
    // about 84.8 cubic feet; a working pressure of 0 therefore gives size 0.
    if (THConversionFunctions::currentUnits() == 0) {
        tank.size = sizeLitres;
        tank.workingPressure = workingBar;
    } else {
        tank.size = sizeLitres * workingBar / 28.3;
        tank.workingPressure = workingBar * kPsiPerBar;
    }
    return tank;
}

// Fills the profile and the values taken from it (Profile: 12-character records of depth and
// flags; Profile2: 11-character records of temperature and pressure).
void readProfile(THDiveLog_Dive &dive, const QString &profile, const QString &profile2)
{
    constexpr int L1 = THDiveLogFormat::kProfileRecordLength;
    constexpr int L2 = THDiveLogFormat::kProfile2RecordLength;
    // Integer division drops an incomplete record at the end, so the indexes into profile below
    // stay within the text.
    const qsizetype count = std::min<qsizetype>(profile.size() / L1, THDiveLog_Logbook::kMaximumSamples);
    if (count < profile.size() / L1)
        THLog(QStringLiteral("[DivingLog] Dive %1 has %2 samples; only the first %3 are read.")
                  .arg(dive.diveId)
                  .arg(profile.size() / L1)
                  .arg(count));
    const int interval = dive.sampleInterval;
    const QStringView p1(profile);
    const QStringView p2(profile2);
    dive.profile.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        THDiveLog_DivePoint point;
        point.time = double(i) * double(interval);
        // The five digits are centimetres, so "02456" is 24.56 metres.
        point.depth = double(float(leadingInt(p1.mid(i * L1, 5)) / 100.0f));
        // Index 7 from the start of the record is the third of its five flags.
        const bool alarm = p1[i * L1 + 7] == QLatin1Char('1');
        // Profile2 may be shorter than Profile; samples past its last whole record keep
        // temperature and pressure 0 and no reading.
        if (p2.size() >= L2 * (i + 1)) {
            // "24520001000" gives 24.5 degrees and 200 bar, the pressure then turned into psi.
            point.temp = leadingInt(p2.mid(i * L2, 3)) / 10.0;
            point.hasTemp = true;
            point.pressure = leadingInt(p2.mid(i * L2 + 3, 4)) / 10.0 * kPsiPerBar;
        }
        point.alarmType = alarm ? 2 : 0;
        // One sample with pressure is enough to set the mark for the whole dive.
        if (point.pressure > 0)
            dive.hasAir = 1;
        dive.profile.push_back(point);
    }
    // The logbook writes 0 for every sample of a dive without temperatures: a profile that
    // reads 0 throughout holds no reading. Any other profile's temperatures are readings, 0
    // and below included.
    const bool readings = std::any_of(dive.profile.begin(), dive.profile.end(),
                                      [](const THDiveLog_DivePoint &p) { return p.hasTemp && p.temp != 0; });
    THSampleTemperatures::Range range;
    // A second pass is needed because one sample alone cannot tell a true 0 from a missing
    // reading; only the whole profile can.
    for (THDiveLog_DivePoint &point : dive.profile) {
        point.hasTemp = point.hasTemp && readings;
        if (point.hasTemp)
            range.widen(point.temp);
    }
    // Without readings, the dive's water temperature (0 is the logbook's none).
    if (!range.hasReading() && dive.waterTemp != 0)
        range.widen(dive.waterTemp);
    dive.waterTempHigh = range.high;
    dive.waterTempLow = range.low;
}

}

THDiveLog_Logbook::THDiveLog_Logbook() = default;
THDiveLog_Logbook::~THDiveLog_Logbook() = default;

void THDiveLog_Logbook::setCancelRequest(std::function<bool()> shouldCancel)
{
    // Kept as well as passed on, because updateDatabase opens its copy later and needs the same
    // request.
    m_shouldCancel = std::move(shouldCancel);
    m_source.setCancelRequest(m_shouldCancel);
    if (m_copy)
        m_copy->setCancelRequest(m_shouldCancel);
}

void THDiveLog_Logbook::setWorkBudget(std::chrono::milliseconds budget)
{
    m_workBudget = budget;
    m_source.setWorkBudget(budget);
    if (m_copy)
        m_copy->setWorkBudget(budget);
}

THDiveLog_Contents THDiveLog_Logbook::readContents(const QString &path, const std::function<bool()> &shouldCancel)
{
    THDiveLog_Contents contents;
    THDiveLog_Logbook logbook;
    logbook.setCancelRequest(shouldCancel);
    THError error;
    // Any failure throws away what was read so far: the caller gets either the whole contents or
    // just an error.
    auto failed = [&] {
        contents = THDiveLog_Contents();
        contents.error = error;
        return contents;
    };
    // Asked between the steps too: a small file is read before SQLite would ask.
    auto stopped = [&] {
        // An empty function means the reading cannot be cancelled.
        if (!shouldCancel || !shouldCancel())
            return false;
        error = THError(THForeignSQLiteErrors::domain, THForeignSQLiteErrors::Cancelled,
                        THLocalized(QStringLiteral("ForeignReadCancelled")), {{QStringLiteral("path"), path}});
        return true;
    };
    if (stopped() || !logbook.readFile(path, &error))
        return failed();
    const std::optional<QVariantMap> summary = logbook.summary(&error);
    if (!summary)
        return failed();
    contents.summary = *summary;
    if (stopped())
        return failed();
    std::optional<QList<THDiveLog_Dive>> dives = logbook.dives(&error);
    // If the dives failed, error already tells why; the test stops there, so stopped() cannot
    // overwrite it.
    if (!dives || stopped())
        return failed();
    contents.dives = std::move(*dives);
    // Each list is read only when the one before succeeded, so error holds the first failure.
    // dives() carries on without a gear list it could not read; here the list is asked for again,
    // and a second failure ends the whole reading.
    const auto equipment = logbook.equipment(&error);
    const auto divers = equipment ? logbook.divers(&error) : std::nullopt;
    const auto cards = divers ? logbook.certifications(&error) : std::nullopt;
    if (!cards)
        return failed();
    contents.equipment = *equipment;
    contents.divers = *divers;
    contents.certifications = *cards;
    return contents;
}

THWorker THDiveLog_Logbook::readContentsInBackground(const QString &path, QObject *receiver,
                                                     std::function<void(THDiveLog_Contents)> done)
{
    // The flag is shared by the worker's body and the cancel function below, so it lives until
    // both are gone.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    QPointer<QObject> target(receiver);
    auto body = [path, cancel, target, done = std::move(done)]() mutable {
        THDiveLog_Contents contents = readContents(path, [cancel] { return cancel->load(); });
        // Without an application object there is no main thread to hand the result to, and it is
        // dropped.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        // The receiver is looked at on the main thread, where it is destroyed.
        THThreadHandOver::invoke(app, [target, done = std::move(done), contents = std::move(contents)]() mutable {
            if (target)
                done(std::move(contents));
        });
    };
    // Cancelling only raises the flag; a reading that notices it ends with the Cancelled error,
    // which done still receives while the receiver lives.
    return THWorker::start(QStringLiteral("WorkDivingLogReading"), std::move(body), [cancel] { cancel->store(true); });
}

const THForeignSQLite &THDiveLog_Logbook::db() const
{
    // A copy exists only after a successful upgrade, so an older file that could not be upgraded
    // is still read from the source.
    return m_copy ? *m_copy : m_source;
}

THError THDiveLog_Logbook::fail(const QString &operation, THError *error)
{
    // The error is taken from the connection in use before anything else runs on it.
    // enumerateDives passes nullptr when a failure should only be logged and remembered.
    m_lastError = db().error(QStringLiteral("Failed To Query Database"));
    THLog(QStringLiteral("[DivingLog] %1 of %2 failed: %3").arg(operation, m_path, m_lastError.message));
    THSetError(error, m_lastError);
    return m_lastError;
}

// ---- Opening and the version ----------------------------------------------------------------

bool THDiveLog_Logbook::readFile(const QString &path, THError *error)
{
    // Everything taken from an earlier file goes first. The copy's connection is let go before its
    // folder, because the folder deletes its files when it is destroyed. The cancel request and
    // work budget stay.
    m_path = path;
    m_copy.reset();
    m_copyFolder.reset();
    m_fileVersion.clear();
    m_buddies.reset();
    m_types.reset();
    m_certifications.reset();
    m_divers.reset();
    m_equipment.reset();
    m_sitePhotos.clear();
    THError openError;
    // The user's file is opened read-only, which is why an upgrade needs a copy.
    if (!m_source.open(path, THForeignSQLite::Mode::ReadOnly, &openError)
        || !m_source.requirePlainTables(logbookTables(), logbookTables(), &openError)) {
        THLog(QStringLiteral("failed to open database."));
        m_source.close();
        m_lastError = openError;
        THSetError(error, openError);
        return false;
    }
    // An unknown version or a failed upgrade does not end the reading: the queries run on the
    // source as it is, and one that names a column the file lacks fails by itself.
    if (!checkVersionAndUpdateAsNeeded())
        THLog(QStringLiteral("Warning: failed to upgrade logbook, but continuing anyway."));
    return true;
}

bool THDiveLog_Logbook::checkVersionAndUpdateAsNeeded()
{
    THForeignStatement query(m_source, QStringLiteral("SELECT DBVersion FROM DBInfo WHERE ROWID=1"));
    if (!query.isValid() || !query.next() || query.isNull(0))
        return false;
    m_fileVersion = query.text(0);
    // The version is already stored by now, so m_fileVersion also names one that cannot be read.
    if (!THDiveLogFormat::isReadableVersion(m_fileVersion))
        return false;
    if (!THDiveLogFormat::needsUpgrade(m_fileVersion))
        return true;
    return updateDatabase(m_fileVersion);
}

bool THDiveLog_Logbook::updateDatabase(const QString &fromVersion)
{
    if (!THDiveLogFormat::needsUpgrade(fromVersion))
        return true;
    // Folder and copy stay local until the upgrade has succeeded, so an early return leaves m_copy
    // empty and removes the temporary files. The copy is declared after the folder and so closes
    // before the folder goes.
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        return false;
    const QString copyPath = QDir(folder->path()).filePath(QStringLiteral("logbook.sql"));
    if (!m_source.copyTo(copyPath))
        return false;
    auto copy = std::make_unique<THForeignSQLite>();
    // Set before the copy is opened, so the cancel request and the budget cover the upgrade as
    // well as the later queries.
    copy->setCancelRequest(m_shouldCancel);
    if (m_workBudget)
        copy->setWorkBudget(*m_workBudget);
    if (!copy->open(copyPath, THForeignSQLite::Mode::ReadWrite))
        return false;
    LogbookDBUpdate update;
    QString parseError;
    // reached may also be the starting version, when no block of the update applied; that counts
    // as success here.
    const std::optional<QString> reached = update.updateDB(copy->handle(), THDiveLogFormat::updateResource, fromVersion,
                                                           THDiveLogFormat::currentVersion, &parseError);
    if (!reached) {
        // A failed statement leaves parseError null; only an unreadable document fills it.
        if (!parseError.isEmpty())
            THLog(QStringLiteral("[DivingLog] %1").arg(parseError));
        return false;
    }
    THLog(QStringLiteral("[DivingLog] Upgraded a copy of %1 from %2 to %3").arg(m_path, fromVersion, *reached));
    // From here on db() answers the upgraded copy, while the path in messages stays that of the
    // user's file.
    m_copyFolder = std::move(folder);
    m_copy = std::move(copy);
    return true;
}

// ---- Summary --------------------------------------------------------------------------------

std::optional<qint64> THDiveLog_Logbook::diveCount(THError *error)
{
    // A count always gives one row, so no row here means a failure.
    THForeignStatement query(db(), QStringLiteral("SELECT count(*) FROM Logbook"));
    if (!query.isValid() || !query.next()) {
        fail(QStringLiteral("Counting the dives"), error);
        return std::nullopt;
    }
    return query.integer(0);
}

std::optional<QVariantMap> THDiveLog_Logbook::summary(THError *error)
{
    THForeignStatement query(
        db(),
        QStringLiteral(
            "SELECT IFNULL(DBVersion, ''), IFNULL(PrgName, ''), IFNULL(AppVersion, '') FROM DBInfo WHERE ROWID=1"));
    if (!query.isValid()) {
        fail(QStringLiteral("Reading the summary"), error);
        return std::nullopt;
    }
    QVariantMap summary;
    // No row without an error means that DBInfo has no first row; the caller gets an empty map,
    // which is a success.
    if (!query.next()) {
        if (query.failed()) {
            fail(QStringLiteral("Reading the summary"), error);
            return std::nullopt;
        }
        return summary;
    }
    const QString program = query.text(1);
    const QString appVersion = query.text(2);
    summary.insert(QStringLiteral("version"), query.text(0));
    summary.insert(QStringLiteral("program"),
                   appVersion.isEmpty() ? program : QStringLiteral("%1 %2").arg(program, appVersion));
    // A failed count shows as 0 dives. diveCount logs it, but the caller's error stays untouched.
    const qint64 count = diveCount().value_or(0);
    summary.insert(QStringLiteral("count"), THEntitySupport::divesCountText(count));
    return summary;
}

// ---- Dives ----------------------------------------------------------------------------------

std::optional<QList<THDiveLog_Dive>> THDiveLog_Logbook::dives(THError *error)
{
    QList<THDiveLog_Dive> list;
    // The visitor takes every dive, so the list is complete unless the enumeration fails, and then
    // the part already read is dropped.
    if (!enumerateDives(
            [&](THDiveLog_Dive &&dive) {
                list.append(std::move(dive));
                return true;
            },
            error))
        return std::nullopt;
    return list;
}

// The lists the dives refer to, with their rows by id.
struct THDiveLog_Logbook::DiveLookups {
    QHash<qint64, THDiveLog_Buddy> buddies;
    QList<THDiveLog_DiveType> types;
    // Positions in types, not copies; the list must not change once the index is made.
    QHash<qint64, QList<qsizetype>> typesById;
    QList<THDiveLog_Gear> gear;
    QHash<qint64, QList<qsizetype>> gearById;
    QHash<qint64, QList<THDiveLog_Tank>> tanks;
};

std::optional<QHash<qint64, QList<THDiveLog_Tank>>> THDiveLog_Logbook::tanksByDive()
{
    QHash<qint64, QList<THDiveLog_Tank>> tanks;
    // A logbook without a Tank table is no failure: its dives fall back on their own tank columns.
    if (!db().hasTable(QStringLiteral("Tank")))
        return tanks;
    // Oxygen the row does not give is air's.
    THForeignStatement query(db(),
                             QStringLiteral("SELECT LogID, IFNULL(PresS, 0), IFNULL(PresE, 0), IFNULL(DblTank, 0), "
                                            "IFNULL(He, 0), IFNULL(O2, 0), IFNULL(Tanktype, 0), "
                                            "IFNULL(Tanksize, 0), IFNULL(PresW, 0) FROM Tank "
                                            "ORDER BY LogID, SortOrd, TankID, ID"));
    while (query.isValid() && query.next()) {
        const double oxygen = query.real(5);
        // Rows arrive sorted by dive and then by SortOrd, so appending keeps each dive's cylinders
        // in their order.
        tanks[query.integer(0)].append(tankFrom(query.real(1), query.real(2), int(query.integer(3)), query.real(4),
                                                oxygen > 0 ? oxygen : 21.0, int(query.integer(6)), query.real(7),
                                                query.real(8)));
    }
    // next() ends with false both after the last row and on an error, so failed() has to tell them
    // apart.
    if (!query.isValid() || query.failed())
        return std::nullopt;
    return tanks;
}

// Hands the dives to visit one at a time, in order of ID, so a large logbook need not be held in
// memory at once. A visitor that returns false ends the reading early, and that still counts as
// success. After a failure the dives already handed over stay with the visitor.
bool THDiveLog_Logbook::enumerateDives(const std::function<bool(THDiveLog_Dive &&)> &visit, THError *error)
{
    // The lists the dives refer to; a list that cannot be read leaves its ids unresolved, but a
    // stopped reading (cancelled, over its budget) ends here.
    DiveLookups lookups;
    lookups.gear = equipment().value_or(QList<THDiveLog_Gear>());
    lookups.gearById = indexBy(lookups.gear, [](const THDiveLog_Gear &g) { return g.gearId; });
    lookups.types = types().value_or(QList<THDiveLog_DiveType>());
    lookups.typesById = indexBy(lookups.types, [](const THDiveLog_DiveType &t) { return t.typeId; });
    lookups.buddies = buddies().value_or(QHash<qint64, THDiveLog_Buddy>());
    // tanksByDive reports no error itself, so its failure is logged here; nullptr keeps it from
    // the caller.
    if (const auto tanks = tanksByDive())
        lookups.tanks = *tanks;
    else
        fail(QStringLiteral("Reading the tanks"), nullptr);
    // Without this test a cancellation during the lists would pass unnoticed if the dives query
    // then ran through, and the dives would arrive without their gear or buddies.
    if (db().interruption() != THForeignSQLite::Interruption::None) {
        fail(QStringLiteral("Reading the dives"), error);
        return false;
    }
    THForeignStatement query(db(), diveQuery());
    while (query.isValid() && query.next()) {
        if (!visit(diveFromRow(query, lookups)))
            return true;
    }
    if (!query.isValid() || query.failed()) {
        fail(QStringLiteral("Reading the dives"), error);
        THLog(QStringLiteral("[PhoneSync] Error Querying: %1").arg(m_lastError.message));
        return false;
    }
    return true;
}

// Builds one dive from the current row; row must come from diveQuery, whose column order the
// indexes rely on. Besides making the dive it changes only the photo cache.
THDiveLog_Dive THDiveLog_Logbook::diveFromRow(const THForeignStatement &row, const DiveLookups &lookups)
{
    THDiveLog_Dive dive;
    dive.diveId = row.integer(Id);
    dive.diveNumber = int(row.integer(Number));
    const QString day = row.text(Divedate);
    const QString time = row.text(Entrytime);
    // A row with neither date nor time keeps an invalid start; a date without a time starts at
    // 00:00.
    if (!day.isEmpty() || !time.isEmpty()) {
        const QString start = QStringLiteral("%1 %2").arg(day, time.isEmpty() ? QStringLiteral("00:00") : time);
        dive.date = THUtilities::dateFromString(start);
        if (const auto wallClock = wallClockFromString(start)) {
            dive.startDay = wallClock->first;
            dive.startTime = wallClock->second;
        }
    }
    dive.surfaceInterval = THUtilities::durationFromString(row.text(Surfint));
    dive.diveOperator = row.text(ShopName);

    // Every dive gets a site, also one without a place.
    THDiveLog_Site &site = dive.site;
    // The placeholder is a localized text, so the same file gives other names under another
    // language.
    auto orUnknown = [](const QString &text, const char *key) {
        return text.isEmpty() ? THLocalized(QString::fromLatin1(key)) : text;
    };
    site.country = orUnknown(row.text(Country), "UnknownCountry");
    site.location = orUnknown(row.text(City), "UnknownLocation");
    site.name = orUnknown(row.text(Place), "UnknownSite");
    site.difficulty = row.text(PlaceDifficulty);
    site.notes = row.text(PlaceComments);
    site.bodyOfWater = row.text(PlaceWaterName);
    site.uuid = row.text(PlaceUuid);
    // An unreadable or out-of-range coordinate stays absent and does not become 0, which would be
    // a real place.
    site.lat = gpsStringToDecimal(row.text(PlaceLat), 90.0);
    site.lon = gpsStringToDecimal(row.text(PlaceLon), 180.0);
    // A NULL Place.ID means the join found no place. The picture and its hash are kept by place
    // id, so a site with a hundred dives has its map read and hashed once, and the pair is reused
    // until readFile clears the cache.
    if (!row.isNull(PlaceRow)) {
        const qint64 placeRow = row.integer(PlaceRow);
        auto cached = m_sitePhotos.constFind(placeRow);
        if (cached == m_sitePhotos.constEnd()) {
            const QByteArray map = row.blob(PlaceMap);
            cached = m_sitePhotos.insert(placeRow, {map, map.isEmpty() ? QString() : THUtilities::md5FromData(map)});
        }
        site.photo = cached->first;
        site.photoHash = cached->second;
    }
    site.modified = stampOrNow(row.text(PlaceUpdated));

    // The column holds minutes, possibly with a fraction: 45.5 becomes 2730 seconds.
    dive.totalDuration = THForeignNumbers::roundedInt64(row.real(Divetime) * 60.0);
    dive.maxDepth = row.real(Depth);

    const QString buddyIds = row.text(BuddyIDs);
    // The id list wins over the plain text. For "3,5,3" the set keeps each name once, and sorting
    // gives the names a fixed order, which a set does not have. If no id is known the result is
    // "None".
    if (buddyIds.isEmpty()) {
        dive.buddy = row.text(Buddy);
    } else {
        QSet<QString> names;
        for (qint64 id : idList(buddyIds)) {
            const auto found = lookups.buddies.constFind(id);
            if (found != lookups.buddies.constEnd())
                names.insert(found->name());
        }
        QStringList sorted(names.begin(), names.end());
        sorted.sort();
        dive.buddy = concatArray(sorted);
    }
    dive.notes = row.text(Comments);

    const QString typeIds = row.text(Divetype);
    // Unlike the buddies, a repeated type id stays repeated. names is sorted, while typesSet keeps
    // the order of the id list.
    if (!typeIds.isEmpty()) {
        QStringList names;
        for (qint64 id : idList(typeIds)) {
            for (qsizetype at : lookups.typesById.value(id)) {
                names.append(lookups.types[at].name);
                dive.typesSet.append(lookups.types[at]);
            }
        }
        names.sort();
        dive.types = concatArray(names);
    }

    dive.airStart = row.real(PresS) * kPsiPerBar;
    dive.airEnd = row.real(PresE) * kPsiPerBar;
    // A missing gas text was read as 'Air' by the query, so it gives 21 here.
    dive.nitroxEnrichment = guessMixFromString(row.text(Gas));
    dive.weather = row.text(Weather);
    dive.current = row.text(UWCurrent);
    dive.surfaceConditions = row.text(Surface);
    dive.altitudeMode = row.text(Altitude);
    dive.computer = row.text(Computer);
    dive.signature = row.text(Signature);
    dive.diveMaster = row.text(Divemaster);
    dive.boatName = row.text(Boat);
    const QString visibility = row.text(VisHor);
    // The free text goes first; the code is used only when there is none.
    dive.visibility = !visibility.isEmpty()
                          ? visibility
                          : localizedCode(int(row.integer(Visibility)),
                                          {"SyncVisibilityGood", "SyncVisibilityAverage", "SyncVisibilityBad"});
    dive.entryType = localizedCode(int(row.integer(Entry)), {"SyncEntryShore", "SyncEntryBoat"});
    dive.waterType = localizedCode(int(row.integer(Water)), {"SyncWaterSalt", "SyncWaterFresh", "SyncWaterBrackish"});
    dive.airTemp = row.real(Airtemp);
    dive.waterTemp = row.real(Watertemp);
    dive.weight = row.real(Weight);
    dive.decompression = row.integer(Deco) != 0 ? 1 : 0;
    dive.repetitiveDiveNumber = int(row.integer(RepNumber));
    dive.sampleInterval = int(row.integer(ProfileInt));
    dive.rating = int(row.integer(Rating));

    // The gas text wins over the O2 column: "Nitrox 32%" gives 32 whatever O2 says. The column
    // counts only when the text yielded 0 and it is above 0 itself.
    const double o2 = row.real(O2);
    dive.tank = tankFrom(row.real(PresS), row.real(PresE), int(row.integer(DblTank)), row.real(He),
                         dive.nitroxEnrichment == 0 && o2 > 0 ? o2 : double(dive.nitroxEnrichment),
                         int(row.integer(Tanktype)), row.real(Tanksize), row.real(PresW));
    dive.tanks = lookups.tanks.value(dive.diveId);

    // Gear follows the order of the id list; an id with no row in the gear list is passed over,
    // and one with several rows adds them all.
    for (qint64 id : idList(row.text(UsedEquip))) {
        for (qsizetype at : lookups.gearById.value(id))
            dive.gear.append(lookups.gear[at]);
    }

    // Must follow the lines that set sampleInterval and waterTemp: the first spaces the samples,
    // the second stands in when the profile holds no temperature.
    readProfile(dive, row.text(Profile), row.text(Profile2));

    dive.averageDepth = row.real(DepthAvg);
    // A stored average that truncates to 0, such as 0.8, is replaced by the mean of the samples;
    // evenly spaced samples need no weighting, so depths of 0, 10 and 20 give 10. Without a
    // profile the stored value stays, which also avoids dividing by 0.
    if (THForeignNumbers::truncatedInt(dive.averageDepth) == 0 && !dive.profile.empty()) {
        double sum = 0;
        for (const THDiveLog_DivePoint &point : dive.profile)
            sum += point.depth;
        dive.averageDepth = sum / double(dive.profile.size());
    }
    dive.uuid = row.text(Uuid);
    dive.modified = stampOrNow(row.text(Updated));
    const QString cns = row.text(Cns);
    // The column is read as text, of which only the number at its start counts.
    dive.cns = cns.isEmpty() ? 0 : leadingInt(cns);
    return dive;
}

// ---- The other tables -----------------------------------------------------------------------

std::optional<QHash<qint64, THDiveLog_Buddy>> THDiveLog_Logbook::buddies(THError *error)
{
    // Only a successful reading is kept, so after a failure the next call asks the database again.
    if (m_buddies)
        return m_buddies;
    THForeignStatement query(db(), QStringLiteral("SELECT ID, IFNULL(FirstName, ''), IFNULL(LastName, '') FROM Buddy"));
    QHash<qint64, THDiveLog_Buddy> list;
    while (query.isValid() && query.next()) {
        THDiveLog_Buddy buddy;
        buddy.buddyId = query.integer(0);
        buddy.firstName = query.text(1);
        buddy.lastName = query.text(2);
        // Ids are the keys here, so of two rows with the same id the later one stays.
        list.insert(buddy.buddyId, buddy);
    }
    if (!query.isValid() || query.failed()) {
        fail(QStringLiteral("Reading the buddies"), error);
        return std::nullopt;
    }
    m_buddies = list;
    return m_buddies;
}

std::optional<QList<THDiveLog_DiveType>> THDiveLog_Logbook::types(THError *error)
{
    if (m_types)
        return m_types;
    THForeignStatement query(db(), QStringLiteral("SELECT ID, Typename FROM Divetype ORDER BY ID"));
    QList<THDiveLog_DiveType> list;
    while (query.isValid() && query.next()) {
        // A type without a name is left out, and dives that list its id go without it.
        if (query.isNull(1))
            continue;
        list.append({query.integer(0), query.text(1)});
    }
    if (!query.isValid() || query.failed()) {
        fail(QStringLiteral("Reading the dive types"), error);
        return std::nullopt;
    }
    m_types = list;
    return m_types;
}

std::optional<QList<THDiveLog_Certification>> THDiveLog_Logbook::certifications(THError *error)
{
    // The kept list is returned as a copy; Qt's implicit sharing makes that cheap, pictures
    // included.
    if (m_certifications)
        return m_certifications;
    THForeignStatement query(
        db(),
        QStringLiteral("SELECT ID, IFNULL(Brevet, ''), IFNULL(Org, ''), IFNULL(CertDate, ''), IFNULL(Number, ''), "
                       "IFNULL(Instructor, ''), IFNULL(InstructorNo, ''), Scan1, Scan2, IFNULL(UUID, ''), "
                       "IFNULL(Updated, '') FROM Brevets ORDER BY ID"));
    QList<THDiveLog_Certification> list;
    while (query.isValid() && query.next()) {
        THDiveLog_Certification card;
        card.certificationId = query.integer(0);
        card.name = query.text(1);
        card.agency = query.text(2);
        if (const QString date = query.text(3); !date.isEmpty())
            card.attained = calendarDayFromString(date);
        card.diverNumber = query.text(4);
        card.instructorName = query.text(5);
        card.instructorNumber = query.text(6);
        card.cardFront = query.blob(7);
        // The hash is set only along with a picture, so an empty hash means there is none.
        if (!card.cardFront.isEmpty())
            card.cardFrontHash = THUtilities::md5FromData(card.cardFront);
        card.cardBack = query.blob(8);
        if (!card.cardBack.isEmpty())
            card.cardBackHash = THUtilities::md5FromData(card.cardBack);
        card.uuid = query.text(9);
        card.modified = stampOrNow(query.text(10));
        list.append(card);
    }
    if (!query.isValid() || query.failed()) {
        fail(QStringLiteral("Reading the certifications"), error);
        return std::nullopt;
    }
    m_certifications = list;
    return m_certifications;
}

std::optional<QList<THDiveLog_Diver>> THDiveLog_Logbook::divers(THError *error)
{
    if (m_divers)
        return m_divers;
    THForeignStatement query(
        db(), QStringLiteral("SELECT ID, IFNULL(FirstName, ''), IFNULL(LastName, ''), IFNULL(Street, ''), "
                             "IFNULL(Zip, ''), IFNULL(City, ''), IFNULL(State, ''), IFNULL(Country, ''), "
                             "IFNULL(Phone, ''), IFNULL(Mobile, ''), IFNULL(Email, ''), IFNULL(Birthdate, ''), Photo, "
                             "IFNULL(Bloodgroup, ''), IFNULL(UUID, ''), IFNULL(Updated, ''), IFNULL(URL, ''), "
                             "IFNULL(EmergContact, '') FROM Personal ORDER BY ID"));
    QList<THDiveLog_Diver> list;
    while (query.isValid() && query.next()) {
        THDiveLog_Diver diver;
        diver.diverId = query.integer(0);
        diver.firstName = query.text(1);
        diver.lastName = query.text(2);
        diver.addressStreet = query.text(3);
        diver.addressPostcode = query.text(4);
        diver.addressCity = query.text(5);
        diver.addressState = query.text(6);
        diver.addressCountry = query.text(7);
        diver.phone = query.text(8);
        diver.mobile = query.text(9);
        diver.emailAddress = query.text(10);
        // A birthday is a calendar day and no moment, so it is kept as noon UTC.
        if (const QString date = query.text(11); !date.isEmpty())
            diver.birthdate = calendarDayFromString(date);
        diver.photo = query.blob(12);
        if (!diver.photo.isEmpty())
            diver.photoHash = THUtilities::md5FromData(diver.photo);
        diver.bloodType = query.text(13);
        diver.uuid = query.text(14);
        diver.modified = stampOrNow(query.text(15));
        diver.url = query.text(16);
        diver.emergencyContact = query.text(17);
        list.append(diver);
    }
    if (!query.isValid() || query.failed()) {
        fail(QStringLiteral("Reading the divers"), error);
        return std::nullopt;
    }
    m_divers = list;
    return m_divers;
}

std::optional<QList<THDiveLog_Gear>> THDiveLog_Logbook::equipment(THError *error)
{
    if (m_equipment)
        return m_equipment;
    THForeignStatement query(
        db(), QStringLiteral("SELECT ID, IFNULL(Object, ''), IFNULL(Manufacturer, ''), IFNULL(Serial, ''), "
                             "IFNULL(DateP, ''), IFNULL(DateR, ''), IFNULL(DateRN, ''), IFNULL(Warranty, ''), "
                             "IFNULL(Shop, ''), Price, IFNULL(UUID, ''), Inactive, Weight, IFNULL(Updated, ''), Photo "
                             "FROM Equipment ORDER BY ID"));
    QList<THDiveLog_Gear> list;
    while (query.isValid() && query.next()) {
        THDiveLog_Gear item;
        item.gearId = query.integer(0);
        item.name = query.text(1);
        item.manufacturer = query.text(2);
        item.serial = query.text(3);
        // These dates may carry a time of day, unlike the card and birth dates, so they go through
        // the reader that accepts both forms.
        item.datePurchase = dateFromDiveLogString(query.text(4));
        item.dateLastService = dateFromDiveLogString(query.text(5));
        item.dateNextService = dateFromDiveLogString(query.text(6));
        item.warranty = query.text(7);
        item.purchasedFrom = query.text(8);
        item.price = query.real(9);
        item.uuid = query.text(10);
        // Any non-zero number in the file becomes 1.
        item.disabled = query.integer(11) != 0 ? 1 : 0;
        item.weight = query.real(12);
        // Other than the dives, divers and cards, gear without a stamp stays without one and does
        // not take the current time.
        if (const QString stamp = query.text(13); !stamp.isEmpty())
            item.modified = THUtilities::dateFromGMTString(stamp);
        item.photo = query.blob(14);
        if (!item.photo.isEmpty())
            item.photoHash = THUtilities::md5FromData(item.photo);
        list.append(item);
    }
    if (!query.isValid() || query.failed()) {
        fail(QStringLiteral("Reading the equipment"), error);
        return std::nullopt;
    }
    m_equipment = list;
    return m_equipment;
}

// ---- Text readers ---------------------------------------------------------------------------

int THDiveLog_Logbook::guessMixFromString(const QString &text)
{
    // The two names must match exactly, letter case included; other texts go on to the number.
    if (text == QLatin1String("Air"))
        return 21;
    if (text == QLatin1String("Oxygen"))
        return 100;
    QString rest = text;
    // "Nitrox 32%" loses its prefix and the percent sign and gives 32. A result of 0 makes
    // diveFromRow turn to the O2 column.
    if (rest.startsWith(QLatin1String("Nitrox")))
        rest.remove(QStringLiteral("Nitrox "));
    rest.remove(QLatin1Char('%'));
    return leadingInt(rest);
}

QString THDiveLog_Logbook::concatArray(const QStringList &texts)
{
    return texts.isEmpty() ? QStringLiteral("None") : texts.join(QStringLiteral(", "));
}

std::optional<double> THDiveLog_Logbook::gpsStringToDecimal(const QString &text, double limit)
{
    static const QRegularExpression separators(QStringLiteral("[\u00B0'\"]"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // 12°30'15.00"S splits into "12", "30", "15.00" and "S"; the letter is taken off as the sign,
    // and 12 + 30 / 60 + 15 / 3600 gives -12.504167. A plain "-12.5" has no separators and stays
    // one part.
    QStringList parts = trimmed.split(separators);
    // A hemisphere letter stands after the last separator.
    bool negative = false;
    QString last = parts.last().trimmed();
    if (!last.isEmpty() && last[0].isLetter()) {
        const QChar letter = last[0].toUpper();
        // More than one letter, or one that is not a compass point, makes the whole text
        // unreadable.
        if (last.size() != 1 || !QStringLiteral("NSEW").contains(letter))
            return std::nullopt;
        negative = letter == QLatin1Char('S') || letter == QLatin1Char('W');
        parts.last().clear();
    }
    // The cleared letter and the empty piece after a closing separator go, so 12°30' leaves two
    // parts. One part is always left for the degrees.
    while (parts.size() > 1 && parts.last().trimmed().isEmpty())
        parts.removeLast();
    if (parts.size() > 3)
        return std::nullopt;
    double value = 0;
    double scale = 1;
    bool signedDegrees = false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        // An empty piece between separators counts as 0; only the degrees have to be there.
        std::optional<double> number =
            part.isEmpty() && i > 0 ? std::optional<double>(0.0) : THForeignText::leadingDecimal(part);
        if (!number)
            return std::nullopt;
        if (i == 0) {
            // The minus sign is looked for in the text as well, since -0 is not below 0: -0°30'
            // must come out as -0.5.
            signedDegrees = *number < 0 || part.startsWith(QLatin1Char('-'));
            // Degrees lose their sign here so that minutes and seconds add to the size; the sign
            // is put back at the end.
            value = std::abs(*number);
        } else {
            // Minutes and seconds lie below 60.
            if (*number < 0 || *number >= 60)
                return std::nullopt;
            // scale is 60 for the minutes and 3600 for the seconds.
            value += *number / scale;
        }
        scale *= 60;
    }
    // Exactly one of the minus sign and a southern or western letter makes the value negative.
    if (signedDegrees != negative)
        value = -value;
    // The limit is checked on the sum, so 90°30' fails for a latitude.
    if (!std::isfinite(value) || std::abs(value) > limit)
        return std::nullopt;
    return value;
}

QDateTime THDiveLog_Logbook::dateFromDiveLogString(const QString &text)
{
    if (text.isEmpty())
        return QDateTime();
    QString spaced = text;
    // "2020-05-01T10:30:00" and the same text with a space are read alike. A text without a time
    // of day is taken as a calendar day.
    spaced.replace(QLatin1Char('T'), QLatin1Char(' '));
    if (!spaced.trimmed().contains(QLatin1Char(' ')))
        return calendarDayFromString(spaced);
    return THUtilities::dateFromString(spaced);
}

QDateTime THDiveLog_Logbook::calendarDayFromString(const QString &text)
{
    // Only the date part counts. Noon UTC falls on the same calendar day in the zones from UTC-12
    // to UTC+11, where midnight would slip to the day before west of Greenwich.
    const auto wallClock = wallClockFromString(text.trimmed().section(QLatin1Char(' '), 0, 0));
    return wallClock ? QDateTime(wallClock->first, QTime(12, 0), QTimeZone::utc()) : QDateTime();
}

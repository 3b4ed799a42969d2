#include "sync/phone/THPhoneSyncChanges.h"

#include "foreign/divinglog/THDiveLog_Helpers.h"
#include "model/THDive.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "sync/phone/THPhoneLogbookWriter.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

QString str(const THManagedObject *object, const char *key)
{
    return object ? object->valueForKey(QString::fromLatin1(key)).toString() : QString();
}
double num(const THManagedObject *object, const char *key)
{
    return object ? object->valueForKey(QString::fromLatin1(key)).toDouble() : 0.0;
}
QString yesNo(bool value)
{
    return THLocalized(value ? QStringLiteral("Yes") : QStringLiteral("No"));
}
QString twoDecimals(double value)
{
    return QString::asprintf("%.2f", value);
}
QString degrees(double value)
{
    return QString::asprintf("%.2f°", value);
}
QString stars(int rating)
{
    if (rating > 0)
        return QString(std::min(rating, 100), QChar(0x2605));
    return rating == 0 ? THLocalized(QStringLiteral("0Star")) : QString();
}
QString pressure(double psi)
{
    const double display = THConversionFunctions::convertedPressure(psi);
    return QString::asprintf("%.2f", double(qint64(std::llround(display * 100))) / 100.0);
}
QString coordinates(double lat, double lon)
{
    return QStringLiteral("%1, %2").arg(THDiveLog_Helpers::latitudeToCoordinateString(lat),
                                        THDiveLog_Helpers::longitudeToCoordinateString(lon));
}
QString shortDate(const QDateTime &date)
{
    return date.isValid() ? QLocale().toString(date.date(), QLocale::ShortFormat) : QString();
}
QString dayText(const QDateTime &date)
{
    return date.isValid() ? QString::asprintf("%04d-%02d-%02d", date.date().year(), date.date().month(), date.date().day())
                          : QString();
}
QString orNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("(null)") : text;
}
QString unknownSite()
{
    return THLocalized(QStringLiteral("UnknownSite"));
}
QString unknownLocation()
{
    return THLocalized(QStringLiteral("UnknownLocation"));
}
QString unknownCountry()
{
    return THLocalized(QStringLiteral("UnknownCountry"));
}
QString orUnknown(const QString &text, const QString &unknown)
{
    return text.isEmpty() ? unknown : text;
}

// The default action of a matched pair; nothing when the pair is skipped (the same moment, or
// no desktop date). A phone record without a date keeps the desktop's values.
std::optional<int> defaultAction(const QDateTime &desktop, const QDateTime &phone, bool linked, bool gear)
{
    if (!desktop.isValid())
        return std::nullopt;
    if (!phone.isValid())
        return THMergeActionKeepThalvon;
    const qint64 d = desktop.toSecsSinceEpoch();
    const qint64 p = phone.toSecsSinceEpoch();
    if (d == p)
        return std::nullopt;
    if (d > p)
        return THMergeActionKeepThalvon;
    return gear || linked ? THMergeActionUseDivelog : THMergeActionKeepThalvon;
}

// Whether the phone's value of a field is only what the phone logbook writer puts where the
// desktop dive has no value: a water temperature or a repetitive number of 0 for none, the
// sample interval the writer gave a dive without one, an empty tank row for a dive without
// tanks. The desktop has no value there, and a placeholder is no value either: a phone that only
// stamped the dive anew changes nothing.
bool isPlaceholder(const QString &key, THDive *dive, const THDiveLog_Dive &phone, bool hasTanks)
{
    if (key == QLatin1String("waterTemp"))
        return !dive->valueForKey(QStringLiteral("tempLow")).isValid() && phone.waterTemp == 0;
    if (key == QLatin1String("repetitiveDiveNumber"))
        return !dive->valueForKey(key).isValid() && phone.repetitiveDiveNumber == 0;
    if (key == QLatin1String("sampleInterval")) {
        if (dive->valueForKey(QStringLiteral("sampleInterval")).toDouble() > 0)
            return false;
        return phone.sampleInterval == 0
               || phone.sampleInterval == THPhoneLogbookWriter::profileInterval(dive, dive->actualSamples());
    }
    if (key.startsWith(QLatin1String("tank_"))) {
        const THDiveLog_Tank &tank = phone.tank;
        return !hasTanks && tank.doubleTank == 0 && tank.oxygen == 0 && tank.helium == 0 && tank.airStart == 0
               && tank.airEnd == 0 && tank.size == 0 && tank.workingPressure == 0 && tank.type == 0;
    }
    return false;
}

QString diveGroupTitle(const QString &number)
{
    return QStringLiteral("Dive #%1").arg(number);
}

}

// ---- Field tables ----------------------------------------------------------------------------

static THPhoneSyncChanges::Fields sorted(THPhoneSyncChanges::Fields fields)
{
    std::sort(fields.begin(), fields.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return fields;
}

namespace {

// The rows of a phone record this computer does not have: every field, taken from the phone.
template <class Record>
void appendNewRows(const THMergeItem::Ptr &group, const THPhoneSyncChanges::Fields &fields, const Record &record)
{
    for (const auto &[key, label] : fields) {
        THMergeItem::Ptr row = THMergeItem::row();
        row->field = key;
        row->fieldName = label;
        row->dlValue = THPhoneSyncChanges::displayValueForField(key, record);
        row->action = THMergeActionUseDivelog;
        group->children.append(row);
    }
}

// The rows of a matched pair: one for each field whose shown values differ, in the group `group`
// answers (made at the first difference). A field this computer leaves empty takes the phone's
// value when `emptyTakesPhone`; the others take `action`. Answers the number of rows.
template <class Record>
int appendChangedRows(const THPhoneSyncChanges::Fields &fields, THManagedObject *object, const QString &entity,
                      const Record &record, int action, bool emptyTakesPhone,
                      const std::function<THMergeItem::Ptr()> &group)
{
    int rows = 0;
    for (const auto &[key, label] : fields) {
        const QString d = THPhoneSyncChanges::displayValueForField(key, object, entity);
        const QString p = THPhoneSyncChanges::displayValueForField(key, record);
        if (d == p)
            continue;
        THMergeItem::Ptr row = THMergeItem::row();
        row->field = key;
        row->fieldName = label;
        row->thValue = d;
        row->dlValue = p;
        row->action = emptyTakesPhone && (d.isEmpty() || d == QLatin1String("(null)")) ? THMergeActionUseDivelog : action;
        group()->children.append(row);
        ++rows;
    }
    return rows;
}

}

const THPhoneSyncChanges::Fields &THPhoneSyncChanges::diveFields()
{
    static const Fields fields = sorted({
        {"airTemp", "Air Temp"}, {"altitudeMode", "Altitude Mode"}, {"averageDepth", "Average Depth"},
        {"boatName", "Boat"}, {"buddy", "Buddies"}, {"current", "Current"}, {"cns", "CNS %"},
        {"decompression", "Decompression Dive"}, {"diveNumber", "Dive Number"}, {"diveMaster", "Divemaster"},
        {"entryType", "Entry Type"}, {"notes", "Notes"}, {"repetitiveDiveNumber", "Repetitive Dive"},
        {"maxDepth", "Max Depth"}, {"sampleInterval", "Sample Interval"}, {"signature", "Signature"},
        {"site", "Site"}, {"siteImage", "Site Image"}, {"type", "Type"}, {"gps", "GPS"}, {"rating", "Rating"},
        {"siteDifficulty", "Site Difficulty"}, {"siteNotes", "Site Notes"},
        {"surfaceConditions", "Surface Conditions"}, {"surfaceInterval", "Surface Interval"},
        {"totalDuration", "Total Duration"}, {"visibility", "Visibility"}, {"waterTemp", "Water Temp"},
        {"waterType", "Water Type"}, {"weather", "Weather"}, {"weight", "Weight"}, {"tank_double", "Tank: Double"},
        {"tank_oxygen", "Tank: Oxygen"}, {"tank_air_start", "Tank: Pressure Start"},
        {"tank_air_end", "Tank: Pressure End"}, {"tank_size", "Tank: Size"}, {"tank_type", "Tank: Type"},
        {"tank_working_pressure", "Tank: Working Pressure"},
    });
    return fields;
}

const THPhoneSyncChanges::Fields &THPhoneSyncChanges::gearFields()
{
    static const Fields fields = sorted({
        {"datePurchase", "Date Purchased"}, {"dateLastService", "Date Last Service"},
        {"dateNextService", "Date Next Service"}, {"disabled", "Disabled"}, {"manufacturer", "Manufacturer"},
        {"name", "Name"}, {"photo", "Photo"}, {"price", "Purchase Price"}, {"purchasedFrom", "Purchased From"},
        {"serial", "Serial Number"}, {"warranty", "Warranty"}, {"weight", "Weight"},
    });
    return fields;
}

const THPhoneSyncChanges::Fields &THPhoneSyncChanges::diverFields()
{
    static const Fields fields = sorted({
        {"addressCity", "City"}, {"addressCountry", "Country"}, {"addressPostcode", "Postcode"},
        {"addressState", "State"}, {"addressStreet", "Street"}, {"mobile", "Mobile"}, {"phone", "Phone"},
        {"emailAddress", "Email Address"}, {"emergencyContact", "Emergency Contact"}, {"birthdate", "Birth Date"},
        {"bloodType", "Blood Type"}, {"photo", "Photo"}, {"firstName", "First Name"}, {"lastName", "Last Name"},
        {"url", "URL"},
    });
    return fields;
}

const THPhoneSyncChanges::Fields &THPhoneSyncChanges::certificationFields()
{
    static const Fields fields = sorted({
        {"agency", "Issuing Agency"}, {"name", "Certification Name"}, {"cardFront", "Card Front"},
        {"cardBack", "Card Back"}, {"diverNumber", "Card Number"}, {"instructorName", "Instructor"},
        {"instructorNumber", "Instructor Number"}, {"attained", "Date Attained"},
    });
    return fields;
}

// ---- Display values --------------------------------------------------------------------------

QString THPhoneSyncChanges::displayValueForField(const QString &key, THDive *dive)
{
    THManagedObject *site = dive->objectForKey(QStringLiteral("relationshipDiveSite"));
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    THTankAndGas *first = rows.isEmpty() ? nullptr : rows.first();
    THManagedObject *tank = first ? first->objectForKey(QStringLiteral("relationshipTank")) : nullptr;
    THManagedObject *gas = first ? first->objectForKey(QStringLiteral("relationshipGas")) : nullptr;
    if (key == QLatin1String("airTemp"))
        return degrees(THConversionFunctions::convertedTemp(num(dive, "airTemp")));
    if (key == QLatin1String("averageDepth"))
        return twoDecimals(dive->displayAverageDepth());
    if (key == QLatin1String("maxDepth"))
        return twoDecimals(dive->displayMaxDepth());
    if (key == QLatin1String("waterTemp")) {
        const auto low = dive->displayTempLow();
        return low ? degrees(*low) : QString();
    }
    if (key == QLatin1String("buddy")) {
        const QString names = dive->buddies();
        return names == THLocalized(QStringLiteral("None")) || names == QLatin1String("None") ? QString() : names;
    }
    if (key == QLatin1String("decompression"))
        return yesNo(dive->valueForKey(key).toBool());
    if (key == QLatin1String("diveNumber"))
        return QString::number(dive->valueForKey(key).toInt());
    if (key == QLatin1String("gps")) {
        // Only a position the phone logbook carries (the writer leaves out one near 0, 0).
        const double lat = num(site, "gpsLat"), lon = num(site, "gpsLon");
        return site && (std::trunc(lat) != 0 || std::trunc(lon) != 0) ? coordinates(lat, lon) : QString();
    }
    if (key == QLatin1String("site"))
        return QStringLiteral("%1, %2, %3")
            .arg(orUnknown(str(site, "name"), unknownSite()), orUnknown(str(site, "location"), unknownLocation()),
                 orUnknown(str(site, "country"), unknownCountry()));
    if (key == QLatin1String("siteDifficulty"))
        return str(site, "difficulty");
    if (key == QLatin1String("siteNotes"))
        return str(site, "notes");
    if (key == QLatin1String("siteImage"))
        return str(site, "lastDivelogImageHash");
    if (key == QLatin1String("rating"))
        return stars(dive->valueForKey(key).toInt());
    if (key == QLatin1String("repetitiveDiveNumber") || key == QLatin1String("sampleInterval")) {
        const QVariant value = dive->valueForKey(key);
        return value.isValid() ? QString::number(value.toDouble()) : QString();
    }
    if (key == QLatin1String("surfaceInterval"))
        return THConversionFunctions::formattedShortTimeStringFromSeconds(num(dive, "surfaceInterval") * 60, 6);
    if (key == QLatin1String("totalDuration"))
        return THConversionFunctions::formattedShortTimeStringFromSeconds(num(dive, "totalDuration"), 3);
    if (key == QLatin1String("type")) {
        const QString names = dive->types();
        return names == THLocalized(QStringLiteral("None")) || names == QLatin1String("None") ? QString() : names;
    }
    if (key == QLatin1String("waterType"))
        return orUnknown(str(site, "waterType"), THLocalized(QStringLiteral("SyncUnknown")));
    if (key == QLatin1String("weight"))
        return THConversionFunctions::formattedWeightStringForWeight(
            THUtilities::weightFromString(str(dive, "weight")).value_or(0.0));
    if (key == QLatin1String("tank_double"))
        return first ? yesNo(first->valueForKey(QStringLiteral("isDouble")).toBool()) : QStringLiteral("None");
    if (key == QLatin1String("tank_oxygen"))
        return QString::number(qint64(num(gas, "oxygen")));
    if (key == QLatin1String("tank_air_start"))
        return pressure(first ? num(first, "airStart") : 0);
    if (key == QLatin1String("tank_air_end"))
        return pressure(first ? num(first, "airEnd") : 0);
    if (key == QLatin1String("tank_size"))
        return QString::number(qint64(num(tank, "size")));
    if (key == QLatin1String("tank_type"))
        return tank ? str(tank, "type") : THLocalized(QStringLiteral("Unknown"));
    if (key == QLatin1String("tank_working_pressure"))
        return QString::number(qint64(num(tank, "workingPressure")));
    if (key == QLatin1String("cns"))
        return QStringLiteral("%1 %").arg(qint64(num(dive, "cns")));
    return str(dive, key.toLatin1().constData());
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, const THDiveLog_Dive &dive)
{
    const THDiveLog_Site &site = dive.site;
    const THDiveLog_Tank &tank = dive.tank;
    if (key == QLatin1String("airTemp"))
        return degrees(THConversionFunctions::convertedTemp(dive.airTemp));
    if (key == QLatin1String("averageDepth"))
        return twoDecimals(THConversionFunctions::convertedDistance(dive.averageDepth));
    if (key == QLatin1String("maxDepth"))
        return twoDecimals(THConversionFunctions::convertedDistance(dive.maxDepth));
    if (key == QLatin1String("waterTemp"))
        return degrees(THConversionFunctions::convertedTemp(dive.waterTemp));
    if (key == QLatin1String("buddy")) {
        if (dive.buddy.isEmpty() || dive.buddy == QLatin1String("None"))
            return QString();
        QStringList names;
        for (const QString &name : dive.buddy.split(QStringLiteral(", ")))
            names.append(name.trimmed());
        std::sort(names.begin(), names.end());
        return names.join(QStringLiteral(", "));
    }
    if (key == QLatin1String("decompression"))
        return yesNo(dive.decompression != 0);
    if (key == QLatin1String("diveNumber"))
        return QString::number(dive.diveNumber);
    if (key == QLatin1String("gps"))
        return site.lat && site.lon ? coordinates(*site.lat, *site.lon) : QString();
    if (key == QLatin1String("site"))
        return QStringLiteral("%1, %2, %3").arg(site.name, site.location, site.country);
    if (key == QLatin1String("siteDifficulty"))
        return site.difficulty;
    if (key == QLatin1String("siteNotes"))
        return site.notes;
    if (key == QLatin1String("siteImage"))
        return site.photoHash;
    if (key == QLatin1String("rating"))
        return stars(dive.rating);
    if (key == QLatin1String("repetitiveDiveNumber"))
        return QString::number(dive.repetitiveDiveNumber);
    if (key == QLatin1String("sampleInterval"))
        return QString::number(dive.sampleInterval);
    if (key == QLatin1String("surfaceInterval"))
        return THConversionFunctions::formattedShortTimeStringFromSeconds(dive.surfaceInterval * 60.0, 6);
    if (key == QLatin1String("totalDuration"))
        return THConversionFunctions::formattedShortTimeStringFromSeconds(double(dive.totalDuration), 3);
    if (key == QLatin1String("type"))
        return dive.types;
    if (key == QLatin1String("waterType"))
        return dive.waterType;
    if (key == QLatin1String("weight"))
        return THConversionFunctions::formattedWeightStringForWeight(dive.weight);
    if (key == QLatin1String("tank_double"))
        return yesNo(tank.doubleTank != 0);
    if (key == QLatin1String("tank_oxygen"))
        return QString::number(qint64(tank.oxygen));
    if (key == QLatin1String("tank_air_start"))
        return pressure(tank.airStart);
    if (key == QLatin1String("tank_air_end"))
        return pressure(tank.airEnd);
    if (key == QLatin1String("tank_size"))
        return QString::number(qint64(tank.size));
    if (key == QLatin1String("tank_type"))
        return tank.typeDisplay();
    if (key == QLatin1String("tank_working_pressure"))
        return QString::number(qint64(tank.workingPressure));
    if (key == QLatin1String("cns"))
        return QStringLiteral("%1 %").arg(dive.cns);
    static const QHash<QString, QString THDiveLog_Dive::*> plain = {
        {"altitudeMode", &THDiveLog_Dive::altitudeMode}, {"boatName", &THDiveLog_Dive::boatName},
        {"current", &THDiveLog_Dive::current},           {"diveMaster", &THDiveLog_Dive::diveMaster},
        {"entryType", &THDiveLog_Dive::entryType},       {"signature", &THDiveLog_Dive::signature},
        {"surfaceConditions", &THDiveLog_Dive::surfaceConditions}, {"visibility", &THDiveLog_Dive::visibility},
        {"weather", &THDiveLog_Dive::weather},           {"notes", &THDiveLog_Dive::notes},
    };
    const auto it = plain.constFind(key);
    return it == plain.cend() ? QString() : dive.*(it.value());
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, THManagedObject *object, const QString &entity)
{
    if (entity == QLatin1String("GearItem")) {
        if (key == QLatin1String("datePurchase") || key == QLatin1String("dateNextService"))
            return shortDate(object->valueForKey(key).toDateTime());
        if (key == QLatin1String("dateLastService"))
            return shortDate(object->valueForKey(QStringLiteral("lastService")).toDateTime());
        if (key == QLatin1String("disabled"))
            return yesNo(object->valueForKey(key).toBool());
        if (key == QLatin1String("photo"))
            return orNull(object->valueForKey(QStringLiteral("lastDivelogImageHash")).toString());
        if (key == QLatin1String("price"))
            return twoDecimals(num(object, "price"));
        if (key == QLatin1String("weight"))
            return THConversionFunctions::formattedWeightStringForWeight(num(object, "weight"));
        return object->valueForKey(key).toString();
    }
    if (entity == QLatin1String("Diver")) {
        if (key == QLatin1String("photo"))
            return orNull(object->valueForKey(QStringLiteral("photoHash")).toString());
        if (key == QLatin1String("birthdate"))
            return dayText(object->valueForKey(key).toDateTime().toLocalTime());
        const QVariant value = object->valueForKey(key);
        return value.isValid() ? value.toString() : QStringLiteral("(null)");
    }
    // Certification.
    if (key == QLatin1String("cardFront"))
        return orNull(object->valueForKey(QStringLiteral("cardFrontHash")).toString());
    if (key == QLatin1String("cardBack"))
        return orNull(object->valueForKey(QStringLiteral("cardBackHash")).toString());
    if (key == QLatin1String("attained")) {
        const QDateTime attained = object->valueForKey(key).toDateTime();
        return attained.isValid() ? dayText(attained.toLocalTime()) : QStringLiteral("None");
    }
    return object->valueForKey(key).toString();
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, const THDiveLog_Gear &gear)
{
    if (key == QLatin1String("datePurchase"))
        return shortDate(gear.datePurchase);
    if (key == QLatin1String("dateNextService"))
        return shortDate(gear.dateNextService);
    if (key == QLatin1String("dateLastService"))
        return shortDate(gear.dateLastService);
    if (key == QLatin1String("disabled"))
        return yesNo(gear.disabled != 0);
    if (key == QLatin1String("photo"))
        return orNull(gear.photoHash.isEmpty() ? QString() : gear.photoHash);
    if (key == QLatin1String("price"))
        return twoDecimals(gear.price);
    if (key == QLatin1String("weight"))
        return THConversionFunctions::formattedWeightStringForWeight(gear.weight);
    if (key == QLatin1String("manufacturer"))
        return gear.manufacturer;
    if (key == QLatin1String("name"))
        return gear.name;
    if (key == QLatin1String("purchasedFrom"))
        return gear.purchasedFrom;
    if (key == QLatin1String("serial"))
        return gear.serial;
    if (key == QLatin1String("warranty"))
        return gear.warranty;
    return QString();
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, const THDiveLog_Diver &diver)
{
    if (key == QLatin1String("photo"))
        return orNull(diver.photoHash.isEmpty() ? QString() : diver.photoHash);
    if (key == QLatin1String("birthdate"))
        return dayText(diver.birthdate);
    static const QHash<QString, QString THDiveLog_Diver::*> plain = {
        {"addressCity", &THDiveLog_Diver::addressCity},       {"addressCountry", &THDiveLog_Diver::addressCountry},
        {"addressPostcode", &THDiveLog_Diver::addressPostcode}, {"addressState", &THDiveLog_Diver::addressState},
        {"addressStreet", &THDiveLog_Diver::addressStreet},   {"mobile", &THDiveLog_Diver::mobile},
        {"phone", &THDiveLog_Diver::phone},                   {"emailAddress", &THDiveLog_Diver::emailAddress},
        {"emergencyContact", &THDiveLog_Diver::emergencyContact}, {"bloodType", &THDiveLog_Diver::bloodType},
        {"firstName", &THDiveLog_Diver::firstName},           {"lastName", &THDiveLog_Diver::lastName},
        {"url", &THDiveLog_Diver::url},
    };
    const auto it = plain.constFind(key);
    return it == plain.cend() ? QString() : orNull(diver.*(it.value()));
}

QString THPhoneSyncChanges::displayValueForField(const QString &key, const THDiveLog_Certification &card)
{
    if (key == QLatin1String("cardFront"))
        return orNull(card.cardFrontHash.isEmpty() ? QString() : card.cardFrontHash);
    if (key == QLatin1String("cardBack"))
        return orNull(card.cardBackHash.isEmpty() ? QString() : card.cardBackHash);
    if (key == QLatin1String("attained"))
        return card.attained.isValid() ? dayText(card.attained) : QStringLiteral("None");
    if (key == QLatin1String("agency"))
        return card.agency;
    if (key == QLatin1String("name"))
        return card.name;
    if (key == QLatin1String("diverNumber"))
        return card.diverNumber;
    if (key == QLatin1String("instructorName"))
        return card.instructorName;
    if (key == QLatin1String("instructorNumber"))
        return card.instructorNumber;
    return QString();
}

// ---- Matching --------------------------------------------------------------------------------

THPhoneSyncChanges::THPhoneSyncChanges(THPhoneSyncDesktop desktop, THPhoneSyncPhone phone)
    : m_desktop(std::move(desktop)), m_phone(std::move(phone))
{
    m_chosenIndex = indexOf(m_desktop.divesToSync);
    m_allIndex = indexOf(m_desktop.dives);
    for (THManagedObject *item : std::as_const(m_desktop.gear)) {
        const QString uuid = str(item, "divelogUuid");
        if (!uuid.isEmpty() && !m_gearMap.contains(uuid))
            m_gearMap.insert(uuid, item);
    }
}

THPhoneSyncChanges::DateIndex THPhoneSyncChanges::indexOf(const QList<THDive *> &dives)
{
    DateIndex index;
    for (int i = 0; i < dives.size(); ++i) {
        const QDateTime date = dives[i]->date();
        if (date.isValid())
            index.byDate.append({date.toMSecsSinceEpoch(), i});
    }
    std::sort(index.byDate.begin(), index.byDate.end());
    return index;
}

THDive *THPhoneSyncChanges::matchIn(const THDiveLog_Dive &phone, const QList<THDive *> &list, const DateIndex &index) const
{
    if (!phone.date.isValid())
        return nullptr;
    const qint64 at = phone.date.toMSecsSinceEpoch();
    // Candidates strictly within 120 s either side; the first of them in list order that passes.
    auto it = std::upper_bound(index.byDate.begin(), index.byDate.end(), QPair<qint64, int>(at - 120000, INT_MAX));
    int best = -1;
    for (; it != index.byDate.end() && it->first < at + 120000; ++it) {
        if (it->first <= at - 120000)
            continue;
        THDive *candidate = list[it->second];
        const QString link = str(candidate, "divelogUuid");
        bool passes;
        if (!link.isEmpty()) {
            passes = link == phone.uuid;
        } else {
            const QString computer = str(candidate, "computer");
            passes = phone.computer.isEmpty() || computer.isEmpty() || computer == phone.computer;
        }
        if (passes && (best < 0 || it->second < best))
            best = it->second;
    }
    return best >= 0 ? list[best] : nullptr;
}

THDive *THPhoneSyncChanges::diveMatchingDiveLogDive(const THDiveLog_Dive &dive, bool fromAll) const
{
    if (!dive.uuid.isEmpty()) {
        if (THDive *linked = m_diveCache.value(dive.uuid))
            return linked;
    }
    return fromAll ? matchIn(dive, m_desktop.dives, m_allIndex) : matchIn(dive, m_desktop.divesToSync, m_chosenIndex);
}

THManagedObject *THPhoneSyncChanges::gearMatchingDiveLogGear(const THDiveLog_Gear &gear) const
{
    if (!gear.uuid.isEmpty()) {
        if (THManagedObject *item = m_gearMap.value(gear.uuid))
            return item;
    }
    for (THManagedObject *item : m_desktop.gear) {
        const QString uuid = str(item, "divelogUuid");
        if (!uuid.isEmpty() && uuid == gear.uuid)
            return item;
        const QVariant name = item->valueForKey(QStringLiteral("name"));
        const QVariant manufacturer = item->valueForKey(QStringLiteral("manufacturer"));
        if (name.isValid() && manufacturer.isValid() && name.toString() == gear.name
            && manufacturer.toString() == gear.manufacturer)
            return item;
    }
    return nullptr;
}

THManagedObject *THPhoneSyncChanges::diverMatchingDiveLogDiver(const THDiveLog_Diver &diver) const
{
    for (THManagedObject *candidate : m_desktop.divers) {
        const QString uuid = str(candidate, "divelogUuid");
        if ((!uuid.isEmpty() && uuid == diver.uuid)
            || (str(candidate, "firstName") == diver.firstName && str(candidate, "lastName") == diver.lastName))
            return candidate;
    }
    return nullptr;
}

THManagedObject *THPhoneSyncChanges::certificationMatchingDiveLogCertification(const THDiveLog_Certification &card) const
{
    for (THManagedObject *candidate : m_desktop.certifications) {
        const QString uuid = str(candidate, "divelogUuid");
        const QVariant name = candidate->valueForKey(QStringLiteral("name"));
        if ((!uuid.isEmpty() && uuid == card.uuid)
            || (name.isValid() && name.toString() == card.name && str(candidate, "diverNumber") == card.diverNumber))
            return candidate;
    }
    return nullptr;
}

// ---- Checks ----------------------------------------------------------------------------------

bool THPhoneSyncChanges::checkEquipmentForChanges()
{
    for (const THDiveLog_Gear &record : std::as_const(m_phone.equipment)) {
        auto incoming = std::make_shared<const THDiveLog_Gear>(record);
        THManagedObject *item = gearMatchingDiveLogGear(record);
        if (!item) {
            THMergeItem::Ptr group = THMergeItem::group(record.name);
            group->subtitle1 = record.manufacturer;
            group->type = QStringLiteral("new");
            group->divelogGear = incoming;
            appendNewRows(group, gearFields(), record);
            syncArrayEquipment.append(group);
            ++syncSummaryNewItems;
            continue;
        }
        const auto action = defaultAction(item->valueForKey(QStringLiteral("modified")).toDateTime(), record.modified,
                                          true, true);
        if (!action)
            continue;
        THMergeItem::Ptr group;
        syncSummaryChanges +=
            appendChangedRows(gearFields(), item, QStringLiteral("GearItem"), record, *action, true, [&] {
                if (!group) {
                    const QString name = str(item, "name");
                    group = THMergeItem::group(name.isEmpty() ? QStringLiteral("(Undefined)") : name);
                    group->subtitle1 = str(item, "manufacturer");
                    group->type = QStringLiteral("change");
                    group->divelogGear = incoming;
                    group->thalvonGear = item;
                    syncArrayEquipment.append(group);
                }
                return group;
            });
    }
    return !syncArrayEquipment.isEmpty();
}

bool THPhoneSyncChanges::checkDivesForChanges()
{
    m_diveCache.clear();
    for (THDive *dive : std::as_const(m_desktop.dives)) {
        const QString uuid = str(dive, "divelogUuid");
        if (!uuid.isEmpty())
            m_diveCache.insert(uuid, dive);
    }
    for (const THDiveLog_Dive &record : std::as_const(m_phone.dives)) {
        auto incoming = std::make_shared<const THDiveLog_Dive>(record);
        if (THDive *dive = diveMatchingDiveLogDive(record, false)) {
            const auto action = defaultAction(dive->valueForKey(QStringLiteral("modified")).toDateTime(),
                                              record.modified, !str(dive, "divelogUuid").isEmpty(), false);
            if (action)
                showSuggestedMergingForDive(dive, incoming, *action);
            continue;
        }
        if (diveMatchingDiveLogDive(record, true))
            continue; // the desktop has it, but does not send it to the phone
        THMergeItem::Ptr group = THMergeItem::group(diveGroupTitle(QString::number(record.diveNumber)));
        group->subtitle1 = record.date.toString();
        group->subtitle2 = QStringLiteral("%1, %2, %3").arg(record.site.name, record.site.location, record.site.country);
        group->type = QStringLiteral("new");
        appendNewRows(group, diveFields(), record);
        syncArray.append(group);
        checkGearOfDive(nullptr, incoming, group, THMergeActionUseDivelog);
        group->divelogDive = incoming;
        ++syncSummaryNewItems;
    }
    m_diveCache.clear();
    std::stable_sort(syncArray.begin(), syncArray.end(),
                     [](const THMergeItem::Ptr &a, const THMergeItem::Ptr &b) { return a->sortIndex() < b->sortIndex(); });
    return !syncArray.isEmpty();
}

void THPhoneSyncChanges::showSuggestedMergingForDive(THDive *dive, const std::shared_ptr<const THDiveLog_Dive> &incoming,
                                                     int source)
{
    const THDiveLog_Dive &phone = *incoming;
    THManagedObject *site = dive->objectForKey(QStringLiteral("relationshipDiveSite"));
    const bool hasTanks = !dive->tanksAndGases().isEmpty();
    const QString unknown = THLocalized(QStringLiteral("SyncUnknown"));
    THMergeItem::Ptr group;
    for (const auto &[key, label] : diveFields()) {
        if (isPlaceholder(key, dive, phone, hasTanks))
            continue;
        QString d = displayValueForField(key, dive);
        const QString p = displayValueForField(key, phone);
        const bool neitherHasOne = d.isEmpty() && p.isEmpty();
        int action = source;
        bool general = true;
        if (key == QLatin1String("gps")) {
            if (!site || num(site, "gpsLat") == 0 || num(site, "gpsLon") == 0) {
                action = THMergeActionUseDivelog;
                general = false;
            } else if (phone.site.lat.value_or(0) == 0 || phone.site.lon.value_or(0) == 0) {
                action = THMergeActionKeepThalvon;
                general = false;
            }
        } else if (key == QLatin1String("visibility") || key == QLatin1String("entryType")
                   || key == QLatin1String("waterType")) {
            if (d.isEmpty())
                d = unknown;
            if (d == unknown) {
                action = THMergeActionUseDivelog;
                general = false;
            } else if (p == unknown) {
                action = THMergeActionKeepThalvon;
                general = false;
            }
        } else if (key == QLatin1String("tank_air_start") || key == QLatin1String("tank_air_end")) {
            if (d.toDouble() == 0 && p.toDouble() > 0) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        } else if (key == QLatin1String("weight")) {
            if (d.startsWith(QLatin1String("0.00")) && !p.startsWith(QLatin1String("0.00"))) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        } else if (key == QLatin1String("rating")) {
            if (!d.startsWith(QChar(0x2605)) && p.startsWith(QChar(0x2605))) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        } else if (key == QLatin1String("diveNumber")) {
            if (d == QLatin1String("0")) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        } else if (key.startsWith(QLatin1String("tank_"))) {
            if (!hasTanks) {
                action = THMergeActionUseDivelog;
                general = false;
            }
        }
        if (key == QLatin1String("siteImage") && site) {
            const QDateTime mine = site->valueForKey(QStringLiteral("modified")).toDateTime();
            if (mine.isValid() && phone.site.modified.isValid()
                && mine.toSecsSinceEpoch() != phone.site.modified.toSecsSinceEpoch()) {
                action = mine > phone.site.modified ? THMergeActionKeepThalvon : THMergeActionUseDivelog;
                general = false;
            }
        }
        if (general) {
            if (d.isEmpty())
                action = THMergeActionUseDivelog;
            else if (p.isEmpty())
                action = THMergeActionKeepThalvon;
        }
        if (key == QLatin1String("site")
            && d == QStringLiteral("%1, %2, %3").arg(unknownSite(), unknownLocation(), unknownCountry()))
            action = THMergeActionUseDivelog;
        if (d == p || neitherHasOne)
            continue;
        if (!group) {
            group = THMergeItem::group(diveGroupTitle(QString::number(dive->valueForKey(QStringLiteral("diveNumber")).toInt())));
            group->subtitle1 = dive->date().toString();
            group->subtitle2 = QStringLiteral("%1, %2, %3")
                                   .arg(orUnknown(str(site, "name"), unknownSite()),
                                        orUnknown(str(site, "location"), unknownLocation()),
                                        orUnknown(str(site, "country"), unknownCountry()));
            group->type = QStringLiteral("change");
            group->divelogDive = incoming;
            group->thalvonDive = dive;
            syncArray.append(group);
        }
        THMergeItem::Ptr row = THMergeItem::row();
        row->field = key;
        row->fieldName = label;
        row->thValue = d;
        row->dlValue = p;
        row->action = action;
        group->children.append(row);
        ++syncSummaryChanges;
    }
    checkGearOfDive(dive, incoming, group, source);
}

// The gear rows of one dive: phone items the desktop dive lacks, then desktop items the phone
// dive lacks (by name and manufacturer).
void THPhoneSyncChanges::checkGearOfDive(THDive *dive, const std::shared_ptr<const THDiveLog_Dive> &incoming,
                                         THMergeItem::Ptr &group, int source)
{
    const QList<THManagedObject *> mine =
        dive ? dive->objectsForKey(QStringLiteral("relationshipGearItems")) : QList<THManagedObject *>();
    auto makeGroup = [&] {
        if (group)
            return;
        THManagedObject *site = dive ? dive->objectForKey(QStringLiteral("relationshipDiveSite")) : nullptr;
        group = THMergeItem::group(diveGroupTitle(dive ? QString::number(dive->valueForKey(QStringLiteral("diveNumber")).toInt())
                                                       : QString::number(incoming->diveNumber)));
        group->subtitle1 = dive ? dive->date().toString() : incoming->date.toString();
        group->subtitle2 = QStringLiteral("%1, %2, %3").arg(str(site, "name"), str(site, "location"), str(site, "country"));
        group->type = QStringLiteral("change");
        group->divelogDive = incoming;
        group->thalvonDive = dive;
        syncArray.append(group);
    };
    for (const THDiveLog_Gear &item : incoming->gear) {
        const bool there = std::any_of(mine.begin(), mine.end(), [&](THManagedObject *other) {
            return str(other, "name") == item.name && str(other, "manufacturer") == item.manufacturer;
        });
        if (there)
            continue;
        makeGroup();
        THMergeItem::Ptr row = THMergeItem::row();
        row->field = QStringLiteral("gear");
        row->fieldName = QStringLiteral("Gear");
        row->dlValue = QStringLiteral("%1 %2").arg(item.manufacturer, item.name);
        row->divelogGear = std::make_shared<const THDiveLog_Gear>(item);
        row->action = dive && !str(dive, "divelogUuid").isEmpty() ? source : int(THMergeActionUseDivelog);
        group->children.append(row);
        ++syncSummaryChanges;
    }
    for (THManagedObject *item : mine) {
        const bool there = std::any_of(incoming->gear.begin(), incoming->gear.end(), [&](const THDiveLog_Gear &other) {
            return str(item, "name") == other.name && str(item, "manufacturer") == other.manufacturer;
        });
        if (there)
            continue;
        makeGroup();
        THMergeItem::Ptr row = THMergeItem::row();
        row->field = QStringLiteral("gear");
        row->fieldName = QStringLiteral("Gear");
        row->thValue = QStringLiteral("%1 %2").arg(str(item, "manufacturer"), str(item, "name"));
        row->thalvonGear = item;
        row->action = source;
        group->children.append(row);
        ++syncSummaryChanges;
    }
}

bool THPhoneSyncChanges::checkDiversForChanges()
{
    for (const THDiveLog_Diver &record : std::as_const(m_phone.divers)) {
        auto incoming = std::make_shared<const THDiveLog_Diver>(record);
        THManagedObject *diver = diverMatchingDiveLogDiver(record);
        if (!diver) {
            THMergeItem::Ptr group = THMergeItem::group(QStringLiteral("%1 %2").arg(record.firstName, record.lastName));
            group->subtitle1 = QStringLiteral("New Diver");
            group->subtitle2 = QString();
            group->type = QStringLiteral("newDiver");
            group->divelogDiver = incoming;
            appendNewRows(group, diverFields(), record);
            mergeItemDiver = group;
            ++syncSummaryNewItems;
            continue;
        }
        const auto action = defaultAction(diver->valueForKey(QStringLiteral("modified")).toDateTime(), record.modified,
                                          !str(diver, "divelogUuid").isEmpty(), false);
        if (!action)
            continue;
        syncSummaryChanges +=
            appendChangedRows(diverFields(), diver, QStringLiteral("Diver"), record, *action, true, [&] {
                if (!mergeItemDiver) {
                    const QString name = str(diver, "displayName");
                    mergeItemDiver = THMergeItem::group(name.isEmpty() ? QStringLiteral("(Undefined)") : name);
                    mergeItemDiver->subtitle2 = QString();
                    mergeItemDiver->type = QStringLiteral("change");
                    mergeItemDiver->thalvonDiver = diver;
                    mergeItemDiver->divelogDiver = incoming;
                }
                return mergeItemDiver;
            });
    }
    return !syncArray.isEmpty();
}

bool THPhoneSyncChanges::checkCertificationsForChanges()
{
    for (const THDiveLog_Certification &record : std::as_const(m_phone.certifications)) {
        auto incoming = std::make_shared<const THDiveLog_Certification>(record);
        THManagedObject *card = certificationMatchingDiveLogCertification(record);
        if (!card) {
            THMergeItem::Ptr group = THMergeItem::group(record.name);
            group->subtitle1 = record.agency;
            group->subtitle2 = QString();
            group->type = QStringLiteral("new");
            group->divelogCertification = incoming;
            appendNewRows(group, certificationFields(), record);
            syncArrayCertifications.append(group);
            ++syncSummaryNewItems;
            continue;
        }
        const auto action = defaultAction(card->valueForKey(QStringLiteral("modified")).toDateTime(), record.modified,
                                          !str(card, "divelogUuid").isEmpty(), false);
        if (!action)
            continue;
        THMergeItem::Ptr group;
        syncSummaryChanges += appendChangedRows(
            certificationFields(), card, QStringLiteral("Certification"), record, *action, false, [&] {
                if (!group) {
                    const QString name = str(card, "name");
                    group = THMergeItem::group(name.isEmpty() ? QStringLiteral("(Undefined)") : name);
                    group->subtitle1 = str(card, "agency");
                    group->subtitle2 = QString();
                    group->type = QStringLiteral("change");
                    group->divelogCertification = incoming;
                    group->thalvonCertification = card;
                    syncArrayCertifications.append(group);
                }
                return group;
            });
    }
    return syncSummaryNewItems > 0 || syncSummaryChanges > 0;
}

bool THPhoneSyncChanges::checkAll()
{
    const bool equipment = checkEquipmentForChanges();
    const bool dives = checkDivesForChanges();
    const bool divers = checkDiversForChanges();
    const bool cards = checkCertificationsForChanges();
    return equipment || dives || divers || cards;
}

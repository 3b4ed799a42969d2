#include "THLocationManager.h"

#include "THUtilities.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THKeyValueCoding.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>

namespace {

const QString kFileName = QStringLiteral("locations.plist");
const QString kTimestamp = QStringLiteral("timestamp");
const QString kLatitude = QStringLiteral("latitude");
const QString kLongitude = QStringLiteral("longitude");
const QString kAccuracy = QStringLiteral("accuracy");

// Writers in this process take turns: each reads the list, appends and replaces the file.
QMutex &fileMutex()
{
    static QMutex mutex;
    return mutex;
}

// ---- Property list (XML form) ----------------------------------------------------------------
//
// Only what a fix file holds is needed, but any well-formed list of the usual value kinds is
// read. The file is outside input: its size, nesting and element count are capped, and a
// document type that declares entities is refused.

constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
constexpr int kMaxDepth = 32;
constexpr qint64 kMaxValues = 4'000'000;

class PlistReader {
public:
    explicit PlistReader(const QByteArray &data) : m_xml(data) {}

    std::optional<QVariant> read()
    {
        while (!m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            if (token == QXmlStreamReader::DTD && !m_xml.entityDeclarations().isEmpty())
                return std::nullopt;
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (m_xml.name() != QLatin1String("plist"))
                return std::nullopt;
            std::optional<QVariant> value;
            while (m_xml.readNextStartElement()) {
                if (value)
                    return std::nullopt; // one top-level value only
                value = readValue(0);
                if (!value)
                    return std::nullopt;
            }
            if (m_xml.hasError() || !value)
                return std::nullopt;
            return value;
        }
        return std::nullopt;
    }

private:
    // Reads the value whose start element is current; the reader ends on its end element.
    std::optional<QVariant> readValue(int depth)
    {
        if (depth > kMaxDepth || ++m_values > kMaxValues)
            return std::nullopt;
        const auto name = m_xml.name();
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            while (m_xml.readNextStartElement()) {
                if (m_xml.name() != QLatin1String("key"))
                    return std::nullopt;
                const QString key = m_xml.readElementText();
                if (m_xml.hasError() || !m_xml.readNextStartElement())
                    return std::nullopt;
                std::optional<QVariant> v = readValue(depth + 1);
                if (!v)
                    return std::nullopt;
                map.insert(key, *v);
            }
            return m_xml.hasError() ? std::nullopt : std::optional<QVariant>(map);
        }
        if (name == QLatin1String("array")) {
            QVariantList list;
            while (m_xml.readNextStartElement()) {
                std::optional<QVariant> v = readValue(depth + 1);
                if (!v)
                    return std::nullopt;
                list.append(*v);
            }
            return m_xml.hasError() ? std::nullopt : std::optional<QVariant>(list);
        }
        const QString text = m_xml.readElementText();
        if (m_xml.hasError())
            return std::nullopt;
        bool ok = false;
        if (name == QLatin1String("string"))
            return QVariant(text);
        if (name == QLatin1String("real")) {
            const double v = text.trimmed().toDouble(&ok);
            return ok ? std::optional<QVariant>(v) : std::nullopt;
        }
        if (name == QLatin1String("integer")) {
            const qlonglong v = text.trimmed().toLongLong(&ok);
            return ok ? std::optional<QVariant>(v) : std::nullopt;
        }
        if (name == QLatin1String("true") || name == QLatin1String("false"))
            return QVariant(name == QLatin1String("true"));
        if (name == QLatin1String("date")) {
            const QDateTime v = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            return v.isValid() ? std::optional<QVariant>(v) : std::nullopt;
        }
        if (name == QLatin1String("data"))
            return QVariant(QByteArray::fromBase64(text.toLatin1()));
        return std::nullopt;
    }

    QXmlStreamReader m_xml;
    qint64 m_values = 0;
};

void writeValue(QXmlStreamWriter &xml, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        xml.writeStartElement(QStringLiteral("dict"));
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            xml.writeTextElement(QStringLiteral("key"), it.key());
            writeValue(xml, it.value());
        }
        xml.writeEndElement();
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        xml.writeStartElement(QStringLiteral("array"));
        for (const QVariant &v : value.toList())
            writeValue(xml, v);
        xml.writeEndElement();
        return;
    }
    case QMetaType::Bool:
        xml.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        xml.writeTextElement(QStringLiteral("integer"), value.toString());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        xml.writeTextElement(QStringLiteral("real"), QString::number(value.toDouble(), 'g', 17));
        return;
    case QMetaType::QDateTime:
        xml.writeTextElement(QStringLiteral("date"), value.toDateTime().toUTC().toString(Qt::ISODate));
        return;
    case QMetaType::QByteArray:
        xml.writeTextElement(QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64()));
        return;
    default:
        xml.writeTextElement(QStringLiteral("string"), value.toString());
        return;
    }
}

std::optional<QVariantList> readFixes(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > kMaxFileSize) {
        THLog(QStringLiteral("[Locations] %1 is too large to read (%2 bytes)").arg(path).arg(file.size()));
        return std::nullopt;
    }
    const std::optional<QVariant> root = PlistReader(file.readAll()).read();
    if (!root || root->typeId() != QMetaType::QVariantList) {
        THLog(QStringLiteral("[Locations] %1 is not a list of locations").arg(path));
        return std::nullopt;
    }
    return root->toList();
}

bool writeFixes(const QString &path, const QVariantList &fixes, QString *why)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString();
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1); // one tab
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral(
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writeValue(xml, fixes);
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

// A number stored in a fix: numeric kinds only (not texts or booleans).
std::optional<double> number(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

std::optional<THLocationCoordinate2D> positionOfFix(const QVariantMap &fix)
{
    const std::optional<double> lat = number(fix.value(kLatitude));
    const std::optional<double> lon = number(fix.value(kLongitude));
    if (!lat || !lon)
        return std::nullopt;
    const THLocationCoordinate2D position{*lat, *lon};
    if (!position.isValid())
        return std::nullopt;
    return position;
}

void report(THError *error, THLocationManager::ErrorCode code, const QString &key, const QString &detail)
{
    THSetError(error,
               THError(THLocationManager::errorDomain, code, THLocalized(key), {{QStringLiteral("detail"), detail}}));
}

}

QString THLocationManager::TimestampFormatter::stringFromDate(const QDateTime &date) const
{
    if (!date.isValid())
        return {};
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime THLocationManager::TimestampFormatter::dateFromString(const QString &text) const
{
    static const QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return {};
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return {};
    return QDateTime(day, time);
}

const THLocationManager::TimestampFormatter &THLocationManager::timestampFormatter()
{
    static const TimestampFormatter formatter;
    return formatter;
}

QString THLocationManager::storedLocationsPlist()
{
    const QString folder = THUtilities::applicationSupportFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kFileName;
}

std::optional<QVariantList> THLocationManager::savedLocations()
{
    const QString path = storedLocationsPlist();
    if (path.isEmpty())
        return std::nullopt;
    return readFixes(path);
}

QVariantMap THLocationManager::locationFix(const QDateTime &timestamp, const THLocationCoordinate2D &position,
                                           double accuracy)
{
    return {{kTimestamp, timestampFormatter().stringFromDate(timestamp)},
            {kLatitude, position.latitude},
            {kLongitude, position.longitude},
            {kAccuracy, accuracy}};
}

bool THLocationManager::storeNewLocation(const QVariantMap &fix, THError *error)
{
    const QVariant stamp = fix.value(kTimestamp);
    if (stamp.typeId() != QMetaType::QString || stamp.toString().isEmpty() || !positionOfFix(fix)) {
        THLog(QStringLiteral("[Locations] Refused a location without a timestamp or a valid position"));
        report(error, InvalidFixError, QStringLiteral("LocationInvalidFix"), QString());
        return false;
    }
    const QString folder = THUtilities::applicationSupportFolder();
    THError folderError;
    if (folder.isEmpty() || THUtilities::folderAtPath(folder, &folderError).isEmpty()) {
        THLog(QStringLiteral("[Locations] No application folder for the locations file"));
        report(error, NoFolderError, QStringLiteral("LocationSaveFailed"), folderError.message);
        return false;
    }

    QMutexLocker lock(&fileMutex());
    const QString path = storedLocationsPlist();
    QVariantList fixes = readFixes(path).value_or(QVariantList());
    const QString text = stamp.toString();
    for (const QVariant &stored : std::as_const(fixes)) {
        if (stored.toMap().value(kTimestamp).toString() == text)
            return true;
    }
    fixes.append(fix);
    QString why;
    if (!writeFixes(path, fixes, &why)) {
        THLog(QStringLiteral("[Locations] Failed to save locations: %1").arg(why));
        report(error, WriteFailedError, QStringLiteral("LocationSaveFailed"), why);
        return false;
    }
    return true;
}

bool THLocationManager::clearSavedLocations(THError *error)
{
    const QString path = storedLocationsPlist();
    if (path.isEmpty())
        return true;
    QMutexLocker lock(&fileMutex());
    QFile file(path);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (!file.remove()) {
        THLog(QStringLiteral("[Locations] Failed to remove locations: %1").arg(file.errorString()));
        report(error, RemoveFailedError, QStringLiteral("LocationRemoveFailed"), file.errorString());
        return false;
    }
    return true;
}

THLocationCoordinate2D THLocationManager::locationForStartDate(const QDateTime &start, const QDateTime &end,
                                                               const QTimeZone &)
{
    const std::optional<QVariantList> fixes = savedLocations();
    if (!fixes)
        return THLocationCoordinate2D::invalid();
    return locationFromFixes(*fixes, start, end);
}

THLocationCoordinate2D THLocationManager::locationFromFixes(const QVariantList &fixes, const QDateTime &start,
                                                            const QDateTime &end)
{
    if (!start.isValid() || !end.isValid())
        return THLocationCoordinate2D::invalid();
    const TimestampFormatter &formatter = timestampFormatter();

    std::optional<THLocationCoordinate2D> first, last;
    qint64 bestAfterStart = 0, bestBeforeEnd = 0;
    for (const QVariant &entry : fixes) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap fix = entry.toMap();
        const QDateTime when = formatter.dateFromString(fix.value(kTimestamp).toString());
        const std::optional<THLocationCoordinate2D> position = positionOfFix(fix);
        if (!when.isValid() || !position)
            continue;
        const qint64 s = start.secsTo(when); // fix time - start
        const qint64 beforeEnd = when.secsTo(end); // end - fix time
        if (s >= 0 && s < 3600 && (!first || s < bestAfterStart)) {
            first = position;
            bestAfterStart = s;
        }
        if (beforeEnd > 0 && beforeEnd < 3600 && (!last || beforeEnd < bestBeforeEnd)) {
            last = position;
            bestBeforeEnd = beforeEnd;
        }
    }
    if (first && last)
        return {(first->latitude + last->latitude) / 2.0, (first->longitude + last->longitude) / 2.0};
    if (first)
        return *first;
    if (last)
        return *last;
    return THLocationCoordinate2D::invalid();
}

THKeyValueCoding *THLocationManager::existingSiteForLocation(const QList<THKeyValueCoding *> &sites,
                                                             const THLocationCoordinate2D &location)
{
    if (!location.isValid())
        return nullptr;
    THKeyValueCoding *nearest = nullptr;
    double nearestDistance = 0;
    for (THKeyValueCoding *site : sites) {
        if (!site)
            continue;
        const std::optional<double> lat = number(site->valueForKey(QStringLiteral("gpsLat")));
        const std::optional<double> lon = number(site->valueForKey(QStringLiteral("gpsLon")));
        if (!lat || !lon || *lat == 0.0 || *lon == 0.0)
            continue;
        const double distance = THLocationDistance({*lat, *lon}, location);
        if (distance < 0 || distance > siteMatchDistance)
            continue;
        if (!nearest || distance < nearestDistance) {
            nearest = site;
            nearestDistance = distance;
        }
    }
    return nearest;
}

#include "THExifCache.h"

#include "platform/THLog.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>
#include <mutex>

// The metadata library's older releases hand images out through std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace {

const QString kExif = QStringLiteral("{Exif}");
const QString kIPTC = QStringLiteral("{IPTC}");
const QString kGPS = QStringLiteral("{GPS}");

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The library's own messages would go to stderr; failures are reported here instead.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // Makes later reads safe to run on several threads at once.
        Exiv2::XmpParser::initialize();
    });
}

// A text value: up to its first NUL, capped, UTF-8 when it is valid UTF-8, else Latin-1.
QString textOf(const std::string &raw)
{
    QByteArray bytes = QByteArray::fromStdString(raw);
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    if (bytes.size() > THExifCache::maxTextLength)
        bytes.truncate(THExifCache::maxTextLength);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// Degrees from a GPS value of up to three rationals (degrees, minutes, seconds); none when a
// denominator is 0, a part is negative or the result exceeds limit.
std::optional<double> degreesOf(const Exiv2::Exifdatum &datum, double limit)
{
    const long count = datum.count();
    if (count < 1)
        return std::nullopt;
    double result = 0;
    double unit = 1;
    for (long i = 0; i < std::min(count, 3L); ++i) {
        const Exiv2::Rational r = datum.toRational(i);
        if (r.second == 0 || r.first < 0 || r.second < 0)
            return std::nullopt;
        result += double(r.first) / double(r.second) / unit;
        unit *= 60;
    }
    if (!std::isfinite(result) || result > limit)
        return std::nullopt;
    return result;
}

QVariantMap readMetadata(const QString &filename)
{
    initialiseLibrary();
    // A plain file: never a remote address, whatever the text looks like.
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(QFile::encodeName(filename).toStdString()));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (!image.get())
        return {};
    image->readMetadata();

    QVariantMap properties;

    QVariantMap exif;
    Exiv2::ExifData &exifData = image->exifData();
    const auto date = exifData.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    if (date != exifData.end())
        exif.insert(QStringLiteral("DateTimeOriginal"), textOf(date->toString()));

    QVariantMap gps;
    const auto latitude = exifData.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
    if (latitude != exifData.end()) {
        if (const std::optional<double> v = degreesOf(*latitude, 90.0))
            gps.insert(QStringLiteral("Latitude"), *v);
    }
    const auto longitude = exifData.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"));
    if (longitude != exifData.end()) {
        if (const std::optional<double> v = degreesOf(*longitude, 180.0))
            gps.insert(QStringLiteral("Longitude"), *v);
    }
    const auto latitudeRef = exifData.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitudeRef"));
    if (latitudeRef != exifData.end())
        gps.insert(QStringLiteral("LatitudeRef"), textOf(latitudeRef->toString()).trimmed());
    const auto longitudeRef = exifData.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitudeRef"));
    if (longitudeRef != exifData.end())
        gps.insert(QStringLiteral("LongitudeRef"), textOf(longitudeRef->toString()).trimmed());

    QVariantMap iptc;
    Exiv2::IptcData &iptcData = image->iptcData();
    const auto caption = iptcData.findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
    if (caption != iptcData.end())
        iptc.insert(QStringLiteral("Caption/Abstract"), textOf(caption->toString()));
    QStringList keywords;
    for (const Exiv2::Iptcdatum &datum : iptcData) {
        if (datum.key() != "Iptc.Application2.Keywords")
            continue;
        if (keywords.size() >= THExifCache::maxKeywords)
            break;
        keywords.append(textOf(datum.toString()));
    }
    if (!keywords.isEmpty())
        iptc.insert(QStringLiteral("Keywords"), keywords);

    if (!exif.isEmpty())
        properties.insert(kExif, exif);
    if (!iptc.isEmpty())
        properties.insert(kIPTC, iptc);
    if (!gps.isEmpty())
        properties.insert(kGPS, gps);
    return properties;
}

// A leading integer as a field of the capture time ("07", " 5"); none without digits.
std::optional<int> leadingInt(const QString &field)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?\\d{1,9})"));
    const QRegularExpressionMatch m = re.match(field);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

}

#pragma GCC diagnostic pop

THExifCache::THExifCache(const QString &filename) : m_filename(filename), m_properties(readProperties(filename)) {}

QVariantMap THExifCache::readProperties(const QString &filename)
{
    try {
        return readMetadata(filename);
    } catch (const std::exception &e) {
        THLog(QStringLiteral("[Photos] No metadata read from %1: %2").arg(filename, QString::fromLocal8Bit(e.what())));
    } catch (...) {
        THLog(QStringLiteral("[Photos] No metadata read from %1").arg(filename));
    }
    return {};
}

std::optional<QDateTime> THExifCache::dateTaken() const
{
    const QVariant value = m_properties.value(kExif).toMap().value(QStringLiteral("DateTimeOriginal"));
    if (!value.isValid())
        return std::nullopt;
    const QString text = value.toString();
    if (text == QLatin1String("    :  :     :  :  "))
        return std::nullopt;
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return std::nullopt;
    const QStringList day = text.left(blank).split(QLatin1Char(':'));
    const QStringList time = text.mid(blank + 1).split(QLatin1Char(':'));
    if (day.size() != 3 || time.size() != 3)
        return std::nullopt;
    int fields[6];
    for (int i = 0; i < 6; ++i) {
        const std::optional<int> v = leadingInt(i < 3 ? day.at(i) : time.at(i - 3));
        if (!v)
            return std::nullopt;
        fields[i] = *v;
    }
    const QDate d(fields[0], fields[1], fields[2]);
    const QTime t(fields[3], fields[4], fields[5]);
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    const QDateTime result(d, t);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

std::optional<QString> THExifCache::caption() const
{
    const QVariant value = m_properties.value(kIPTC).toMap().value(QStringLiteral("Caption/Abstract"));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> THExifCache::keywords() const
{
    const QVariant value = m_properties.value(kIPTC).toMap().value(QStringLiteral("Keywords"));
    if (!value.isValid())
        return std::nullopt;
    return value.toStringList();
}

std::optional<QVariantMap> THExifCache::gps() const
{
    const QVariantMap gps = m_properties.value(kGPS).toMap();
    const QVariant lat = gps.value(QStringLiteral("Latitude"));
    const QVariant lon = gps.value(QStringLiteral("Longitude"));
    if (!lat.isValid() || !lon.isValid())
        return std::nullopt;
    double latitude = lat.toDouble();
    double longitude = lon.toDouble();
    if (gps.value(QStringLiteral("LatitudeRef")).toString().toLower() == QLatin1String("s"))
        latitude = -latitude;
    if (gps.value(QStringLiteral("LongitudeRef")).toString().toLower() == QLatin1String("w"))
        longitude = -longitude;
    return QVariantMap{{QStringLiteral("latitude"), latitude}, {QStringLiteral("longitude"), longitude}};
}

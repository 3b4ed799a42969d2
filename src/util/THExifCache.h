#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// The embedded metadata of one photo file, read once when the cache is made, and the four
// questions the photo features ask of it: when the photo was taken, its caption, its keywords
// and where it was taken. One instance per file examined; it holds the metadata, not the
// pixels.
//
// properties() holds what was read, in sub-dictionaries per metadata standard:
//   "{Exif}": "DateTimeOriginal" (text "YYYY:MM:DD HH:MM:SS")
//   "{IPTC}": "Caption/Abstract" (text), "Keywords" (list of texts)
//   "{GPS}":  "Latitude", "Longitude" (unsigned degrees), "LatitudeRef", "LongitudeRef" (letters)
// It is empty when the file cannot be read as an image. Reading never throws; a damaged or
// hostile file gives what could be read safely or nothing, and sizes stated in the file are
// not trusted (texts and keyword lists are capped, rational numbers with a zero denominator
// or beyond their range are dropped).
class THExifCache {
public:
    explicit THExifCache(const QString &filename);

    const QString &filename() const { return m_filename; }
    void setFilename(const QString &filename) { m_filename = filename; }
    const QVariantMap &properties() const { return m_properties; }
    void setProperties(const QVariantMap &properties) { m_properties = properties; }

    // The capture time read as a wall-clock time of the current time zone (the camera's clock
    // is taken as the computer's local time). None without a "DateTimeOriginal", for the
    // blank placeholder, or when its six fields do not name a real day and time.
    std::optional<QDateTime> dateTaken() const;
    // The IPTC caption, or none.
    std::optional<QString> caption() const;
    // The IPTC keywords, or none.
    std::optional<QStringList> keywords() const;
    // {"latitude", "longitude"} in degrees, south and west negative; none when either value is
    // missing.
    std::optional<QVariantMap> gps() const;

    // The metadata of the file in the form of properties() (empty when it cannot be read).
    static QVariantMap readProperties(const QString &filename);

    // Caps on what one file may contribute.
    static constexpr int maxTextLength = 64 * 1024;
    static constexpr int maxKeywords = 1000;

private:
    QString m_filename;
    QVariantMap m_properties;
};

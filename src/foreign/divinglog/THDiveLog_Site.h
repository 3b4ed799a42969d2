#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// The place of a Diving Log dive: names from the Logbook row, the rest from its Place row.
struct THDiveLog_Site {
    QString country;
    QString location;
    QString name;
    QString difficulty;
    QString notes;
    // Decimal degrees, north and east positive; absent when the logbook gives no usable position.
    std::optional<double> lat;
    std::optional<double> lon;
    QString bodyOfWater;
    QString uuid;
    QByteArray photo; // PNG
    QString photoHash; // MD5 of photo, 32 lower-case hexadecimal digits
    QDateTime modified;
    // Row ids of the Country, City and Place rows; the reader leaves them absent.
    std::optional<qint64> countryId;
    std::optional<qint64> locationId;
    std::optional<qint64> nameId;
};

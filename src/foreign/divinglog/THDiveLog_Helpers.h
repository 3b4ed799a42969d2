#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

// Encodings of the Diving Log logbook for the values the phone logbook writer and the image
// wells put into it: pictures as PNG data, dates, times and coordinates as text. Stateless;
// callable from any thread.
namespace THDiveLog_Helpers {

// The logbook's picture size: 430 pixels wide for a landscape picture, else 320 pixels high,
// keeping the proportions (smaller pictures are enlarged). PNG data; empty for a null image.
QByteArray pngImageDataForImage(const QImage &image);
// A flag centred at its own size on a transparent 20 x 15 canvas, as PNG data.
QByteArray pngImageDataForFlagImage(const QImage &flag);

// "YYYY-MM-DD" and "hh:mm" of a date on this computer's clock; the empty text for an invalid
// date.
QString divelogDateStringFromDate(const QDateTime &date);
QString divelogTimeStringFromDate(const QDateTime &date);

// Degrees, whole minutes and seconds with two decimals, then the hemisphere: 12°30'15.00"S.
// The empty text outside -90 to 90 (latitude) or -180 to 180 (longitude).
QString latitudeToCoordinateString(double degrees);
QString longitudeToCoordinateString(double degrees);

}

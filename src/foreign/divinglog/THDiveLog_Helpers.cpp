/*
 * Turns pictures and values into what a Diving Log logbook stores: PNG bytes, and short texts for
 * dates, times and coordinates. Both picture functions draw onto a fresh transparent canvas and
 * hand it to pngData; both coordinate functions pass their range and letters to coordinateString.
 * An invalid date or a coordinate out of range gives the empty text, not an error.
 */
#include "THDiveLog_Helpers.h"

#include <QBuffer>
#include <QPainter>

#include <cmath>

namespace {

QByteArray pngData(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QByteArray();
    return data;
}

QString coordinateString(double value, double limit, const char *positive, const char *negative)
{
    if (!std::isfinite(value) || value > limit || value < -limit)
        return QString(QLatin1String(""));
    const double a = std::abs(value);
    double d = std::floor(a);
    const double m = (a - double(float(d))) * 60.0;
    float s = std::abs(float((m - std::floor(m)) * 60.0));
    int minutes = int(m);
    // Seconds that would print as 60.00 carry over: 59.996 rounds to 6000 hundredths, becomes
    // -0.004 with one more minute, and prints as 0.00 because the sign is dropped. A sixtieth
    // minute then moves on to the degrees.
    if (std::lround(double(s) * 100.0) >= 6000) {
        s -= 60.0f;
        minutes += 1;
    }
    if (minutes >= 60) {
        minutes -= 60;
        d += 1;
    }
    const char *hemisphere = std::signbit(value) ? negative : positive;
    return QStringLiteral("%1\u00B0%2'%3\"%4")
        .arg(qint64(d))
        .arg(minutes)
        .arg(double(std::abs(s)), 0, 'f', 2)
        .arg(QLatin1String(hemisphere));
}

}

QByteArray THDiveLog_Helpers::pngImageDataForImage(const QImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return QByteArray();
    const float w = float(image.width());
    const float h = float(image.height());
    QSizeF target;
    // An 800 x 400 picture becomes 430 x 215; a square one takes the other branch and becomes 320
    // x 320.
    if (w > h)
        target = QSizeF(430.0, double(h / (w / 430.0f)));
    else
        target = QSizeF(double(w / (h / 320.0f)), 320.0);
    // A very long, thin picture could round to no pixels on its short side, so one is the least.
    const QSize pixels(std::max(1, int(std::lround(target.width()))), std::max(1, int(std::lround(target.height()))));
    QImage scaled(pixels, QImage::Format_ARGB32_Premultiplied);
    scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    // Source mode copies the pixels with their alpha instead of blending them into the canvas.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), image);
    painter.end();
    return pngData(scaled);
}

QByteArray THDiveLog_Helpers::pngImageDataForFlagImage(const QImage &flag)
{
    QImage canvas(QSize(20, 15), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    if (!flag.isNull()) {
        QPainter painter(&canvas);
        // A flag larger than the canvas gets a negative offset and loses its edges evenly.
        const float x = (20.0f - float(flag.width())) / 2.0f;
        const float y = (15.0f - float(flag.height())) / 2.0f;
        painter.drawImage(QPointF(double(x), double(y)), flag);
    }
    return pngData(canvas);
}

QString THDiveLog_Helpers::divelogDateStringFromDate(const QDateTime &date)
{
    if (!date.isValid())
        return QString(QLatin1String(""));
    const QDate d = date.toLocalTime().date();
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

QString THDiveLog_Helpers::divelogTimeStringFromDate(const QDateTime &date)
{
    if (!date.isValid())
        return QString(QLatin1String(""));
    const QTime t = date.toLocalTime().time();
    return QString::asprintf("%02d:%02d", t.hour(), t.minute());
}

QString THDiveLog_Helpers::latitudeToCoordinateString(double degrees)
{
    return coordinateString(degrees, 90.0, "N", "S");
}

QString THDiveLog_Helpers::longitudeToCoordinateString(double degrees)
{
    return coordinateString(degrees, 180.0, "E", "W");
}

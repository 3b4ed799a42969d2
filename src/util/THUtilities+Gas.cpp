/*
 * Classifies and names a breathing gas from its oxygen and helium percentages and draws its shares
 * as a coloured ring. Classifying and naming both cut the percentages to whole numbers with
 * wholePercent, so a name agrees with its class. displayIconForGas reads the shares from an
 * object, asks for the screen's scale and looks in the shared cache before it lets gasRingImage
 * draw. The cache is the only state kept between calls, and its mutex must be held for every
 * access.
 */
#include "util/THUtilities+Gas.h"

#include "platform/THLocalization.h"
#include "platform/store/THKeyValueCoding.h"

#include <QCache>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QWindow>

#include <cmath>

namespace THUtilities {

namespace {

// The whole part of a percentage, as stored gases hold whole numbers; not-a-number reads as 0.
int wholePercent(double value)
{
    if (std::isnan(value))
        return 0;
    // Casting a double beyond the range of int is undefined, so large values and the infinities
    // are held at a limit. The limit is low enough that oxygen plus helium, at most 2000000000,
    // still fits in an int.
    if (value >= 1e9)
        return 1000000000;
    if (value <= -1e9)
        return -1000000000;
    return static_cast<int>(value);
}

// A missing value and one that is not a number both read as 0; only present tells them from a real
// 0. The object must not be null.
double numberForKey(const THKeyValueCoding *object, const QString &key, bool *present = nullptr)
{
    const QVariant value = object->valueForKey(key);
    bool ok = false;
    const double number = value.isValid() ? value.toDouble(&ok) : 0.0;
    if (present)
        *present = value.isValid() && ok;
    return ok ? number : 0.0;
}

// Images of the ring, shared by every thread. QCache is not thread-safe by itself.
struct RingCache {
    QMutex mutex;
    // Images are inserted at the default cost of 1, so the limit is a count of images.
    QCache<QString, QImage> images{256};
};

RingCache &ringCache()
{
    static RingCache cache;
    return cache;
}

}

THGasType gasTypeForOxygen(double oxygen, double helium)
{
    const int o2 = wholePercent(oxygen);
    const int he = wholePercent(helium);
    // Air must be tried before nitrox, which would also take 21/0. Fractions are already cut:
    // 21.9/0 is air, 20.9/0 is nitrox. Further on, 21/79 adds up to 100 and is heliox, while 18/45
    // is trimix.
    if (o2 == 21 && he == 0)
        return THGasTypeAir;
    if (o2 == 100)
        return THGasTypeOxygen;
    if (he == 0)
        return THGasTypeNitrox;
    if (he > 0 && o2 + he == 100)
        return THGasTypeHeliox;
    if (he > 0)
        return THGasTypeTrimix;
    return THGasTypeUnknown;
}

QString displayNameForGasWithOxygen(double oxygen, double helium)
{
    const int o2 = wholePercent(oxygen);
    const int he = wholePercent(helium);
    switch (gasTypeForOxygen(oxygen, helium)) {
    case THGasTypeAir:
        return THLocalized(QStringLiteral("GasAir"));
    case THGasTypeOxygen:
        return THLocalized(QStringLiteral("GasOxygen"));
    case THGasTypeNitrox:
        return THLocalized(QStringLiteral("GasNitroxPct")).arg(o2);
    case THGasTypeHeliox:
        return THLocalized(QStringLiteral("GasHelioxPct")).arg(o2).arg(he);
    case THGasTypeTrimix:
        return THLocalized(QStringLiteral("GasTrimixPct")).arg(o2).arg(he);
    case THGasTypeUnknown:
        break;
    }
    return THLocalized(QStringLiteral("GasUnknown"));
}

namespace GasRingColours {
QRgb oxygen()
{
    return qRgb(240, 253, 76);
}
QRgb helium()
{
    return qRgb(0, 122, 255);
}
QRgb nitrogen()
{
    return qRgb(0, 132, 74);
}
QRgb remainder()
{
    return qRgb(142, 142, 147);
}
}

qreal applicationBackingScale()
{
    // The cast gives null both without an application object and for one that is not graphical.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return 1.0;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible())
            return window->devicePixelRatio();
    }
    return 1.0;
}

QImage gasRingImage(double oxygen, double helium, double nitrogen, qreal scale)
{
    // Written as a negation so that not-a-number is caught too. A scale outside the range falls
    // back to 1 and is not clamped.
    if (!(scale > 0.0) || scale > 16.0)
        scale = 1.0;
    const int side = qRound(36.0 * scale);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    const double w = side;
    const double h = side;
    const double lineWidth = w * 0.275;
    const QPointF centre(w * 0.5 - 4.0, h * 0.5);
    const double radius = (w * 0.5 - 4.0) - lineWidth * 0.5;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2.0 * radius, 2.0 * radius);

    const struct {
        double share;
        QRgb colour;
    } shares[] = {
        {oxygen, GasRingColours::oxygen()},
        {helium, GasRingColours::helium()},
        {nitrogen, GasRingColours::nitrogen()},
        {100.0 - oxygen - helium - nitrogen, GasRingColours::remainder()},
    };

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Angles in degrees, counter-clockwise from three o'clock: the top is 90 and a clockwise
    // sweep is negative.
    double angle = 90.0;
    for (const auto &part : shares) {
        // This also skips not-a-number and the negative remainder left when the shares add up to
        // more than 100.
        if (!(part.share > 0.0))
            continue;
        // For 32/0/68 oxygen sweeps -115.2 degrees, from 90 to -25.2, and nitrogen -244.8, to
        // -270, which is the top again.
        const double sweep = -360.0 * std::min(part.share, 100.0) / 100.0;
        QPainterPath arc;
        arc.arcMoveTo(circle, angle);
        arc.arcTo(circle, angle, sweep);
        QPen pen{QColor::fromRgb(part.colour)};
        pen.setWidthF(lineWidth);
        // Other caps would run past the ends of the arc into the neighbouring shares.
        pen.setCapStyle(Qt::FlatCap);
        painter.strokePath(arc, pen);
        angle += sweep;
    }
    painter.end();
    // Set after painting: with the ratio in place, the painter would scale the coordinates, which
    // are already in device pixels.
    image.setDevicePixelRatio(scale);
    return image;
}

QImage displayIconForGas(const THKeyValueCoding *gas)
{
    if (!gas)
        return {};
    // Whole percentages, the same as the cache key, so a cached image is always the one that
    // would be drawn.
    const int oxygen = wholePercent(numberForKey(gas, QStringLiteral("oxygen")));
    const int helium = wholePercent(numberForKey(gas, QStringLiteral("helium")));
    bool hasNitrogen = false;
    double nitrogen = numberForKey(gas, QStringLiteral("nitrogen"), &hasNitrogen);
    // An oxygen of 32 without helium gives 68. Shares that cannot be right, such as 60 and 50
    // (-10), give no nitrogen.
    if (!hasNitrogen) {
        nitrogen = 100.0 - oxygen - double(helium);
        if (nitrogen < 0.0 || nitrogen > 100.0)
            nitrogen = 0.0;
    }
    const qreal scale = applicationBackingScale();
    QString key = QStringLiteral("gas_%1_%2").arg(oxygen).arg(helium);
    if (scale != 1.0)
        key += QStringLiteral("@%1").arg(scale);

    RingCache &cache = ringCache();
    {
        // The image is copied out under the lock, because an insert by another thread may delete
        // the cached one. The copy shares its pixels and is cheap.
        QMutexLocker lock(&cache.mutex);
        if (const QImage *image = cache.images.object(key))
            return *image;
    }
    const QImage image = gasRingImage(oxygen, helium, nitrogen, scale);
    // Drawing happens without the lock, so two threads may draw the same ring; the later insert
    // replaces the earlier. The cache owns the new copy and may delete it at once, so the local
    // image is returned.
    QMutexLocker lock(&cache.mutex);
    cache.images.insert(key, new QImage(image));
    return image;
}

}

#include "THSplitViewAutosave.h"

#include "platform/THSettings.h"

#include <QStringList>
#include <array>
#include <cmath>

QString THSplitViewAutosave::recordForFrames(const Frames &frames)
{
    const std::array<double, 8> values = {frames.first.x(),      frames.first.y(),      frames.first.width(),
                                          frames.first.height(), frames.second.x(),     frames.second.y(),
                                          frames.second.width(), frames.second.height()};
    QStringList parts;
    for (double v : values)
        parts.append(QString::number(v, 'f', 6));
    return parts.join(QLatin1Char(' '));
}

std::optional<THSplitViewAutosave::Frames> THSplitViewAutosave::framesForRecord(const QString &record)
{
    const QStringList parts = record.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 8)
        return std::nullopt;
    std::array<double, 8> v{};
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        v[i] = parts.at(i).toDouble(&ok);
        if (!ok || !std::isfinite(v[i]))
            return std::nullopt;
    }
    return Frames{QRectF(v[0], v[1], v[2], v[3]), QRectF(v[4], v[5], v[6], v[7])};
}

void THSplitViewAutosave::saveDefault(const QString &key, const Frames &frames)
{
    THSettings::shared().setValue(key, recordForFrames(frames));
}

std::optional<THSplitViewAutosave::Frames> THSplitViewAutosave::restoreDefault(const QString &key)
{
    const QVariant value = THSettings::shared().value(key);
    if (!value.isValid())
        return std::nullopt;
    return framesForRecord(value.toString());
}

#include "THLocationUtils.h"

#include <QRegularExpression>
#include <array>
#include <cmath>

namespace {

// How the groups of one notation make up a coordinate: for each half, the groups of degrees,
// minutes and seconds (0 when the notation has none) and of the hemisphere letter (0 when the
// number carries its own sign).
struct Half {
    int degrees;
    int minutes;
    int seconds;
    int hemisphere;
};
struct Notation {
    const char16_t *pattern;
    Half latitude;
    Half longitude;
};

const std::array<Notation, 7> kNotations = {{
    {uR"(^(-?[0-9]+\.[0-9]+)\s*°?[,\s+]+(-?[0-9]+\.[0-9]+)\s*°?$)", {1, 0, 0, 0}, {2, 0, 0, 0}},
    {uR"(^([0-9]+\.[0-9]+)\s*°?\s*([NS])[,\s+]+([0-9]+\.[0-9]+)\s*°?\s*([EW])$)", {1, 0, 0, 2}, {3, 0, 0, 4}},
    {uR"(^(\d+)\s*°\s*(\d+)\s*'\s*(\d+\.\d+)\s*"\s*([NS])[,\s]+(\d+)\s*°\s*(\d+)\s*'\s*(\d+\.\d+)\s*"\s*([EW])$)",
     {1, 2, 3, 4},
     {5, 6, 7, 8}},
    {uR"(^(\d+\.\d+)\s*°?\s*([NS])[,\s]+(\d+\.\d+)\s*°?\s*([EW])$)", {1, 0, 0, 2}, {3, 0, 0, 4}},
    {uR"(^([NS])\s*(\d+)\s*°?\s*(\d+\.\d+)['’]?[,\s]+([EW])\s*(\d+)\s*°?\s*(\d+\.\d+)['’]?$)",
     {2, 3, 0, 1},
     {5, 6, 0, 4}},
    {uR"(^(\d+)\s*°?\s*(\d+\.\d+)['’]?\s*([NS])[\s,]+(\d+)\s*°?\s*(\d+\.\d+)['’]?\s*([EW])$)",
     {1, 2, 0, 3},
     {4, 5, 0, 6}},
    {uR"(^([NS])\s*(\d+)\s*(\d+)\s*(\d+\.\d+)\s*([EW])\s*(\d+)\s*(\d+)\s*(\d+\.\d+)$)", {2, 3, 4, 1}, {6, 7, 8, 5}},
}};

const std::array<QRegularExpression, 7> &expressions()
{
    static const std::array<QRegularExpression, 7> compiled = [] {
        std::array<QRegularExpression, 7> out;
        for (size_t i = 0; i < kNotations.size(); ++i)
            out[i] = QRegularExpression(QString::fromUtf16(kNotations[i].pattern),
                                        QRegularExpression::CaseInsensitiveOption);
        return out;
    }();
    return compiled;
}

// One half of the coordinate from its groups; NaN when the minutes or seconds are out of range.
double value(const QRegularExpressionMatch &m, const Half &half, QChar negativeLetter)
{
    double result = m.captured(half.degrees).toDouble();
    if (half.minutes) {
        const double minutes = m.captured(half.minutes).toDouble();
        if (minutes >= 60.0)
            return std::nan("");
        result += minutes / 60.0;
    }
    if (half.seconds) {
        const double seconds = m.captured(half.seconds).toDouble();
        if (seconds >= 60.0)
            return std::nan("");
        result += seconds / 3600.0;
    }
    if (half.hemisphere && m.captured(half.hemisphere).toUpper() == QString(negativeLetter))
        result = -result;
    return result;
}

}

THLocationCoordinate2D THLocationUtils::locationFromString(const QString &text)
{
    if (text.isEmpty())
        return THLocationCoordinate2D::invalid();

    QString normal = text.trimmed();
    normal.replace(QChar(0x201D), QLatin1Char('"'));
    normal.replace(QChar(0x02DA), QChar(0x00B0));
    normal.replace(QChar(0x2019), QLatin1Char('\''));

    const auto &compiled = expressions();
    for (size_t i = 0; i < kNotations.size(); ++i) {
        const QRegularExpressionMatch m = compiled[i].match(normal);
        if (!m.hasMatch())
            continue;
        const THLocationCoordinate2D result{value(m, kNotations[i].latitude, QLatin1Char('S')),
                                            value(m, kNotations[i].longitude, QLatin1Char('W'))};
        return result.isValid() ? result : THLocationCoordinate2D::invalid();
    }
    return THLocationCoordinate2D::invalid();
}

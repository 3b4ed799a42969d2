/*
 * Reads a digit pattern once, when constructed, into three settings: the fewest whole digits, the
 * fraction digits, and whether thousands are grouped. The format method then works from those
 * settings alone. With "#,#00" the value -1234.5 is rounded to 1235, grouped, and given its sign,
 * which makes "-1,235" where the separator is a comma.
 */
#include "THNumberFormat.h"

#include <QLocale>
#include <cmath>

THNumberFormat::THNumberFormat(const QString &positivePattern) : m_pattern(positivePattern)
{
    const qsizetype point = positivePattern.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? positivePattern : positivePattern.left(point);
    const QString fraction = point < 0 ? QString() : positivePattern.mid(point + 1);
    m_minimumInteger = int(whole.count(QLatin1Char('0')));
    m_fraction = int(fraction.count(QLatin1Char('0')) + fraction.count(QLatin1Char('#')));
    m_grouping = whole.contains(QLatin1Char(','));
}

QString THNumberFormat::format(double value) const
{
    if (!std::isfinite(value))
        return QString();
    const double scale = std::pow(10.0, m_fraction);
    const double rounded = std::round(std::fabs(value) * scale) / scale;
    // The sign is decided after rounding, so -0.04 with one fraction digit shows as "0.0" and not
    // "-0.0".
    const bool negative = value < 0 && rounded != 0;
    QLocale locale;
    const QString digits = QString::number(rounded, 'f', m_fraction);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    QString whole = point < 0 ? digits : digits.left(point);
    const QString fraction = point < 0 ? QString() : digits.mid(point + 1);
    while (whole.size() < m_minimumInteger)
        whole.prepend(QLatin1Char('0'));
    if (m_grouping) {
        const QString separator = locale.groupSeparator();
        // Working from the right keeps the positions still to come valid: "1234567" gets a
        // separator at 4, then at 1.
        for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
            whole.insert(at, separator);
    }
    QString text = whole;
    if (m_fraction > 0)
        text += locale.decimalPoint() + fraction;
    return negative ? QStringLiteral("-") + text : text;
}

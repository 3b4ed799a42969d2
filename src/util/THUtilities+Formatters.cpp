// The shared number and date formatters and the label lists.
#include "THUtilities.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "util/THConversionFunctions.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace {

// Turns numbers and dates into text and timestamps back into dates, and supplies shared
// formatters, sort orders and translated labels. A formatter's style picks the branch in
// stringFromNumber, stringFromDate or dateFromString; the timestamp styles share this pattern and
// the C locale, while the medium date follows the formatter's own locale. Reading goes through
// parseTimestamp and, for local timestamps, parseZone, and text that does not fit gives an invalid
// date. The shared formatters are built on first use and stay unchanged until the program ends.
const QString kTimestampPattern = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");

// The locale's medium date pattern: Qt offers short and long forms only, so the long form is
// shortened the way medium styles usually are (no weekday, abbreviated month name).
QString mediumDatePattern(const QLocale &locale)
{
    // For US English "dddd, MMMM d, yyyy" loses "dddd, " and becomes "MMM d, yyyy".
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.،]?\\s*"));
    pattern.remove(weekday);
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    pattern = pattern.trimmed();
    // A weekday at the end of the pattern leaves its comma behind once removed.
    while (pattern.endsWith(QLatin1Char(',')))
        pattern.chop(1);
    return pattern.isEmpty() ? locale.dateFormat(QLocale::ShortFormat) : pattern;
}

// Reads "yyyy-MM-dd'T'HH:mm:ss" as a date and a time; false when it is not such a text or
// names no real day or clock time.
bool parseTimestamp(const QString &text, QDate *date, QTime *time)
{
    // Single digits are accepted, so "2024-3-5T9:07:02" can be read. The anchors refuse text
    // before or after the timestamp, such as a zone or fractions of a second.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{1,5})-(\\d{1,2})-(\\d{1,2})T(\\d{1,2}):(\\d{1,2}):(\\d{1,2})$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    *date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    *time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern lets 30 February or 25 o'clock through; QDate and QTime turn those down. Both
    // outputs have been written by then, so callers must not use them after false.
    return date->isValid() && time->isValid();
}

// The zone field of a timestamp: "Z", "GMT", "UTC", an offset "+0200", "+02:00", "+2",
// optionally after "GMT" or "UTC", or an IANA zone name.
std::optional<QTimeZone> parseZone(QString zone)
{
    if (zone == QLatin1String("Z") || zone == QLatin1String("GMT") || zone == QLatin1String("UTC")
        || zone == QLatin1String("UT"))
        return QTimeZone::utc();
    // Minutes need two digits, which settles short forms: "+530" is first tried as 53 hours, then
    // falls back to 5 hours 30.
    static const QRegularExpression offset(QStringLiteral("^(?:GMT|UTC)?([+-])(\\d{1,2})(?::?(\\d{2}))?$"));
    const QRegularExpressionMatch m = offset.match(zone);
    if (m.hasMatch()) {
        const int hours = m.captured(2).toInt();
        const int minutes = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
        if (hours > 18 || minutes > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: "-0330" is -(3 * 3600 + 30 * 60) = -12600
        // seconds.
        const int seconds = (hours * 3600 + minutes * 60) * (m.captured(1) == QLatin1String("-") ? -1 : 1);
        return QTimeZone(seconds);
    }
    const QByteArray id = zone.toUtf8();
    // The name is looked up first, so an unknown one gives no zone instead of an invalid one.
    if (!id.isEmpty() && QTimeZone::isTimeZoneIdAvailable(id))
        return QTimeZone(id);
    return std::nullopt;
}

QString offsetText(int seconds)
{
    // The sign is taken before the value is made positive, so that the divisions work on a
    // positive number: -12600 gives "-", 3 hours and 1800 / 60 = 30 minutes, "-0330". Odd seconds
    // are dropped.
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    seconds = std::abs(seconds);
    return QStringLiteral("%1%2%3")
        .arg(sign)
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

}

QString THUtilities::NumberFormatter::stringFromNumber(double value) const
{
    if (m_style == Style::Currency)
        return m_locale.toCurrencyString(value);
    // Infinity and not-a-number cannot be cast to an integer, so the locale writes them.
    if (!std::isfinite(value))
        return m_locale.toString(value);
    // nearbyint follows the default rounding mode, which rounds halves to even.
    const double rounded = std::nearbyint(value);
    // Below this limit a double holds whole numbers exactly and the cast cannot overflow. It also
    // turns the negative zero that -0.4 rounds to into a plain 0. Larger values are written in
    // full, without decimals or an exponent.
    if (std::fabs(rounded) < 9.0e15)
        return m_locale.toString(static_cast<qlonglong>(rounded));
    return m_locale.toString(rounded, 'f', 0);
}

QString THUtilities::DateFormatter::stringFromDate(const QDateTime &date) const
{
    if (!date.isValid())
        return QString();
    switch (m_style) {
    case Style::GMTTimestamp:
        return QLocale::c().toString(date.toUTC(), kTimestampPattern);
    case Style::LocalTimestamp: {
        // The offset is the one in force at that date, not today's: where summer time is +2, noon
        // UTC on 1 July 2024 gives "2024-07-01T14:00:00 +0200".
        const QDateTime local = date.toLocalTime();
        return QLocale::c().toString(local, kTimestampPattern) + QLatin1Char(' ') + offsetText(local.offsetFromUtc());
    }
    case Style::MediumDate:
        return m_locale.toString(date.toLocalTime().date(), mediumDatePattern(m_locale));
    }
    return QString();
}

QDateTime THUtilities::DateFormatter::dateFromString(const QString &text) const
{
    QDate day;
    QTime time;
    switch (m_style) {
    case Style::GMTTimestamp:
        if (!parseTimestamp(text, &day, &time))
            return QDateTime();
        return QDateTime(day, time, QTimeZone::utc());
    case Style::LocalTimestamp: {
        // The first blank parts the timestamp from its zone. A text without a zone is refused,
        // since its moment would be unknown. The result keeps the zone that was read and is not
        // converted to local time.
        const qsizetype blank = text.indexOf(QLatin1Char(' '));
        if (blank < 0 || !parseTimestamp(text.left(blank), &day, &time))
            return QDateTime();
        const std::optional<QTimeZone> zone = parseZone(text.mid(blank + 1));
        if (!zone)
            return QDateTime();
        return QDateTime(day, time, *zone);
    }
    case Style::MediumDate:
        day = m_locale.toDate(text, mediumDatePattern(m_locale));
        if (!day.isValid())
            return QDateTime();
        // The first moment of the day is not midnight everywhere: some zones skip that hour when
        // summer time begins.
        return day.startOfDay(Qt::LocalTime);
    }
    return QDateTime();
}

const THUtilities::NumberFormatter &THUtilities::commaFormatter()
{
    // The default locale is taken at the first call; a later change of the default does not reach
    // this formatter. The currency and medium date formatters behave the same way.
    static const NumberFormatter formatter(NumberFormatter::Style::Grouped, QLocale());
    return formatter;
}

const THUtilities::NumberFormatter &THUtilities::currencyFormatter()
{
    static const NumberFormatter formatter(NumberFormatter::Style::Currency, QLocale());
    return formatter;
}

const THUtilities::DateFormatter &THUtilities::gmtDateFormatter()
{
    static const DateFormatter formatter(DateFormatter::Style::GMTTimestamp, QLocale::c());
    return formatter;
}

const THUtilities::DateFormatter &THUtilities::localDateFormatter()
{
    static const DateFormatter formatter(DateFormatter::Style::LocalTimestamp, QLocale::c());
    return formatter;
}

const THUtilities::DateFormatter &THUtilities::mediumDateFormatter()
{
    static const DateFormatter formatter(DateFormatter::Style::MediumDate, QLocale());
    return formatter;
}

const QList<THSortDescriptor> &THUtilities::gearDescriptorArray()
{
    static const QList<THSortDescriptor> descriptors{THSortDescriptor(QStringLiteral("manufacturer")),
                                                     THSortDescriptor(QStringLiteral("name"))};
    return descriptors;
}

const QList<THSortDescriptor> &THUtilities::nameDescriptorArray()
{
    static const QList<THSortDescriptor> descriptors{THSortDescriptor(QStringLiteral("name"))};
    return descriptors;
}

QStringList THUtilities::supplyTypes()
{
    // The list is built anew at each call, so the labels are looked up each time. unitTypes does
    // the same.
    return {THLocalized(QStringLiteral("SupplyTypeOpen")), THLocalized(QStringLiteral("SupplyTypeClosed")),
            THLocalized(QStringLiteral("SupplyTypeSemiClosed")), THLocalized(QStringLiteral("SupplyTypeBailout")),
            THLocalized(QStringLiteral("SupplyTypeSurface"))};
}

QStringList THUtilities::unitTypes()
{
    return {THLocalized(QStringLiteral("UnitsMetric")), THLocalized(QStringLiteral("UnitsImperial")),
            THLocalized(QStringLiteral("UnitsCanadian"))};
}

QString THUtilities::displayNameForCurrentUnits()
{
    // The numbers match the positions in unitTypes: 0 metric, 1 imperial, 2 Canadian. Any other
    // value reads as imperial.
    switch (THConversionFunctions::currentUnits()) {
    case 0:
        return THLocalized(QStringLiteral("UnitsMetric"));
    case 2:
        return THLocalized(QStringLiteral("UnitsCanadian"));
    default:
        return THLocalized(QStringLiteral("UnitsImperial"));
    }
}

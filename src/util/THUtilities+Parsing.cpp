// Text parsers used by the import paths, and small text and file tests.
#include "THUtilities.h"
#include "THStringExtensions.h"

#include "platform/THSettings.h"
#include "util/THWallClock.h"
#include "util/THConversionFunctions.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QRegularExpression>
#include <climits>
#include <cmath>

namespace {

// The integer at the start of a text, the way loosely written fields are read: leading white
// space skipped, an optional sign, then digits; no digits reads as 0. Clamped to int.
int leadingInt(QStringView text)
{
    // The bound 2147483648 is the magnitude of INT_MIN and one more than int can hold as a
    // positive value, so the number stays in 64 bits until it has been clamped. Casting first
    // could turn a huge field into an unrelated small or negative number.
    const qint64 value = THStringExtensions::leadingWholeNumber(text, qint64(INT_MAX) + 1);
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// Trims blanks and tabs (only those) at both ends.
QString trimBlanksAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && isBlank(text[start]))
        ++start;
    // This loop stops at start, so a text of nothing but blanks leaves both ends equal and yields
    // an empty text. Line breaks are not trimmed.
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// A decimal number at the start of word in the notation of locale (its decimal separator, an
// optional exponent). *consumed is the number of characters read.
std::optional<double> leadingDecimal(QStringView word, const QLocale &locale, qsizetype *consumed)
{
    const QString decimal = locale.decimalPoint();
    QString plain;
    qsizetype i = 0;
    auto isDigit = [&](qsizetype at) {
        return at < word.size() && word[at] >= QLatin1Char('0') && word[at] <= QLatin1Char('9');
    };
    if (i < word.size() && (word[i] == QLatin1Char('+') || word[i] == QLatin1Char('-')))
        plain += word[i++];
    int digits = 0;
    while (isDigit(i)) {
        plain += word[i++];
        ++digits;
    }
    // The separator is taken only when a digit stands on at least one side of it, so ".5" is a
    // number and a lone "." is not. Grouping separators are not known here and end the number.
    if (!decimal.isEmpty() && word.mid(i).startsWith(decimal)) {
        qsizetype j = i + decimal.size();
        QString fraction;
        while (isDigit(j)) {
            fraction += word[j++];
            ++digits;
        }
        if (digits > 0) {
            plain += QLatin1Char('.') + fraction;
            i = j;
        }
    }
    if (digits == 0)
        return std::nullopt;
    // An exponent counts only when a digit follows it. Otherwise i stays before the "e" and the
    // letter is left in the unread rest, so "5e" reads as 5 with one character consumed.
    if (i < word.size() && (word[i] == QLatin1Char('e') || word[i] == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        QString exponent = QStringLiteral("e");
        if (j < word.size() && (word[j] == QLatin1Char('+') || word[j] == QLatin1Char('-')))
            exponent += word[j++];
        if (isDigit(j)) {
            while (isDigit(j))
                exponent += word[j++];
            plain += exponent;
            i = j;
        }
    }
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    *consumed = i;
    return value;
}

}

QDateTime THUtilities::dateFromGMTString(const QString &text)
{
    // localDateFormatter lets the zone written in the text win, so the appended " +0000" is what
    // makes the fields count as GMT instead of local time.
    return localDateFormatter().dateFromString(text + QStringLiteral(" +0000"));
}

QString THUtilities::stringFromDate(const QDateTime &date)
{
    if (!date.isValid())
        return QString(QLatin1String(""));
    // The day is taken after the change to local time, so an instant late in the evening in UTC
    // can give the next day: 23:30 UTC is already tomorrow at an offset of +02:00.
    const QDate d = date.toLocalTime().date();
    return QString::asprintf("%4d-%02d-%02d", d.year(), d.month(), d.day());
}

QDateTime THUtilities::dateFromString(const QString &text)
{
    const QString trimmed = trimBlanksAndTabs(text);
    if (trimmed.isEmpty() || trimmed == QLatin1String("00:00"))
        return QDateTime();
    // Only words 0 and 1 are used, so a zone after the time is ignored and the time still counts
    // as local. Empty parts are kept: two blanks between date and time make words[1] empty, and
    // the whole text is then refused for having too few time fields.
    const QStringList words = trimmed.split(QLatin1Char(' '));
    const QStringList dateFields = words.first().split(QLatin1Char('-'));
    if (dateFields.size() < 3)
        return QDateTime();
    const QDate day(leadingInt(dateFields[0]), leadingInt(dateFields[1]), leadingInt(dateFields[2]));
    int hour = 0, minute = 0, second = 0;
    if (words.size() > 1) {
        const QStringList timeFields = words[1].split(QLatin1Char(':'));
        if (timeFields.size() < 2)
            return QDateTime();
        hour = leadingInt(timeFields[0]);
        minute = leadingInt(timeFields[1]);
        second = timeFields.size() > 2 ? leadingInt(timeFields[2]) : 0;
    }
    const QTime time(hour, minute, second);
    // Fields that name no real day or clock time are refused rather than rolled over into a
    // different date.
    if (!day.isValid() || !time.isValid())
        return QDateTime();
    // A time the clocks skip or repeat is placed by the one wall-clock rule.
    return THWallClock::localDateTime(day, time);
}

int THUtilities::durationFromString(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const QStringList fields = text.split(QLatin1Char(':'));
    qint64 minutes = 0;
    // The sum is built in 64 bits because days times 1440 can exceed int; the clamp at the end
    // brings it back into range. For example "1:02:30" gives 1440 + 120 + 30 = 1590 minutes.
    if (fields.size() == 3)
        minutes = qint64(leadingInt(fields[0])) * 1440 + qint64(leadingInt(fields[1])) * 60 + leadingInt(fields[2]);
    else if (fields.size() == 1)
        minutes = leadingInt(fields[0]);
    else
        minutes = qint64(leadingInt(fields[0])) * 60 + leadingInt(fields[1]);
    return int(std::clamp<qint64>(minutes, INT_MIN, INT_MAX));
}

std::optional<double> THUtilities::weightFromString(const QString &text)
{
    const bool metric = THConversionFunctions::currentUnits() == 0;
    bool pounds = !metric;
    const QStringList words =
        trimBlanksAndTabs(text).toLower().split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    const QLocale locale;
    std::optional<double> number;
    // Words before the first number are skipped, even when they name a unit. From the number on,
    // the first unit found decides, whether it is attached to the number or stands in a later
    // word: "80lb" leaves "lb" as rest, while "12.5 kg" leaves nothing and finds "kg" in the next
    // round. Without a unit the preset from the settings stays.
    for (const QString &word : words) {
        QStringView rest(word);
        if (!number) {
            qsizetype consumed = 0;
            number = leadingDecimal(word, locale, &consumed);
            if (!number)
                continue;
            rest = rest.mid(consumed);
        }
        if (rest.startsWith(QLatin1String("lb"))) {
            pounds = true;
            break;
        }
        if (rest.startsWith(QLatin1String("kg"))) {
            pounds = false;
            break;
        }
    }
    if (!number)
        return std::nullopt;
    // 80 lb gives 80 * 0.45359237 = 36.2873896 kg.
    if (pounds)
        return *number * 0.45359237;
    // Kilograms are rounded to float precision, so 12.1 comes back as about 12.1000004. The pounds
    // result above keeps full double precision.
    return double(float(*number));
}

QVariantMap THUtilities::diverNameFromString(const QString &text)
{
    // Only a null text gets the default name. An empty text that is not null goes on to the split,
    // which returns one empty word, and gives an empty "firstName" without "lastName".
    if (text.isNull())
        return {{QStringLiteral("firstName"), QStringLiteral("New")},
                {QStringLiteral("lastName"), QStringLiteral("Diver")}};
    const QStringList words = text.split(QLatin1Char(' '));
    QVariantMap name{{QStringLiteral("firstName"), words.first()}};
    // Joining with the same blank that split the text keeps the rest unchanged, including doubled
    // blanks: "A B C" gives "A" and "B C".
    if (words.size() > 1)
        name.insert(QStringLiteral("lastName"), words.mid(1).join(QLatin1Char(' ')));
    return name;
}

QVariant THUtilities::date(const QDateTime &date, const QDateTime &start, qint64 duration)
{
    if (!date.isValid() || !start.isValid())
        return QVariant(-1);
    // Milliseconds are kept as a fraction, so 1500 ms is 1.5. A date exactly one second before
    // start gives the double -1.0, which only the type of the QVariant tells apart from the
    // integer -1.
    const double offset = start.msecsTo(date) / 1000.0;
    if (offset <= double(duration))
        return QVariant(offset);
    return QVariant(-1);
}

QString THUtilities::displayStringForRating(int rating)
{
    // As many stars as the rating; an imported rating far beyond any real one stops at 100, so
    // that a damaged logbook cannot make a text of billions of stars.
    const int filled = std::clamp(rating, 0, 100);
    // A rating of 3 gets two empty stars; from 5 upwards the difference is held at zero, so 7
    // shows seven filled stars and no empty one.
    const int empty = std::max(0, 5 - filled);
    return QString(filled, QChar(0x2605)) + QString(empty, QChar(0x2606));
}

QString THUtilities::binaryRepresentationForInt(int value)
{
    QString bits;
    // Sixteen digits and four blanks make 20 characters. The last group has its blank too: 5 gives
    // "0000 0000 0000 0101 ".
    bits.reserve(20);
    for (int bit = 15; bit >= 0; --bit) {
        bits += (value >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0');
        if (bit % 4 == 0)
            bits += QLatin1Char(' ');
    }
    return bits;
}

bool THUtilities::isImage(const QString &path)
{
    if (path.isEmpty())
        return false;
    // The PDF type is application/pdf, which the "image/" test below would not accept.
    if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        return true;
    const QMimeDatabase database;
    // Only the name is looked up, so the file need not exist and its content is not checked. One
    // name can match several types, and one image type among them or their ancestors is enough.
    const QList<QMimeType> types = database.mimeTypesForFileName(QFileInfo(path).fileName());
    for (const QMimeType &type : types) {
        if (type.name().startsWith(QLatin1String("image/")))
            return true;
        for (const QString &ancestor : type.allAncestors())
            if (ancestor.startsWith(QLatin1String("image/")))
                return true;
    }
    return false;
}

bool THUtilities::imageForDataIsPNG(const QByteArray &data)
{
    // The size test must come first, as it guards the index accesses. The cast to uchar is needed
    // where char is signed, since the byte 0x89 would then compare as -119.
    return data.size() >= 4 && uchar(data[0]) == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

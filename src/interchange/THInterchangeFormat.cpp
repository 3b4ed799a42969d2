/*
 * Turns numbers into file text and file text into numbers for the interchange formats, and keeps
 * account of the values that had to be dropped. Writing yields an empty text for an absent value,
 * so absence and zero stay apart. Reading comes in two kinds: a lenient scan that takes the number
 * a text starts with, and a field reader that reports a text that is no number to a list of
 * left-out values. That list files each note under the current part and later builds one message
 * from them.
 */
#include "THInterchangeFormat.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "util/THNumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace THInterchangeFormat {

// Writes 18.5 as "18.50", with a point whatever the locale. A value that is not finite becomes
// "0.00", and so does one too long for the buffer, such as 1e300 with its 301 digits.
QByteArray fixed2(double value)
{
    if (!std::isfinite(value))
        value = 0;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (result.ec != std::errc())
        return QByteArrayLiteral("0.00");
    return QByteArray(buffer, result.ptr - buffer);
}

QByteArray fixed2(const std::optional<double> &value)
{
    return value ? fixed2(*value) : QByteArray();
}

QByteArray integer(qint64 value)
{
    return QByteArray::number(value);
}

std::optional<double> optionalDouble(const QVariant &value)
{
    // Tested before the conversion, because a null value could otherwise come out as a valid 0.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

QByteArray number(const QVariant &value)
{
    const std::optional<double> d = optionalDouble(value);
    if (!d)
        return {};
    // Whole numbers are written without a fraction or exponent, 18.0 as "18". The limit lies below
    // 2^53, so the doubles concerned are exact integers and fit qint64; others get the shortest
    // text that reads back to the same double.
    if (std::trunc(*d) == *d && std::fabs(*d) < 9e15)
        return QByteArray::number(qint64(*d));
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *d);
    return QByteArray(buffer, result.ptr - buffer);
}

namespace {

// How the number at the start of a text reads.
enum class Leading { Number, Blank, NoNumber, OutOfRange };

// The number at the start of the text after white space: at most 64 characters that can belong
// to a number are read, from a buffer on the stack, so reading allocates nothing.
template <typename T> Leading scanNumber(QStringView text, T &value)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i == text.size())
        return Leading::Blank;
    char prefix[64];
    int length = 0;
    for (; i < text.size() && length < int(sizeof prefix); ++i) {
        const char16_t c = text.at(i).unicode();
        if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')
            prefix[length++] = char(c);
        else
            break;
    }
    const char *begin = prefix;
    const char *end = prefix + length;
    // from_chars accepts a minus sign but no plus sign, so "+5" would otherwise read as no number.
    if (begin != end && *begin == '+')
        ++begin;
    value = 0;
    // Parsing stops at the first character that does not fit the type, so as an integer "12.7"
    // gives 12.
    const auto result = std::from_chars(begin, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        value = (begin != end && *begin == '-') ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
        return Leading::OutOfRange;
    }
    if (result.ec != std::errc())
        return Leading::NoNumber;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value))
            return Leading::NoNumber;
    }
    return Leading::Number;
}

// The outcomes differ for the caller: a blank text and a number out of range give no value, while
// a text such as "abc" gives 0.
template <typename T> std::optional<T> leadingNumber(QStringView text)
{
    T value = 0;
    switch (scanNumber(text, value)) {
    case Leading::Blank:
        return std::nullopt;
    case Leading::NoNumber:
        return T(0);
    case Leading::OutOfRange:
        // A number beyond the type is no value, never the type's extreme.
        return std::nullopt;
    case Leading::Number:
        break;
    }
    return value;
}

}

std::optional<double> measuredDouble(QStringView text)
{
    return THNumberText::number(text);
}

std::optional<double> leadingDouble(QStringView text)
{
    return leadingNumber<double>(text);
}

std::optional<qint64> leadingInteger(QStringView text)
{
    return leadingNumber<qint64>(text);
}

std::optional<double> leadingDouble(const QString &text)
{
    return leadingNumber<double>(text);
}

std::optional<qint64> leadingInteger(const QString &text)
{
    return leadingNumber<qint64>(text);
}

void LeftOutValues::note(const QString &field, QStringView text)
{
    ++m_count;
    // A field of a dive left out again (every sample of a profile, say) is counted with the first.
    for (auto it = m_entries.rbegin(); it != m_entries.rend() && it->dive == m_dive; ++it) {
        if (it->field == field) {
            ++it->more;
            return;
        }
    }
    // Only the first are named; the others are counted.
    constexpr size_t kKept = 64;
    // The text is copied, cut to 40 characters, because the view may not outlive the caller's
    // string.
    if (m_entries.size() < kKept)
        m_entries.push_back(Entry{m_dive, field, text.left(40).toString(), 0});
}

QString LeftOutValues::message(const QString &fileName) const
{
    constexpr qsizetype kNamed = 10;
    QStringList lines;
    qsizetype named = 0;
    for (const Entry &entry : m_entries) {
        if (lines.size() == kNamed)
            break;
        const QString value =
            entry.more > 0 ? THLocalized(QStringLiteral("ValueLeftOutRepeated"))
                                 .arg(entry.dive, entry.field, entry.text)
                                 .arg(entry.more)
                           : THLocalized(QStringLiteral("ValueLeftOut")).arg(entry.dive, entry.field, entry.text);
        lines.append(value);
        // An entry stands for its first value and its repeats. If 30 values were dropped and the
        // ten lines shown cover 14, the closing line reports 16, including those never kept as
        // entries.
        named += 1 + entry.more;
    }
    if (m_count > named)
        lines.append(THLocalized(QStringLiteral("XMLPartsLeftOutMore")).arg(m_count - named));
    return THLocalized(QStringLiteral("ValuesLeftOut")).arg(fileName, lines.join(QLatin1Char('\n')));
}

QString LeftOutValues::forDive(const QString &start)
{
    return THLocalized(QStringLiteral("ValueLeftOutDive")).arg(start);
}

QString LeftOutValues::forSite(const QString &name)
{
    return THLocalized(QStringLiteral("ValueLeftOutSite")).arg(name);
}

QString LeftOutValues::forGear(const QString &name)
{
    return THLocalized(QStringLiteral("ValueLeftOutGear")).arg(name);
}

QString LeftOutValues::forGas(const QString &name)
{
    return THLocalized(QStringLiteral("ValueLeftOutGas")).arg(name);
}

void LeftOutValues::clear()
{
    m_entries.clear();
    m_dive.clear();
    m_count = 0;
}

// Only a text that is no number is noted; any other reading without a value passes silently as
// none.
std::optional<double> FieldReader::numberOf(QStringView text, const char *field) const
{
    const THNumberText::Field read = THNumberText::read(text);
    if (read.kind == THNumberText::Field::Kind::NotANumber)
        noteLeftOut(field, text);
    return read.number();
}

void FieldReader::noteLeftOut(const char *field, QStringView text) const
{
    // The list is optional: without one, values are dropped with no record.
    if (m_leftOut)
        m_leftOut->note(QString::fromLatin1(field), text.trimmed());
}

// The bounds are applied before the fraction is cut, so they must lie within qint64 for the cast
// to be defined. Cutting goes toward zero: 12.9 gives 12 and -3.7 gives -3.
std::optional<qint64> FieldReader::readWhole(QStringView text, const char *field, Bounds bounds) const
{
    const std::optional<double> value = read(text, field, bounds);
    return value ? std::optional<qint64>(qint64(std::trunc(*value))) : std::nullopt;
}

const QString &uddfApplicationNamespace()
{
    static const QString uri = QStringLiteral("https://thalvon.org/uddf/dive/1");
    return uri;
}

// The list is built on the first call and shared afterwards, so callers may hold the reference.
const QStringList &uddfApplicationTexts()
{
    static const QStringList keys{THDiveKeys::gasModel,    THDiveKeys::decoModel,         THDiveKeys::weather,
                                  THDiveKeys::current,     THDiveKeys::surfaceConditions, THDiveKeys::entryType,
                                  THDiveKeys::boatName,    THDiveKeys::boatCaptain,       THDiveKeys::diveMaster,
                                  THDiveKeys::diveOperator};
    return keys;
}
}

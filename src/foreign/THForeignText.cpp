/*
 * Reads a number from the start of a text and ignores whatever follows it, so "12.5 m" gives 12.5.
 * The decimal readers first mark off sign, digits and fraction by hand and pass just that stretch
 * to the library conversion, which keeps exponents and units out of it.
 */
#include "THForeignText.h"

#include <QString>

#include <charconv>
#include <cmath>

std::optional<double> THForeignText::leadingDecimal(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    qsizetype digits = 0;
    // isDigit() accepts the digits of other scripts as well; the bound keeps to ASCII ones.
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 0x80) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < text.size() && text[i].isDigit() && text[i].unicode() < 0x80) {
            ++i;
            ++digits;
        }
    }
    // Counts digits on both sides of the dot: ".5" and "5." pass, while "-" and "." have none.
    if (digits == 0)
        return std::nullopt;
    bool ok = false;
    const double value = text.mid(start, i - start).toString().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> THForeignText::leadingDecimal(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    bool negative = false;
    // The sign is taken off here because std::from_chars does not accept a leading plus.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t start = i;
    size_t digits = 0;
    auto isDigit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    while (isDigit(i)) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (isDigit(i)) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::fixed);
    if (result.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

qint64 THForeignText::leadingInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    qint64 value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Stops growing at one billion, so the value cannot overflow however many digits follow.
        // "12345678901" stops at 1234567890, and the min below makes that 1000000000.
        if (value < 1'000'000'000)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    value = std::min<qint64>(value, 1'000'000'000);
    return negative ? -value : value;
}

#include "util/THNumberText.h"

#include <charconv>
#include <cmath>

namespace THNumberText {

namespace {

bool isBlankCharacter(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// The text's characters, white space around them taken off, checked against the grammar and read.
// A number longer than this is no number a file writes for a value.
constexpr size_t kLongestNumber = 64;

template <typename CharAt> Field readText(size_t size, CharAt charAt)
{
    size_t begin = 0, end = size;
    while (begin < end && isBlankCharacter(charAt(begin)))
        ++begin;
    while (end > begin && isBlankCharacter(charAt(end - 1)))
        --end;
    if (begin == end)
        return {};
    const Field notANumber{Field::Kind::NotANumber, 0};
    if (end - begin > kLongestNumber)
        return notANumber;
    char text[kLongestNumber];
    size_t length = 0;
    size_t i = begin;
    auto isDigit = [&](size_t at) { return at < end && charAt(at) >= u'0' && charAt(at) <= u'9'; };
    auto copy = [&](size_t at) { text[length++] = char(charAt(at)); };
    // The grammar: [+-] digits [. digits] [(e|E) [+-] digits], with a digit before or after the point.
    if (charAt(i) == u'-')
        copy(i++);
    else if (charAt(i) == u'+')
        ++i;
    size_t digits = 0;
    while (isDigit(i)) {
        copy(i++);
        ++digits;
    }
    if (i < end && charAt(i) == u'.') {
        copy(i++);
        while (isDigit(i)) {
            copy(i++);
            ++digits;
        }
    }
    if (digits == 0)
        return notANumber;
    if (i < end && (charAt(i) == u'e' || charAt(i) == u'E')) {
        copy(i++);
        if (i < end && (charAt(i) == u'-' || charAt(i) == u'+'))
            copy(i++);
        if (!isDigit(i))
            return notANumber;
        while (isDigit(i))
            copy(i++);
    }
    if (i != end)
        return notANumber;
    double value = 0;
    const std::from_chars_result result = std::from_chars(text, text + length, value);
    if (result.ec != std::errc() || result.ptr != text + length || !std::isfinite(value))
        return notANumber;
    return {Field::Kind::Number, value};
}

}

Field read(QStringView text)
{
    return readText(size_t(text.size()), [&text](size_t at) { return text[qsizetype(at)].unicode(); });
}

Field read(std::string_view text)
{
    return readText(text.size(), [&text](size_t at) { return char16_t(static_cast<unsigned char>(text[at])); });
}

}

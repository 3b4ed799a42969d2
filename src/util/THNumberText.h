#pragma once

#include <QStringView>

#include <optional>
#include <string_view>

// The number a field of a file holds, read strictly: the whole text (white space around it aside)
// must be one decimal number, never dependent on the locale. A word ("N/A", "NaN", "inf"), a
// hexadecimal text ("0x10"), a sign other than the ASCII ones (U+2212 "−3"), a decimal comma
// ("1,5"), a number followed by anything ("12 m") and a number beyond the finite doubles ("1e999")
// are no number: a reader stores no value for them, never 0, infinity or a clamped extreme.
namespace THNumberText {

struct Field {
    enum class Kind {
        Blank, // no text, or white space only: the file gives no value
        Number, // value holds it
        NotANumber, // the file gives a text that is no number
    };
    Kind kind = Kind::Blank;
    double value = 0;

    bool isNumber() const { return kind == Kind::Number; }
    bool isBlank() const { return kind == Kind::Blank; }
    std::optional<double> number() const { return isNumber() ? std::optional<double>(value) : std::nullopt; }
};

// An optional ASCII sign, digits with an optional point and fraction (at least one digit), and an
// optional exponent, finite as a double.
Field read(QStringView text);
Field read(std::string_view text);

// The number of a text when it is one (see read); none otherwise.
inline std::optional<double> number(QStringView text)
{
    return read(text).number();
}

}

#pragma once

#include <QStringView>
#include <optional>
#include <string_view>

// Numbers in other programs' texts, read the way their programs wrote them (C notation, a dot
// for decimals, whatever the user's locale).
namespace THForeignText {

// The decimal number at the start of a text (leading blanks skipped, an optional sign, digits
// with an optional fraction); absent when the text does not start with one or the number is not
// finite.
std::optional<double> leadingDecimal(QStringView text);
// The same for 8-bit text (ASCII or UTF-8), without making a copy of it.
std::optional<double> leadingDecimal(std::string_view text);
// The whole number at the start of 8-bit text (leading blanks skipped, an optional sign), held
// to plus or minus one billion; 0 when there is none.
qint64 leadingInteger(std::string_view text);

}

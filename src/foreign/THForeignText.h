#pragma once

#include <QStringView>
#include <optional>

// Numbers in other programs' texts, read the way their programs wrote them (C notation, a dot
// for decimals, whatever the user's locale).
namespace THForeignText {

// The decimal number at the start of a text (leading blanks skipped, an optional sign, digits
// with an optional fraction); absent when the text does not start with one or the number is not
// finite.
std::optional<double> leadingDecimal(QStringView text);

}

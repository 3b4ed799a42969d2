#pragma once

#include <QString>
#include <QVariant>

// Comparison and text folding of attribute values, shared by fetches, sorting and predicates.
namespace THValue {

// Absent: an invalid or null QVariant.
bool isNull(const QVariant &v);
bool isNumber(const QVariant &v); // integers, floating point and booleans
bool isText(const QVariant &v);
bool isDate(const QVariant &v);

// Orders two values of compatible kinds: numbers with numbers (booleans count as 0 and 1),
// texts with texts (code-point order), dates with dates, binary with binary. *comparable is
// false when the kinds do not compare (the result is then 0). Absent sorts before everything.
int compare(const QVariant &a, const QVariant &b, bool *comparable = nullptr);

// Equality with numbers compared by value (1 == 1.0 == true) and absent equal only to absent.
bool equals(const QVariant &a, const QVariant &b);

// Folds text for comparisons that ignore letter case and/or diacritics: case folding, and
// canonical decomposition with the combining marks removed.
QString fold(const QString &s, bool caseInsensitive, bool diacriticInsensitive);

// How a sort descriptor compares texts.
enum class StringComparison {
    Plain, // code-point order
    CaseInsensitive, // letter case ignored (localized order)
    LocalizedStandard, // letter case ignored, digit runs compared as numbers
};
int compareStrings(const QString &a, const QString &b, StringComparison mode);

}

#pragma once

#include <QString>

// How alike two texts are, for matching names typed by different people ("Blue Hole" and
// "Blue hole (north)"): a score from 0 (nothing alike) to 1 (equal texts).
//
// The characters of text are looked for in order in other, ignoring letter case. A character
// found right after the previous one, or at the start of a word, counts fully; one found further
// on counts 0.6. The score is the mean of how well text was found (the counts over the length
// of text) and how much of other it covers (found characters over the length of other), times
// fuzziness raised to the number of characters of text not found at all: with fuzziness 0 a
// single missing character gives 0; values near 1 forgive misses. Texts equal apart from letter
// case score 1 (two empty texts too); an empty text scores 0 against a non-empty one.
namespace THStringScore {

double score(const QString &text, const QString &other, double fuzziness);

// The same score for texts already case-folded (QString::toCaseFolded), so that a text matched
// against many others is folded once.
double scoreFolded(QStringView text, QStringView other, double fuzziness);

}

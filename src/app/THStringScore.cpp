#include "THStringScore.h"

#include <QChar>
#include <algorithm>
#include <cmath>

namespace THStringScore {

namespace {

constexpr double scatteredMatch = 0.6;

bool startsWord(QStringView text, qsizetype index)
{
    if (index == 0)
        return true;
    const QChar before = text.at(index - 1);
    return before.isSpace() || before.isPunct();
}

}

double score(const QString &text, const QString &other, double fuzziness)
{
    if (text == other)
        return 1.0;
    if (text.isEmpty() || other.isEmpty())
        return 0.0;
    return scoreFolded(text.toCaseFolded(), other.toCaseFolded(), fuzziness);
}

double scoreFolded(QStringView a, QStringView b, double fuzziness)
{
    if (a == b)
        return 1.0;
    if (a.isEmpty() || b.isEmpty())
        return 0.0;
    fuzziness = std::clamp(fuzziness, 0.0, 1.0);

    double found = 0;
    qsizetype matched = 0;
    qsizetype misses = 0;
    qsizetype position = 0;
    qsizetype previous = -2;
    const char16_t *other = b.utf16();
    const qsizetype length = b.size();
    for (const QChar c : a) {
        const char16_t wanted = c.unicode();
        qsizetype at = position;
        while (at < length && other[at] != wanted)
            ++at;
        if (at == length) {
            ++misses;
            continue;
        }
        found += (at == previous + 1 || startsWord(b, at)) ? 1.0 : scatteredMatch;
        ++matched;
        previous = at;
        position = at + 1;
    }
    if (matched == 0)
        return 0.0;
    const double quality = found / double(a.size());
    const double coverage = double(matched) / double(b.size());
    const double result = (quality + coverage) / 2 * std::pow(fuzziness, double(misses));
    return std::clamp(result, 0.0, 1.0);
}

}

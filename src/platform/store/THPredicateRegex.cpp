#include "THPredicateRegex.h"

#include "THComparisonPredicate.h"
#include "platform/THLog.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>

namespace {

struct CachedPattern {
    QRegularExpression rx;
    bool usable = false;
};

// Reads a quantifier at pattern[i]; sets *unbounded and returns the index after it (and after
// a lazy or possessive mark), or i when there is none.
qsizetype readQuantifier(const QString &p, qsizetype i, bool *unbounded)
{
    *unbounded = false;
    if (i >= p.size())
        return i;
    qsizetype j = i;
    const QChar c = p[i];
    if (c == u'*' || c == u'+') {
        *unbounded = true;
        j = i + 1;
    } else if (c == u'?') {
        j = i + 1;
    } else if (c == u'{') {
        qsizetype k = i + 1;
        qsizetype digitsBefore = 0;
        while (k < p.size() && p[k].isDigit()) {
            ++k;
            ++digitsBefore;
        }
        bool comma = false;
        qsizetype digitsAfter = 0;
        if (k < p.size() && p[k] == u',') {
            comma = true;
            ++k;
            while (k < p.size() && p[k].isDigit()) {
                ++k;
                ++digitsAfter;
            }
        }
        if (k >= p.size() || p[k] != u'}' || (digitsBefore == 0 && digitsAfter == 0))
            return i; // not a quantifier: a literal brace
        *unbounded = comma && digitsAfter == 0;
        j = k + 1;
    } else {
        return i;
    }
    if (j < p.size() && (p[j] == u'?' || p[j] == u'+'))
        ++j;
    return j;
}

// Index after a character class that opens at p[i] == '['.
qsizetype skipClass(const QString &p, qsizetype i)
{
    qsizetype k = i + 1;
    if (k < p.size() && p[k] == u'^')
        ++k;
    if (k < p.size() && p[k] == u']')
        ++k;
    while (k < p.size()) {
        if (p[k] == u'\\') {
            k += 2;
            continue;
        }
        if (p[k] == u'[' && k + 1 < p.size() && p[k + 1] == u':') {
            const qsizetype end = p.indexOf(QLatin1String(":]"), k + 2);
            if (end >= 0) {
                k = end + 2;
                continue;
            }
        }
        if (p[k] == u']')
            return k + 1;
        ++k;
    }
    return k;
}

QString cacheKey(const QString &pattern, bool caseInsensitive)
{
    return (caseInsensitive ? QLatin1Char('i') : QLatin1Char('s')) + pattern;
}

const CachedPattern &compiled(const QString &pattern, bool caseInsensitive)
{
    static thread_local QHash<QString, CachedPattern> cache;
    const QString key = cacheKey(pattern, caseInsensitive);
    auto it = cache.constFind(key);
    if (it != cache.cend())
        return it.value();
    if (cache.size() >= 256)
        cache.clear();

    CachedPattern entry;
    const QRegularExpression::PatternOptions opts =
        caseInsensitive ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
    if (pattern.size() > THComparisonPredicate::maxPatternLength) {
        THLog(QStringLiteral("[Predicate] MATCHES pattern of %1 characters refused").arg(pattern.size()));
    } else if (THPredicateRegex::hasNestedUnboundedQuantifier(pattern)) {
        THLog(QStringLiteral("[Predicate] MATCHES pattern with nested repetition refused: %1").arg(pattern));
    } else if (!QRegularExpression(pattern, opts).isValid()) {
        THLog(QStringLiteral("[Predicate] Invalid MATCHES pattern: %1").arg(pattern));
    } else {
        // The pattern is checked on its own first, so it cannot close the anchoring group; the
        // leading option lowers the engine's step budget for every match of it.
        entry.rx = QRegularExpression(QStringLiteral("(*LIMIT_MATCH=%1)\\A(?:").arg(THPredicateRegex::matchStepLimit)
                                          + pattern + QStringLiteral(")\\z"),
                                      opts);
        entry.usable = entry.rx.isValid();
        if (!entry.usable)
            THLog(QStringLiteral("[Predicate] Invalid MATCHES pattern: %1").arg(pattern));
    }
    return cache.insert(key, entry).value();
}

}

bool THPredicateRegex::hasNestedUnboundedQuantifier(const QString &p)
{
    // One frame per open group: whether an unbounded quantifier occurs anywhere inside it.
    QList<bool> frames{false};
    qsizetype i = 0;
    while (i < p.size()) {
        const QChar c = p[i];
        if (c == u'\\') {
            if (i + 1 < p.size() && p[i + 1] == u'Q') {
                const qsizetype end = p.indexOf(QLatin1String("\\E"), i + 2);
                i = end < 0 ? p.size() : end + 2;
                continue;
            }
            i += 2;
        } else if (c == u'[') {
            i = skipClass(p, i);
        } else if (c == u'(') {
            frames.append(false);
            ++i;
            continue;
        } else if (c == u')') {
            const bool inner = frames.size() > 1 ? frames.takeLast() : false;
            bool unbounded = false;
            const qsizetype after = readQuantifier(p, i + 1, &unbounded);
            if (unbounded && inner)
                return true;
            frames.last() = frames.last() || inner || unbounded;
            i = after;
            continue;
        } else {
            ++i;
        }
        // A quantifier after an atom.
        bool unbounded = false;
        const qsizetype after = readQuantifier(p, i, &unbounded);
        if (after != i) {
            if (unbounded)
                frames.last() = true;
            i = after;
        }
    }
    return false;
}

bool THPredicateRegex::matches(const QString &subject, const QString &pattern, bool caseInsensitive)
{
    if (subject.size() > THComparisonPredicate::maxSubjectLength)
        return false;
    const CachedPattern &entry = compiled(pattern, caseInsensitive);
    if (!entry.usable)
        return false;
    const QRegularExpressionMatch m = entry.rx.match(subject);
    return m.hasMatch() && m.capturedStart(0) == 0 && m.capturedLength(0) == subject.size();
}

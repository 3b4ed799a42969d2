/*
 * Supplies what the predicate kinds share: variable lookup through chained bindings, default
 * behaviour for the virtual methods, the constant predicates, and helpers for format text and
 * equality. evaluate() flattens the binding chain into one map, so a kind that implements just
 * evaluateWithObject() still sees every variable. Equality passes through normalizedForEquality(),
 * which lets predicates that differ only in trivial AND or OR wrapping compare equal.
 */
#include "THPredicate.h"

#include "THCompoundPredicate.h"
#include "THPredicateInternal.h"
#include "THPredicateParser.h"

#include <QSet>

QVariant THPredicateBindings::lookup(const QString &variableName) const
{
    // Innermost first, so that a SUBQUERY variable hides a caller's variable of the same name.
    for (const THPredicateBindings *b = this; b; b = b->outer) {
        // Within one level the single name is tried before the map, the same precedence that
        // flattened() keeps.
        if (b->name && *b->name == variableName)
            return b->value;
        if (b->variables) {
            const auto it = b->variables->constFind(variableName);
            if (it != b->variables->cend())
                return it.value();
        }
    }
    // A variable bound to an invalid QVariant gives the same result as an unbound one.
    return {};
}

QVariantMap THPredicateBindings::flattened() const
{
    QVariantMap out;
    QList<const THPredicateBindings *> chain;
    // Prepending puts the outermost level first, so later inserts overwrite earlier ones: x = 1
    // outside and x = 2 inside gives x = 2.
    for (const THPredicateBindings *b = this; b; b = b->outer)
        chain.prepend(b);
    for (const THPredicateBindings *b : chain) {
        if (b->variables)
            for (auto it = b->variables->cbegin(); it != b->variables->cend(); ++it)
                out.insert(it.key(), it.value());
        if (b->name)
            out.insert(*b->name, b->value);
    }
    return out;
}

bool THPredicate::evaluate(const QVariant &object, const THPredicateBindings &bindings) const
{
    return evaluateWithObject(THKVC::objectFromValue(object), bindings.flattened());
}

bool THPredicate::isEqual(const THPredicate &other) const
{
    return this == &other;
}

THPredicatePtr THPredicate::predicateByReplacingLeftKeyPathsFromMapping(const QHash<QString, QString> &) const
{
    return {};
}

QStringList THPredicate::referencedKeyPaths() const
{
    // Collected paths may repeat. The set answers whether a path was seen while the list keeps the
    // order: a, b, a becomes a, b.
    QStringList all;
    collectKeyPaths(all, {});
    QStringList out;
    QSet<QString> seen;
    for (const QString &k : all)
        if (!seen.contains(k)) {
            seen.insert(k);
            out.append(k);
        }
    return out;
}

// A kind that does not override this reports no key paths.
void THPredicate::collectKeyPaths(QStringList &, const QHash<QString, QString> &) const {}

THPredicatePtr THPredicate::predicateWithValue(bool value)
{
    // Both constants are created once and shared by all callers, which works because predicates
    // are immutable.
    static const THPredicatePtr yes = std::make_shared<THConstantPredicate>(true);
    static const THPredicatePtr no = std::make_shared<THConstantPredicate>(false);
    return value ? yes : no;
}

THPredicatePtr THPredicate::predicateWithFormat(const QString &format, const QVariantList &arguments, THError *error)
{
    return THPredicateParser::parse(format, arguments, error);
}

bool THPredicatesEqual(const THPredicatePtr &a, const THPredicatePtr &b)
{
    // Two nulls are equal; a null and a predicate are not.
    if (!a || !b)
        return !a && !b;
    return a->isEqual(*b);
}

QString THConstantPredicate::predicateFormat() const
{
    return m_value ? QStringLiteral("TRUEPREDICATE") : QStringLiteral("FALSEPREDICATE");
}

bool THConstantPredicate::isEqual(const THPredicate &other) const
{
    // The other side may be a compound that amounts to a constant: an AND without parts equals
    // TRUEPREDICATE. A failed cast gives null and so false.
    const auto *o = dynamic_cast<const THConstantPredicate *>(THPredicateSyntax::normalizedForEquality(&other));
    return o && o->m_value == m_value;
}

namespace THPredicateSyntax {

bool isReservedWord(QStringView word)
{
    static const char *const words[] = {
        "AND",  "OR",      "NOT",      "IN",         "ANY",      "ALL",           "NONE",           "SOME",
        "LIKE", "MATCHES", "CONTAINS", "BEGINSWITH", "ENDSWITH", "BETWEEN",       "NULL",           "NIL",
        "SELF", "TRUE",    "FALSE",    "YES",        "NO",       "TRUEPREDICATE", "FALSEPREDICATE", "SUBQUERY",
        "CAST",
    };
    for (const char *w : words)
        if (word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Accepts an optional "@", then a letter or underscore, then letters, digits or underscores.
// "@count" and "_x1" pass; an empty text, "@" and "1a" do not.
bool isPlainKeyComponent(QStringView c)
{
    qsizetype i = 0;
    if (i < c.size() && c[i] == u'@')
        ++i;
    if (i >= c.size() || !(c[i].isLetter() || c[i] == u'_'))
        return false;
    for (++i; i < c.size(); ++i)
        if (!(c[i].isLetterOrNumber() || c[i] == u'_'))
            return false;
    return true;
}

QString quotedString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out.append(u'"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        // A valid surrogate pair is copied whole and both halves are consumed; a lone half falls
        // through to the default case and is escaped.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(ch);
            out.append(text[++i]);
            continue;
        }
        switch (ch.unicode()) {
        case u'"':
            out.append(QLatin1String("\\\""));
            break;
        case u'\\':
            out.append(QLatin1String("\\\\"));
            break;
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        default:
            if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch.isSurrogate())
                out.append(QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0')));
            else
                out.append(ch);
        }
    }
    out.append(u'"');
    return out;
}

QString formatKeyPath(const QStringList &components)
{
    QString out;
    for (qsizetype i = 0; i < components.size(); ++i) {
        if (i)
            out.append(u'.');
        // Only the first component can be mistaken for a keyword: "any", "count" becomes
        // "#any.count", while "dive", "any" stays "dive.any".
        if (i == 0 && isReservedWord(components[i]))
            out.append(u'#');
        out.append(components[i]);
    }
    return out;
}

// Peels off AND and OR wrappers with a single part, however deeply nested, so AND(OR(p)) gives p.
// NOT and compounds of two or more parts are kept. The result points into the given tree or to a
// static constant, so the caller must keep the tree alive; null gives null.
const THPredicate *normalizedForEquality(const THPredicate *p)
{
    static const THConstantPredicate yes(true), no(false);
    while (const auto *c = dynamic_cast<const THCompoundPredicate *>(p)) {
        if (c->compoundPredicateType() == THCompoundPredicate::Not)
            break;
        // An AND without parts holds for everything, an OR without parts for nothing.
        if (c->subpredicates().isEmpty())
            return c->compoundPredicateType() == THCompoundPredicate::And ? &yes : &no;
        if (c->subpredicates().size() != 1)
            break;
        p = c->subpredicates().first().get();
    }
    return p;
}

}

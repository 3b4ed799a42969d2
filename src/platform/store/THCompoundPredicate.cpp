#include "THCompoundPredicate.h"

#include "THPredicateInternal.h"

std::shared_ptr<const THCompoundPredicate> THCompoundPredicate::predicateWithType(Type type,
                                                                                  QList<THPredicatePtr> parts)
{
    parts.removeAll(THPredicatePtr());
    if (type == Not && parts.size() != 1) {
        // NOT of several parts negates their conjunction.
        THPredicatePtr all = andPredicateWithSubpredicates(parts);
        parts = {all};
    }
    return std::shared_ptr<const THCompoundPredicate>(new THCompoundPredicate(type, std::move(parts)));
}

std::shared_ptr<const THCompoundPredicate> THCompoundPredicate::andPredicateWithSubpredicates(
    QList<THPredicatePtr> parts)
{
    return predicateWithType(And, std::move(parts));
}

std::shared_ptr<const THCompoundPredicate> THCompoundPredicate::orPredicateWithSubpredicates(
    QList<THPredicatePtr> parts)
{
    return predicateWithType(Or, std::move(parts));
}

std::shared_ptr<const THCompoundPredicate> THCompoundPredicate::notPredicateWithSubpredicate(THPredicatePtr part)
{
    return predicateWithType(Not, {std::move(part)});
}

bool THCompoundPredicate::evaluateWithObject(const THKeyValueCoding *object, const QVariantMap &variables) const
{
    THPredicateBindings bindings;
    bindings.variables = &variables;
    return evaluate(THKVC::fromObject(const_cast<THKeyValueCoding *>(object)), bindings);
}

bool THCompoundPredicate::evaluate(const QVariant &object, const THPredicateBindings &bindings) const
{
    switch (m_type) {
    case Not:
        return !m_parts.first()->evaluate(object, bindings);
    case And:
        for (const THPredicatePtr &p : m_parts)
            if (!p->evaluate(object, bindings))
                return false;
        return true;
    case Or:
        for (const THPredicatePtr &p : m_parts)
            if (p->evaluate(object, bindings))
                return true;
        return false;
    }
    return false;
}

namespace {

// A part is put in parentheses when it is itself an AND or OR of several parts.
QString formatPart(const THPredicatePtr &part)
{
    const auto *c = dynamic_cast<const THCompoundPredicate *>(THPredicateSyntax::normalizedForEquality(part.get()));
    const QString text = part->predicateFormat();
    if (c && c->compoundPredicateType() != THCompoundPredicate::Not)
        return QLatin1Char('(') + text + QLatin1Char(')');
    return text;
}

}

QString THCompoundPredicate::predicateFormat() const
{
    switch (m_type) {
    case Not:
        return QStringLiteral("NOT ") + formatPart(m_parts.first());
    case And:
    case Or: {
        if (m_parts.isEmpty())
            return m_type == And ? QStringLiteral("TRUEPREDICATE") : QStringLiteral("FALSEPREDICATE");
        if (m_parts.size() == 1)
            return m_parts.first()->predicateFormat();
        QStringList texts;
        for (const THPredicatePtr &p : m_parts)
            texts.append(formatPart(p));
        return texts.join(m_type == And ? QLatin1String(" AND ") : QLatin1String(" OR "));
    }
    }
    return {};
}

bool THCompoundPredicate::isEqual(const THPredicate &other) const
{
    const THPredicate *self = THPredicateSyntax::normalizedForEquality(this);
    if (self != this)
        return self->isEqual(other);
    const auto *o = dynamic_cast<const THCompoundPredicate *>(THPredicateSyntax::normalizedForEquality(&other));
    if (!o || o->m_type != m_type || o->m_parts.size() != m_parts.size())
        return false;
    for (qsizetype i = 0; i < m_parts.size(); ++i)
        if (!m_parts[i]->isEqual(*o->m_parts[i]))
            return false;
    return true;
}

THPredicatePtr THCompoundPredicate::predicateByReplacingLeftKeyPathsFromMapping(
    const QHash<QString, QString> &mapping) const
{
    QList<THPredicatePtr> mapped;
    for (const THPredicatePtr &p : m_parts)
        if (THPredicatePtr m = p->predicateByReplacingLeftKeyPathsFromMapping(mapping))
            mapped.append(m);
    if (mapped.isEmpty())
        return {};
    return predicateWithType(m_type, mapped);
}

void THCompoundPredicate::collectKeyPaths(QStringList &out, const QHash<QString, QString> &variablePrefixes) const
{
    for (const THPredicatePtr &p : m_parts)
        p->collectKeyPaths(out, variablePrefixes);
}

#include "THComparisonPredicate.h"

#include "THManagedObjectID.h"
#include "THPredicateInternal.h"
#include "THPredicateRegex.h"
#include "THValue.h"

namespace {

bool isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

bool isObjectLike(const QVariant &v)
{
    return THKVC::objectFromValue(v) || v.metaType() == QMetaType::fromType<THManagedObjectID>();
}

// "*" matches any run, "?" one character, a backslash takes the next character literally.
// Greedy two-pointer walk with one backtrack point: linear in practice, at worst the product
// of the two lengths.
bool likeMatch(QStringView s, QStringView p)
{
    qsizetype si = 0, pi = 0;
    qsizetype starP = -1, starS = 0;
    while (si < s.size()) {
        if (pi < p.size()) {
            const QChar pc = p[pi];
            if (pc == u'*') {
                starP = ++pi;
                starS = si;
                continue;
            }
            if (pc == u'?') {
                ++pi;
                ++si;
                continue;
            }
            QChar lit = pc;
            qsizetype width = 1;
            if (pc == u'\\' && pi + 1 < p.size()) {
                lit = p[pi + 1];
                width = 2;
            }
            if (lit == s[si]) {
                pi += width;
                ++si;
                continue;
            }
        }
        if (starP < 0)
            return false;
        pi = starP;
        si = ++starS;
    }
    while (pi < p.size() && p[pi] == u'*')
        ++pi;
    return pi == p.size();
}

}

THComparisonPredicate::THComparisonPredicate(THExpressionPtr left, THExpressionPtr right, Modifier modifier,
                                             OperatorType type, int options)
    : m_left(std::move(left)),
      m_right(std::move(right)),
      m_modifier(modifier),
      m_type(type),
      m_options(options & (CaseInsensitive | DiacriticInsensitive))
{
    if (m_right && m_right->expressionType() == THExpression::Type::ConstantValue) {
        const QVariant &c = m_right->constantValue();
        if (isText(c) && m_type != Matches) {
            m_rightIsConstantText = true;
            m_foldedRight = foldText(c.toString());
        } else if (m_type == In && c.typeId() == QMetaType::QVariantList) {
            const QVariantList members = c.toList();
            bool allText = !members.isEmpty();
            for (const QVariant &m : members)
                allText = allText && isText(m);
            if (allText) {
                m_rightIsTextSet = true;
                for (const QVariant &m : members)
                    m_rightTextSet.insert(foldText(m.toString()));
            }
        }
    }
}

std::shared_ptr<const THComparisonPredicate> THComparisonPredicate::predicateWithLeftExpression(
    THExpressionPtr left, THExpressionPtr right, Modifier modifier, OperatorType type, int options)
{
    if (!left)
        left = THExpression::expressionForConstantValue({});
    if (!right)
        right = THExpression::expressionForConstantValue({});
    return std::shared_ptr<const THComparisonPredicate>(
        new THComparisonPredicate(std::move(left), std::move(right), modifier, type, options));
}

QString THComparisonPredicate::foldText(const QString &s) const
{
    if (!m_options)
        return s;
    return THValue::fold(s, m_options & CaseInsensitive, m_options & DiacriticInsensitive);
}

bool THComparisonPredicate::evaluateWithObject(const THKeyValueCoding *object, const QVariantMap &variables) const
{
    THPredicateBindings bindings;
    bindings.variables = &variables;
    return evaluate(THKVC::fromObject(const_cast<THKeyValueCoding *>(object)), bindings);
}

bool THComparisonPredicate::evaluate(const QVariant &object, const THPredicateBindings &bindings) const
{
    const QVariant left = m_left->expressionValueWithObject(object, bindings);
    const QVariant right = m_right->expressionValueWithObject(object, bindings);
    switch (m_modifier) {
    case Direct:
        return compareDirect(left, right);
    case Any:
        for (const QVariant &m : THKVC::collectionMembers(left))
            if (compareValues(m, right))
                return true;
        return false;
    case All:
        for (const QVariant &m : THKVC::collectionMembers(left))
            if (!compareValues(m, right))
                return false;
        return true;
    }
    return false;
}

bool THComparisonPredicate::compareDirect(const QVariant &left, const QVariant &right) const
{
    if (!THKVC::isCollection(left))
        return compareValues(left, right);
    // A collection on the left without ANY or ALL is one value.
    const QVariantList members = THKVC::collectionMembers(left);
    switch (m_type) {
    case Contains:
        for (const QVariant &m : members)
            if (equalValues(m, right, m_rightIsConstantText ? &m_foldedRight : nullptr))
                return true;
        return false;
    case EqualTo:
    case NotEqualTo: {
        bool same = false;
        if (THKVC::isCollection(right)) {
            const QVariantList other = THKVC::collectionMembers(right);
            same = other.size() == members.size();
            QList<bool> used(other.size(), false);
            for (qsizetype i = 0; same && i < members.size(); ++i) {
                bool found = false;
                for (qsizetype j = 0; j < other.size() && !found; ++j) {
                    if (!used[j] && equalValues(members[i], other[j], nullptr)) {
                        used[j] = true;
                        found = true;
                    }
                }
                same = found;
            }
        }
        return m_type == EqualTo ? same : !same;
    }
    default:
        return false;
    }
}

QString THComparisonPredicate::foldedRight(const QVariant &right) const
{
    return m_rightIsConstantText ? m_foldedRight : foldText(right.toString());
}

bool THComparisonPredicate::equalValues(const QVariant &left, const QVariant &right,
                                        const QString *foldedRightText) const
{
    const bool leftNull = THValue::isNull(left), rightNull = THValue::isNull(right);
    if (leftNull || rightNull)
        return leftNull && rightNull;
    if (isText(left) && isText(right))
        return foldText(left.toString()) == (foldedRightText ? *foldedRightText : foldText(right.toString()));
    if (isObjectLike(left) || isObjectLike(right) || THKVC::isCollection(left) || THKVC::isCollection(right))
        return THExpression::constantsEqual(left, right);
    bool comparable = false;
    const int c = THValue::compare(left, right, &comparable);
    return comparable && c == 0;
}

bool THComparisonPredicate::compareValues(const QVariant &left, const QVariant &right) const
{
    const bool leftNull = THValue::isNull(left), rightNull = THValue::isNull(right);
    switch (m_type) {
    case EqualTo:
    case NotEqualTo: {
        const bool equal = equalValues(left, right, m_rightIsConstantText ? &m_foldedRight : nullptr);
        return m_type == EqualTo ? equal : !equal;
    }
    case LessThan:
    case LessThanOrEqualTo:
    case GreaterThan:
    case GreaterThanOrEqualTo: {
        if (leftNull || rightNull)
            return false;
        int c;
        if (isText(left) && isText(right)) {
            const QString r = foldedRight(right);
            const QString l = foldText(left.toString());
            c = l < r ? -1 : (r < l ? 1 : 0);
        } else {
            if (THKVC::isCollection(left) || THKVC::isCollection(right))
                return false;
            bool comparable = false;
            c = THValue::compare(left, right, &comparable);
            if (!comparable)
                return false;
        }
        switch (m_type) {
        case LessThan:
            return c < 0;
        case LessThanOrEqualTo:
            return c <= 0;
        case GreaterThan:
            return c > 0;
        default:
            return c >= 0;
        }
    }
    case BeginsWith:
    case EndsWith:
    case Like: {
        if (!isText(left) || !isText(right))
            return false;
        const QString r = foldedRight(right);
        const QString l = foldText(left.toString());
        if (m_type == BeginsWith)
            return l.startsWith(r);
        if (m_type == EndsWith)
            return l.endsWith(r);
        return likeMatch(l, r);
    }
    case Contains: {
        if (THKVC::isCollection(left))
            return compareDirect(left, right);
        if (!isText(left) || !isText(right))
            return false;
        const QString r = foldedRight(right);
        return foldText(left.toString()).contains(r);
    }
    case Matches: {
        if (!isText(left) || !isText(right))
            return false;
        const bool d = m_options & DiacriticInsensitive;
        const QString subject = d ? THValue::fold(left.toString(), false, true) : left.toString();
        const QString pattern = d ? THValue::fold(right.toString(), false, true) : right.toString();
        return THPredicateRegex::matches(subject, pattern, m_options & CaseInsensitive);
    }
    case In: {
        if (leftNull)
            return false;
        if (THKVC::isCollection(right)) {
            if (THKVC::isCollection(left))
                return false;
            if (m_rightIsTextSet)
                return isText(left) && m_rightTextSet.contains(foldText(left.toString()));
            for (const QVariant &m : THKVC::collectionMembers(right))
                if (equalValues(left, m, nullptr))
                    return true;
            return false;
        }
        if (isText(left) && isText(right)) {
            const QString r = foldedRight(right);
            return r.contains(foldText(left.toString()));
        }
        return false;
    }
    }
    return false;
}

QString THComparisonPredicate::operatorText(OperatorType type)
{
    switch (type) {
    case LessThan:
        return QStringLiteral("<");
    case LessThanOrEqualTo:
        return QStringLiteral("<=");
    case GreaterThan:
        return QStringLiteral(">");
    case GreaterThanOrEqualTo:
        return QStringLiteral(">=");
    case EqualTo:
        return QStringLiteral("==");
    case NotEqualTo:
        return QStringLiteral("!=");
    case Matches:
        return QStringLiteral("MATCHES");
    case Like:
        return QStringLiteral("LIKE");
    case BeginsWith:
        return QStringLiteral("BEGINSWITH");
    case EndsWith:
        return QStringLiteral("ENDSWITH");
    case In:
        return QStringLiteral("IN");
    case Contains:
        return QStringLiteral("CONTAINS");
    }
    return {};
}

QString THComparisonPredicate::predicateFormat() const
{
    QString out;
    if (m_modifier == Any)
        out = QStringLiteral("ANY ");
    else if (m_modifier == All)
        out = QStringLiteral("ALL ");
    out += m_left->format();
    out += QLatin1Char(' ');
    out += operatorText(m_type);
    if (m_options) {
        out += QLatin1Char('[');
        if (m_options & CaseInsensitive)
            out += QLatin1Char('c');
        if (m_options & DiacriticInsensitive)
            out += QLatin1Char('d');
        out += QLatin1Char(']');
    }
    out += QLatin1Char(' ');
    out += m_right->format();
    return out;
}

bool THComparisonPredicate::isEqual(const THPredicate &other) const
{
    const auto *o = dynamic_cast<const THComparisonPredicate *>(THPredicateSyntax::normalizedForEquality(&other));
    return o && o->m_type == m_type && o->m_modifier == m_modifier && o->m_options == m_options
           && o->m_left->isEqual(*m_left) && o->m_right->isEqual(*m_right);
}

THPredicatePtr THComparisonPredicate::predicateByReplacingLeftKeyPathsFromMapping(
    const QHash<QString, QString> &mapping) const
{
    if (m_left->isKeyPath()) {
        const auto it = mapping.constFind(m_left->keyPath());
        if (it != mapping.cend())
            return predicateWithLeftExpression(THExpression::expressionForKeyPath(it.value()), m_right, m_modifier,
                                               m_type, m_options);
    }
    if (THPredicatePtr self = weak_from_this().lock())
        return self;
    return predicateWithLeftExpression(m_left, m_right, m_modifier, m_type, m_options);
}

void THComparisonPredicate::collectKeyPaths(QStringList &out, const QHash<QString, QString> &variablePrefixes) const
{
    m_left->collectKeyPaths(out, variablePrefixes);
    m_right->collectKeyPaths(out, variablePrefixes);
}

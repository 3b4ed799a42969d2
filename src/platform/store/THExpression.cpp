/*
 * Builds, evaluates, prints and compares the operands of predicates. Evaluation picks a base value
 * by type and then follows the key path on it; a constant is returned at once. Constants are
 * normalized when the expression is built, so printing and comparing meet fewer kinds of value. A
 * subquery holds a predicate, so evaluation passes from expression to predicate and back, with
 * each level's variable chained to the outer bindings. Collecting key paths takes the same route
 * with path prefixes in place of values.
 */
#include "THExpression.h"

#include "THManagedObject.h"
#include "THManagedObjectID.h"
#include "THPredicateInternal.h"
#include "THValue.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <cmath>

THExpressionPtr THExpression::expressionForConstantValue(const QVariant &value)
{
    // The constructor is private, which std::make_shared cannot reach, so the factories call new
    // themselves.
    auto e = std::shared_ptr<THExpression>(new THExpression);
    e->m_type = Type::ConstantValue;
    e->m_constant = normalizedConstant(value);
    return e;
}

THExpressionPtr THExpression::expressionForEvaluatedObject()
{
    auto e = std::shared_ptr<THExpression>(new THExpression);
    e->m_type = Type::EvaluatedObject;
    return e;
}

THExpressionPtr THExpression::expressionForKeyPath(const QString &keyPath)
{
    // Splitting an empty text gives one empty component, not an empty list. Without this test an
    // empty path would count as a key path and not as SELF.
    return expressionForKeyPathComponents(keyPath.isEmpty() ? QStringList() : keyPath.split(QLatin1Char('.')));
}

// Shares its type with SELF; only a non-empty path makes isKeyPath true. The components are taken
// as given and are not split at dots.
THExpressionPtr THExpression::expressionForKeyPathComponents(const QStringList &components)
{
    auto e = std::shared_ptr<THExpression>(new THExpression);
    e->m_type = Type::EvaluatedObject;
    e->m_keyPath = components;
    return e;
}

THExpressionPtr THExpression::expressionForVariable(const QString &name, const QStringList &keyPath)
{
    auto e = std::shared_ptr<THExpression>(new THExpression);
    e->m_type = Type::Variable;
    e->m_variable = name;
    e->m_keyPath = keyPath;
    return e;
}

THExpressionPtr THExpression::expressionForSubquery(THExpressionPtr collection, const QString &variable,
                                                    THPredicatePtr predicate, const QStringList &keyPath)
{
    auto e = std::shared_ptr<THExpression>(new THExpression);
    e->m_type = Type::Subquery;
    e->m_collection = std::move(collection);
    e->m_variable = variable;
    e->m_predicate = std::move(predicate);
    e->m_keyPath = keyPath;
    return e;
}

QVariant THExpression::expressionValueWithObject(const QVariant &object, const THPredicateBindings &bindings) const
{
    QVariant base;
    switch (m_type) {
    case Type::ConstantValue:
        return m_constant;
    case Type::EvaluatedObject:
        base = object;
        break;
    case Type::Variable:
        base = bindings.lookup(m_variable);
        break;
    case Type::Subquery: {
        // The collection is evaluated with the outer object and the outer bindings, so it can use
        // variables of enclosing subqueries but not the one declared here.
        const QVariant coll = m_collection ? m_collection->expressionValueWithObject(object, bindings) : QVariant();
        QVariantList matching;
        // A missing predicate matches nothing, in line with the FALSEPREDICATE that format()
        // writes for it. The base is then an empty list, not an absent value.
        if (m_predicate) {
            THPredicateBindings inner;
            // Both are pointers, to this expression's name and to the caller's bindings, so inner
            // must not outlive the call. Only its value changes from member to member.
            inner.name = &m_variable;
            inner.outer = &bindings;
            for (const QVariant &member : THKVC::collectionMembers(coll)) {
                inner.value = member;
                // The member is passed both as the evaluated object and as the variable. With a
                // variable $t, "$t.size > 10" and "size > 10" therefore test the same thing, and
                // neither reads size from the outer object.
                if (m_predicate->evaluate(member, inner))
                    matching.append(member);
            }
        }
        base = matching;
        break;
    }
    }
    if (m_keyPath.isEmpty())
        return base;
    // For a subquery the path is applied to the filtered list: if two of four members match, a
    // trailing "@count" is asked of a list of two.
    return THKeyValueCoding::valueForKeyPath(base, m_keyPath);
}

QString THExpression::format() const
{
    switch (m_type) {
    case Type::ConstantValue:
        return formatConstant(m_constant);
    case Type::EvaluatedObject:
        return m_keyPath.isEmpty() ? QStringLiteral("SELF") : THPredicateSyntax::formatKeyPath(m_keyPath);
    case Type::Variable: {
        QString out = QLatin1Char('$') + m_variable;
        if (!m_keyPath.isEmpty())
            out += QLatin1Char('.') + m_keyPath.join(QLatin1Char('.'));
        return out;
    }
    case Type::Subquery: {
        // The three texts go in with a single arg call. Chained calls would search the inserted
        // text again, and a "%2" inside a quoted constant would be taken for a placeholder.
        QString out = QStringLiteral("SUBQUERY(%1, $%2, %3)")
                          .arg(m_collection ? m_collection->format() : QStringLiteral("nil"), m_variable,
                               m_predicate ? m_predicate->predicateFormat() : QStringLiteral("FALSEPREDICATE"));
        if (!m_keyPath.isEmpty())
            out += QLatin1Char('.') + m_keyPath.join(QLatin1Char('.'));
        return out;
    }
    }
    return {};
}

bool THExpression::isEqual(const THExpression &o) const
{
    if (m_type != o.m_type || m_keyPath != o.m_keyPath)
        return false;
    switch (m_type) {
    case Type::ConstantValue:
        return constantsEqual(m_constant, o.m_constant);
    case Type::EvaluatedObject:
        return true;
    case Type::Variable:
        return m_variable == o.m_variable;
    case Type::Subquery:
        // Names are compared as written, so two subqueries that differ only in the name of their
        // variable are not equal.
        if (m_variable != o.m_variable)
            return false;
        // Two missing collections are equal and a single missing one is not; isEqual runs only
        // when both are present.
        if (!m_collection || !o.m_collection ? (m_collection || o.m_collection)
                                             : !m_collection->isEqual(*o.m_collection))
            return false;
        return THPredicatesEqual(m_predicate, o.m_predicate);
    }
    return false;
}

// variablePrefixes maps a variable to the key path, from the evaluated object, of the collection
// it runs over.
void THExpression::collectKeyPaths(QStringList &out, const QHash<QString, QString> &variablePrefixes) const
{
    switch (m_type) {
    case Type::ConstantValue:
        return;
    case Type::EvaluatedObject:
        if (!m_keyPath.isEmpty())
            out.append(keyPath());
        return;
    case Type::Variable: {
        const auto it = variablePrefixes.constFind(m_variable);
        if (it == variablePrefixes.cend())
            return; // a caller-bound variable: nothing read from the evaluated object
        if (m_keyPath.isEmpty())
            out.append(it.value());
        else
            out.append(it.value().isEmpty() ? keyPath() : it.value() + QLatin1Char('.') + keyPath());
        return;
    }
    case Type::Subquery: {
        QString prefix;
        if (m_collection) {
            m_collection->collectKeyPaths(out, variablePrefixes);
            if (m_collection->isKeyPath())
                prefix = m_collection->keyPath();
            else if (m_collection->expressionType() == Type::Variable)
                prefix = variablePrefixes.value(m_collection->variable());
        }
        // Works on a copy because the variable exists only inside this predicate. The insertion
        // hides an outer variable of the same name there and leaves the caller's map alone.
        QHash<QString, QString> inner = variablePrefixes;
        inner.insert(m_variable, prefix);
        if (m_predicate)
            m_predicate->collectKeyPaths(out, inner);
        // A trailing path such as "@count" works on the matched list itself and adds no path. A
        // plain key is read from the members, so it is added behind the prefix.
        if (!m_keyPath.isEmpty() && !m_keyPath.first().startsWith(QLatin1Char('@')) && !prefix.isEmpty())
            out.append(prefix + QLatin1Char('.') + keyPath());
        return;
    }
    }
}

QVariant THExpression::normalizedConstant(const QVariant &value)
{
    // Whatever counts as null becomes an invalid QVariant, so absent constants share one form.
    if (THValue::isNull(value))
        return {};
    switch (value.typeId()) {
    // Booleans stay apart from integers, which lets formatConstant write YES or NO for them.
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // Values up to 9223372036854775807 join the signed integers. A larger one keeps its
        // unsigned type, as the signed type would turn it negative.
        if (value.toULongLong() <= quint64(std::numeric_limits<qint64>::max()))
            return value.toLongLong();
        return value;
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
    case QMetaType::QDateTime:
        return value;
    case QMetaType::QDate:
        // A date without a time becomes midnight UTC, so the instant does not depend on the time
        // zone of the machine.
        return value.toDate().startOfDay(Qt::UTC);
    case QMetaType::QStringList: {
        QVariantList out;
        for (const QString &s : value.toStringList())
            out.append(s);
        return out;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        // Recursion brings the members of nested lists to the same kinds.
        for (const QVariant &v : value.toList())
            out.append(normalizedConstant(v));
        return out;
    }
    default:
        break;
    }
    // The id of a custom type is not among the built-in QMetaType constants, so it is compared
    // here and not in a case label. Kinds not handled by then, object ids among them, pass through
    // unchanged.
    if (value.metaType() == QMetaType::fromType<THObjectList>())
        return THKVC::collectionMembers(value);
    return value;
}

namespace {

QString formatDouble(double d)
{
    // NaN and infinity are written as nil, since number() would give words in place of digits.
    if (std::isnan(d) || std::isinf(d))
        return QStringLiteral("nil");
    // Uses the fewest digits that still read back as the same double. The added ".0" marks a whole
    // value as floating point: 5 is written "5.0", while "1e+30" already shows it by its exponent.
    QString s = QString::number(d, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QLatin1String(".0");
    return s;
}

// Accepts an id as it is, or asks an object for one by key. The type check on the answer means
// that an object without an id gives a null id.
THManagedObjectID objectIdOf(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<THManagedObjectID>())
        return v.value<THManagedObjectID>();
    if (THKeyValueCoding *o = THKVC::objectFromValue(v)) {
        const QVariant id = o->valueForKey(THManagedObject::objectIDKey());
        if (id.metaType() == QMetaType::fromType<THManagedObjectID>())
            return id.value<THManagedObjectID>();
    }
    return {};
}

}

QString THExpression::formatConstant(const QVariant &v)
{
    if (THValue::isNull(v))
        return QStringLiteral("nil");
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
    case QMetaType::Float:
    case QMetaType::Double:
        return formatDouble(v.toDouble());
    case QMetaType::QString:
        return THPredicateSyntax::quotedString(v.toString());
    case QMetaType::QDate:
    case QMetaType::QDateTime: {
        // Plain dates are handled too, because this function is public and can be given a value
        // that was not normalized.
        const QDateTime dt = v.typeId() == QMetaType::QDate ? v.toDate().startOfDay(Qt::UTC) : v.toDateTime();
        // Counts from the predicate syntax's reference date and not from the Unix epoch, then
        // writes seconds: 1500 ms after the reference date becomes CAST(1.5, "NSDate").
        const qint64 ms = dt.toMSecsSinceEpoch() - THPredicateSyntax::referenceDateOffsetSecs * 1000;
        return QStringLiteral("CAST(%1, \"NSDate\")").arg(formatDouble(double(ms) / 1000.0));
    }
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &m : v.toList())
            parts.append(formatConstant(m));
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    default:
        break;
    }
    // Booleans and floating point numbers have returned above, so what arrives here can be written
    // as plain digits.
    if (THValue::isNumber(v))
        return v.toString();
    if (v.metaType() == QMetaType::fromType<THObjectList>())
        return formatConstant(THKVC::collectionMembers(v));
    // An object is written through its id, so an object and its bare id have the same written
    // form.
    const THManagedObjectID id = objectIdOf(v);
    if (!id.isNull())
        return QStringLiteral("CAST(%1, \"THManagedObjectID\")")
            .arg(THPredicateSyntax::quotedString(id.URIRepresentation()));
    if (THKVC::objectFromValue(v))
        return QStringLiteral("<object>"); // an object without an id has no written form
    return THPredicateSyntax::quotedString(v.toString());
}

bool THExpression::constantsEqual(const QVariant &a, const QVariant &b)
{
    // Two absent constants are equal, and an absent one equals nothing else.
    const bool an = THValue::isNull(a), bn = THValue::isNull(b);
    if (an || bn)
        return an && bn;
    const bool al = a.typeId() == QMetaType::QVariantList, bl = b.typeId() == QMetaType::QVariantList;
    // A list equals only another list, with the same length and order: {1, 2} differs from {2, 1},
    // and {1} differs from 1.
    if (al || bl) {
        if (!al || !bl)
            return false;
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!constantsEqual(x[i], y[i]))
                return false;
        return true;
    }
    THKeyValueCoding *oa = THKVC::objectFromValue(a), *ob = THKVC::objectFromValue(b);
    // Two objects are compared by address alone, so separate instances with the same id are not
    // equal here. The ids are used only when at most one side is an object.
    if (oa && ob)
        return oa == ob;
    const bool ida = a.metaType() == QMetaType::fromType<THManagedObjectID>();
    const bool idb = b.metaType() == QMetaType::fromType<THManagedObjectID>();
    if (oa || ob || ida || idb) {
        const THManagedObjectID x = objectIdOf(a), y = objectIdOf(b);
        // The null test keeps an object without an id from matching a value that has none either.
        return !x.isNull() && x == y;
    }
    bool comparable = false;
    const int c = THValue::compare(a, b, &comparable);
    // A zero from compare counts only when the two kinds could be compared at all.
    return comparable && c == 0;
}

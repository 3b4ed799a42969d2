#include "THSQLPredicateTranslator.h"

#include "THComparisonPredicate.h"
#include "THCompoundPredicate.h"
#include "THEntityDescription.h"
#include "THExpression.h"
#include "THPredicateInternal.h"
#include "THSQLiteStoreInternal.h"
#include "THValue.h"

#include <QDateTime>
#include <cmath>

using THSQLiteStoreSQL::quoted;

namespace {

// "value IN (?, ...)" that is never NULL (a NULL value is in no list), so that it stays right
// under NOT, written so that SQLite can still look the values up through an index on the
// column (a function around the IN would make it read every row).
QString inList(const QString &value, qsizetype count)
{
    return QStringLiteral("(%1 IS NOT NULL AND %1 IN (%2))")
        .arg(value, QStringLiteral("?, ").repeated(count - 1) + QLatin1Char('?'));
}

using Op = THComparisonPredicate::OperatorType;

// Lists longer than this are compared in th_compare rather than bound one value each.
constexpr qsizetype kMaxInListBindings = 2000;

bool isNumericType(THAttributeType type)
{
    switch (type) {
    case THAttributeType::Integer16:
    case THAttributeType::Integer32:
    case THAttributeType::Integer64:
    case THAttributeType::Double:
    case THAttributeType::Float:
    case THAttributeType::Boolean:
        return true;
    default:
        return false;
    }
}

// The stored form of a constant compared with an attribute of that type, when the constant is
// of the attribute's kind; nothing otherwise (memory would then compare kinds, not values).
std::optional<THSQLValue> storedConstant(const QVariant &c, THAttributeType type)
{
    if (isNumericType(type)) {
        switch (c.typeId()) {
        case QMetaType::Bool:
            return THSQLValue::fromInteger(c.toBool() ? 1 : 0);
        case QMetaType::LongLong:
            return THSQLValue::fromInteger(c.toLongLong());
        case QMetaType::Double: {
            const double d = c.toDouble();
            if (!std::isfinite(d))
                return std::nullopt;
            return THSQLValue::fromDouble(d);
        }
        default:
            return std::nullopt;
        }
    }
    if (type == THAttributeType::Date && c.typeId() == QMetaType::QDateTime && c.toDateTime().isValid())
        return THSQLValue::fromInteger(c.toDateTime().toMSecsSinceEpoch());
    return std::nullopt;
}

QString sqlOperator(Op op)
{
    switch (op) {
    case Op::LessThan:
        return QStringLiteral("<");
    case Op::LessThanOrEqualTo:
        return QStringLiteral("<=");
    case Op::GreaterThan:
        return QStringLiteral(">");
    case Op::GreaterThanOrEqualTo:
        return QStringLiteral(">=");
    default:
        return {};
    }
}

}

THSQLPredicateTranslator::THSQLPredicateTranslator(const THEntityDescription *entity, ObjectResolver resolver)
    : m_entity(entity), m_resolver(std::move(resolver))
{
    m_entitiesRead.insert(entity);
}

bool THSQLPredicateTranslator::translate(const THPredicatePtr &p, THStoreQuery *query)
{
    query->entity = m_entity;
    if (!p)
        return true;
    const std::optional<Fragment> f = predicate(p.get());
    query->joins = m_joins;
    if (!f)
        return false;
    query->where = f->sql;
    query->bindings = f->bindings;
    return f->exact;
}

std::optional<THSQLPredicateTranslator::Fragment> THSQLPredicateTranslator::predicate(const THPredicate *p)
{
    if (const auto *constant = dynamic_cast<const THConstantPredicate *>(p))
        return Fragment{constant->value() ? QStringLiteral("1") : QStringLiteral("0"), {}, true};
    if (const auto *c = dynamic_cast<const THComparisonPredicate *>(p))
        return comparison(c);
    const auto *compound = dynamic_cast<const THCompoundPredicate *>(p);
    if (!compound)
        return std::nullopt;
    const QList<THPredicatePtr> &parts = compound->subpredicates();
    switch (compound->compoundPredicateType()) {
    case THCompoundPredicate::Not: {
        if (parts.size() != 1)
            return std::nullopt;
        std::optional<Fragment> f = predicate(parts.first().get());
        // The negation of a superset is no superset: only an exact part can be negated.
        if (!f || !f->exact)
            return std::nullopt;
        f->sql = QStringLiteral("NOT (") + f->sql + QLatin1Char(')');
        return f;
    }
    case THCompoundPredicate::And: {
        // Parts that cannot be translated are left to memory; the rest still narrows the rows.
        Fragment out;
        QStringList terms;
        for (const THPredicatePtr &part : parts) {
            std::optional<Fragment> f = part ? predicate(part.get()) : std::nullopt;
            if (!f) {
                out.exact = false;
                continue;
            }
            terms.append(QLatin1Char('(') + f->sql + QLatin1Char(')'));
            out.bindings.insert(out.bindings.end(), f->bindings.begin(), f->bindings.end());
            out.exact = out.exact && f->exact;
        }
        if (terms.isEmpty()) {
            if (!out.exact)
                return std::nullopt;
            out.sql = QStringLiteral("1");
        } else {
            out.sql = terms.join(QStringLiteral(" AND "));
        }
        return out;
    }
    case THCompoundPredicate::Or: {
        // Every part is needed; a part answered as a superset keeps the whole a superset.
        Fragment out;
        QStringList terms;
        for (const THPredicatePtr &part : parts) {
            std::optional<Fragment> f = part ? predicate(part.get()) : std::nullopt;
            if (!f)
                return std::nullopt;
            terms.append(QLatin1Char('(') + f->sql + QLatin1Char(')'));
            out.bindings.insert(out.bindings.end(), f->bindings.begin(), f->bindings.end());
            out.exact = out.exact && f->exact;
        }
        out.sql = terms.isEmpty() ? QStringLiteral("0") : terms.join(QStringLiteral(" OR "));
        return out;
    }
    }
    return std::nullopt;
}

QString THSQLPredicateTranslator::outerJoin(const QString &pathKey, const QString &fromAlias,
                                            const THEntityDescription *entity, int relationship)
{
    const auto it = m_joinAliases.constFind(pathKey);
    if (it != m_joinAliases.cend())
        return it.value();
    const THRelationshipDescription &r = entity->relationships()[size_t(relationship)];
    const QString alias = QStringLiteral("j%1").arg(++m_nextAlias);
    m_joins += QStringLiteral(" LEFT JOIN %1 %2 ON %2.Z_PK = %3.%4")
                   .arg(quoted(r.destinationEntity()->storage().table), alias, fromAlias,
                        quoted(entity->storage().relationshipColumns[relationship]));
    m_joinAliases.insert(pathKey, alias);
    return alias;
}

std::optional<THSQLPredicateTranslator::Fragment> THSQLPredicateTranslator::comparison(const THComparisonPredicate *p)
{
    const THExpressionPtr &left = p->leftExpression();
    const THExpressionPtr &right = p->rightExpression();
    if (right->expressionType() != THExpression::Type::ConstantValue)
        return std::nullopt;
    const auto modifier = p->comparisonPredicateModifier();
    if (modifier == THComparisonPredicate::All)
        return std::nullopt;

    // SELF compared with objects of this store: the row's own key.
    if (left->expressionType() == THExpression::Type::EvaluatedObject && left->keyPathComponents().isEmpty()) {
        if (modifier != THComparisonPredicate::Direct)
            return std::nullopt;
        return objectTest(QStringLiteral("t.Z_PK"), false, m_entity, p);
    }
    if (!left->isKeyPath())
        return std::nullopt;

    // Walk the key path: to-one steps join, one to-many step (under ANY) opens an EXISTS.
    const QStringList &components = left->keyPathComponents();
    const THEntityDescription *entity = m_entity;
    QString alias = QStringLiteral("t");
    QString pathKey;
    bool inExists = false;
    QString existsFrom, existsLink, existsJoins;
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        const int index = entity->relationshipIndex(components[i]);
        if (index < 0)
            return std::nullopt;
        const THRelationshipDescription &r = entity->relationships()[size_t(index)];
        const THEntityDescription *destination = r.destinationEntity();
        pathKey += components[i] + QLatin1Char('.');
        if (!r.isToMany()) {
            if (!inExists) {
                alias = outerJoin(pathKey, alias, entity, index);
            } else {
                const QString inner = QStringLiteral("j%1").arg(++m_nextAlias);
                existsJoins += QStringLiteral(" LEFT JOIN %1 %2 ON %2.Z_PK = %3.%4")
                                   .arg(quoted(destination->storage().table), inner, alias,
                                        quoted(entity->storage().relationshipColumns[index]));
                alias = inner;
            }
        } else {
            if (inExists || modifier != THComparisonPredicate::Any)
                return std::nullopt;
            inExists = true;
            const QString member = QStringLiteral("j%1").arg(++m_nextAlias);
            const THRelationshipDescription &inverse = *r.inverseRelationship();
            if (!inverse.isToMany()) {
                const int inverseIndex = destination->relationshipIndex(inverse.name());
                existsFrom = QStringLiteral("%1 %2").arg(quoted(destination->storage().table), member);
                existsLink = QStringLiteral("%1.%2 = %3.Z_PK")
                                 .arg(member, quoted(destination->storage().relationshipColumns[inverseIndex]), alias);
            } else {
                const QString join = QStringLiteral("j%1").arg(++m_nextAlias);
                const bool owner = entity->storage().joinOwnerSide[size_t(index)];
                existsFrom =
                    QStringLiteral("%1 %2 JOIN %3 %4 ON %4.Z_PK = %2.%5")
                        .arg(quoted(entity->storage().joinTables[index]), join, quoted(destination->storage().table),
                             member, owner ? QStringLiteral("Z_B") : QStringLiteral("Z_A"));
                existsLink = QStringLiteral("%1.%2 = %3.Z_PK")
                                 .arg(join, owner ? QStringLiteral("Z_A") : QStringLiteral("Z_B"), alias);
            }
            alias = member;
        }
        m_entitiesRead.insert(destination);
        entity = destination;
    }

    const QString &last = components.last();
    std::optional<Fragment> test;
    QString value;
    if (const THAttributeDescription *attribute = entity->attributeNamed(last)) {
        if (attribute->isLazy())
            return std::nullopt;
        value = QStringLiteral("%1.%2").arg(alias,
                                            quoted(entity->storage().attributeColumns[entity->attributeIndex(last)]));
        test = attributeTest(value, *attribute, p);
    } else if (const THRelationshipDescription *r = entity->relationshipNamed(last)) {
        if (r->isToMany() || inExists || modifier != THComparisonPredicate::Direct)
            return std::nullopt;
        value = QStringLiteral("%1.%2").arg(
            alias, quoted(entity->storage().relationshipColumns[entity->relationshipIndex(last)]));
        m_entitiesRead.insert(r->destinationEntity());
        test = objectTest(value, true, r->destinationEntity(), p);
    } else {
        return std::nullopt; // a derived key, an operator or an unknown key
    }
    if (!test)
        return std::nullopt;

    if (inExists) {
        // Members without a value are not part of the collection memory compares.
        test->sql = QStringLiteral("EXISTS (SELECT 1 FROM %1%2 WHERE %3 AND %4 IS NOT NULL AND (%5))")
                        .arg(existsFrom, existsJoins, existsLink, value, test->sql);
    } else if (modifier == THComparisonPredicate::Any) {
        // ANY over one value: a collection of that value, or of nothing when it is absent.
        test->sql = QStringLiteral("(%1 IS NOT NULL AND (%2))").arg(value, test->sql);
    }
    return test;
}

std::optional<THSQLPredicateTranslator::Fragment> THSQLPredicateTranslator::attributeTest(
    const QString &value, const THAttributeDescription &attribute, const THComparisonPredicate *p)
{
    const QVariant &c = p->rightExpression()->constantValue();
    const Op op = p->predicateOperatorType();
    const THAttributeType type = attribute.attributeType();
    if (THValue::isNull(c)) {
        if (op == Op::EqualTo)
            return Fragment{value + QStringLiteral(" IS NULL"), {}, true};
        if (op == Op::NotEqualTo)
            return Fragment{value + QStringLiteral(" IS NOT NULL"), {}, true};
        return Fragment{QStringLiteral("0"), {}, true};
    }
    if (type == THAttributeType::String) {
        const bool text = c.typeId() == QMetaType::QString;
        const bool list = c.typeId() == QMetaType::QVariantList;
        if (text && p->options() == 0 && (op == Op::EqualTo || op == Op::NotEqualTo))
            return Fragment{value + (op == Op::EqualTo ? QStringLiteral(" IS ?") : QStringLiteral(" IS NOT ?")),
                            {THSQLValue::fromText(c.toString())},
                            true};
        if (list && op == Op::In && p->options() == 0) {
            // A list of texts compared exactly: SQLite's own IN, which an index on the column
            // serves; never NULL, so it stays right under NOT. Lists holding anything else, or
            // more values than a statement binds comfortably, are judged by th_compare below.
            const QVariantList members = c.toList();
            const bool texts = members.size() <= kMaxInListBindings
                               && std::all_of(members.begin(), members.end(),
                                              [](const QVariant &m) { return m.typeId() == QMetaType::QString; });
            if (texts) {
                if (members.isEmpty())
                    return Fragment{QStringLiteral("0"), {}, true};
                Fragment f;
                f.bindings.reserve(size_t(members.size()));
                for (const QVariant &m : members)
                    f.bindings.push_back(THSQLValue::fromText(m.toString()));
                f.sql = inList(value, members.size());
                return f;
            }
        }
        if (text || (list && op == Op::In))
            return Fragment{QStringLiteral("th_compare(?, %1)").arg(value), {THSQLValue::fromPointer(p)}, true};
        return std::nullopt;
    }
    if (!isNumericType(type) && type != THAttributeType::Date)
        return std::nullopt;
    if (op == Op::In) {
        if (c.typeId() != QMetaType::QVariantList)
            return std::nullopt;
        // Members of another kind never equal the value: they are left out.
        Fragment f;
        QStringList marks;
        for (const QVariant &member : c.toList()) {
            if (THValue::isNull(member))
                continue;
            if (const std::optional<THSQLValue> v = storedConstant(member, type)) {
                f.bindings.push_back(*v);
                marks.append(QStringLiteral("?"));
            } else if (member.typeId() == QMetaType::Double) {
                return std::nullopt; // NaN or an infinity: left to memory
            }
        }
        f.sql = marks.isEmpty() ? QStringLiteral("0") : inList(value, marks.size());
        return f;
    }
    const std::optional<THSQLValue> v = storedConstant(c, type);
    if (!v)
        return std::nullopt;
    if (op == Op::EqualTo || op == Op::NotEqualTo)
        return Fragment{
            value + (op == Op::EqualTo ? QStringLiteral(" IS ?") : QStringLiteral(" IS NOT ?")), {*v}, true};
    const QString sqlOp = sqlOperator(op);
    if (sqlOp.isEmpty())
        return std::nullopt;
    return Fragment{QStringLiteral("(%1 IS NOT NULL AND %1 %2 ?)").arg(value, sqlOp), {*v}, true};
}

std::optional<THSQLPredicateTranslator::Fragment> THSQLPredicateTranslator::objectTest(
    const QString &value, bool link, const THEntityDescription *destination, const THComparisonPredicate *p)
{
    const QVariant &c = p->rightExpression()->constantValue();
    const Op op = p->predicateOperatorType();
    if (!m_resolver)
        return std::nullopt;
    // A link holds NULL for none, and a 0 that leads to no row is none too; a key other than 0
    // is compared with the column itself, so that its index serves.
    const QString keyZero =
        QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE Z_PK = 0)").arg(quoted(destination->storage().table));
    const auto asLink = [&](bool zero) {
        return link && zero ? THSQLiteStoreSQL::toOneColumn(value, destination->storage().table) : value;
    };
    if (THValue::isNull(c)) {
        if (op == Op::EqualTo)
            return Fragment{link ? QStringLiteral("(%1 IS NULL OR (%1 = 0 AND NOT %2))").arg(value, keyZero)
                                 : value + QStringLiteral(" IS NULL"),
                            {},
                            true};
        if (op == Op::NotEqualTo)
            return Fragment{link ? QStringLiteral("(%1 IS NOT NULL AND (%1 <> 0 OR %2))").arg(value, keyZero)
                                 : value + QStringLiteral(" IS NOT NULL"),
                            {},
                            true};
        return std::nullopt;
    }
    if (op == Op::EqualTo || op == Op::NotEqualTo) {
        const THEntityDescription *entity = nullptr;
        qint64 pk = 0;
        if (!m_resolver(c, &entity, &pk))
            return std::nullopt;
        if (entity != destination) // objects of another entity are never equal
            return Fragment{op == Op::EqualTo ? QStringLiteral("0") : QStringLiteral("1"), {}, true};
        return Fragment{asLink(pk == 0) + (op == Op::EqualTo ? QStringLiteral(" IS ?") : QStringLiteral(" IS NOT ?")),
                        {THSQLValue::fromInteger(pk)},
                        true};
    }
    if (op == Op::In && c.typeId() == QMetaType::QVariantList) {
        Fragment f;
        QStringList marks;
        bool zero = false;
        for (const QVariant &member : c.toList()) {
            if (THValue::isNull(member))
                continue;
            const THEntityDescription *entity = nullptr;
            qint64 pk = 0;
            if (!m_resolver(member, &entity, &pk))
                return std::nullopt;
            if (entity != destination)
                continue;
            f.bindings.push_back(THSQLValue::fromInteger(pk));
            marks.append(QStringLiteral("?"));
            zero = zero || pk == 0;
        }
        f.sql = marks.isEmpty() ? QStringLiteral("0") : inList(asLink(zero), marks.size());
        return f;
    }
    return std::nullopt;
}

bool THSQLPredicateTranslator::translateSort(const THEntityDescription *entity,
                                             const QList<THSortDescriptor> &descriptors, QString *orderBy)
{
    QString out;
    for (const THSortDescriptor &d : descriptors) {
        const int index = entity->attributeIndex(d.keyPath());
        if (index < 0)
            return false;
        const THAttributeDescription &a = entity->attributes()[size_t(index)];
        if (a.isLazy() || (!isNumericType(a.attributeType()) && a.attributeType() != THAttributeType::Date))
            return false;
        out += QStringLiteral("t.%1 %2, ")
                   .arg(quoted(entity->storage().attributeColumns[index]),
                        d.ascending() ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    }
    *orderBy = out;
    return true;
}

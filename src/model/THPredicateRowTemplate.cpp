#include "THPredicateRowTemplate.h"

#include "platform/THLocalization.h"
#include "platform/store/THCompoundPredicate.h"
#include "platform/store/THExpression.h"
#include "util/THConversionFunctions.h"
#include "model/THEntityKeys.h"

#include <QDateTime>
#include <QHash>
#include <limits>

namespace {

using Op = THComparisonPredicate::OperatorType;
using CP = THComparisonPredicate;

const QString &kTanksAndGases = THDiveKeys::relationshipTanksAndGases;
constexpr int kCaseAndDiacritics = CP::CaseInsensitive | CP::DiacriticInsensitive;

THPredicatePtr comparison(const QString &keyPath, const QVariant &value, CP::Modifier modifier, Op type,
                          int options = 0)
{
    return CP::predicateWithLeftExpression(THExpression::expressionForKeyPath(keyPath),
                                           THExpression::expressionForConstantValue(value), modifier, type, options);
}

const CP *asComparison(const THPredicatePtr &p)
{
    return dynamic_cast<const CP *>(p.get());
}

// A comparison of a key path with a constant: the only shape a row stands for.
bool isRowComparison(const CP &c)
{
    return c.leftExpression() && c.leftExpression()->isKeyPath() && c.rightExpression()
           && c.rightExpression()->expressionType() == THExpression::Type::ConstantValue;
}

bool isDateValue(const QVariant &v)
{
    return v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate;
}

const CP *dateComparison(const THPredicatePtr &p)
{
    const CP *c = asComparison(p);
    return c && isRowComparison(*c) && isDateValue(c->rightExpression()->constantValue()) ? c : nullptr;
}

bool isNumberOperator(Op type)
{
    return type == CP::LessThan || type == CP::GreaterThan || type == CP::EqualTo || type == CP::NotEqualTo;
}

bool isTextSearchOperator(Op type)
{
    return type == CP::Matches || type == CP::BeginsWith || type == CP::EndsWith || type == CP::Contains;
}

bool isEquality(Op type)
{
    return type == CP::EqualTo || type == CP::NotEqualTo;
}

// The first and last second of the local calendar day of a date.
std::pair<QDateTime, QDateTime> dayBounds(const QVariant &value)
{
    const QDate day = value.typeId() == QMetaType::QDate ? value.toDate() : value.toDateTime().toLocalTime().date();
    const QDateTime start = day.startOfDay();
    QDateTime end(day, QTime(23, 59, 59));
    if (!end.isValid()) // a clock change at the end of the day
        end = day.endOfDay().addMSecs(-999);
    return {start, end};
}

}

THPredicateRowTemplate::THPredicateRowTemplate(Kind kind, QStringList leftKeyPaths, QList<OperatorType> operators,
                                               Modifier modifier, int options)
    : m_kind(kind),
      m_keyPaths(std::move(leftKeyPaths)),
      m_operators(std::move(operators)),
      m_modifier(modifier),
      m_options(options)
{
}

bool THPredicateRowTemplate::offersKeyPath(const QString &keyPath) const
{
    return m_keyPaths.isEmpty() || m_keyPaths.contains(keyPath);
}

bool THPredicateRowTemplate::offersOperator(OperatorType type) const
{
    return m_operators.isEmpty() || m_operators.contains(type);
}

QString THPredicateRowTemplate::keyPrefix() const
{
    switch (m_kind) {
    case Kind::TankNumber:
    case Kind::Tank:
        return kTanksAndGases + QStringLiteral(".relationshipTank.");
    case Kind::Gas:
        return kTanksAndGases + QStringLiteral(".relationshipGas.");
    case Kind::Bool:
        return kTanksAndGases + QLatin1Char('.');
    default:
        return QString();
    }
}

THPredicatePtr THPredicateRowTemplate::standardPredicateForRow(const THPredicateRow &row) const
{
    if (row.keyPath.isEmpty())
        return nullptr;
    return comparison(row.keyPath, row.value, m_modifier, row.operatorType, m_options);
}

THPredicatePtr THPredicateRowTemplate::predicateForRow(const THPredicateRow &row) const
{
    return predicateWithSubpredicates(standardPredicateForRow(row));
}

THPredicatePtr THPredicateRowTemplate::predicateWithSubpredicates(const THPredicatePtr &standard) const
{
    const CP *c = asComparison(standard);
    if (!c || !isRowComparison(*c))
        return standard;
    const QString k = c->leftExpression()->keyPath();
    const Op type = c->predicateOperatorType();
    const QVariant v = c->rightExpression()->constantValue();

    switch (m_kind) {
    case Kind::TankNumber:
    case Kind::Gas:
        if (!isNumberOperator(type))
            return standard;
        // The value field's number, taken in single precision as the row stores it.
        return comparison(keyPrefix() + k, double(float(v.toDouble())), CP::Any, type);
    case Kind::Tank:
        if (isEquality(type))
            return comparison(keyPrefix() + k, v, CP::Any, type);
        if (isTextSearchOperator(type))
            return comparison(keyPrefix() + k, v, CP::Any, type, kCaseAndDiacritics);
        return standard;
    case Kind::ToMany:
        if (isEquality(type))
            return comparison(k, v, CP::Any, type, CP::CaseInsensitive);
        if (isTextSearchOperator(type))
            return comparison(k, v, CP::Any, type, kCaseAndDiacritics);
        return standard;
    case Kind::SupplyType:
        if (isEquality(type))
            return comparison(k, v, CP::Any, type);
        return standard;
    case Kind::Bool: {
        if (type != CP::EqualTo)
            return standard;
        const QString key = keyPrefix() + k;
        if (v.toString() == QLatin1String("Yes"))
            return comparison(key, true, CP::Any, CP::EqualTo);
        // "No": at least one tank has the flag absent or 0 (a dive without tanks matches neither).
        const THPredicatePtr absent = THPredicate::predicateWithFormat(
            QStringLiteral("SUBQUERY(relationshipTanksAndGases, $x, $x.isDouble == nil).@count > 0"));
        return THCompoundPredicate::orPredicateWithSubpredicates({absent, comparison(key, 0, CP::Any, CP::EqualTo)});
    }
    case Kind::Date: {
        if (!isDateValue(v))
            return standard;
        const auto [start, end] = dayBounds(v);
        const QString &date = THDiveKeys::date;
        switch (type) {
        case CP::EqualTo:
            return THCompoundPredicate::andPredicateWithSubpredicates(
                {comparison(date, start, CP::Direct, CP::GreaterThanOrEqualTo),
                 comparison(date, end, CP::Direct, CP::LessThanOrEqualTo)});
        case CP::GreaterThan:
            return comparison(date, end, CP::Direct, CP::GreaterThan);
        case CP::LessThan:
            return comparison(date, start, CP::Direct, CP::LessThan);
        default:
            return standard;
        }
    }
    case Kind::Standard:
    case Kind::Labelled:
    case Kind::LongerNumber:
        return standard;
    }
    return standard;
}

std::optional<THPredicateRow> THPredicateRowTemplate::rowOfComparison(const THComparisonPredicate &c) const
{
    if (!isRowComparison(c))
        return std::nullopt;
    const QString k = c.leftExpression()->keyPath();
    const Op type = c.predicateOperatorType();
    const QVariant v = c.rightExpression()->constantValue();
    if (!offersOperator(type))
        return std::nullopt;

    // A row is recognised when it stores exactly this predicate again.
    auto storesThis = [&](const THPredicateRow &row) {
        const THPredicatePtr stored = predicateForRow(row);
        return stored && stored->isEqual(c);
    };

    // The plain comparison, for operators the kind leaves alone.
    const THPredicateRow plain{k, type, v, c.comparisonPredicateModifier(), c.options()};
    if (c.comparisonPredicateModifier() == m_modifier && c.options() == m_options && offersKeyPath(k)
        && storesThis(plain))
        return plain;

    // The rewritten form: the row's own key path after the kind's prefix.
    const QString prefix = keyPrefix();
    if (!k.startsWith(prefix) || k.size() == prefix.size())
        return std::nullopt;
    const THPredicateRow rewritten{k.mid(prefix.size()), type, v, m_modifier, m_options};
    if (offersKeyPath(rewritten.keyPath) && storesThis(rewritten))
        return rewritten;
    return std::nullopt;
}

double THPredicateRowTemplate::matchForPredicate(const THPredicatePtr &predicate) const
{
    if (!predicate)
        return 0;
    constexpr double claim = std::numeric_limits<double>::max();
    switch (m_kind) {
    case Kind::Bool:
        return predicate->predicateFormat().contains(QLatin1String("isDouble")) ? claim : 0;
    case Kind::Date: {
        if (dateComparison(predicate))
            return claim;
        const auto *compound = dynamic_cast<const THCompoundPredicate *>(predicate.get());
        if (!compound || compound->compoundPredicateType() != THCompoundPredicate::And
            || compound->subpredicates().size() != 2)
            return 0;
        const CP *first = dateComparison(compound->subpredicates().at(0));
        const CP *second = dateComparison(compound->subpredicates().at(1));
        return first && second && first->predicateOperatorType() == CP::GreaterThanOrEqualTo
                       && second->predicateOperatorType() == CP::LessThanOrEqualTo
                   ? claim
                   : 0;
    }
    default:
        return rowForPredicate(predicate) ? standardMatchScore : 0;
    }
}

std::optional<THPredicateRow> THPredicateRowTemplate::rowForPredicate(const THPredicatePtr &predicate) const
{
    if (!predicate)
        return std::nullopt;
    switch (m_kind) {
    case Kind::Bool: {
        const QString text = predicate->predicateFormat();
        if (!text.contains(QLatin1String("isDouble")))
            return std::nullopt;
        const QString value = text.contains(QLatin1String("== 0")) ? QStringLiteral("No") : QStringLiteral("Yes");
        return THPredicateRow{THTankAndGasKeys::isDouble, CP::EqualTo, value, CP::Direct, 0};
    }
    case Kind::Date: {
        if (matchForPredicate(predicate) == 0)
            return std::nullopt;
        const CP *c = dateComparison(predicate);
        if (c)
            return THPredicateRow{c->leftExpression()->keyPath(), c->predicateOperatorType(),
                                  c->rightExpression()->constantValue(), c->comparisonPredicateModifier(),
                                  c->options()};
        // The whole-day form shows as "equal to" the day's start.
        const auto *compound = static_cast<const THCompoundPredicate *>(predicate.get());
        const CP *first = asComparison(compound->subpredicates().at(0));
        return THPredicateRow{first->leftExpression()->keyPath(), CP::EqualTo,
                              first->rightExpression()->constantValue(), first->comparisonPredicateModifier(),
                              first->options()};
    }
    default: {
        const CP *c = asComparison(predicate);
        return c ? rowOfComparison(*c) : std::nullopt;
    }
    }
}

QString THPredicateRowTemplate::unitLabelForString(const QString &title) const
{
    if (m_kind == Kind::Gas)
        return QStringLiteral("%");
    if (m_kind != Kind::Labelled || title.isEmpty())
        return QString();

    struct Labels {
        QString metric;
        QString other;
        bool temperature = false;
    };
    static const QHash<QString, Labels> table = {
        {QStringLiteral("Max Depth"), {QStringLiteral("DepthMetric"), QStringLiteral("DepthImperial")}},
        {QStringLiteral("Average Depth"), {QStringLiteral("DepthMetric"), QStringLiteral("DepthImperial")}},
        {QStringLiteral("Air Start"), {QStringLiteral("PressureMetric"), QStringLiteral("PressureImperial")}},
        {QStringLiteral("Air End"), {QStringLiteral("PressureMetric"), QStringLiteral("PressureImperial")}},
        {QStringLiteral("Air Used"), {QStringLiteral("PressureMetric"), QStringLiteral("PressureImperial")}},
        {QStringLiteral("SAC Rate"), {QStringLiteral("SACMetric"), QStringLiteral("SACImperial")}},
        {QStringLiteral("RMV Rate"), {QStringLiteral("RMVMetric"), QStringLiteral("RMVImperial")}},
        {QStringLiteral("Temp High"), {QStringLiteral("TempMetric"), QStringLiteral("TempImperial"), true}},
        {QStringLiteral("Temp Low"), {QStringLiteral("TempMetric"), QStringLiteral("TempImperial"), true}},
        {QStringLiteral("Temp Air"), {QStringLiteral("TempMetric"), QStringLiteral("TempImperial"), true}},
        {QStringLiteral("Total Duration"), {QStringLiteral("Minutes"), QString()}},
    };
    const auto it = table.constFind(title);
    if (it == table.constEnd())
        return QString();
    if (it->other.isEmpty())
        return THLocalized(it->metric);
    const int units = THConversionFunctions::currentUnits();
    // Temperatures are in Fahrenheit only in the imperial system; the Canadian one keeps Celsius.
    const bool metricLabel = it->temperature ? units != THUnitSystemImperial : units == THUnitSystemMetric;
    return THLocalized(metricLabel ? it->metric : it->other);
}

int THPredicateRowTemplate::valueFieldWidth() const
{
    switch (m_kind) {
    case Kind::Labelled:
        return 50;
    case Kind::LongerNumber:
        return 100;
    default:
        return 0;
    }
}

bool THPredicateRowTemplate::usesPlainNumberFormat(const QString &title) const
{
    return m_kind == Kind::LongerNumber && title == QLatin1String("Year");
}

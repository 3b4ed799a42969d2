/*
 * Describes one stored attribute and brings values into the form the store keeps for its type. The
 * setters return the description itself, so they can be chained. canonicalValue first sorts out
 * absent values, then judges the rest by the attribute's type; integers pass through wholeNumber
 * before their range check. Callers have to read *ok, because a refused value and an absent one
 * both come back as an invalid QVariant.
 */
#include "THAttributeDescription.h"

#include "THValue.h"

#include <QDateTime>
#include <cmath>
#include <limits>

THAttributeDescription::THAttributeDescription(QString name, THAttributeType type)
    : m_name(std::move(name)), m_type(type)
{
}

THAttributeDescription &THAttributeDescription::setOptional(bool optional)
{
    m_optional = optional;
    return *this;
}

THAttributeDescription &THAttributeDescription::setDefaultValue(const QVariant &value)
{
    // Kept as given: the default is not run through canonicalValue here.
    m_default = value;
    return *this;
}

THAttributeDescription &THAttributeDescription::setLazy(bool lazy)
{
    m_lazy = lazy;
    return *this;
}

namespace {

bool isFloating(const QVariant &v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// A whole number from any numeric value; false when it has a fraction, is not finite or does
// not fit into 64 bits.
bool wholeNumber(const QVariant &v, qint64 *out)
{
    // Floating values are tested apart because a plain integer conversion would hide a fraction:
    // 2.0 counts as 2, while 2.5 is refused.
    if (isFloating(v)) {
        const double d = v.toDouble();
        // The limits are -2^63, which fits, and 2^63, which is one too large, hence < and >=. They
        // are checked before the cast, since casting a double outside the range is undefined.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return false;
        *out = qint64(d);
        return true;
    }
    if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong) {
        const qulonglong u = v.toULongLong();
        // An unsigned value from 2^63 up would turn negative in a qint64.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return false;
        *out = qint64(u);
        return true;
    }
    *out = v.toLongLong();
    return true;
}

}

QVariant THAttributeDescription::canonicalValue(const QVariant &value, bool *ok) const
{
    *ok = true;
    // A null text or blob (QString(), QByteArray()) is absent; an empty one is a value.
    if (THValue::isNull(value) || (value.typeId() == QMetaType::QString && value.toString().isNull())
        || (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull()))
        return {};
    // A case that accepts the value returns from inside the switch; one that refuses it breaks out
    // to the end, where *ok becomes false.
    switch (m_type) {
    case THAttributeType::Integer16:
    case THAttributeType::Integer32:
    case THAttributeType::Integer64: {
        qint64 n = 0;
        if (!THValue::isNumber(value) || !wholeNumber(value, &n))
            break;
        if (m_type == THAttributeType::Integer64)
            return QVariant::fromValue<qlonglong>(n);
        // 40000 is refused for Integer16 but passes for Integer32. The comparison runs in 64 bits,
        // so the narrowing to int below cannot cut anything off.
        const qint64 lo = m_type == THAttributeType::Integer16 ? -32768 : std::numeric_limits<int>::min();
        const qint64 hi = m_type == THAttributeType::Integer16 ? 32767 : std::numeric_limits<int>::max();
        if (n < lo || n > hi)
            break;
        return QVariant(int(n));
    }
    case THAttributeType::Double:
    case THAttributeType::Float: {
        if (!THValue::isNumber(value))
            break;
        const double d = value.toDouble();
        // SQLite cannot keep NaN (it would read back as NULL): it is stored as absent.
        if (std::isnan(d))
            return {};
        if (m_type == THAttributeType::Float)
            return QVariant(float(d));
        return QVariant(d);
    }
    case THAttributeType::Boolean:
        if (value.typeId() == QMetaType::Bool)
            return value;
        if (!THValue::isNumber(value))
            break;
        // A number other than zero counts as true, so 0.5 gives true as well.
        return QVariant(value.toDouble() != 0.0);
    case THAttributeType::String:
        if (value.typeId() == QMetaType::QString)
            return value;
        break;
    case THAttributeType::Date:
        if (value.typeId() == QMetaType::QDateTime) {
            const QDateTime dt = value.toDateTime();
            if (!dt.isValid())
                return {};
            // Rebuilt from its milliseconds, the value keeps its instant but loses its own zone:
            // 14:00 at UTC+2 becomes 12:00 UTC.
            return QVariant(QDateTime::fromMSecsSinceEpoch(dt.toMSecsSinceEpoch(), Qt::UTC));
        }
        break;
    case THAttributeType::Binary:
        if (value.typeId() == QMetaType::QByteArray)
            return value;
        break;
    }
    *ok = false;
    return {};
}

QString THAttributeDescription::typeName(THAttributeType type)
{
    switch (type) {
    case THAttributeType::Integer16:
        return QStringLiteral("Integer16");
    case THAttributeType::Integer32:
        return QStringLiteral("Integer32");
    case THAttributeType::Integer64:
        return QStringLiteral("Integer64");
    case THAttributeType::Double:
        return QStringLiteral("Double");
    case THAttributeType::Float:
        return QStringLiteral("Float");
    case THAttributeType::Boolean:
        return QStringLiteral("Boolean");
    case THAttributeType::String:
        return QStringLiteral("String");
    case THAttributeType::Date:
        return QStringLiteral("Date");
    case THAttributeType::Binary:
        return QStringLiteral("Binary");
    }
    return QStringLiteral("Unknown");
}

#include "THKeyValueCoding.h"

#include "THValue.h"

namespace {

QVariant applyCollectionOperator(const QString &op, const QVariantList &members, const QString &rest)
{
    QVariantList values;
    values.reserve(members.size());
    for (const QVariant &m : members) {
        QVariant v = rest.isEmpty() ? m : THKeyValueCoding::valueForKeyPath(m, rest);
        if (THKVC::isCollection(v)) {
            values.append(THKVC::collectionMembers(v));
        } else {
            values.append(v);
        }
    }
    if (op == QLatin1String("@count"))
        return QVariant::fromValue<qlonglong>(rest.isEmpty() ? members.size() : values.size());
    if (op == QLatin1String("@sum") || op == QLatin1String("@avg")) {
        double sum = 0;
        int n = 0;
        for (const QVariant &v : values) {
            if (THValue::isNull(v))
                continue;
            sum += v.toDouble();
            ++n;
        }
        if (op == QLatin1String("@sum"))
            return sum;
        return n ? QVariant(sum / n) : QVariant();
    }
    if (op == QLatin1String("@min") || op == QLatin1String("@max")) {
        QVariant best;
        for (const QVariant &v : values) {
            if (THValue::isNull(v))
                continue;
            if (THValue::isNull(best)) {
                best = v;
                continue;
            }
            bool ok = false;
            const int c = THValue::compare(v, best, &ok);
            if (ok && ((op == QLatin1String("@min") && c < 0) || (op == QLatin1String("@max") && c > 0)))
                best = v;
        }
        return best;
    }
    return {};
}

}

QVariant THKeyValueCoding::valueForKeyPath(const QString &keyPath) const
{
    return valueForKeyPath(THKVC::fromObject(const_cast<THKeyValueCoding *>(this)), keyPath);
}

QVariant THKeyValueCoding::valueForKeyPath(const QVariant &start, const QString &keyPath)
{
    if (keyPath.isEmpty())
        return start;
    const int dot = keyPath.indexOf(QLatin1Char('.'));
    const QString first = dot < 0 ? keyPath : keyPath.left(dot);
    const QString rest = dot < 0 ? QString() : keyPath.mid(dot + 1);

    if (first.startsWith(QLatin1Char('@'))) {
        // "@count" on its own applies to the collection itself; "@max.key" reads key first.
        if (first == QLatin1String("@count") && rest.isEmpty())
            return applyCollectionOperator(first, THKVC::collectionMembers(start), QString());
        return applyCollectionOperator(first, THKVC::collectionMembers(start), rest);
    }

    if (THKVC::isCollection(start)) {
        QVariantList out;
        for (const QVariant &member : THKVC::collectionMembers(start)) {
            QVariant v = valueForKeyPath(member, keyPath);
            if (THKVC::isCollection(v))
                out.append(THKVC::collectionMembers(v));
            else if (!THValue::isNull(v))
                out.append(v);
        }
        return out;
    }

    THKeyValueCoding *object = THKVC::objectFromValue(start);
    if (!object)
        return {};
    const QVariant value = object->valueForKey(first);
    if (rest.isEmpty())
        return value;
    return valueForKeyPath(value, rest);
}

THKeyValueCoding *THKVC::objectFromValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<THKeyValueCoding *>())
        return value.value<THKeyValueCoding *>();
    return nullptr;
}

bool THKVC::isCollection(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<THObjectList>()
        || value.metaType() == QMetaType::fromType<QVariantList>();
}

QVariantList THKVC::collectionMembers(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<THObjectList>()) {
        const THObjectList objects = value.value<THObjectList>();
        QVariantList out;
        out.reserve(objects.size());
        for (THKeyValueCoding *o : objects)
            out.append(fromObject(o));
        return out;
    }
    if (value.metaType() == QMetaType::fromType<QVariantList>())
        return value.toList();
    if (THValue::isNull(value))
        return {};
    return {value};
}

QVariant THKVC::fromObject(THKeyValueCoding *object)
{
    if (!object)
        return {};
    return QVariant::fromValue(object);
}

QVariant THKVC::fromObjects(const THObjectList &objects)
{
    return QVariant::fromValue(objects);
}

#include "THKeyValueCoding.h"

#include "THValue.h"

namespace {

// Applies "@count", "@sum", "@avg", "@min" or "@max" to the members of a collection; the
// components from `from` on are read on every member first.
QVariant applyCollectionOperator(const QString &op, const QVariantList &members, const QStringList &components,
                                 qsizetype from)
{
    const bool hasRest = from < components.size();
    if (op == QLatin1String("@count") && !hasRest)
        return QVariant::fromValue<qlonglong>(members.size());
    QVariantList values;
    values.reserve(members.size());
    for (const QVariant &m : members) {
        QVariant v = hasRest ? THKeyValueCoding::valueForKeyPath(m, components, from) : m;
        if (THKVC::isCollection(v)) {
            values.append(THKVC::collectionMembers(v));
        } else {
            values.append(v);
        }
    }
    if (op == QLatin1String("@count"))
        return QVariant::fromValue<qlonglong>(values.size());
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
    return valueForKeyPath(start, keyPath.split(QLatin1Char('.')), 0);
}

QVariant THKeyValueCoding::valueForKeyPath(const QVariant &start, const QStringList &components, qsizetype from)
{
    QVariant current = start;
    for (qsizetype i = from; i < components.size(); ++i) {
        const QString &key = components[i];
        if (key.startsWith(QLatin1Char('@')))
            return applyCollectionOperator(key, THKVC::collectionMembers(current), components, i + 1);
        if (THKVC::isCollection(current)) {
            // Through a to-many step the rest of the path is read on every member; the results
            // are gathered into one flat list without absent values.
            QVariantList out;
            for (const QVariant &member : THKVC::collectionMembers(current)) {
                QVariant v = valueForKeyPath(member, components, i);
                if (THKVC::isCollection(v))
                    out.append(THKVC::collectionMembers(v));
                else if (!THValue::isNull(v))
                    out.append(v);
            }
            return out;
        }
        THKeyValueCoding *object = THKVC::objectFromValue(current);
        if (!object)
            return {};
        current = object->valueForKey(key);
    }
    return current;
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

#include "THSortDescriptor.h"

#include "THManagedObject.h"

#include <algorithm>
#include <numeric>

THSortDescriptor::THSortDescriptor(QString keyPath, bool ascending, THValue::StringComparison comparison)
    : m_keyPath(std::move(keyPath)), m_ascending(ascending), m_comparison(comparison)
{
}

int THSortDescriptor::compareValues(const QVariant &a, const QVariant &b) const
{
    int c = 0;
    if (THValue::isText(a) && THValue::isText(b))
        c = THValue::compareStrings(a.toString(), b.toString(), m_comparison);
    else
        c = THValue::compare(a, b);
    return m_ascending ? c : -c;
}

int THSortDescriptor::compareObjects(const THKeyValueCoding *a, const THKeyValueCoding *b) const
{
    return compareValues(a ? a->valueForKeyPath(m_keyPath) : QVariant(),
                         b ? b->valueForKeyPath(m_keyPath) : QVariant());
}

namespace {

template <typename T> void sortBy(QList<T *> &objects, const QList<THSortDescriptor> &descriptors)
{
    if (descriptors.isEmpty() || objects.size() < 2)
        return;
    // Each key is read once per object, then indexes are sorted.
    const qsizetype n = objects.size();
    std::vector<std::vector<QVariant>> keys(size_t(descriptors.size()));
    for (qsizetype d = 0; d < descriptors.size(); ++d) {
        keys[size_t(d)].reserve(size_t(n));
        for (T *o : objects)
            keys[size_t(d)].push_back(o ? o->valueForKeyPath(descriptors[d].keyPath()) : QVariant());
    }
    std::vector<qsizetype> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype x, qsizetype y) {
        for (qsizetype d = 0; d < descriptors.size(); ++d) {
            const int c = descriptors[d].compareValues(keys[size_t(d)][size_t(x)], keys[size_t(d)][size_t(y)]);
            if (c != 0)
                return c < 0;
        }
        return false;
    });
    QList<T *> sorted;
    sorted.reserve(n);
    for (qsizetype i : order)
        sorted.append(objects[i]);
    objects = std::move(sorted);
}

}

void THSortDescriptor::sortObjects(QList<THManagedObject *> &objects, const QList<THSortDescriptor> &descriptors)
{
    sortBy(objects, descriptors);
}

void THSortDescriptor::sortObjects(THObjectList &objects, const QList<THSortDescriptor> &descriptors)
{
    sortBy(objects, descriptors);
}

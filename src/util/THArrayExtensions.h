#pragma once

#include <QList>
#include <algorithm>

// Small list operations of the views: identity tests on lists of objects, the positions of
// several values at once, and a reversed copy.
namespace THArrayExtensions {

// True when the very object (the same address, not an equal one) is an element.
template <typename T> bool containsObjectIdenticalTo(const QList<T *> &list, const T *object)
{
    return std::any_of(list.cbegin(), list.cend(), [object](const T *element) { return element == object; });
}

// True when any object of the collection is, by identity, an element.
template <typename T, typename Collection>
bool containsAnyObjectsIdenticalTo(const QList<T *> &list, const Collection &objects)
{
    return std::any_of(std::cbegin(objects), std::cend(objects),
                       [&list](const auto *object) { return containsObjectIdenticalTo<T>(list, object); });
}

// The positions of the first element equal to each of the objects, ascending and each once;
// objects that are not in the list add nothing.
template <typename T, typename Collection>
QList<qsizetype> indexesOfObjects(const QList<T> &list, const Collection &objects)
{
    QList<qsizetype> indexes;
    for (const auto &object : objects) {
        const qsizetype index = list.indexOf(object);
        if (index >= 0 && !indexes.contains(index))
            indexes.append(index);
    }
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

// A new list with the elements in reverse order.
template <typename T> QList<T> reversedArray(const QList<T> &list)
{
    return QList<T>(list.crbegin(), list.crend());
}

}

/*
 * Turns a to-many value into a token list and back, dropping repeated tokens on the way back.
 */
#include "THValueTransformerTokenField.h"

#include "platform/store/THKeyValueCoding.h"

QVariantList THValueTransformerTokenField::transformedValue(const QVariant &set)
{
    return THKVC::collectionMembers(set);
}

QVariant THValueTransformerTokenField::reverseTransformedValue(const QVariantList &tokens)
{
    THObjectList objects;
    QVariantList values;
    bool allObjects = true;
    for (const QVariant &token : tokens) {
        if (THKeyValueCoding *object = THKVC::objectFromValue(token)) {
            if (!objects.contains(object)) {
                objects.append(object);
                // Object tokens are collected here as well, because a single other token makes
                // this list the result.
                values.append(token);
            }
            continue;
        }
        allObjects = false;
        if (!values.contains(token))
            values.append(token);
    }
    // An empty token list also ends here and gives an empty object set.
    if (allObjects)
        return THKVC::fromObjects(objects);
    return values;
}

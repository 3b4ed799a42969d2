#pragma once

#include <QVariant>
#include <QVariantList>

// Lets a token field edit a to-many relationship: the relationship's set of objects is shown as
// the list of tokens, and the edited list becomes a set again.
class THValueTransformerTokenField {
public:
    // The members of a set value (a to-many relationship or a list of values), in its order;
    // an empty list for an absent value.
    static QVariantList transformedValue(const QVariant &set);
    // The set of a token list: each member once (objects by identity, other values by
    // equality), in the order of first appearance. When every member is an object the result is
    // a to-many value (THObjectList), else a plain list.
    static QVariant reverseTransformedValue(const QVariantList &tokens);
};

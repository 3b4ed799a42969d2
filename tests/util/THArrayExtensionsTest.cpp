/*
 * Checks list helpers that search by identity or by equality, and the transformer that turns a
 * to-many relationship into tokens for a text field and back. Both tests use small stack objects
 * whose addresses serve as their identity. The list cases separate "the same object" from "an
 * equal one", and the transformer cases check that order survives and that duplicates disappear on
 * the way back.
 */
#include "platform/store/THKeyValueCoding.h"
#include "util/THArrayExtensions.h"
#include "util/THValueTransformerTokenField.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

// Answers any key with its name, so two items can look alike through key-value coding and still be
// different objects.
struct Item : THKeyValueCoding {
    explicit Item(QString n) : name(std::move(n)) {}
    QVariant valueForKey(const QString &) const override { return name; }
    QString name;
};

}

TEST(ArrayExtensions, IdentityPositionsAndReversal)
{
    Item a(QStringLiteral("a")), b(QStringLiteral("b")), twinOfA(QStringLiteral("a")), c(QStringLiteral("c"));
    const QList<Item *> list{&a, &b};
    EXPECT_TRUE(THArrayExtensions::containsObjectIdenticalTo(list, &a));
    EXPECT_FALSE(THArrayExtensions::containsObjectIdenticalTo(list, &twinOfA)) << "equal is not the same";
    // One shared object is enough: c is not in the list but b is. An empty second list has nothing
    // to share and gives false.
    EXPECT_TRUE(THArrayExtensions::containsAnyObjectsIdenticalTo(list, QList<Item *>{&c, &b}));
    EXPECT_FALSE(THArrayExtensions::containsAnyObjectsIdenticalTo(list, QList<Item *>{&c, &twinOfA}));
    EXPECT_FALSE(THArrayExtensions::containsAnyObjectsIdenticalTo(list, QList<Item *>{}));

    // The first equal element of each object, ascending, each once; absent objects add nothing.
    const QStringList names{QStringLiteral("d"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")};
    // "b" is found at 1, not at its repeat at 3; "z" is absent, "d" is at 0 and the second "b"
    // adds nothing, which sorts to 0, 1.
    EXPECT_EQ(THArrayExtensions::indexesOfObjects(names, QStringList{QStringLiteral("b"), QStringLiteral("z"),
                                                                     QStringLiteral("d"), QStringLiteral("b")}),
              (QList<qsizetype>{0, 1}));
    EXPECT_TRUE(THArrayExtensions::indexesOfObjects(names, QStringList{}).isEmpty());

    EXPECT_EQ(THArrayExtensions::reversedArray(QList<int>{1, 2, 3}), (QList<int>{3, 2, 1}));
    EXPECT_TRUE(THArrayExtensions::reversedArray(QList<int>{}).isEmpty());
}

TEST(ValueTransformerTokenField, ASetBecomesTokensAndTokensASetAgain)
{
    Item a(QStringLiteral("a")), b(QStringLiteral("b"));
    const QVariant relationship = THKVC::fromObjects({&a, &b});
    const QVariantList tokens = THValueTransformerTokenField::transformedValue(relationship);
    // A fatal check, because the next lines index the list.
    ASSERT_EQ(tokens.size(), 2);
    // Compares addresses: the token must lead back to the original object, not to a copy.
    EXPECT_EQ(THKVC::objectFromValue(tokens[0]), &a);
    EXPECT_EQ(THKVC::objectFromValue(tokens[1]), &b);
    EXPECT_TRUE(THValueTransformerTokenField::transformedValue(QVariant()).isEmpty());

    // Back: each object once, in the order first met, as a to-many value.
    const QVariant set = THValueTransformerTokenField::reverseTransformedValue(
        {THKVC::fromObject(&b), THKVC::fromObject(&a), THKVC::fromObject(&b)});
    // The type is checked first, since QVariant::value() returns an empty list for a type it
    // cannot convert.
    ASSERT_TRUE(set.canConvert<THObjectList>());
    EXPECT_EQ(set.value<THObjectList>(), (THObjectList{&b, &a}));
    EXPECT_TRUE(THValueTransformerTokenField::reverseTransformedValue({}).value<THObjectList>().isEmpty());

    // Tokens typed as text stay text, each once.
    EXPECT_EQ(THValueTransformerTokenField::reverseTransformedValue(
                  {QStringLiteral("wreck"), QStringLiteral("night"), QStringLiteral("wreck")}),
              QVariant(QVariantList{QStringLiteral("wreck"), QStringLiteral("night")}));
}

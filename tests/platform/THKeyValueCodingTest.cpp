/*
 * Checks key path lookup, value comparison, string folding and localized text. The key path test
 * links small in-memory objects into a dive with one site and two tank rows, then reads through
 * them with plain paths and operators. The value tests pin down ordering, equality and the folding
 * flags, and the last test covers text lookup by key.
 */
#include "platform/store/THKeyValueCoding.h"
#include "platform/store/THValue.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHash>

namespace {

// A plain object with a fixed table of values, for exercising key paths without a store.
class KvcBag : public THKeyValueCoding {
public:
    QHash<QString, QVariant> values;
    // A key that was never set gives an invalid QVariant, which is how the missing relationships
    // below are simulated.
    QVariant valueForKey(const QString &key) const override { return values.value(key); }
};

}

TEST(KeyValueCoding, PathsThroughToOneAndToManyAndOperators)
{
    KvcBag gasA, gasB, rowA, rowB, site, dive;
    gasA.values["oxygen"] = 32;
    gasB.values["oxygen"] = 21;
    rowA.values["relationshipGas"] = THKVC::fromObject(&gasA);
    rowA.values["order"] = 1;
    rowB.values["relationshipGas"] = THKVC::fromObject(&gasB);
    rowB.values["order"] = 2;
    site.values["name"] = QStringLiteral("Blue Hole");
    dive.values["relationshipDiveSite"] = THKVC::fromObject(&site);
    dive.values["relationshipTanksAndGases"] = THKVC::fromObjects({&rowA, &rowB});

    EXPECT_EQ(dive.valueForKeyPath("relationshipDiveSite.name").toString(), "Blue Hole");
    EXPECT_FALSE(dive.valueForKeyPath("relationshipDiver.name").isValid());
    const QVariantList oxygens = dive.valueForKeyPath("relationshipTanksAndGases.relationshipGas.oxygen").toList();
    ASSERT_EQ(oxygens.size(), 2);
    // The sum, 32 + 21 = 53, holds whichever order the rows come back in.
    EXPECT_EQ(oxygens[0].toInt() + oxygens[1].toInt(), 53);
    EXPECT_EQ(dive.valueForKeyPath("relationshipTanksAndGases.@count").toInt(), 2);
    EXPECT_EQ(dive.valueForKeyPath("relationshipTanksAndGases.@max.order").toInt(), 2);
    // The rest of the path after the operator is followed from each row, so this is (32 + 21) / 2
    // = 26.5.
    EXPECT_DOUBLE_EQ(dive.valueForKeyPath("relationshipTanksAndGases.@avg.relationshipGas.oxygen").toDouble(), 26.5);
    EXPECT_EQ(dive.valueForKeyPath("relationshipBuddies.@count").toInt(), 0);
}

TEST(Value, CompareAndEquality)
{
    struct Case {
        QVariant a, b;
        // A 0 means equal only when comparable is true: the string "1" against the number 1 also
        // gives 0, but with ok false.
        int expected;
        bool comparable;
    } cases[] = {
        {1, 1.0, 0, true},
        {true, 1, 0, true},
        {2, 10, -1, true},
        {QStringLiteral("b"), QStringLiteral("a"), 1, true},
        {QVariant(), 0, -1, true},
        {QVariant(), QVariant(), 0, true},
        {QDateTime::fromSecsSinceEpoch(10), QDateTime::fromSecsSinceEpoch(5), 1, true},
        {QStringLiteral("1"), 1, 0, false},
    };
    for (const Case &c : cases) {
        bool ok = false;
        EXPECT_EQ(THValue::compare(c.a, c.b, &ok), c.expected) << c.a.toString().toStdString();
        EXPECT_EQ(ok, c.comparable);
    }
    EXPECT_FALSE(THValue::equals(QVariant(), 0));
    EXPECT_TRUE(THValue::equals(QVariant(), QVariant()));
}

TEST(Value, FoldingAndStringComparison)
{
    EXPECT_EQ(THValue::fold(QStringLiteral("Čaves Ñandú"), true, true), QStringLiteral("caves nandu"));
    EXPECT_EQ(THValue::fold(QStringLiteral("Straße"), true, true), QStringLiteral("strasse"));
    // The first flag folds case and the second strips accents; this line and the next turn on one
    // at a time.
    EXPECT_EQ(THValue::fold(QStringLiteral("Éa"), false, true), QStringLiteral("Ea"));
    EXPECT_EQ(THValue::fold(QStringLiteral("Éa"), true, false), QStringLiteral("éa"));
    EXPECT_LT(THValue::compareStrings("Dive 9", "dive 10", THValue::StringComparison::LocalizedStandard), 0);
    // Plain compares character by character, so '9' sorts after the '1' of "10"; LocalizedStandard
    // above compares 9 and 10 as numbers.
    EXPECT_GT(THValue::compareStrings("Dive 9", "Dive 10", THValue::StringComparison::Plain), 0);
    EXPECT_EQ(THValue::compareStrings("abc", "ABC", THValue::StringComparison::CaseInsensitive), 0);
}

#include "platform/THLocalization.h"

TEST(Localization, KnownKeyGivesTextAndMissingKeyGivesKey)
{
    EXPECT_EQ(THLocalized("QuitAnyway"), QStringLiteral("Quit Anyway"));
    EXPECT_EQ(THLocalized("NoSuchKeyAnywhere"), QStringLiteral("NoSuchKeyAnywhere"));
}

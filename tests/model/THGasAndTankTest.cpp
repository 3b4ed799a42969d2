/*
 * Checks the derived texts, shares and dive counts of gases, tanks and gas mixes. The store tests
 * insert objects through gas() and use(), then read the results through getters and by key, so
 * both routes must give the same answer. Dive counts are reached from a tank or gas through the
 * rows that link it to a dive. Two tests also register observers and check which derived keys are
 * reported when an input changes. The units setting is shared between tests, so it is removed
 * after each one.
 */
#include "THDataModelTestSupport.h"
#include "model/support/THFixtureLogbook.h"

#include "model/THDive.h"
#include "model/THGas.h"
#include "model/THGasMix.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"

#include "platform/THSettings.h"

#include <QRegularExpression>
#include <QStringList>

using THModelTest::StoreTest;

namespace {

class GasAndTankTest : public StoreTest {
protected:
    void TearDown() override
    {
        // Two texts depend on this setting: left at 1, it would make a later test read "12 cu ft"
        // where it expects "12 l".
        THSettings::shared().remove(QStringLiteral("units"));
        StoreTest::TearDown();
    }

    THGas *gas(double oxygen, double helium)
    {
        auto *g = insert<THGas>();
        g->setValueForKey(QStringLiteral("oxygen"), oxygen);
        g->setValueForKey(QStringLiteral("helium"), helium);
        return g;
    }

    // A row on the dive using the tank and the gas.
    THTankAndGas *use(THDive *dive, THTank *tank, THGas *gas)
    {
        // The row is the only link between the dive and the tank or gas, so each call adds one row
        // even if the same tank is already on the dive.
        auto *row = insert<THTankAndGas>();
        row->setRelationshipTank(tank);
        row->setObjectForKey(QStringLiteral("relationshipGas"), gas);
        dive->addTankAndGas(row);
        return row;
    }
};

}

TEST_F(GasAndTankTest, GasSharesAndNames)
{
    // Nitrogen is what oxygen and helium leave of 100, held at 0 when the shares make no sense:
    // 80/30 would give -10 and an oxygen of -10 would give 110, and both expect 0. Texts cut
    // fractions instead of rounding, so 32.7 reads as 32% and the remaining 67.3 as 67%.
    const struct {
        double oxygen, helium;
        double nitrogen;
        const char *content;
        THGasType type;
        const char *name;
    } cases[] = {
        {32, 0, 68, "32% O2, 68% N2", THGasTypeNitrox, "Nitrox 32%"},
        {21, 0, 79, "21% O2, 79% N2", THGasTypeAir, "Air"},
        {18, 45, 37, "18% O2, 45% HE, 37% N2", THGasTypeTrimix, "Trimix 18/45"},
        {80, 30, 0, "80% O2, 30% HE", THGasTypeTrimix, "Trimix 80/30"},
        {100, 0, 0, "100% O2", THGasTypeOxygen, "Oxygen"},
        {0, 0, 100, "100% N2", THGasTypeNitrox, "Nitrox 0%"},
        {32.7, 0, 67.3, "32% O2, 67% N2", THGasTypeNitrox, "Nitrox 32%"},
        {-10, 0, 0, "Unknown", THGasTypeNitrox, "Nitrox -10%"},
    };
    for (const auto &c : cases) {
        THGas *g = gas(c.oxygen, c.helium);
        // A tolerance is needed because 100 - 32.7 has no exact binary value.
        EXPECT_NEAR(g->nitrogen(), c.nitrogen, 1e-9) << c.content;
        EXPECT_EQ(g->displayGasContent(), QString::fromLatin1(c.content));
        EXPECT_EQ(g->valueForKey(QStringLiteral("gasType")).toInt(), int(c.type)) << c.content;
        EXPECT_EQ(g->displayName(), QString::fromLatin1(c.name));
    }
    THGas *named = gas(32, 0);
    // A name that was set replaces the derived "Nitrox 32%" and is stored under the key "name".
    named->setDisplayName(QStringLiteral("Deco 50"));
    EXPECT_EQ(named->valueForKey(QStringLiteral("displayName")).toString(), QStringLiteral("Deco 50"));
    EXPECT_EQ(named->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Deco 50"));
    EXPECT_FALSE(named->displayImage().isNull());
}

TEST_F(GasAndTankTest, GasObserversFollowTheShares)
{
    THGas *g = gas(32, 0);
    QStringList told;
    for (const char *key : {"nitrogen", "displayGasContent", "displayName", "gasType", "displayImage"})
        g->addObserver(QString::fromLatin1(key), [&told](THManagedObject *, const QString &k) { told.append(k); });
    g->setValueForKey(QStringLiteral("helium"), 20.0);
    for (const char *key : {"nitrogen", "displayGasContent", "displayName", "gasType", "displayImage"})
        EXPECT_TRUE(told.contains(QString::fromLatin1(key))) << key;
    // The helium change has already reported displayName and nitrogen, so the list must be emptied
    // before the name change is judged alone.
    told.clear();
    g->setValueForKey(QStringLiteral("name"), QStringLiteral("Tx"));
    EXPECT_TRUE(told.contains(QStringLiteral("displayName")));
    EXPECT_FALSE(told.contains(QStringLiteral("nitrogen")));
}

TEST_F(GasAndTankTest, TankTexts)
{
    auto *tank = insert<THTank>();
    // 12.7 has to show as 12, which rules out rounding to 13.
    tank->setValueForKey(QStringLiteral("size"), 12.7);
    tank->setDisplayName(QStringLiteral("Steel 12"));
    EXPECT_EQ(tank->valueForKey(QStringLiteral("displayName")).toString(), QStringLiteral("Steel 12"));
    EXPECT_EQ(tank->displaySize(), QStringLiteral("12 l"));
    THSettings::shared().setValue(QStringLiteral("units"), 1);
    // The stored number is shown as it is, only with another unit: 80 stays 80 and is not
    // converted from litres.
    tank->setValueForKey(QStringLiteral("size"), 80.0);
    EXPECT_EQ(tank->valueForKey(QStringLiteral("displaySize")).toString(), QStringLiteral("80 cu ft"));
    EXPECT_EQ(tank->displayImage(), QStringLiteral("tanklist_empty"));
    tank->setValueForKey(QStringLiteral("isDefault"), true);
    EXPECT_EQ(tank->displayImage(), QStringLiteral("tanklist_full"));
}

TEST_F(GasAndTankTest, DiveCountsCountDistinctDives)
{
    auto *tank = insert<THTank>();
    THGas *air = gas(21, 0);
    EXPECT_EQ(tank->divesCountString(), QStringLiteral("0 Dives"));
    THDive *first = THFixtureLogbook::dive(context(), {});
    use(first, tank, air);
    use(first, tank, air); // the same tank twice on one dive
    EXPECT_EQ(tank->divesCountString(), QStringLiteral("1 Dive"));
    EXPECT_EQ(air->valueForKey(QStringLiteral("divesCountString")).toString(), QStringLiteral("1 Dive"));

    QStringList told;
    // Registered after the first two rows, so anything in told comes from the second dive.
    tank->addObserver(QStringLiteral("divesCountString"),
                      [&told](THManagedObject *, const QString &k) { told.append(k); });
    use(THFixtureLogbook::dive(context(), {}), tank, air);
    EXPECT_EQ(tank->divesCountString(), QStringLiteral("2 Dives"));
    EXPECT_EQ(air->divesCountString(), QStringLiteral("2 Dives"));
    EXPECT_FALSE(told.isEmpty());
    auto *loose = insert<THTankAndGas>(); // a row without a dive counts no dive
    // The tank now has four rows, but they lead to two dives only.
    loose->setRelationshipTank(tank);
    EXPECT_EQ(tank->divesCountString(), QStringLiteral("2 Dives"));
}

TEST(GasMixTest, DescriptionNamesTheObjectAndItsShares)
{
    THGasMix mix;
    mix.o2 = 32;
    mix.he = 10;
    const QString text = mix.description();
    // The pattern is anchored at both ends and so fixes the whole text, closing bracket included;
    // the address itself is compared separately below.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<THGasMix 0x[0-9a-f]+>: 32/10\\]$")).match(text).hasMatch())
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::asprintf("%p", static_cast<const void *>(&mix))));
}

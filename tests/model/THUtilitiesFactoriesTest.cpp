/*
 * Checks the find-or-create helpers for gases, tanks, buddies, sites, gear and critters, and the
 * helpers that add automatic gear, number repetitive dives and name a dive's gas model. A test
 * inserts objects into the context from StoreTest, calls a helper and compares pointers: the same
 * pointer means reuse, an inserted object means creation. Several tables save their base objects
 * first and roll back after each case, so an object made by one case cannot be matched by the
 * next. The tank tests also depend on the process-wide "units" setting, which has to be cleared
 * between tests.
 */
#include "THDataModelTestSupport.h"

#include "model/THBuddy.h"
#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGas.h"
#include "model/THGearGroup.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THSettings.h"

#include <QTimeZone>

using THModelTest::StoreTest;

namespace {

using namespace THUtilities;

// Adds object builders and two ways of counting to StoreTest. The builders only insert, so a test
// that rolls back must save first if its objects are to survive.
class FactoriesTest : public StoreTest {
protected:
    // The settings object is shared, so a "units" value left behind would change the default sizes
    // and names that later tank tests see.
    void TearDown() override
    {
        THSettings::shared().remove("units");
        StoreTest::TearDown();
    }
    // The pressure is a QVariant so that an invalid one can stand for a tank without a working
    // pressure.
    THTank *tank(double size, QVariant workingPressure, const QString &name, bool isDefault = false)
    {
        THTank *t = insert<THTank>();
        t->setValueForKey("size", size);
        t->setValueForKey("workingPressure", workingPressure);
        t->setValueForKey("name", name);
        t->setValueForKey("isDefault", isDefault);
        return t;
    }
    // Sets no owner. The tests rely on this: a null owner after a lookup proves that the helper
    // did not assign the one it was given.
    THGearItem *gear(const QString &manufacturer, const QString &name, const QString &serial, const QString &type)
    {
        THGearItem *g = insert<THGearItem>();
        g->setValueForKey("manufacturer", manufacturer);
        g->setValueForKey("name", name);
        g->setValueForKey("serial", serial);
        g->setValueForKey("type", type);
        return g;
    }
    // Counts what the test context sees, pending inserts included; savedCount leaves those out.
    int count(const QString &entity) { return int(all(entity).size()); }
    // How many objects of the entity a fresh context on the store file reads: what was saved.
    int savedCount(const QString &entity)
    {
        // The second context shares the coordinator but not the pending objects of context(), so
        // unsaved inserts do not show up here.
        THManagedObjectContext fresh(THConcurrencyType::MainQueue, context().persistentStoreCoordinator());
        return int(fresh.executeFetchRequest(THFetchRequest(entity)).size());
    }
};

TEST_F(FactoriesTest, GasIsReusedByExactPercentagesAndNotSaved)
{
    // The store is empty, so this call has to create the gas that the following lookups are
    // measured against.
    THGas *nitrox = gasWithOxygen(32, 0, &context());
    ASSERT_NE(nitrox, nullptr);
    EXPECT_EQ(nitrox->valueForKey("oxygen").toDouble(), 32.0);
    EXPECT_EQ(nitrox->valueForKey("helium").toDouble(), 0.0);
    EXPECT_EQ(gasWithOxygen(32, 0, &context()), nitrox) << "the unsaved gas is found";
    EXPECT_NE(gasWithOxygen(21, 0, &context()), nitrox);
    EXPECT_NE(gasWithOxygen(32, 10, &context()), nitrox);
    // The three are 32/0, 21/0 and 32/10. The repeated 32/0 call added nothing, and a different
    // helium share alone is enough for a separate gas.
    EXPECT_EQ(count("Gas"), 3);
    EXPECT_TRUE(nitrox->isInserted());
    EXPECT_EQ(savedCount("Gas"), 0) << "the caller's pending work is not saved by the helper";

    save();
    // Saving must not break the match: the same object is returned, not a second copy read from
    // the store.
    EXPECT_EQ(gasWithOxygen(32, 0, &context()), nitrox);
    EXPECT_EQ(count("Gas"), 3);
}

TEST_F(FactoriesTest, DefaultTankIsTheMarkedOneElseTheFirstElseANewOne)
{
    // With units 0 a new default tank gets size 10; with units 1, at the end of this test, it gets
    // 80.
    THSettings::shared().setValue("units", 0);
    // No tank is passed and none exists, so this overload has to create a default tank as well as
    // the row.
    THTankAndGas *row = tankWithO2(32.7, 0, 3000.0, 700.0, 2400, &context());
    ASSERT_NE(row, nullptr);
    auto *created = dynamic_cast<THTank *>(row->objectForKey("relationshipTank"));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->valueForKey("size").toDouble(), 10.0);
    EXPECT_EQ(created->valueForKey("workingPressure").toDouble(), 3000.0);
    EXPECT_EQ(created->valueForKey("name").toString(), QStringLiteral("New Tank"));
    EXPECT_EQ(created->valueForKey("type").toString(), QStringLiteral("Aluminium"));
    EXPECT_FALSE(created->valueForKey("uuid").toString().isEmpty());
    // The tank made by the first call carries no default mark, yet it is reused because it is the
    // first one found. The count of 1 below confirms that no second tank appeared.
    EXPECT_EQ(tankWithO2(21, 0, std::nullopt, std::nullopt, 60, &context())->objectForKey("relationshipTank"), created);
    EXPECT_EQ(count("Tank"), 1);

    // The marked tank wins although it was inserted after the other one, so the mark outranks the
    // order.
    THTank *marked = tank(12, 3442.0, "Steel", true);
    EXPECT_EQ(defaultTank(&context()), marked);
    marked->setValueForKey("isDefault", false);
    EXPECT_EQ(defaultTank(&context()), created) << "no mark: the first tank";

    // Neither tank was saved, so the rollback removes both and the next call must create a tank
    // under the new units.
    context().rollback();
    THSettings::shared().setValue("units", 1);
    EXPECT_EQ(defaultTank(&context())->valueForKey("size").toDouble(), 80.0);
}

TEST_F(FactoriesTest, TankAndGasRowCarriesItsValuesButNoDive)
{
    THTank *steel = tank(12, 3442.0, "Steel 12");
    // The fractions are cut off, not rounded: 32.9 becomes 32 where rounding would give 33, and
    // 0.4 becomes 0. The lookup below therefore finds the row's own gas under 32/0.
    THTankAndGas *row = tankWithO2(32.9, 0.4, 2900.0, std::nullopt, 1800, steel, &context());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->objectForKey("relationshipTank"), steel);
    EXPECT_EQ(row->objectForKey("relationshipGas"), gasWithOxygen(32, 0, &context())) << "whole percentages";
    EXPECT_EQ(row->valueForKey("airStart").toDouble(), 2900.0);
    EXPECT_FALSE(row->valueForKey("airEnd").isValid()) << "an unknown pressure stays absent";
    EXPECT_EQ(row->valueForKey("duration").toDouble(), 1800.0);
    // The helper leaves the dive and the order unset; joining the row to a dive is up to the
    // caller, for example through addTankAndGas.
    EXPECT_EQ(row->objectForKey("relationshipDive"), nullptr);
    EXPECT_FALSE(row->valueForKey("order").isValid());
}

TEST_F(FactoriesTest, TankBySizeComparesPressureAndNameOnlyWhenGiven)
{
    // Units 0 gives the "l" suffix in the generated names below, so it must be set before the
    // table runs.
    THSettings::shared().setValue("units", 0);
    THTank *steel = tank(12, 3442.0, "Steel 12");
    THTank *alu = tank(12, 3000.0, "Alu 12");
    // Saved so that the rollback after each case keeps these two tanks and drops only what the
    // case created.
    save();
    // A pressure of 0 and an absent one both mean "do not compare", so size 12 alone finds the
    // first tank, steel. Given fields must all match the same tank: 3000 with "Steel 12" fits
    // neither, since steel has 3442. A generated name drops the fraction, so 12.5 gives "12 l
    // Tank" while the stored size stays 12.5.
    const struct {
        double size;
        std::optional<double> pressure;
        const char *name;
        THTank *expected; // null: a new tank
        const char *newName;
    } cases[] = {
        {12, 0.0, "", steel, ""},
        {12, std::nullopt, "", steel, ""},
        {12, 3000.0, "", alu, ""},
        {12, 3442.0, "", steel, ""},
        {12, 0.0, "Alu 12", alu, ""},
        {12, 3000.0, "Steel 12", nullptr, "Steel 12"},
        {12, 3000.0, "alu 12", nullptr, "alu 12"},
        {12.5, 0.0, "", nullptr, "12 l Tank"},
        {15, 232.0, "", nullptr, "15 l Tank"},
    };
    for (const auto &c : cases) {
        // The -1 appears only in the trace text, where it tells an absent pressure from a given 0.
        SCOPED_TRACE(testing::Message() << c.size << " " << c.pressure.value_or(-1) << " " << c.name);
        THTank *found = tankWithSize(c.size, c.pressure, QString::fromUtf8(c.name), &context());
        ASSERT_NE(found, nullptr);
        if (c.expected) {
            EXPECT_EQ(found, c.expected);
        } else {
            EXPECT_TRUE(found->isInserted());
            EXPECT_EQ(found->valueForKey("name").toString().toStdString(), c.newName);
            EXPECT_EQ(found->valueForKey("size").toDouble(), c.size);
            EXPECT_EQ(found->valueForKey("type").toString(), QStringLiteral("Aluminium"));
            // Creation does separate the two "do not compare" values: a given 0 is stored as 0,
            // while an absent pressure leaves the attribute unset.
            EXPECT_EQ(found->valueForKey("workingPressure").isValid(), c.pressure.has_value());
            EXPECT_EQ(found->valueForKey("workingPressure").toDouble(), c.pressure.value_or(0));
        }
        // Without this, the new 12-size tank named "Steel 12" would stay and could match in a
        // later case.
        context().rollback();
    }
    // The other unit setting changes the suffix of a generated name; a null name counts as not
    // given, like an empty one.
    THSettings::shared().setValue("units", 1);
    EXPECT_EQ(tankWithSize(80, 3000.0, QString(), &context())->valueForKey("name").toString(),
              QStringLiteral("80 cu ft Tank"));
}

TEST_F(FactoriesTest, BuddiesAndSitesMatchExactly)
{
    // The first call creates the buddy and the second must find it while it is still unsaved.
    THBuddy *anna = buddyWithName("Anna", &context());
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(buddyWithName("Anna", &context()), anna);
    EXPECT_NE(buddyWithName("anna", &context()), anna) << "letter case counts";
    EXPECT_EQ(count("Buddy"), 2);

    // Empty and null parts are both replaced by placeholder texts before the lookup, so the mixed
    // forms below lead to one site.
    THDiveSite *unknown = siteWithCountry("", QString(), "", &context());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->valueForKey("country").toString(), QStringLiteral("Unknown Country"));
    EXPECT_EQ(unknown->valueForKey("location").toString(), QStringLiteral("Unknown Location"));
    EXPECT_EQ(unknown->valueForKey("name").toString(), QStringLiteral("Unknown Site"));
    EXPECT_EQ(siteWithCountry(QString(), "", QString(), &context()), unknown);
    // Passing the placeholder texts themselves finds the same site, because they are stored as
    // ordinary values.
    EXPECT_EQ(siteWithCountry("Unknown Country", "Unknown Location", "Unknown Site", &context()), unknown);

    THDiveSite *reef = siteWithCountry("Egypt", "Dahab", "Blue Hole", &context());
    EXPECT_NE(reef, unknown);
    EXPECT_EQ(siteWithCountry("Egypt", "Dahab", "Blue Hole", &context()), reef);
    EXPECT_NE(siteWithCountry("Egypt", "Dahab", "blue hole", &context()), reef);
    // An empty location does not act as a wildcard. It turns into "Unknown Location", which
    // differs from "Dahab", so a new site is made.
    EXPECT_NE(siteWithCountry("Egypt", "", "Blue Hole", &context()), reef);
    // The four are the all-unknown site, the reef, the lower-case "blue hole" and the Egyptian
    // site without a location.
    EXPECT_EQ(count("DiveSite"), 4);
}

TEST_F(FactoriesTest, ComputersAreFoundByMakerAndSerialWhateverTheirTypeOrOwner)
{
    THDiver *me = insert<THDiver>();
    // Its type is "Watch" and it has no owner, so finding it shows that neither is part of the
    // comparison.
    THGearItem *watch = gear("Suunto", "D5", "1234", "Watch");
    EXPECT_EQ(existingComputerForManufacturer("Suunto", "1234", &context()), watch);
    // The name passed here differs from the stored "D5" and the item is still found: only maker
    // and serial decide.
    EXPECT_EQ(computerForManufacturer("Suunto", "D5 Computer", "1234", me, &context()), watch);
    EXPECT_EQ(watch->objectForKey("relationshipOwner"), nullptr) << "a found item keeps its owner";
    EXPECT_EQ(existingComputerForManufacturer("suunto", "1234", &context()), nullptr);
    // The stored serial "1234" is a prefix of this one; the whole serial has to be equal.
    EXPECT_EQ(existingComputerForManufacturer("Suunto", "12345", &context()), nullptr);

    // No item has this maker and serial, so one is created with the type "Computer" and the given
    // owner.
    THGearItem *perdix = computerForManufacturer("Shearwater", "Perdix", "A1B2", me, &context());
    ASSERT_NE(perdix, nullptr);
    EXPECT_NE(perdix, watch);
    EXPECT_EQ(perdix->type(), QStringLiteral("Computer"));
    EXPECT_EQ(perdix->name(), QStringLiteral("Perdix"));
    EXPECT_EQ(perdix->serial(), QStringLiteral("A1B2"));
    EXPECT_EQ(perdix->valueForKey("manufacturer").toString(), QStringLiteral("Shearwater"));
    EXPECT_EQ(perdix->objectForKey("relationshipOwner"), me);
    EXPECT_FALSE(perdix->valueForKey("datePurchase").isValid()) << "when a new computer was bought is not known";
    // A later call with another name and no owner still returns the same computer instead of
    // adding a second one.
    EXPECT_EQ(computerForManufacturer("Shearwater", "Perdix 2", "A1B2", nullptr, &context()), perdix);
}

TEST_F(FactoriesTest, GearItemComparesOnlyTheGivenFields)
{
    THGearItem *fins = gear("Mares", "Avanti", "F-1", "Fins");
    THGearItem *mask = gear("Mares", "X-Vision", "M-7", "Mask");
    // Keeps fins and mask in the store, so that the rollbacks below remove only the owner and any
    // new item.
    save();
    // Empty and null texts both leave a field out of the comparison. "Mares" alone fits both items
    // and yields the first, fins; adding the type "Mask" narrows it to mask. "Mares", "Avanti",
    // "M-7" are all stored values, but no single item has the three together, so a new item is
    // made.
    const struct {
        const char *manufacturer, *name, *serial, *type;
        THGearItem *expected; // null: a new item
    } cases[] = {
        {"", "", "M-7", "", mask},
        {nullptr, nullptr, "F-1", nullptr, fins},
        {"Mares", "", "", "", fins},
        {"Mares", "", "", "Mask", mask},
        {"", "", "", "", fins}, // nothing to compare: any item, the first
        {"mares", "", "", "", nullptr},
        {"Mares", "Avanti", "M-7", "", nullptr},
        {"Scubapro", "Jet Fin", "", "Fins", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.manufacturer << "|" << c.name << "|" << c.serial << "|" << c.type);
        // Keeps a null field as a null QString, distinct from an empty one, so that both forms
        // reach the helper.
        const auto text = [](const char *t) { return t ? QString::fromUtf8(t) : QString(); };
        // Made anew for each case because the rollback at the end of the loop discards it.
        THDiver *owner = insert<THDiver>();
        THGearItem *item = gearItemWithManufacturer(text(c.manufacturer), text(c.name), text(c.serial), text(c.type),
                                                    owner, &context());
        ASSERT_NE(item, nullptr);
        if (c.expected) {
            EXPECT_EQ(item, c.expected);
            EXPECT_EQ(item->objectForKey("relationshipOwner"), nullptr);
        } else {
            EXPECT_TRUE(item->isInserted());
            EXPECT_EQ(item->valueForKey("manufacturer").toString(), text(c.manufacturer));
            EXPECT_EQ(item->name(), text(c.name));
            EXPECT_EQ(item->serial(), text(c.serial));
            EXPECT_EQ(item->type(), text(c.type));
            EXPECT_EQ(item->objectForKey("relationshipOwner"), owner);
            EXPECT_FALSE(item->valueForKey("datePurchase").isValid());
        }
        context().rollback();
    }
    // With no item at all, even an all-empty call makes one.
    context().deleteObject(fins);
    context().deleteObject(mask);
    // Both deletions are still pending, so this also shows that the lookup passes over objects
    // marked for deletion.
    THGearItem *made = gearItemWithManufacturer("", "", "", "", nullptr, &context());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isInserted());
}

TEST_F(FactoriesTest, CrittersMatchNameOrSpeciesIgnoringCaseAndDiacriticsLiterally)
{
    // Leaves the species to the caller; several critters below have none, so they can be matched
    // by name only.
    auto critter = [&](const QString &name, const QString &species) {
        THCritter *c = insert<THCritter>();
        c->setValueForKey("name", name);
        c->setValueForKey("species", species);
        return c;
    };
    THCritter *clown = critter("Clownfish", "Amphiprion ocellaris");
    THCritter *moray = critter("Moray (Giant)", "Gymnothorax javanicus");
    THCritter *star = critter("Sea star*", QString());
    // Stored with an accent, so both the plain "nemo" and the accented capitals in the table have
    // to be folded to match it.
    THCritter *nemo = critter(QString::fromUtf8("Némo"), QString());
    THCritter *dotted = critter("A.B. fish", QString());
    save();
    // A query must cover the whole name or species: "Clown" does not find "Clownfish", and "Sea
    // star" does not find "Sea star*". The escapes \xc3\x89 are the UTF-8 bytes of É.
    const struct {
        const char *query;
        THCritter *expected; // null: a new critter
    } cases[] = {
        {"Clownfish", clown},
        {"CLOWNFISH", clown},
        {"amphiprion OCELLARIS", clown},
        {"nemo", nemo},
        {"N\xc3\x89MO", nemo},
        {"Moray (giant)", moray},
        {"Sea star*", star},
        {"a.b. FISH", dotted},
        // Pattern characters are plain text: none of these match anything.
        {"Moray .Giant.", nullptr},
        {"Sea star", nullptr},
        {"Sea sta*", nullptr},
        {"A?B? fish", nullptr},
        {"Clown", nullptr},
        {".*", nullptr},
        {"*", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        THCritter *found = critterWithName(QString::fromUtf8(c.query), &context());
        ASSERT_NE(found, nullptr);
        if (c.expected) {
            EXPECT_EQ(found, c.expected);
        } else {
            EXPECT_TRUE(found->isInserted());
            EXPECT_EQ(found->valueForKey("name").toString(), QString::fromUtf8(c.query));
            // The query text goes into the name only, since the helper cannot know whether it was
            // meant as a species.
            EXPECT_FALSE(found->valueForKey("species").isValid());
            EXPECT_EQ(critterWithName(QString::fromUtf8(c.query), &context()), found) << "found before a save";
        }
        // Drops the critter created for this query, so each query is tested against the same five
        // saved ones.
        context().rollback();
    }
}

TEST_F(FactoriesTest, AutomaticGearFollowsItemsGroupsAndOwner)
{
    THDiver *me = insert<THDiver>();
    THDiver *other = insert<THDiver>();
    // The flag is set on the item itself, and a null owner leaves the relationship empty.
    auto item = [&](const char *name, bool automatic, THDiver *owner) {
        THGearItem *g = gear("Maker", name, QString(), "Gear");
        g->setValueForKey("automaticallyAddsToAllDives", automatic);
        if (owner)
            g->setObjectForKey("relationshipOwner", owner);
        return g;
    };
    THGearItem *mine = item("mine", true, me);
    THGearItem *theirs = item("theirs", true, other);
    THGearItem *unowned = item("unowned", true, nullptr);
    // Not automatic itself; it can reach a dive only through its group, whose flag is set further
    // down.
    THGearItem *inGroup = item("in group", false, me);
    // Neither the item nor its group is automatic, so it must stay off every dive, just like the
    // manual item.
    THGearItem *inOffGroup = item("in off group", false, me);
    THGearItem *manual = item("manual", false, me);
    THGearGroup *group = insert<THGearGroup>();
    group->setValueForKey("automaticallyAddsToAllDives", true);
    group->addObjectForKey("relationshipGearItems", inGroup);
    group->addObjectForKey("relationshipGearItems", mine); // in a group and marked itself
    THGearGroup *offGroup = insert<THGearGroup>();
    offGroup->setValueForKey("automaticallyAddsToAllDives", false);
    offGroup->addObjectForKey("relationshipGearItems", inOffGroup);
    Q_UNUSED(manual);

    // Without an owner nothing is filtered, so even the unowned item is added. With an owner, only
    // that diver's gear qualifies, and the unowned item drops out. Group members obey the same
    // rule: "in group" belongs to me and is absent from the other diver's dive.
    const struct {
        const char *what;
        THDiver *owner;
        QSet<THManagedObject *> expected;
    } cases[] = {
        {"no owner", nullptr, {mine, theirs, unowned, inGroup}},
        {"my dive", me, {mine, inGroup}},
        {"their dive", other, {theirs}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        THDive *dive = insert<THDive>();
        ASSERT_TRUE(addAutomaticGearToDive(dive, c.owner));
        ASSERT_TRUE(addAutomaticGearToDive(dive, c.owner)); // twice: nothing is added twice
        const QList<THManagedObject *> added = dive->objectsForKey("relationshipGearItems");
        // The list size is compared before the set, because turning the list into a set would hide
        // an item added twice.
        EXPECT_EQ(added.size(), c.expected.size());
        EXPECT_EQ(QSet<THManagedObject *>(added.begin(), added.end()), c.expected);
    }
    // A null dive is reported through the return value and the error object.
    THError error;
    EXPECT_FALSE(addAutomaticGearToDive(nullptr, nullptr, &error));
    EXPECT_FALSE(error.isNull());
}

TEST_F(FactoriesTest, RepetitiveNumbersRestartAfterMoreThanADay)
{
    // Durations are written in seconds, while the expected surface intervals are in minutes.
    auto dive = [&](const QDate &day, const QTime &time, int minutes) {
        THDive *d = insert<THDive>();
        d->setTimezone(QTimeZone::utc());
        d->setDate(QDateTime(day, time, QTimeZone::utc()));
        d->setValueForKey("totalDuration", minutes * 60);
        return d;
    };
    const QDate day(2023, 6, 10), next = day.addDays(1);
    // The gap runs from the end of one dive to the start of the next. The second dive starts at
    // 11:10 and lasts 50 minutes, so it ends at 12:00. A start at 12:00 next day is exactly 86,400
    // s later and continues the series with 1440 minutes. One second more restarts it at number 1
    // with interval 0. At 11:59:30 the gap is 86,370 s, or 1439.5 minutes.
    const struct {
        const char *what;
        QTime third;
        int thirdNumber;
        double thirdInterval;
    } cases[] = {
        {"next day 12:30", QTime(12, 30), 1, 0.0},
        {"exactly 86,400 s later", QTime(12, 0), 3, 1440.0},
        {"one second more", QTime(12, 0, 1), 1, 0.0},
        {"half a minute less", QTime(11, 59, 30), 3, 1439.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        THDive *third = dive(next, c.third, 45);
        THDive *second = dive(day, QTime(11, 10), 50);
        THDive *first = dive(day, QTime(9, 0), 40);
        // The dives are inserted and passed latest first, so correct numbers prove that the helper
        // orders them by time itself.
        applyRepetitiveNumberAndSurfaceIntervalToDives({third, second, first});
        const QList<THDive *> ordered{first, second, third};
        const int numbers[] = {1, 2, c.thirdNumber};
        // The 90 comes from the first dive ending at 9:40, 40 minutes after 9:00, and the second
        // starting at 11:10.
        const double intervals[] = {0.0, 90.0, c.thirdInterval};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ordered[i]->valueForKey("repetitiveDiveNumber").toInt(), numbers[i]) << i;
            EXPECT_DOUBLE_EQ(ordered[i]->valueForKey("surfaceInterval").toDouble(), intervals[i]) << i;
        }
        context().rollback();
    }
    // An empty list has nothing to number; the call only has to return.
    applyRepetitiveNumberAndSurfaceIntervalToDives({});
}

TEST_F(FactoriesTest, GasModelOfADiveSummarisesItsRows)
{
    // Builds a dive with one row per oxygen/helium pair. tankWithO2 sets no dive, so addTankAndGas
    // is what joins the row to it.
    auto diveWith = [&](std::initializer_list<std::pair<int, int>> gases) {
        THDive *dive = insert<THDive>();
        for (const auto &[o2, he] : gases)
            dive->addTankAndGas(tankWithO2(o2, he, std::nullopt, std::nullopt, 600, &context()));
        return dive;
    };
    EXPECT_EQ(gasModelForDive(diveWith({})), QStringLiteral("Unknown"));
    // The result depends on all rows together. 32 and 21 differ in kind and give "Mixed Gas",
    // whereas 32 and 50 are both nitrox and keep that name.
    EXPECT_EQ(gasModelForDive(diveWith({{32, 0}, {21, 0}})), QStringLiteral("Mixed Gas"));
    EXPECT_EQ(gasModelForDive(diveWith({{32, 0}, {50, 0}})), QStringLiteral("Nitrox"));
    EXPECT_EQ(gasModelForDive(diveWith({{21, 0}})), QStringLiteral("Air"));
    // One row with helium and one without count as mixed; "Trimix" needs helium in both, as in the
    // next check, where 12 and 88 add up to exactly 100.
    EXPECT_EQ(gasModelForDive(diveWith({{18, 45}, {50, 0}})), QStringLiteral("Mixed Gas"));
    EXPECT_EQ(gasModelForDive(diveWith({{18, 45}, {12, 88}})), QStringLiteral("Trimix"));

    // This row is inserted directly, because tankWithO2 would have given it a gas.
    THDive *gasless = insert<THDive>();
    THTankAndGas *row = insert<THTankAndGas>();
    gasless->addTankAndGas(row);
    EXPECT_EQ(gasModelForDive(gasless), QStringLiteral("Unknown")) << "a row without a gas has no model";
}

}

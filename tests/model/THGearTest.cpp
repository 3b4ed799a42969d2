/*
 * Checks what gear items and gear groups derive from their dives, service records, weights, prices
 * and settings. One test reads a complete fixture logbook; the others build single items through
 * item() and link dives or records to them. Expected times and money are produced with the
 * program's own formatters, so those checks cover which value is formatted and not the format
 * itself. Settings and localisation entries are shared between tests and have to be put back. The
 * last test checks which derived keys observers hear about when an input changes.
 */
#include "THDataModelTestSupport.h"
#include "model/support/THFixtureLogbook.h"

#include "model/THDive.h"
#include "model/THDiver.h"
#include "model/THGearGroup.h"
#include "model/THGearItem.h"
#include "model/THServiceRecord.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"

using THModelTest::StoreTest;

namespace {

class GearTest : public StoreTest {
protected:
    void TearDown() override
    {
        // Both settings change the expected texts, so one left behind would break tests that count
        // on kilograms, metres or the long time format.
        THSettings::shared().remove(QStringLiteral("units"));
        THSettings::shared().remove(QStringLiteral("THPreferencePreferShortTimes"));
        StoreTest::TearDown();
    }

    THGearItem *item(const QVariantMap &values = {})
    {
        auto *g = insert<THGearItem>();
        // Values go in by key exactly as given, including invalid ones, which is how the table of
        // names below describes an absent maker or serial.
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            g->setValueForKey(it.key(), it.value());
        return g;
    }
};

QString gearMoney(double value)
{
    // Going through the shared formatter keeps the expected text right whatever currency format is
    // in force.
    return THUtilities::currencyFormatter().stringFromNumber(value);
}

}

TEST_F(GearTest, StatisticsOverTheFixtureLogbook)
{
    const THFixtureLogbook::Logbook book = THFixtureLogbook::build(context());
    save();
    THGearItem *regulator = book.regulator;
    EXPECT_EQ(regulator->owner(), book.diver);
    // The regulator's three dives add up to 7200 seconds, go down to 30 m at most and carry 103 as
    // their highest number; the checks that follow all rest on these fixture values.
    EXPECT_EQ(regulator->valueForKey(QStringLiteral("diveCount")).toInt(), 3);
    EXPECT_TRUE(regulator->valueForKey(QStringLiteral("hasDives")).toBool());
    EXPECT_EQ(regulator->diveCountString(), QStringLiteral("3 dives"));
    EXPECT_EQ(regulator->maxDepthString(), QStringLiteral("30.00 m"));
    EXPECT_EQ(regulator->highestDiveNumber(), 103);
    EXPECT_EQ(regulator->latestDive(), book.d3);
    EXPECT_EQ(regulator->totalBottomTimeString(), THConversionFunctions::formattedTimeStringWithTimeInSeconds(7200));
    EXPECT_EQ(regulator->formattedTotalBottomTimeString(),
              QStringLiteral("Total Bottom Time: ")
                  + THConversionFunctions::formattedTimeStringWithTimeInSeconds(7200));
    // With short times preferred, the same 7200 seconds go through the other formatting function,
    // while the label in front stays.
    THSettings::shared().setValue(QStringLiteral("THPreferencePreferShortTimes"), true);
    EXPECT_EQ(regulator->formattedTotalBottomTimeString(),
              QStringLiteral("Total Bottom Time: ") + THConversionFunctions::formattedTimeStringFromSeconds(7200, 6));

    // Services dated 2019, 2021 and 2020, in date order.
    const QList<THServiceRecord *> records = regulator->serviceRecords();
    // The size is asserted because the next lines index the list.
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0]->serviceDate().date().year(), 2019);
    EXPECT_EQ(records[1]->serviceDate().date().year(), 2020);
    EXPECT_EQ(records[2]->serviceDate().date().year(), 2021);
    // The newest date wins, not the record added last: 2021 is the middle one of the three in the
    // fixture.
    EXPECT_EQ(regulator->valueForKey(QStringLiteral("lastService")).toDateTime(), THFixtureLogbook::utc(2021, 6, 1));

    EXPECT_EQ(book.computer->diveCountString(), QStringLiteral("4 dives"));
    EXPECT_EQ(book.computer->displayTypeAndSerial(), QStringLiteral("Computer (#123)"));
    EXPECT_EQ(book.computer->description(), QStringLiteral("THGearItem=(Shearwater Perdix [123])"));

    // The group: two items, 1.5 kg and 1300 in the currency format.
    EXPECT_EQ(book.travel->itemCount(), QStringLiteral("2 Items"));
    EXPECT_EQ(book.travel->valueForKey(QStringLiteral("nameWithItemCount")).toString(),
              QStringLiteral("Travel (2 Items)"));
    EXPECT_EQ(book.travel->displayContentsString(), QStringLiteral("1.50 kg \u2022 %1").arg(gearMoney(1300)));
    THSettings::shared().setValue(QStringLiteral("units"), 1);
    // 1.5 kg times 2.20462 is 3.307, shown as 3.31 lb; the price does not depend on the units.
    EXPECT_EQ(book.travel->displayContentsString(), QStringLiteral("3.31 lb \u2022 %1").arg(gearMoney(1300)));
}

TEST_F(GearTest, ItemWithoutDives)
{
    THGearItem *g = item();
    // Zero has a wording of its own here, unlike the group's "0 Items".
    EXPECT_EQ(g->diveCountString(), QStringLiteral("No dives"));
    EXPECT_EQ(g->maxDepthString(), QStringLiteral("0.00 m"));
    EXPECT_EQ(g->highestDiveNumber(), 0);
    EXPECT_EQ(g->latestDive(), nullptr);
    // Without records the value is invalid, so callers can tell "never serviced" from a real date.
    EXPECT_FALSE(g->valueForKey(QStringLiteral("lastService")).isValid());
    EXPECT_FALSE(g->valueForKey(QStringLiteral("hasDives")).toBool());
    // The dive has no number and no depth, so the count rises to 1 while the highest number and
    // the greatest depth stay 0.
    g->addObjectForKey(QStringLiteral("relationshipGearToDives"), THFixtureLogbook::dive(context(), {}));
    EXPECT_EQ(g->diveCountString(), QStringLiteral("1 dive"));
    EXPECT_EQ(g->highestDiveNumber(), 0); // a dive without a number
    THSettings::shared().setValue(QStringLiteral("units"), 1);
    EXPECT_EQ(g->maxDepthString(), QStringLiteral("0 ft"));
}

TEST_F(GearTest, NamesTypesAndComputers)
{
    // Absent and empty differ: an absent maker reads "Unknown Manufacturer", while an empty one
    // leaves nothing before the separating space, giving " Mask". An empty serial adds no "(#...)"
    // part, just like an absent one. The computer type is matched in any letter case.
    const struct {
        QVariant manufacturer, name, type, serial;
        const char *value, *typeAndSerial;
        bool computer;
    } cases[] = {
        {QStringLiteral("Apeks"), QStringLiteral("XTX50"), QStringLiteral("Fins"), QStringLiteral(""), "Apeks XTX50",
         "Fins", false},
        {QVariant(), QVariant(), QStringLiteral("Fins"), QStringLiteral("123"), "Unknown Manufacturer No Name",
         "Fins (#123)", false},
        {QStringLiteral(""), QStringLiteral("Mask"), QVariant(), QVariant(), " Mask", "", false},
        {QStringLiteral("Suunto"), QStringLiteral("D5"), QStringLiteral("COMPUTER"), QVariant(), "Suunto D5",
         "COMPUTER", true},
        {QStringLiteral("Suunto"), QStringLiteral("D5"), QStringLiteral("computer"), QVariant(), "Suunto D5",
         "computer", true},
    };
    for (const auto &c : cases) {
        THGearItem *g = item({{QStringLiteral("manufacturer"), c.manufacturer},
                              {QStringLiteral("name"), c.name},
                              {QStringLiteral("type"), c.type},
                              {QStringLiteral("serial"), c.serial}});
        EXPECT_EQ(g->valueForKey(QStringLiteral("displayValue")).toString(), QString::fromLatin1(c.value));
        EXPECT_EQ(g->valueForKey(QStringLiteral("displayTypeAndSerial")).toString(),
                  QString::fromLatin1(c.typeAndSerial));
        EXPECT_EQ(g->valueForKey(QStringLiteral("isComputer")).toBool(), c.computer) << c.value;
        EXPECT_EQ(g->valueForKey(QStringLiteral("shouldHideComputerFields")).toBool(), !c.computer) << c.value;
    }
    // A computer is recognised by the localised type name.
    THLocalization::addEntries({{QStringLiteral("Computer"), QStringLiteral("Tauchcomputer")}});
    EXPECT_TRUE(item({{QStringLiteral("type"), QStringLiteral("TAUCHCOMPUTER")}})->isComputer());
    // The added translation must not reach the checks below or later tests, which expect
    // "Computer" in the list of types.
    THLocalization::reload();

    EXPECT_EQ(THGearItem::gearTypes().size(), 21);
    EXPECT_TRUE(THGearItem::gearTypes().contains(QStringLiteral("Computer")));
}

TEST_F(GearTest, WeightCurrencyAndGroupCounts)
{
    THGearItem *g = item({{QStringLiteral("weight"), 1.5}});
    EXPECT_EQ(g->displayWeightString(), QStringLiteral("1.50 kg"));
    THSettings::shared().setValue(QStringLiteral("units"), 1);
    // 1.5 / 0.45359237 is 3.30693 lb. The setter goes the other way: 10 lb is stored as 4.5359237
    // kg, so the stored weight stays in kilograms whatever the units setting says.
    EXPECT_NEAR(g->displayWeight(), 3.30693, 1e-5);
    g->setDisplayWeight(10);
    EXPECT_NEAR(g->valueForKey(QStringLiteral("weight")).toDouble(), 4.5359237, 1e-9);

    // A code without a known symbol is returned unchanged, as with XYZ. The symbols are read as
    // UTF-8 because the euro and pound signs are not ASCII.
    const struct {
        const char *code, *symbol;
    } currencies[] = {{"USD", "$"}, {"EUR", "€"}, {"GBP", "£"}, {"XYZ", "XYZ"}};
    for (const auto &c : currencies) {
        g->setValueForKey(QStringLiteral("currency"), QString::fromLatin1(c.code));
        EXPECT_EQ(g->valueForKey(QStringLiteral("currencyCode")).toString(), QString::fromUtf8(c.symbol)) << c.code;
    }

    auto *group = insert<THGearGroup>();
    group->setValueForKey(QStringLiteral("name"), QStringLiteral("Travel"));
    // Only exactly one item takes the singular; zero takes the plural.
    EXPECT_EQ(group->itemCount(), QStringLiteral("0 Items"));
    group->addObjectForKey(QStringLiteral("relationshipGearItems"), g);
    EXPECT_EQ(group->itemCount(), QStringLiteral("1 Item"));
    EXPECT_EQ(group->nameWithItemCount(), QStringLiteral("Travel (1 Item)"));
    for (int i = 0; i < 2; ++i)
        group->addObjectForKey(QStringLiteral("relationshipGearItems"), item());
    EXPECT_EQ(group->itemCount(), QStringLiteral("3 Items"));
}

TEST_F(GearTest, ObserversFollowTheDeclaredInputs)
{
    THGearItem *g = item();
    QStringList told;
    for (const char *key : {"diveCount", "hasDives", "diveCountString", "isComputer", "displayValue",
                            "displayWeightString", "serviceRecords", "lastService", "imageFullPath"})
        g->addObserver(QString::fromLatin1(key), [&told](THManagedObject *, const QString &k) { told.append(k); });
    g->addObjectForKey(QStringLiteral("relationshipGearToDives"), THFixtureLogbook::dive(context(), {}));
    // Sorted because the order of notification is not part of the contract. Comparing the whole
    // list also proves that each key is told once and that unrelated ones, such as displayValue,
    // stay silent.
    told.sort();
    EXPECT_EQ(told, (QStringList{QStringLiteral("diveCount"), QStringLiteral("diveCountString"),
                                 QStringLiteral("hasDives")}));
    told.clear();
    auto *record = insert<THServiceRecord>();
    g->addObjectForKey(QStringLiteral("relationshipServiceRecords"), record);
    EXPECT_TRUE(told.contains(QStringLiteral("serviceRecords")));
    told.clear();
    // The date belongs to the record and not to the item, so the item's observer has to be reached
    // across the relationship.
    record->setValueForKey(QStringLiteral("serviceDate"), THFixtureLogbook::utc(2030, 1, 1));
    EXPECT_TRUE(told.contains(QStringLiteral("lastService")));
    told.clear();
    g->setImageFullPath(QStringLiteral("reg.png"));
    EXPECT_EQ(told, QStringList{QStringLiteral("imageFullPath")});
    EXPECT_TRUE(g->hasImage());
}

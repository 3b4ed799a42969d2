/*
 * Checks the text that the dive table shows, first the number patterns alone, then the columns of
 * one dive read through the table model. The dive, its tank and its diver are built in a temporary
 * store and fetched into an array controller that the model reads from. Pressures and temperatures
 * depend on the unit system, which is set in the shared settings and in the model before the text
 * is read. The column list is then checked for its size and its lookup by sort key.
 */
#include "app/THShellTestSupport.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "views/dives/THDiveTableColumns.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THNumberFormat.h"

#include <gtest/gtest.h>

using THShellTest::Logbook;

TEST(THNumberFormat, PatternsOfThePressureAndTemperatureColumns)
{
    struct Case {
        const char *pattern;
        double value;
        const char *text;
    };
    // Zeros in a pattern are the least digits shown, and a minus sign stands outside them, so
    // -2.25 gives -02.25. Values are rounded, as 1234567.6 gives 1,234,568, and one that rounds to
    // zero loses its sign: -0.004 gives 00.00.
    const QList<Case> cases{
        {"00.00", 5.5, "05.50"},   {"00.00", 206.843, "206.84"},      {"00.00", -2.25, "-02.25"},
        {"00.00", 0.004, "00.00"}, {"00.00", -0.004, "00.00"},        {"#,#00", 3000, "3,000"},
        {"#,#00", 5, "05"},        {"#,#00", 1234567.6, "1,234,568"}, {"#,#00", -2500, "-2,500"},
        {"#,#00", 78.8, "79"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THNumberFormat(QString::fromLatin1(c.pattern)).format(c.value), QString::fromLatin1(c.text))
            << c.pattern << " " << c.value;
}

TEST(THDiveTableColumns, ValuesAndFormatsInEachUnitSystem)
{
    // The loop over the cases overwrites this shared setting, hence the guard on its key.
    THAppTest::SettingsGuard units({QStringLiteral("units")});
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    auto *dive = static_cast<THDive *>(logbook.dive({{QStringLiteral("tempHigh"), 26.0},
                                                     {QStringLiteral("tempLow"), 24.5},
                                                     {QStringLiteral("airTemp"), -2.25},
                                                     {QStringLiteral("scrubberTimeBefore"), QStringLiteral("01:10")},
                                                     {QStringLiteral("scrubberTimeAfter"), QStringLiteral("02:05")},
                                                     {QStringLiteral("diveNumber"), 1204},
                                                     {QStringLiteral("rating"), 3}}));
    // The tank holds its pressures in psi: 3000 and 500 come out unchanged in system 1, while
    // system 0 divides by about 14.504 to get 206.84 and 34.47 bar.
    dive->addTankAndGas(THUtilities::tankWithO2(32, 0, 3000.0, 500.0, 3000, &context));
    THManagedObject *diver = logbook.diver(QStringLiteral("Ann"), QStringLiteral("Lee"));
    dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    list.fetch();
    THDivesTableModel model(&list);

    auto text = [&](const char *identifier) {
        return model.data(model.index(0, model.columnOf(QString::fromLatin1(identifier)))).toString();
    };
    struct Case {
        int units;
        const char *identifier;
        const char *text;
    };
    // System 2 mixes the others, with psi from 1 and Celsius from 0. Fahrenheit drops the fraction
    // and does not round it: 26 °C is 78.8 °F and shows as 78, and -2.25 °C is 27.95 °F and shows
    // as 27. The air used is start less end, 3000 - 500 = 2500.
    const QList<Case> cases{
        {0, "airStart", "206.84"},   {0, "airEnd", "34.47"},     {0, "airUsed", "172.37"},
        {0, "tempHigh", "26.00 °C"}, {0, "tempLow", "24.50 °C"}, {0, "airTemp", "-2.25 °C"},
        {1, "airStart", "3,000"},    {1, "airEnd", "500"},       {1, "airUsed", "2,500"},
        {1, "tempHigh", "78 °F"},    {1, "tempLow", "76 °F"},    {1, "airTemp", "27 °F"},
        {2, "airStart", "3,000"},    {2, "airUsed", "2,500"},    {2, "tempHigh", "26.00 °C"},
        {2, "airTemp", "-2.25 °C"},
    };
    for (const Case &c : cases) {
        THSettings::shared().setValue(QStringLiteral("units"), c.units);
        model.updateNumberFormatters(c.units);
        EXPECT_EQ(text(c.identifier), QString::fromUtf8(c.text)) << "units " << c.units << " " << c.identifier;
    }

    // Values of the dive's own row and of its relationships.
    EXPECT_EQ(text("site"), THLocalized(QStringLiteral("No Site")));
    // Without a site the country stays blank, while the site column has a placeholder text of its
    // own.
    EXPECT_TRUE(text("country").isEmpty());
    EXPECT_EQ(text("diver"), QStringLiteral("Ann Lee"));
    EXPECT_EQ(text("scrubberBefore"), QStringLiteral("01:10"));
    EXPECT_EQ(text("scrubberAfter"), QStringLiteral("02:05"));
    EXPECT_TRUE(text("scrubberBrand").isEmpty());
    EXPECT_EQ(text("oxygenContent"), QStringLiteral("32%"));
    EXPECT_EQ(text("rating"), QString(3, QChar(0x2605)));
    // The thousands mark depends on the locale, so the expected text is made with the default one
    // and not written out.
    EXPECT_EQ(text("diveNumber"), QLocale().toString(1204));
    THManagedObject *site = logbook.site(QStringLiteral("Blue Hole"), QStringLiteral("Malta"));
    site->setValueForKey(QStringLiteral("waterType"), QStringLiteral("Salt"));
    // The site is attached after the fetch, and the same model must show it without another fetch.
    dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    EXPECT_EQ(text("site"), QStringLiteral("Blue Hole"));
    EXPECT_EQ(text("country"), QStringLiteral("Malta"));
    EXPECT_EQ(text("waterType"), QStringLiteral("Salt"));
    EXPECT_EQ(model.columnCount(), 46);

    // The sort key of each column names one column; "diver" is the diver column's older name.
    for (const THDiveTableColumn &column : THDiveTableColumns::all())
        EXPECT_EQ(THDiveTableColumns::columnForSortKey(column.sortKey), &column) << column.identifier.toStdString();
    EXPECT_EQ(THDiveTableColumns::columnForSortKey(QStringLiteral("diver"))->identifier, QStringLiteral("diver"));
    // A key that belongs to no column gives a null pointer, so a caller has to test the result
    // before using it.
    EXPECT_EQ(THDiveTableColumns::columnForSortKey(QStringLiteral("notes")), nullptr);
}

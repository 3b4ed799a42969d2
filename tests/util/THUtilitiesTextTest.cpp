/*
 * Checks the helpers that turn text into values and back: durations, dates, weights, names,
 * ratings, number and date formats, sort orders and labels. The tests are mainly tables of inputs
 * and expected results, with odd and broken input beside the usual. Some results depend on state
 * shared by the process, namely the default locale, the units setting and the localization table.
 * DefaultLocale and UnitsSetting change theirs for a scope, and the label test reloads the table
 * it altered.
 */
#include "util/THUtilities.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THKeyValueCoding.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <cmath>

namespace {

using THTest::UnitsSetting;

// Parts left out mean midnight. Local time, because dateFromString reads its text as the local
// wall clock.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// Used where spans are measured, so no clock change of the local zone can alter a difference.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// Sets the default locale for one scope. Nested objects end in reverse order, so each restores the
// locale it found.
class DefaultLocale {
public:
    // The member is filled before the body runs, so it holds the old default and not the new one.
    explicit DefaultLocale(const QLocale &locale) : m_previous(QLocale()) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

}

TEST(TextParsing, Durations)
{
    // One field is minutes, two are hours and minutes, three add days: 1:02:30 is 1440 + 120 + 30
    // = 1590. A field that is no number counts as 0, so "x:05" gives 5. A minus sign belongs to
    // its own field alone: "-1:30" is -60 + 30 = -30.
    const struct {
        QString text;
        int minutes;
    } cases[] = {
        {QStringLiteral("1:02:30"), 1590}, // days, hours, minutes
        {QStringLiteral("02:30"), 150},    {QStringLiteral("45"), 45},
        {QStringLiteral(""), 0},           {QString(), 0},
        {QStringLiteral("1:2:3:4"), 62}, // more than three fields: hours and minutes
        {QStringLiteral("x:05"), 5},       {QStringLiteral("1.5"), 1},
        {QStringLiteral("-1:30"), -30},    {QStringLiteral("99999999999:0:0"), INT_MAX}, // clamped, never wrapped
    };
    for (const auto &c : cases)
        EXPECT_EQ(THUtilities::durationFromString(c.text), c.minutes) << c.text.toStdString();
}

TEST(TextParsing, DatesWithOptionalTime)
{
    // Blanks and tabs around the text are dropped and single digits are accepted. After the date,
    // a second word must be a time with at least hours and minutes; a further word is ignored. A
    // day that does not exist makes the whole date invalid and does not roll over, so 30 February
    // never becomes a day in March.
    const struct {
        QString text;
        QDateTime expected;
    } cases[] = {
        {QStringLiteral("2014-07-21"), local(2014, 7, 21)},
        {QStringLiteral("2014-07-21 14:05"), local(2014, 7, 21, 14, 5)},
        {QStringLiteral("2014-07-21 14:05:09"), local(2014, 7, 21, 14, 5, 9)},
        {QStringLiteral(" \t2014-7-1 9:5\t "), local(2014, 7, 1, 9, 5)},
        {QStringLiteral("2014-07-21 14:05 extra"), local(2014, 7, 21, 14, 5)},
        {QStringLiteral("   "), QDateTime()},
        {QStringLiteral("00:00"), QDateTime()},
        {QString(), QDateTime()},
        {QStringLiteral("2014-07"), QDateTime()},
        {QStringLiteral("2014-07-21 14"), QDateTime()},
        {QStringLiteral("2014-07-21  14:05"), QDateTime()}, // two blanks: the time word is empty
        {QStringLiteral("2014-13-01"), QDateTime()}, // no such month
        {QStringLiteral("2014-02-30"), QDateTime()},
        {QStringLiteral("2014-07-21 25:00"), QDateTime()},
    };
    for (const auto &c : cases) {
        const QDateTime got = THUtilities::dateFromString(c.text);
        // Validity is compared for every row; only a valid one has a moment to compare.
        EXPECT_EQ(got.isValid(), c.expected.isValid()) << c.text.toStdString();
        if (c.expected.isValid()) {
            EXPECT_EQ(got, c.expected) << c.text.toStdString();
        }
    }
}

TEST(TextParsing, YearMonthDayText)
{
    EXPECT_EQ(THUtilities::stringFromDate(QDateTime()), "");
    // The time of day is dropped without rounding: 23:59 stays on the same day.
    EXPECT_EQ(THUtilities::stringFromDate(local(2014, 3, 5, 23, 59)), "2014-03-05");
    EXPECT_EQ(THUtilities::stringFromDate(local(812, 11, 25)), " 812-11-25"); // year padded with blanks
}

TEST(TextParsing, Weights)
{
    // The decimal sign is read by the default locale, so it is fixed here for the table.
    DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    const double lb = 0.45359237;
    // A unit written after the number beats the setting: "80 lb" is pounds even under setting 0.
    // Without one, 0 means kilograms and 1 or 2 mean pounds, so "12.5" becomes 12.5 * 0.45359237 =
    // 5.669904625. Text without a number gives no weight, which is not the same as a weight of 0.
    const struct {
        int units;
        QString text;
        std::optional<double> kg;
    } cases[] = {
        {0, QStringLiteral("80 lb"), 80 * lb},
        {0, QStringLiteral("80lb"), 80 * lb},
        {0, QStringLiteral("10 LB"), 4.5359237},
        {1, QStringLiteral("12.5 kg"), 12.5},
        {0, QStringLiteral("12.5 kg"), 12.5},
        {0, QStringLiteral("12.5"), 12.5},
        {1, QStringLiteral("12.5"), 5.669904625},
        {2, QStringLiteral("12.5"), 5.669904625},
        {0, QStringLiteral("kg 80"), 80}, // a unit before the number is not seen
        {1, QStringLiteral("kg 80"), 80 * lb},
        {0, QStringLiteral("about 7 kilograms lbs"), 7 * lb}, // first lb/kg word after the number wins
        {0, QStringLiteral("\t 3.25kgs\t"), double(3.25f)},
        {0, QStringLiteral("0.1"), double(0.1f)}, // kilograms keep single precision
        {0, QStringLiteral(""), std::nullopt},
        {0, QStringLiteral(" \t "), std::nullopt},
        {0, QStringLiteral("heavy"), std::nullopt},
        {0, QString(), std::nullopt},
    };
    for (const auto &c : cases) {
        // Lives for one pass of the loop, so each row is read under its own setting.
        UnitsSetting units(c.units);
        const std::optional<double> got = THUtilities::weightFromString(c.text);
        // ASSERT, so that the value is not read below when the helper gave none.
        ASSERT_EQ(got.has_value(), c.kg.has_value()) << c.text.toStdString();
        if (c.kg) {
            // Allows only the last few bits to differ. 0.1 in single precision is further off than
            // that, hence double(0.1f) in the table.
            EXPECT_DOUBLE_EQ(*got, *c.kg) << c.text.toStdString() << " units " << c.units;
        }
    }

    // Covers the English locale until the end of the test, then gives way to it again.
    DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    UnitsSetting metric(0);
    EXPECT_DOUBLE_EQ(*THUtilities::weightFromString(QStringLiteral("12,5 kg")), 12.5);
}

TEST(TextParsing, DiverNames)
{
    // A null text and an empty one differ: null gives the placeholder "New Diver", empty gives an
    // empty first name. The split is at the first blank and the rest is kept as it stands, so a
    // second blank stays in front of "Lee".
    const struct {
        QString text;
        QString first;
        std::optional<QString> last;
    } cases[] = {
        {QString(), QStringLiteral("New"), QStringLiteral("Diver")},
        {QStringLiteral(""), QStringLiteral(""), std::nullopt},
        {QStringLiteral("Jacques"), QStringLiteral("Jacques"), std::nullopt},
        {QStringLiteral("Jacques Yves Cousteau"), QStringLiteral("Jacques"), QStringLiteral("Yves Cousteau")},
        {QStringLiteral("Ann  Lee"), QStringLiteral("Ann"), QStringLiteral(" Lee")},
    };
    for (const auto &c : cases) {
        const QVariantMap name = THUtilities::diverNameFromString(c.text);
        EXPECT_EQ(name.value("firstName").toString(), c.first) << c.text.toStdString();
        // Without a last name the key is missing altogether, not present with an empty text.
        EXPECT_EQ(name.contains("lastName"), c.last.has_value()) << c.text.toStdString();
        if (c.last) {
            EXPECT_EQ(name.value("lastName").toString(), *c.last);
        }
    }
}

TEST(TextParsing, OffsetOfADateInASpan)
{
    const QDateTime start = utc(2020, 5, 1, 10, 0, 0);
    // The offset is in seconds from the start, with fractions: 1500 ms gives 1.5. A date before
    // the start is not refused and gives a negative offset, even with a duration of 0. A date past
    // the end, or an invalid one, gives -1.
    const struct {
        QDateTime date;
        qint64 duration;
        QVariant expected;
    } cases[] = {
        {start.addSecs(-10), 0, -10.0},    {start.addSecs(-10), 3600, -10.0},
        {start.addMSecs(1500), 3600, 1.5}, {start.addSecs(3600), 3600, 3600.0}, // the end itself is inside
        {start.addSecs(3601), 3600, -1},   {QDateTime(), 3600, -1},
    };
    for (const auto &c : cases) {
        const QVariant got = THUtilities::date(c.date, start, c.duration);
        // The type matters: the integer -1 means "not inside", while a date one second before the
        // start gives the double -1.0. The values alone would look equal.
        EXPECT_EQ(got.typeId(), c.expected.typeId()) << "a double offset or the integer -1";
        EXPECT_EQ(got.toDouble(), c.expected.toDouble());
    }
}

TEST(TextFormatting, StarsAndBits)
{
    // Filled stars are padded with empty ones up to five, so 3 gives three and two. Above five
    // there is no padding, a negative rating counts as 0, and the number of stars stops at 100.
    const struct {
        int rating;
        QString stars;
    } ratings[] = {
        {0, QStringLiteral("☆☆☆☆☆")},     {1, QStringLiteral("★☆☆☆☆")},           {3, QStringLiteral("★★★☆☆")},
        {5, QStringLiteral("★★★★★")},     {7, QStringLiteral("★★★★★★★")},         {-2, QStringLiteral("☆☆☆☆☆")},
        {12, QString(12, QChar(0x2605))}, {1000000, QString(100, QChar(0x2605))},
    };
    for (const auto &r : ratings)
        EXPECT_EQ(THUtilities::displayStringForRating(r.rating), r.stars) << r.rating;

    // Bits are written from the highest down in groups of four: A5F0 is 1010, 0101, 1111, 0000. A
    // blank follows each group, the last one too, so the text has 20 characters.
    const struct {
        int value;
        const char *bits;
    } ints[] = {
        {5, "0000 0000 0000 0101 "},
        {0xA5F0, "1010 0101 1111 0000 "},
        {0x1FFFF, "1111 1111 1111 1111 "}, // only the low 16 bits
        {-1, "1111 1111 1111 1111 "},
    };
    for (const auto &i : ints)
        EXPECT_EQ(THUtilities::binaryRepresentationForInt(i.value), QString::fromLatin1(i.bits));
}

TEST(FileTests, ImageNamesAndPNGData)
{
    // None of these files needs to exist: the extension alone decides, in upper or lower case, and
    // PDF counts as an image.
    const struct {
        QString path;
        bool image;
    } paths[] = {
        {QStringLiteral("/photos/a.jpg"), true},
        {QStringLiteral("b.JPEG"), true},
        {QStringLiteral("c.png"), true},
        {QStringLiteral("scan.PdF"), true},
        {QStringLiteral("d.tiff"), true},
        {QStringLiteral("e.txt"), false},
        {QStringLiteral("f.uddf"), false},
        {QStringLiteral("noextension"), false},
        {QString(), false},
    };
    for (const auto &p : paths)
        EXPECT_EQ(THUtilities::isImage(p.path), p.image) << p.path.toStdString();

    // The first four bytes decide: 89504e47 alone is enough, three bytes are too few, and empty
    // data is no match.
    EXPECT_TRUE(THUtilities::imageForDataIsPNG(QByteArray::fromHex("89504e470d0a1a0a")));
    EXPECT_TRUE(THUtilities::imageForDataIsPNG(QByteArray::fromHex("89504e47")));
    EXPECT_FALSE(THUtilities::imageForDataIsPNG(QByteArray::fromHex("89504e")));
    EXPECT_FALSE(THUtilities::imageForDataIsPNG(QByteArray::fromHex("ffd8ffe0")));
    EXPECT_FALSE(THUtilities::imageForDataIsPNG(QByteArray()));
}

TEST(Formatters, GroupedAndCurrencyNumbers)
{
    using NF = THUtilities::NumberFormatter;
    // The locale is passed in, so the default locale plays no part; it supplies the comma or the
    // point between groups.
    const NF us(NF::Style::Grouped, QLocale(QLocale::English, QLocale::UnitedStates));
    const NF de(NF::Style::Grouped, QLocale(QLocale::German, QLocale::Germany));
    // This style shows whole numbers only, so -1234.6 becomes -1,235.
    const struct {
        double value;
        const char *us;
        const char *de;
    } cases[] = {
        {1234567, "1,234,567", "1.234.567"},
        {0, "0", "0"},
        {999.4, "999", "999"},
        {2.5, "2", "2"}, // halves go to the even neighbour
        {3.5, "4", "4"},
        {-1234.6, "-1,235", "-1.235"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(us.stringFromNumber(c.value), QString::fromUtf8(c.us)) << c.value;
        EXPECT_EQ(de.stringFromNumber(c.value), QString::fromUtf8(c.de)) << c.value;
    }
    const NF dollars(NF::Style::Currency, QLocale(QLocale::English, QLocale::UnitedStates));
    // Unlike the grouped style, currency keeps the cents and fills them up to two digits.
    EXPECT_EQ(dollars.stringFromNumber(1234.5), "$1,234.50");
    // Compares addresses, so both calls must return the very same object.
    EXPECT_EQ(&THUtilities::commaFormatter(), &THUtilities::commaFormatter()) << "made once and shared";
}

TEST(Formatters, TimestampsInGMTAndWithZone)
{
    // Two hours ahead of GMT, so 12:05:09 here is 10:05:09 in the texts below.
    const QDateTime when(QDate(2014, 7, 21), QTime(12, 5, 9), QTimeZone(2 * 3600));
    EXPECT_EQ(THUtilities::gmtDateFormatter().stringFromDate(when), "2014-07-21T10:05:09");
    EXPECT_EQ(THUtilities::gmtDateFormatter().dateFromString("2014-07-21T10:05:09"), when);
    EXPECT_EQ(THUtilities::dateFromGMTString("2014-07-21T10:05:09"), when);

    // The valid rows all name the same moment in different ways: 04:35:09 at -05:30 is 04:35:09 +
    // 5:30 = 10:05:09 GMT.
    const struct {
        const char *text;
        QDateTime expected;
    } zoned[] = {
        {"2014-07-21T12:05:09 +0200", when},
        {"2014-07-21T12:05:09 +02:00", when},
        {"2014-07-21T12:05:09 GMT+2", when},
        {"2014-07-21T10:05:09 GMT", when},
        {"2014-07-21T10:05:09 Z", when},
        {"2014-07-21T04:35:09 -05:30", when},
        {"2014-07-21T12:05:09", QDateTime()}, // the zone field is required
        {"2014-07-21T12:05:09 +2500", QDateTime()},
        {"2014-07-21T12:05:09 Nowhere", QDateTime()},
    };
    for (const auto &z : zoned) {
        const QDateTime got = THUtilities::localDateFormatter().dateFromString(QString::fromLatin1(z.text));
        EXPECT_EQ(got.isValid(), z.expected.isValid()) << z.text;
        if (z.expected.isValid()) {
            EXPECT_EQ(got, z.expected) << z.text;
        }
    }
    // Only the way there and back is checked, because the zone in the written text can depend on
    // where the test runs.
    const QString written = THUtilities::localDateFormatter().stringFromDate(when);
    EXPECT_EQ(THUtilities::localDateFormatter().dateFromString(written), when) << written.toStdString();

    // The whole text must fit the pattern: a date alone, a blank in place of the T, a day that
    // does not exist and a trailing letter are all refused.
    const char *bad[] = {"", "2014-07-21", "2014-07-21 10:05:09", "2014-02-30T10:05:09", "2014-07-21T10:05:09x"};
    for (const char *text : bad)
        EXPECT_FALSE(THUtilities::dateFromGMTString(QString::fromLatin1(text)).isValid()) << text;
}

TEST(Formatters, MediumDate)
{
    using DF = THUtilities::DateFormatter;
    const DF us(DF::Style::MediumDate, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(us.stringFromDate(local(2014, 7, 21, 18, 30)), "Jul 21, 2014");
    // The text has no time, so reading it back gives local midnight and not 18:30.
    EXPECT_EQ(us.dateFromString("Jul 21, 2014"), local(2014, 7, 21));
}

TEST(SortOrders, GearByManufacturerThenName)
{
    // Gives the sort descriptors the two keys they ask for. The list holds pointers to these local
    // objects, so sorting moves the pointers and the comparisons below are by identity.
    struct Item : THKeyValueCoding {
        QString manufacturer, name;
        Item(QString m, QString n) : manufacturer(std::move(m)), name(std::move(n)) {}
        QVariant valueForKey(const QString &key) const override
        {
            return key == QLatin1String("manufacturer") ? QVariant(manufacturer)
                   : key == QLatin1String("name")       ? QVariant(name)
                                                        : QVariant();
        }
    };
    Item a("Suunto", "Zoop"), b("Apeks", "XTX"), c("Suunto", "D4"), d("Apeks", "DS4");
    THObjectList items{&a, &b, &c, &d};
    THSortDescriptor::sortObjects(items, THUtilities::gearDescriptorArray());
    // Apeks comes before Suunto, and within a maker the name decides: DS4, XTX, then D4, Zoop.
    EXPECT_EQ(items, THObjectList({&d, &b, &c, &a}));
    THSortDescriptor::sortObjects(items, THUtilities::nameDescriptorArray());
    // By name alone the makers mix: D4, DS4, XTX, Zoop. The digit in "D4" sorts before the S of
    // "DS4".
    EXPECT_EQ(items, THObjectList({&c, &d, &b, &a}));
}

TEST(Labels, UnitsAndSupplyTypes)
{
    THLocalization::addEntries({{"UnitsMetric", "M"}, {"UnitsImperial", "I"}, {"UnitsCanadian", "C"}});
    EXPECT_EQ(THUtilities::unitTypes(), QStringList({"M", "I", "C"}));
    const struct {
        int units;
        // A setting outside the known range, such as 7, is shown with the imperial label.
        const char *label;
    } cases[] = {{0, "M"}, {1, "I"}, {2, "C"}, {7, "I"}};
    for (const auto &c : cases) {
        UnitsSetting units(c.units);
        EXPECT_EQ(THUtilities::displayNameForCurrentUnits(), c.label);
    }
    // Drops the entries added above, so the checks from here on see the real table.
    THLocalization::reload();
    // Every label has an English text in the table (a missing entry would show its key).
    const QStringList supply = THUtilities::supplyTypes();
    const QStringList keys = {"SupplyTypeOpen",    "SupplyTypeClosed", "SupplyTypeSemiClosed", "SupplyTypeBailout",
                              "SupplyTypeSurface", "UnitsMetric",      "UnitsImperial",        "UnitsCanadian"};
    const QStringList labels = supply + THUtilities::unitTypes();
    // Equal sizes keep the index into both lists in range. The keys stand in the order of the
    // joined list, supply types first and units after.
    ASSERT_EQ(labels.size(), keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_NE(labels[i], keys[i]);
        EXPECT_EQ(labels[i], THLocalized(keys[i])) << "in this order";
    }
}

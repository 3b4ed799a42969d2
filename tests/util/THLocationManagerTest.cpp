/*
 * Checks how a dive gets its position from recorded location fixes and how those fixes are kept on
 * disk. The first tests pass lists, coordinates and sites straight to the functions and touch no
 * file. The tests on the fixture store fixes, read them back and clear them inside a temporary
 * data home, and also try files that are damaged or cannot be written. A fix is a map with
 * timestamp, latitude, longitude and accuracy. Its timestamp is local time as text and also
 * decides whether a fix is already stored.
 */
#include "util/THLocationManager.h"

#include "platform/store/THKeyValueCoding.h"
#include "support/THTestSupport.h"
#include "util/THUtilities.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// Each test gets its own application folder.
class LocationFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without its
    // temporary folder.
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    // An absent file and an empty one both give an empty array here.
    static QByteArray fileContents()
    {
        QFile f(THLocationManager::storedLocationsPlist());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeFile(const QByteArray &bytes)
    {
        // QFile does not create folders, so the application folder has to exist before the file is
        // opened.
        QDir().mkpath(THUtilities::applicationSupportFolder());
        QFile f(THLocationManager::storedLocationsPlist());
        // This ASSERT leaves only the helper. The test that called it is marked as failed but
        // continues.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private:
    THTest::TemporaryDataHome m_home;
};

// Without a time zone argument QDateTime means local time, the same kind the stored timestamps
// use. All times fall on one day.
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2023, 7, 14), QTime(hour, minute));
}

QVariantMap fix(int hour, int minute, double latitude, double longitude)
{
    return THLocationManager::locationFix(at(hour, minute), {latitude, longitude}, 5);
}

// A minimal site that answers the two position keys and gives an invalid QVariant for any other.
class Site : public THKeyValueCoding {
public:
    // Taking QVariant and not double lets a test build a site with no latitude at all, as distinct
    // from latitude 0.
    Site(QVariant lat, QVariant lon) : m_lat(std::move(lat)), m_lon(std::move(lon)) {}
    QVariant valueForKey(const QString &key) const override
    {
        if (key == QLatin1String("gpsLat"))
            return m_lat;
        if (key == QLatin1String("gpsLon"))
            return m_lon;
        return {};
    }

private:
    QVariant m_lat, m_lon;
};

}

// Two fixes are looked for: the earliest from the start up to an hour later, and the latest within
// the hour before the end. With both, the result is the midpoint, as (10 + 20) / 2 = 15 and (100 +
// 120) / 2 = 110 in the first row; with one, it is that fix. The start itself counts, while the
// end and the far limits of both hours do not.
TEST(LocationFixes, PositionForASpanOfTime)
{
    const QVariantMap f0940 = fix(9, 40, 1, 1);
    const QVariantMap f0950 = fix(9, 50, 2, 2);
    const QVariantMap f1005 = fix(10, 5, 10, 100);
    const QVariantMap f1040 = fix(10, 40, 20, 120);
    const QVariantMap f1030 = fix(10, 30, -8, 115);
    // The three damaged copies keep the time 10:05, earlier than the good fix at 10:30. If one of
    // them were accepted, it would win and change the result of the last row.
    QVariantMap badStamp = f1005;
    badStamp["timestamp"] = "2023-07-14T10:05:00";
    QVariantMap offEarth = f1005;
    offEarth["latitude"] = 95.0;
    QVariantMap textLatitude = f1005;
    // QVariant could convert this text to the number 10, so the row shows that the type of the
    // value is checked too.
    textLatitude["latitude"] = "10";

    const struct {
        const char *name;
        QVariantList fixes;
        QDateTime start, end;
        THLocationCoordinate2D expected;
    } cases[] = {
        {"first after the start and last before the end: their midpoint",
         {f0950, f1005, f1040},
         at(10, 0),
         at(10, 45),
         {15, 110}},
        {"only a fix in the hour before the end", {f0950}, at(10, 0), at(10, 45), {2, 2}},
        {"a fix more than an hour before the end", {f0940}, at(10, 0), at(10, 45), THLocationCoordinate2D::invalid()},
        {"only the first candidate in a long dive", {f1030}, at(10, 0), at(13, 0), {-8, 115}},
        {"no fixes", {}, at(10, 0), at(10, 45), THLocationCoordinate2D::invalid()},
        {"exactly an hour after the start and before the end counts for neither",
         {fix(11, 0, 5, 5)},
         at(10, 0),
         at(12, 0),
         THLocationCoordinate2D::invalid()},
        {"a fix at the start counts, one at the end does not",
         {fix(10, 0, 3, 4), fix(12, 0, 7, 8)},
         at(10, 0),
         at(12, 0),
         {3, 4}},
        {"on equal time the earlier fix in the list wins",
         {fix(10, 5, 1, 2), fix(10, 5, 3, 4)},
         at(10, 0),
         at(10, 10),
         {1, 2}},
        {"unreadable entries are skipped",
         {QVariant("junk"), badStamp, offEarth, textLatitude, f1030},
         at(10, 0),
         at(13, 0),
         {-8, 115}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const THLocationCoordinate2D r = THLocationManager::locationFromFixes(c.fixes, c.start, c.end);
        // The invalid coordinate goes through the same comparison as real ones. That works only
        // while it holds ordinary numbers, as NaN never compares equal.
        EXPECT_DOUBLE_EQ(r.latitude, c.expected.latitude);
        EXPECT_DOUBLE_EQ(r.longitude, c.expected.longitude);
    }
}

// Writing and reading must be exact inverses, and text that deviates from the format is refused,
// not repaired.
TEST(LocationFixes, TimestampsAreLocalWallClockText)
{
    const auto &formatter = THLocationManager::timestampFormatter();
    EXPECT_EQ(formatter.stringFromDate(at(9, 5).addSecs(7)), "2023-07-14 09:05:07");
    EXPECT_EQ(formatter.dateFromString("2023-07-14 09:05:07"), at(9, 5).addSecs(7));
    // A time given in UTC is converted to local time before it is written, so the text is the same
    // as for the local value.
    EXPECT_EQ(formatter.stringFromDate(at(9, 5).toUTC()), "2023-07-14 09:05:00");
    // In order: a T as separator, a day that does not exist, hour 25, empty text and missing
    // seconds.
    for (const char *bad :
         {"2023-07-14T09:05:07", "2023-02-30 10:00:00", "2023-07-14 25:00:00", "", "2023-07-14 09:05"})
        EXPECT_FALSE(formatter.dateFromString(bad).isValid()) << bad;
}

// One degree north measures about 110574 m and one degree east at the equator about 111319 m. A
// sphere would give the same length for both.
TEST(LocationDistance, GeodesicOnTheEllipsoid)
{
    // Two positions are written as degrees + minutes / 60 + seconds / 3600. The minus stands
    // outside the bracket so that minutes and seconds count southwards as well.
    const struct {
        THLocationCoordinate2D from, to;
        double metres;
        double tolerance;
    } cases[] = {
        {{0, 0}, {1, 0}, 110574.389, 0.01}, // one degree along the meridian at the equator
        {{0, 0}, {0, 1}, 111319.491, 0.01}, // one degree along the equator
        {{-(37 + 57 / 60.0 + 3.72030 / 3600), 144 + 25 / 60.0 + 29.52440 / 3600},
         {-(37 + 39 / 60.0 + 10.15610 / 3600), 143 + 55 / 60.0 + 35.38390 / 3600},
         54972.271,
         0.01},
        {{10, 20}, {10, 20}, 0, 0},
        {{0, 179.5}, {0, -179.5}, 111319.491, 0.01}, // across the date line
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(THLocationDistance(c.from, c.to), c.metres, c.tolerance);
        // The distance must not depend on the direction, so each pair is measured both ways.
        EXPECT_NEAR(THLocationDistance(c.to, c.from), c.metres, c.tolerance);
    }
    // A negative result marks a coordinate that is not valid; real distances start at 0, as for
    // the identical points above.
    EXPECT_LT(THLocationDistance({95, 0}, {0, 0}), 0);
    EXPECT_LT(THLocationDistance(THLocationCoordinate2D::invalid(), {0, 0}), 0);
    // Nearly antipodal points still give a distance (about half the circumference).
    EXPECT_NEAR(THLocationDistance({0, 0}, {0.5, 179.7}), 20003931, 60000);
}

// The sites lie 105 m and 99 m north, on either side of the limit, and 20 m south, which shows
// that the direction does not matter.
TEST(LocationSites, NearestSiteWithinAHundredMetres)
{
    // Metres to degrees of latitude at 10° north.
    const double perMetre = 1.0 / 110607.8;
    const THLocationCoordinate2D here{10.0, 20.0};
    Site far(10.0 + 105 * perMetre, 20.0);
    Site near99(10.0 + 99 * perMetre, 20.0);
    Site near20(10.0 - 20 * perMetre, 20.0);
    Site noGPS(QVariant(0.0), QVariant(20.0)); // latitude 0 means no position
    Site absent(QVariant(), QVariant(20.0));
    Site offEarth(QVariant(95.0), QVariant(20.0));

    // The nearest site wins wherever it stands in the list: last here, first in the next check.
    // The result is the pointer that was passed in, not a copy.
    EXPECT_EQ(THLocationManager::existingSiteForLocation({&far, &near99, &near20}, here), &near20);
    EXPECT_EQ(THLocationManager::existingSiteForLocation({&near20, &near99}, here), &near20);
    EXPECT_EQ(THLocationManager::existingSiteForLocation({&far, &near99}, here), &near99);
    EXPECT_EQ(THLocationManager::existingSiteForLocation({&far}, here), nullptr);
    // Sites without a usable position are passed over and do not end the search with an error.
    EXPECT_EQ(THLocationManager::existingSiteForLocation({&far, &absent, &offEarth}, here), nullptr);
    // The search position equals the site's own values, so the distance would be 0; there is still
    // no match, because latitude 0 reads as unset.
    EXPECT_EQ(THLocationManager::existingSiteForLocation({&noGPS}, {0.0, 20.0}), nullptr);
    EXPECT_EQ(THLocationManager::existingSiteForLocation({&near20}, THLocationCoordinate2D::invalid()), nullptr);
}

// Follows one file through its life: absent, two fixes added, a duplicate ignored, used for a
// dive, then removed.
TEST_F(LocationFileTest, FixesAreStoredOnceEachAsAPropertyList)
{
    EXPECT_FALSE(THLocationManager::savedLocations().has_value());

    // The long fraction would reveal digits lost when the number is written as text and read back.
    const QVariantMap first = THLocationManager::locationFix(at(10, 5), {-8.123456789012, 115.2}, 5);
    const QVariantMap second = THLocationManager::locationFix(at(10, 40), {-8.5, 115.25}, 5);
    ASSERT_TRUE(THLocationManager::storeNewLocation(first));
    ASSERT_TRUE(THLocationManager::storeNewLocation(second));
    // Same timestamp, different latitude: storing it reports success but adds nothing, and the
    // first version stays, as the checks on the list show.
    QVariantMap sameTime = first;
    sameTime["latitude"] = 1.0;
    ASSERT_TRUE(THLocationManager::storeNewLocation(sameTime)); // already there by its timestamp

    const std::optional<QVariantList> saved = THLocationManager::savedLocations();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), 2);
    EXPECT_EQ(saved->at(0).toMap(), first);
    EXPECT_EQ(saved->at(1).toMap(), second);

    const QByteArray xml = fileContents();
    EXPECT_TRUE(xml.contains("<plist version=\"1.0\">"));
    EXPECT_TRUE(xml.contains("<key>timestamp</key>"));
    EXPECT_TRUE(xml.contains("<string>2023-07-14 10:05:00</string>"));
    EXPECT_TRUE(xml.contains("<key>accuracy</key>"));

    // The dive position reads the same file.
    const THLocationCoordinate2D p = THLocationManager::locationForStartDate(at(10, 0), at(10, 45));
    // The fixes at 10:05 and 10:40 are the first and last of the dive, so the result is their
    // midpoint, here about -8.3117 and 115.225.
    EXPECT_DOUBLE_EQ(p.latitude, (-8.123456789012 + -8.5) / 2);
    EXPECT_DOUBLE_EQ(p.longitude, (115.2 + 115.25) / 2);

    ASSERT_TRUE(THLocationManager::clearSavedLocations());
    EXPECT_FALSE(THLocationManager::savedLocations().has_value());
    // Clearing is also a success when the file is already gone, so callers need not check for it
    // first.
    EXPECT_TRUE(THLocationManager::clearSavedLocations()); // nothing left to remove
    EXPECT_EQ(THLocationManager::locationForStartDate(at(10, 0), at(10, 45)), THLocationCoordinate2D::invalid());
}

// One good fix is stored first, so the test also shows that refused ones leave the existing list
// as it was.
TEST_F(LocationFileTest, FixesWithoutTimeOrPositionAreRefused)
{
    const QVariantMap good = fix(10, 0, 1, 2);
    QVariantMap noStamp = good;
    noStamp.remove("timestamp");
    QVariantMap offEarth = good;
    offEarth["longitude"] = 181.0;
    QVariantMap textPosition = good;
    textPosition["latitude"] = "1";
    ASSERT_TRUE(THLocationManager::storeNewLocation(good));
    for (const QVariantMap &bad : {noStamp, offEarth, textPosition}) {
        // A new error object for each fix keeps a code left from the previous round from passing
        // the check.
        THError error;
        EXPECT_FALSE(THLocationManager::storeNewLocation(bad, &error));
        EXPECT_EQ(error.code, THLocationManager::InvalidFixError);
    }
    ASSERT_TRUE(THLocationManager::savedLocations().has_value());
    EXPECT_EQ(THLocationManager::savedLocations()->size(), 1);
}

TEST_F(LocationFileTest, AFailedWriteIsReportedAndKeepsNothingHalfWritten)
{
    // A folder where the file should be: it can be neither read nor replaced.
    ASSERT_TRUE(QDir().mkpath(THLocationManager::storedLocationsPlist()));
    THTest::LogCapture log;
    THError error;
    EXPECT_FALSE(THLocationManager::storeNewLocation(fix(10, 0, 1, 2), &error));
    EXPECT_EQ(error.code, THLocationManager::WriteFailedError);
    EXPECT_EQ(error.domain, THLocationManager::errorDomain);
    EXPECT_TRUE(log.contains("[Locations] Failed to save locations"));
    EXPECT_FALSE(THLocationManager::savedLocations().has_value());

    THError removeError;
    // A missing file counts as cleared, but something that is there and cannot be removed is an
    // error.
    EXPECT_FALSE(THLocationManager::clearSavedLocations(&removeError));
    EXPECT_EQ(removeError.code, THLocationManager::RemoveFailedError);
    EXPECT_TRUE(log.contains("Failed to remove locations: "));
}

// A file is read as a whole or not at all: one bad value or entry means no list, not a shortened
// one.
TEST_F(LocationFileTest, UnreadableFilesReadAsNoFixes)
{
    THTest::LogCapture log;
    const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Fully expanded, the entity would come to just 10 * 10 = 100 letters, so it is the
    // declaration that is refused, not the size of the result.
    const QByteArray files[] = {
        "not a property list",
        header + "<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>", // not an array
        header + "<plist version=\"1.0\"><array><dict><key>latitude</key><real>abc</real></dict></array></plist>",
        header + "<plist version=\"1.0\"><array><dict><key>x</key></dict></array></plist>", // key without value
        header + "<plist version=\"1.0\"><array><string>unterminated</array></plist>",
        // Entity expansion is refused before anything is expanded.
        header
            + "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
              "<plist version=\"1.0\"><array><string>&b;</string></array></plist>",
        // Nesting deeper than any fix file.
        header + "<plist version=\"1.0\">" + QByteArray("<array>").repeated(100) + QByteArray("</array>").repeated(100)
            + "</plist>",
    };
    for (const QByteArray &bytes : files) {
        // Opening for writing truncates the file, so each sample fully replaces the one before.
        writeFile(bytes);
        EXPECT_FALSE(THLocationManager::savedLocations().has_value()) << bytes.left(120).constData();
    }

    // A list written by another program, with other value kinds, reads as it stands.
    writeFile(
        header
        + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
          "<plist version=\"1.0\"><array>\n<dict><key>accuracy</key><integer>5</integer>"
          "<key>latitude</key><real>-8.5</real><key>longitude</key><real>115.25</real>"
          "<key>timestamp</key><string>2023-07-14 10:40:00</string><key>ok</key><true/></dict>\n"
          "</array></plist>");
    // This file also has a document type line, but one that declares no entities, and it is
    // accepted.
    const std::optional<QVariantList> saved = THLocationManager::savedLocations();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), 1);
    // Integers come back as 64-bit numbers and true as a bool, so the value kinds of the property
    // list are kept.
    EXPECT_EQ(saved->at(0).toMap().value("accuracy"), QVariant(qlonglong(5)));
    EXPECT_EQ(saved->at(0).toMap().value("ok"), QVariant(true));
    // The extra key and the integer accuracy do not stop the fix from being used. The brackets
    // around the expected value are needed because the macro would otherwise split it at the
    // comma.
    EXPECT_EQ(THLocationManager::locationForStartDate(at(10, 0), at(10, 45)), (THLocationCoordinate2D{-8.5, 115.25}));
}

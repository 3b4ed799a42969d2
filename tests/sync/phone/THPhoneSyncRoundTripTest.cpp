// Dives that go to the phone and come back: what the writer puts in the phone's logbook, read by
// the logbook reader, compared and merged into a store, and the stores compared row by row.

#include "THPhoneStoreTest.h"

#include "../cloud/CloudSyncTestSupport.h"
#include "samples/THUtilities+Samples.h"
#include "sync/phone/THPhoneSyncChanges.h"
#include "sync/phone/THPhoneSyncMerge.h"

#include <cmath>
#include <limits>

using namespace THPhoneSyncTest;

namespace {

class PhoneRoundTripTest : public PhoneStoreTest {
protected:
    void SetUp() override
    {
        PhoneStoreTest::SetUp();
        units = std::make_unique<THTest::UnitsSetting>(0);
    }
    void TearDown() override
    {
        units.reset();
        PhoneStoreTest::TearDown();
    }
    // The phone's records of a logbook file, as the phone sync reads them.
    static THPhoneSyncPhone read(const QString &path)
    {
        THPhoneSyncPhone phone;
        THDiveLog_Logbook logbook;
        EXPECT_TRUE(logbook.readFile(path));
        phone.dives = logbook.dives().value_or(QList<THDiveLog_Dive>());
        phone.equipment = logbook.equipment().value_or(QList<THDiveLog_Gear>());
        phone.divers = logbook.divers().value_or(QList<THDiveLog_Diver>());
        phone.certifications = logbook.certifications().value_or(QList<THDiveLog_Certification>());
        return phone;
    }
    THDive *profiled(const QDateTime &start, const std::vector<THSample> &samples, const QVariantMap &values)
    {
        THDive *d = dive(start, values);
        d->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
        return d;
    }
    static THSample sample(float time, float depth, float temp, float air)
    {
        THSample s;
        s.time = time;
        s.depth = depth;
        s.temp = temp;
        s.air = air;
        return s;
    }

    std::unique_ptr<THTest::UnitsSetting> units;
    const QDateTime base{QDate(2024, 2, 10), QTime(9, 30)};
};

}

// Under the ice: temperatures below 0 °C and values the format cuts rather than rounds reach the
// phone as the format writes them, and a dive without a stored interval keeps its samples' times.
// Brought back into an empty logbook, every sample reads as it was sent.
TEST_F(PhoneRoundTripTest, ASubZeroDiveSurvivesDesktopToPhoneToDesktop)
{
    const std::vector<THSample> samples = {sample(0, 0.0f, 0.7f, 3000), sample(10, 12.34f, -1.5f, 2900),
                                           sample(20, 18.5f, -1.2f, 2800), sample(30, 1.15f, 24.56f, 2700)};
    profiled(base, samples, {{"sampleInterval", 10.0}, {"tempLow", -1.5}, {"computer", "Perdix"}, {"diveNumber", 1}});
    // No stored interval: the spacing of the samples goes out instead.
    profiled(base.addDays(1), samples, {{"tempLow", -1.5}, {"computer", "Perdix"}, {"diveNumber", 2}});
    save();
    const QString path = write();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(query(path, QStringLiteral("SELECT ProfileInt FROM Logbook ORDER BY Number")),
              (QList<QVariantList>{{qint64(10)}, {qint64(10)}}));
    // Temperatures and depths cut toward zero, a sign where it belongs.
    EXPECT_EQ(one(path, QStringLiteral("SELECT Profile2 FROM Logbook WHERE Number = 1")).toString(),
              QStringLiteral("00720681000") + QStringLiteral("-1519991000") + QStringLiteral("-1219301000")
                  + QStringLiteral("24518611000"));
    EXPECT_EQ(one(path, QStringLiteral("SELECT Profile FROM Logbook WHERE Number = 1")).toString(),
              QStringLiteral("000000000000") + QStringLiteral("012340000000") + QStringLiteral("018500000000")
                  + QStringLiteral("001150000000"));
    EXPECT_EQ(one(path, QStringLiteral("SELECT Watertemp FROM Logbook WHERE Number = 1")).toDouble(), -1.5);

    // Another computer's empty logbook takes both dives from the phone.
    QTemporaryDir other;
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(coordinator->addPersistentStore(other.filePath(QStringLiteral("Other.sqlite")), {}, &error));
    THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
    THPhoneSyncChanges changes(desktopOf(context), read(path));
    changes.checkAll();
    ASSERT_EQ(changes.syncArray.size(), 2);
    ASSERT_TRUE(THPhoneSyncMerge(&context).performMerge(changes, &error)) << error.message.toStdString();

    const THPhoneSyncDesktop back = desktopOf(context);
    ASSERT_EQ(back.dives.size(), 2);
    for (THDive *d : back.dives) {
        SCOPED_TRACE(d->valueForKey(QStringLiteral("diveNumber")).toInt());
        EXPECT_DOUBLE_EQ(d->valueForKey(QStringLiteral("tempLow")).toDouble(), -1.5);
        const std::vector<THSample> got = d->actualSamples();
        ASSERT_EQ(got.size(), samples.size());
        const double expectedTemps[] = {0.7, -1.5, -1.2, 24.5};
        const double expectedDepths[] = {0.0, 12.34, 18.5, 1.15};
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(got[i].time, samples[i].time);
            EXPECT_NEAR(got[i].depth, expectedDepths[i], 1e-4);
            EXPECT_NEAR(got[i].temp, expectedTemps[i], 1e-4);
            // Pressures travel in tenths of a bar.
            EXPECT_NEAR(got[i].air, samples[i].air, 0.1 * 14.5038);
        }
    }
}

// The phone stamped every dive anew without changing a value: whatever the desktop left empty (no
// water temperature, no sample interval, no tank, no site) the writer filled with placeholders,
// and those come back; a profile without a mean depth comes back with the profile's, an entry or
// water type the phone has no code for as "Unknown". Nothing is proposed, and the merge leaves
// the store as it was, row by row.
TEST_F(PhoneRoundTripTest, ARestampOnlyPhoneMergeChangesNothing)
{
    dive(base, {{"diveNumber", 1}});
    dive(base.addSecs(3 * 3600), {{"diveNumber", 2}, {"totalDuration", 2537}, {"maxDepth", 23.4}});
    THDive *full = profiled(base.addDays(1),
                            {sample(0, 0, 24.6f, 3000), sample(20, 15.2f, 24.1f, 2600), sample(40, 3.0f, 24.3f, 2100)},
                            {{"diveNumber", 3},
                             {"totalDuration", 2400},
                             {"maxDepth", 15.2},
                             {"averageDepth", 9.87},
                             {"tempLow", 24.1},
                             {"airTemp", 28.5},
                             {"rating", 4},
                             {"notes", "Turtles"},
                             {"visibility", "20 m"},
                             {"weight", "4.00 kgs"},
                             {"surfaceInterval", 95.0}});
    tank(full, 12, 232, 3000, 2100, 32, 0, THLocalized(QStringLiteral("TankSteel")));
    THManagedObject *site =
        insert(QStringLiteral("DiveSite"),
               {{"name", "Reef"}, {"location", "Gozo"}, {"country", "Malta"}, {"gpsLat", 36.05}, {"gpsLon", 14.19}});
    full->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    full->addBuddy(QStringLiteral("Ann Lee"));
    THDive *hole = profiled(base.addDays(2), {sample(0, 0, 9, 0), sample(30, 28.4f, 8, 0), sample(60, 2.5f, 8, 0)},
                            {{"diveNumber", 4}, {"totalDuration", 60}, {"maxDepth", 28.4}, {"entryType", "Hole"}});
    hole->setObjectForKey(
        QStringLiteral("relationshipDiveSite"),
        insert(QStringLiteral("DiveSite"), {{"name", "Quarry"}, {"country", "Germany"}, {"waterType", "Lake"}}));
    save();
    const QString path = write(); // links every dive to the phone and saves that
    ASSERT_FALSE(path.isEmpty());
    const QStringList before = THSyncTest::dump(m_dir.filePath(QStringLiteral("Thalvon.sqlite")));

    THPhoneSyncPhone phone = read(path);
    ASSERT_EQ(phone.dives.size(), 4);
    for (THDiveLog_Dive &d : phone.dives) {
        d.modified = d.modified.addSecs(3600);
        d.site.modified = d.site.modified.addSecs(3600);
    }
    THPhoneSyncChanges changes(desktopOf(*m_context), phone);
    changes.checkAll();
    for (const THMergeItem::Ptr &group : std::as_const(changes.syncArray))
        for (const THMergeItem::Ptr &row : group->children)
            ADD_FAILURE() << group->title.toStdString() << ": " << row->field.toStdString() << " desktop \""
                          << row->thValue.toStdString() << "\" phone \"" << row->dlValue.toStdString() << "\"";
    THError error;
    ASSERT_TRUE(THPhoneSyncMerge(m_context.get()).performMerge(changes, &error)) << error.message.toStdString();
    EXPECT_EQ(THSyncTest::dump(m_dir.filePath(QStringLiteral("Thalvon.sqlite"))).join(QLatin1Char('\n')).toStdString(),
              before.join(QLatin1Char('\n')).toStdString());
}

// A phone's logbook is another program's file: a water or air temperature no water or air can
// have (a sensor's fault, a value the phone's app made up) comes in as no value, and a sample's
// as no reading, which the profile fills from the readings beside it, as every reader's are.
TEST_F(PhoneRoundTripTest, TemperaturesNoWaterCanHaveComeInAsNoValue)
{
    profiled(base, {sample(0, 0, 24.6f, 3000), sample(20, 15.2f, 24.1f, 2600), sample(40, 3.0f, 24.3f, 2100)},
             {{"diveNumber", 1}, {"tempLow", 24.1}, {"airTemp", 28.5}, {"computer", "Perdix"}});
    save();
    const QString path = write();
    ASSERT_FALSE(path.isEmpty());
    const THPhoneSyncPhone sent = read(path);
    ASSERT_EQ(sent.dives.size(), 1);
    ASSERT_EQ(sent.dives[0].profile.size(), 3u);

    const double impossible[] = {
        -300.0, 99.9, 999.0, 1e308, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (double bad : impossible) {
        SCOPED_TRACE(bad);
        THPhoneSyncPhone phone = sent;
        phone.dives[0].waterTemp = bad;
        phone.dives[0].airTemp = bad == 99.9 ? 1e308 : bad; // 99.9 °C air is no air a diver meets
        phone.dives[0].profile[1].temp = bad;

        QTemporaryDir other;
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        ASSERT_TRUE(coordinator->addPersistentStore(other.filePath(QStringLiteral("Other.sqlite")), {}, &error));
        THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
        THPhoneSyncChanges changes(desktopOf(context), phone);
        changes.checkAll();
        ASSERT_EQ(changes.syncArray.size(), 1);
        ASSERT_TRUE(THPhoneSyncMerge(&context).performMerge(changes, &error)) << error.message.toStdString();

        const THPhoneSyncDesktop back = desktopOf(context);
        ASSERT_EQ(back.dives.size(), 1);
        THDive *d = back.dives[0];
        EXPECT_FALSE(d->valueForKey(QStringLiteral("tempLow")).isValid());
        EXPECT_FALSE(d->valueForKey(QStringLiteral("tempHigh")).isValid());
        EXPECT_FALSE(d->valueForKey(QStringLiteral("airTemp")).isValid());
        const std::vector<THSample> got = d->actualSamples();
        ASSERT_EQ(got.size(), 3u);
        // The sample without a reading carries the reading before it.
        EXPECT_NEAR(got[1].temp, got[0].temp, 1e-4);
        for (const THSample &s : got)
            EXPECT_TRUE(std::isfinite(s.temp) && s.temp > 20 && s.temp < 30) << s.temp;
    }
}

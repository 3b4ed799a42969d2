// The one writer of decoded dives, run through a parser that hands it a prepared decoded dive:
// what a refresh keeps, clears and overwrites, the order of the duplicate check and a failed
// decode, the two kinds of start, sized tanks and gas switches naming their tank's gas.

#include "THParserTestSupport.h"
#include "support/THLocalTimeCases.h"
#include "support/THTestSupport.h"

#include "model/THEntityKeys.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObjectModel.h"
#include "util/THUtilities+Gas.h"

#include <QTimeZone>

using namespace THParserTest;

namespace {

// Hands its decoded dive to the writer, as a brand parser does with what its decoder read.
class PreparedParser : public THParser {
public:
    PreparedParser(THDecodedDive decoded, THDive *dive = nullptr) : THParser(dive), m_decoded(std::move(decoded)) {}

protected:
    THParseResult parseDive() override
    {
        if (!openRefresh())
            return THParseResultFailed;
        return writeDecodedDive(m_decoded);
    }

private:
    THDecodedDive m_decoded;
};

THDecodedDive decodedDive(const QString &identifier = QStringLiteral("77-20240102030405"))
{
    THDecodedDive dive;
    dive.identifier = identifier;
    dive.start = THDecodedStart::wallClock(QDate(2024, 1, 2), QTime(3, 4, 5));
    dive.maxDepth = 18.5;
    dive.samples = {THSample{}, THSample{}};
    dive.samples[1].time = 10;
    dive.samples[1].depth = 18.5f;
    dive.sampleOptions = THSampleOptionTemp;
    dive.parserType = QStringLiteral("test_prepared");
    dive.parserVersion = 3;
    return dive;
}

class DiveWriterTest : public ParserStoreTest {
protected:
    std::unique_ptr<PreparedParser> download(const THDecodedDive &decoded)
    {
        auto parser = std::make_unique<PreparedParser>(decoded);
        parser->setManufacturer(QStringLiteral("Test"));
        parser->setDevice(QStringLiteral("Model"));
        parser->setSerial(QStringLiteral("77"));
        parser->setData(QByteArrayLiteral("raw"));
        parser->setMoc(&context());
        return parser;
    }
};

TEST_F(DiveWriterTest, ADownloadInsertsTheDiveWithItsIdentityValuesProfileAndStamp)
{
    THDecodedDive decoded = decodedDive();
    decoded.tanks.push_back({32, 0, 3000.0, 1500.0, 600, std::nullopt});
    decoded.addEvent(THEventTypeBookmark, 10);
    auto parser = download(decoded);
    ASSERT_EQ(parser->parse(), THParseResultSuccess);
    THDive *d = parser->dive();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->identifier(), QStringLiteral("77-20240102030405"));
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Test Model"));
    EXPECT_EQ(d->computerSerial(), QStringLiteral("77"));
    EXPECT_EQ(d->valueForKey(THDiveKeys::rawData).toByteArray(), QByteArrayLiteral("raw"));
    EXPECT_EQ(d->date(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(number(d, "maxDepth"), 18.5);
    EXPECT_FALSE(d->valueForKey(THDiveKeys::cns).isValid()) << "a value not given stays absent";
    EXPECT_EQ(samplesOf(d).size(), 2u);
    EXPECT_EQ(d->sampleOptions(), THSampleOptions(THSampleOptionTemp));
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 32, 0, 3000, 1500, 600}}));
    EXPECT_EQ(eventsOf(d), (std::vector<EventRow>{{THEventTypeBookmark, 10, QString()}}));
    EXPECT_EQ(text(d, "parserType"), QStringLiteral("test_prepared"));
    EXPECT_EQ(number(d, "parserVersion"), 3);
}

TEST_F(DiveWriterTest, ARefreshOverwritesGivenValuesClearsAbsentOnesAndKeepsTheRest)
{
    THDive *stored = insertDive(QStringLiteral("77-20240102030405"));
    stored->setValueForKey(THDiveKeys::rawData, QByteArrayLiteral("raw"));
    stored->setValueForKey(THDiveKeys::dataSource, QStringLiteral("Test Model"));
    stored->setValueForKey(THDiveKeys::maxDepth, 3.0);
    stored->setValueForKey(THDiveKeys::decoModel, QStringLiteral("old model"));
    stored->setValueForKey(THDiveKeys::cns, 12.0);
    stored->setValueForKey(THDiveKeys::notes, QStringLiteral("a diver's notes"));
    addEvent(stored, THEventTypeBookmark, 5, QStringLiteral("named"));
    addEvent(stored, THEventTypeGasChange, 5, QStringLiteral("old switch"));
    save();

    THDecodedDive decoded = decodedDive();
    decoded.decoModel.setAbsent();
    decoded.addEvent(THEventTypeBookmark, 5, QStringLiteral("named"));
    PreparedParser parser(decoded, stored);
    parser.setMoc(&context());
    ASSERT_EQ(parser.parse(), THParseResultSuccess);
    EXPECT_EQ(number(stored, "maxDepth"), 18.5);
    EXPECT_FALSE(stored->valueForKey(THDiveKeys::decoModel).isValid());
    EXPECT_EQ(number(stored, "cns"), 12.0);
    EXPECT_EQ(text(stored, "notes"), QStringLiteral("a diver's notes"));
    // The named bookmark was kept by the reset and is not inserted a second time.
    EXPECT_EQ(eventsOf(stored), (std::vector<EventRow>{{THEventTypeBookmark, 5, QStringLiteral("named")}}));
}

TEST_F(DiveWriterTest, TheDuplicateCheckComesBeforeAFailureOfTheDecode)
{
    insertDive(QStringLiteral("77-20240102030405"));
    struct Case {
        const char *name;
        QString identifier;
        std::optional<QString> message;
        THParseResult result;
        QString error;
    };
    const Case cases[] = {
        {"identifier of a stored dive", QStringLiteral("77-20240102030405"), QStringLiteral("damaged"),
         THParseResultDiveExists, QString()},
        {"failure before the identifier", QString(), QStringLiteral("damaged"), THParseResultFailed,
         QStringLiteral("damaged")},
        {"new identifier", QStringLiteral("77-20990101000000"), QStringLiteral("damaged"), THParseResultFailed,
         QStringLiteral("damaged")},
        {"failure without a message", QStringLiteral("77-20990101000000"), std::nullopt, THParseResultFailed,
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THDecodedDive decoded = decodedDive(c.identifier);
        if (c.message)
            decoded.fail(*c.message);
        else
            decoded.failWithoutMessage();
        auto parser = download(decoded);
        EXPECT_EQ(parser->parse(), c.result);
        EXPECT_EQ(THParseErrorDetail(parser->error()), c.error);
        EXPECT_EQ(parser->dive(), nullptr);
        EXPECT_EQ(countOf(THDive::entityName()), 1);
    }
}

TEST_F(DiveWriterTest, StartsAreWallClockTimesInTheDiveZoneOrInstants)
{
    const QTimeZone tokyo(QByteArrayLiteral("Asia/Tokyo"));
    const QTimeZone utc(QByteArrayLiteral("UTC"));
    struct Case {
        const char *name;
        THDecodedStart start;
        QDateTime rawDate;
        QString zone;
    };
    THDecodedStart afterDate = THDecodedStart::wallClock(QDate(2024, 1, 2), QTime(12, 0), tokyo);
    afterDate.zoneAfterDate = true;
    const Case cases[] = {
        {"wall clock in its zone", THDecodedStart::wallClock(QDate(2024, 1, 2), QTime(12, 0), tokyo),
         QDateTime(QDate(2024, 1, 2), QTime(3, 0), Qt::UTC), QStringLiteral("Asia/Tokyo")},
        // A new dive has no zone yet: the time is read in this machine's zone.
        {"zone set after the date", afterDate,
         QDateTime(QDate(2024, 1, 2), QTime(12, 0), QTimeZone::systemTimeZone()).toUTC(), QStringLiteral("Asia/Tokyo")},
        {"instant", THDecodedStart::atInstant(QDateTime(QDate(2024, 1, 2), QTime(9, 30), Qt::UTC), utc),
         QDateTime(QDate(2024, 1, 2), QTime(9, 30), Qt::UTC), QStringLiteral("UTC")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THDecodedDive decoded = decodedDive(QStringLiteral("77-%1").arg(++n));
        decoded.start = c.start;
        auto parser = download(decoded);
        ASSERT_EQ(parser->parse(), THParseResultSuccess);
        EXPECT_EQ(parser->dive()->rawDate(), c.rawDate);
        EXPECT_EQ(parser->dive()->displayTimezone(), c.zone);
    }
}

// A start without a zone of its own is read in this machine's zone, and a change of that zone
// between two dives is followed at once.
TEST_F(DiveWriterTest, StartsWithoutAZoneFollowTheMachineZoneAsItChanges)
{
    const QDate date(2024, 7, 1);
    const QTime time(10, 0);
    const QDateTime instant(date, time, Qt::UTC);
    int n = 0;
    for (const char *machine : {"Europe/Berlin", "Australia/Lord_Howe", "America/New_York", "Europe/Berlin"}) {
        SCOPED_TRACE(machine);
        THLocalTimeCases::MachineZone zone(machine);
        const QTimeZone expected{QByteArray(machine)};
        for (const THDecodedStart &start :
             {THDecodedStart::wallClock(date, time), THDecodedStart::atInstant(instant, QTimeZone())}) {
            THDecodedDive decoded = decodedDive(QStringLiteral("77-zone-%1").arg(++n));
            decoded.start = start;
            auto parser = download(decoded);
            ASSERT_EQ(parser->parse(), THParseResultSuccess);
            EXPECT_EQ(parser->dive()->displayTimezone(), QString::fromLatin1(machine));
            EXPECT_EQ(parser->dive()->rawDate(),
                      start.kind == THDecodedStart::Kind::Instant ? instant : QDateTime(date, time, expected).toUTC());
        }
    }
}

// A wall-clock start the dive's zone skips or repeats is stored, on a machine in that zone or in
// another one, and a refresh of the dive keeps its instant and identifier.
TEST_F(DiveWriterTest, WallClockStartsAcrossDaylightSavingChangesAreStored)
{
    int n = 0;
    for (const THLocalTimeCases::Case &c : THLocalTimeCases::cases()) {
        for (const char *machine : {c.zone, "Asia/Tokyo"}) {
            SCOPED_TRACE(std::string(c.zone) + " " + c.name + " on a machine in " + machine);
            THLocalTimeCases::MachineZone zone(machine);
            THDecodedDive decoded = decodedDive(QStringLiteral("77-dst-%1").arg(++n));
            decoded.start = THDecodedStart::wallClock(c.date, c.time, THLocalTimeCases::zoneOf(c));
            auto parser = download(decoded);
            ASSERT_EQ(parser->parse(), THParseResultSuccess);
            THDive *stored = parser->dive();
            EXPECT_EQ(stored->rawDate(), c.instant);
            save();

            PreparedParser refresh(decoded, stored);
            refresh.setMoc(&context());
            ASSERT_EQ(refresh.parse(), THParseResultSuccess);
            EXPECT_EQ(stored->rawDate(), c.instant);
            EXPECT_EQ(stored->identifier(), QStringLiteral("77-dst-%1").arg(n));
        }
    }
}

// A duplicate check whose count fails skips the dive rather than perhaps storing it twice.
TEST_F(DiveWriterTest, AFailedCountSkipsTheDive)
{
    // A store whose model has no Dive entity: every count of Dives fails.
    auto model = THManagedObjectModel::create(QStringLiteral("No dives 1"));
    THEntityDescription other(QStringLiteral("Other"));
    other.addAttribute({QStringLiteral("name"), THAttributeType::String});
    model->addEntity(other);
    auto coordinator = THPersistentStoreCoordinator::create(model);
    ASSERT_TRUE(coordinator->addPersistentStore(m_dir.filePath(QStringLiteral("nodives.sqlite"))));
    THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);

    PreparedParser parser(decodedDive());
    parser.setManufacturer(QStringLiteral("Test"));
    parser.setDevice(QStringLiteral("Model"));
    parser.setSerial(QStringLiteral("77"));
    parser.setData(QByteArrayLiteral("raw"));
    parser.setMoc(&context);
    THTest::LogCapture log;
    EXPECT_EQ(parser.parse(), THParseResultDiveExists);
    EXPECT_TRUE(log.contains(QStringLiteral("[Parser] Could not check dive 77-20240102030405, skipping it")));
}

TEST_F(DiveWriterTest, SizedTanksAndGasSwitchesNamingTheirTanksGas)
{
    // A gas the logbook has named already keeps its name in the switch event.
    THGas *named = THUtilities::gasWithOxygen(50, 0, &context());
    ASSERT_NE(named, nullptr);
    named->setValueForKey(THGasKeys::name, QStringLiteral("Deco 50"));

    THDecodedDive decoded = decodedDive();
    decoded.tanks.push_back({21, 0, 3000.0, 2000.0, 300, THDecodedTankSize{12, 200.0}});
    decoded.tanks.push_back({50, 0, 2000.0, 1800.0, 200, THDecodedTankSize{7, 200.0}});
    decoded.tanks.push_back({32, 0, 3000.0, 2900.0, 100, THDecodedTankSize{12, 200.0}});
    decoded.events.push_back({THEventTypeGasChange, 300, QString(), 1});
    decoded.events.push_back({THEventTypeGasChange, 500, QString(), 2});
    auto parser = download(decoded);
    ASSERT_EQ(parser->parse(), THParseResultSuccess);
    const QList<THTankAndGas *> rows = parser->dive()->tanksAndGases();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->tank(), rows[2]->tank()) << "one tank of a size is found again";
    EXPECT_EQ(rows[1]->tank()->valueForKey(THTankKeys::size).toDouble(), 7);
    EXPECT_EQ(rows[1]->gas(), named);
    const QString switched = THLocalized(QStringLiteral("SwitchedToGas"));
    EXPECT_EQ(eventsOf(parser->dive()),
              (std::vector<EventRow>{
                  {THEventTypeGasChange, 300, switched.arg("Deco 50")},
                  {THEventTypeGasChange, 500, switched.arg(THUtilities::displayNameForGasWithOxygen(32, 0))}}));
}

// Rows of many switches among a few gases and cylinders: each row gets its own gas and cylinder,
// and one of each is made however often it comes back (the writer looks each up once).
TEST_F(DiveWriterTest, ManySwitchesReuseEachGasAndCylinder)
{
    const struct {
        int oxygen, helium;
        std::optional<THDecodedTankSize> tank;
    } kinds[] = {
        {32, 0, THDecodedTankSize{12, 200.0}},
        {32, 10, THDecodedTankSize{12, 232.0}},
        {21, 35, std::nullopt},
        {32, 0, THDecodedTankSize{12, std::nullopt}},
    };
    THDecodedDive decoded = decodedDive();
    for (int i = 0; i < 200; ++i) {
        const auto &k = kinds[i % 4];
        decoded.tanks.push_back({double(k.oxygen), double(k.helium), 3000.0, 2900.0, 10, k.tank});
    }
    decoded.tankSupplyTypes = {QStringLiteral("closed"), QString(), QStringLiteral("bailout")};
    auto parser = download(decoded);
    ASSERT_EQ(parser->parse(), THParseResultSuccess);
    const QList<THTankAndGas *> rows = parser->dive()->tanksAndGases();
    ASSERT_EQ(rows.size(), 200);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const auto &k = kinds[i % 4];
        EXPECT_EQ(rows[i]->gas()->valueForKey(THGasKeys::oxygen).toDouble(), k.oxygen);
        EXPECT_EQ(rows[i]->gas()->valueForKey(THGasKeys::helium).toDouble(), k.helium);
        EXPECT_EQ(rows[i]->gas(), rows[i % 4]->gas());
        EXPECT_EQ(rows[i]->tank(), rows[i % 4]->tank());
    }
    EXPECT_EQ(rows[0]->gas(), rows[3]->gas());
    EXPECT_NE(rows[0]->tank(), rows[1]->tank()) << "another working pressure is another cylinder";
    EXPECT_EQ(rows[1]->tank()->valueForKey(THTankKeys::workingPressure).toDouble(), 232.0);
    EXPECT_EQ(countOf(THGas::entityName()), 3);
    EXPECT_EQ(rows[0]->valueForKey(THTankAndGasKeys::supplyType).toString(), QStringLiteral("closed"));
    EXPECT_FALSE(rows[1]->valueForKey(THTankAndGasKeys::supplyType).isValid());
    EXPECT_EQ(rows[2]->valueForKey(THTankAndGasKeys::supplyType).toString(), QStringLiteral("bailout"));
    EXPECT_FALSE(rows[3]->valueForKey(THTankAndGasKeys::supplyType).isValid());
}

}

#pragma once

// Shared pieces of the parser tests: a logbook store in a temporary folder with the real data
// model, readers of what a parse left in it, and runners that feed a parser damaged copies of a
// log (every truncation, seeded random byte flips).

#include "model/THDive.h"
#include "parsers/THParser.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "samples/THSample.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QTime>
#include <QList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

namespace THParserTest {

// One event as the tests compare it.
struct EventRow {
    int type = 0;
    double time = 0;
    QString detail;
    bool operator==(const EventRow &) const = default;
};
void PrintTo(const EventRow &row, std::ostream *os);

// One tank-and-gas row as the tests compare it.
struct TankRow {
    int order = 0;
    double oxygen = 0;
    double helium = 0;
    double airStart = 0;
    double airEnd = 0;
    double duration = 0;
    bool operator==(const TankRow &) const = default;
};
void PrintTo(const TankRow &row, std::ostream *os);

// A format's wall-clock start run through its parser (see expectWallClockStartsStored).
struct WallClockRun {
    // The format's log, written by its test writer, stamped with a start date and time.
    std::function<QByteArray(const QDate &, const QTime &)> write;
    // A download parser of those bytes into the fixture's context.
    std::function<std::unique_ptr<THParser>(const QByteArray &)> parser;
    // The identifier the dive gets for that start.
    std::function<QString(const QDate &, const QTime &)> identifier;
    QString dataSource; // the stored dive's data source, for its refresh
};

// A start as most formats put it into their identifiers: "yyyyMMddHHmmss".
QString wallClockStamp(const QDate &date, const QTime &time);

// A fixture with a fresh store and a main-queue context for each test; the import mode is
// "only new dives" unless a test changes it.
class ParserStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    THManagedObjectContext &context() { return *m_context; }
    void save();
    // Every Dive of the context.
    QList<THDive *> dives();
    int countOf(const QString &entity);
    // A Dive with that identifier, for duplicate and refresh tests.
    THDive *insertDive(const QString &identifier);
    // Inserts an event linked to dive.
    THManagedObject *addEvent(THDive *dive, int type, double time, const QString &detail = QString());
    // A dive's profile, and one attribute read as a number, a text or a flag.
    static std::vector<THSample> samplesOf(const THDive *d);
    static double number(const THDive *d, const char *key);
    static QString text(const THDive *d, const char *key);
    static bool flag(const THDive *d, const char *key);
    // Gives dive that data source, saves, and checks that a refresh of the stored raw data
    // (parser version reset to 0) succeeds and leaves the dive exactly as it was.
    void expectRefreshKeepsDive(THDive *dive, const QString &dataSource);
    // Runs every time of the daylight-saving table (THLocalTimeCases: ordinary, skipped,
    // repeated, midnight in three zones) through a format on a machine in that time's zone: the
    // stored dive is at the table's instant (rawDate), shows the table's wall-clock time, has
    // the format's identifier, and keeps all of it through a refresh from its raw data.
    void expectWallClockStartsStored(const WallClockRun &run);

    QTemporaryDir m_dir;
    QByteArray m_previousDataHome;
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
};

// The events of a dive, by time, then type.
std::vector<EventRow> eventsOf(const THDive *dive);
// The tank-and-gas rows of a dive, by order.
std::vector<TankRow> tanksOf(const THDive *dive);
// Every stored attribute of a dive (blobs included) and its events and tanks, as one comparable
// text, so that "the dive is as it was" is one comparison.
QString snapshotOf(const THDive *dive);

// Calls run with every prefix of bytes, from empty to one byte short.
void forEachTruncation(const QByteArray &bytes, const std::function<void(const QByteArray &)> &run);
// Calls run rounds times with a copy of bytes in which flips random bytes got random values;
// the same seed gives the same copies.
void forEachMutation(const QByteArray &bytes, quint32 seed, int rounds, int flips,
                     const std::function<void(const QByteArray &)> &run);

// The check for a parse of damaged input: result 1 with a parse error that carries a message
// and no Dive more than before (divesBefore), or result 0 with a dive whose blob decodes, whose
// numbers are finite and which carries its parser type. Anything else fails the test.
void expectErrorOrValidDive(const THParser &parser, THParseResult result, THManagedObjectContext &context,
                            int divesBefore);

}

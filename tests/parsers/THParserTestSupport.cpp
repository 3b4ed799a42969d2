/*
 * Gives parser tests a disposable store and the checks they share. The fixture opens a coordinator
 * and a context in a temporary directory before each test and drops them afterwards, so dives can
 * be inserted, saved and parsed again. Free functions reduce a dive to event and tank rows and
 * then to one text snapshot, which the refresh check compares before and after. Others pass cut or
 * altered input to a callback and judge what a parse left behind.
 */
#include "THParserTestSupport.h"

#include "model/THDataModel.h"
#include "model/THEvent.h"
#include "model/THTankAndGas.h"
#include "parsers/THParseRefresh.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THAttributeDescription.h"
#include "platform/store/THEntityDescription.h"
#include "samples/THSampleUtils.h"
#include "support/THLocalTimeCases.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>

namespace THParserTest {

void PrintTo(const EventRow &row, std::ostream *os)
{
    *os << "{type " << row.type << ", time " << row.time << ", \"" << row.detail.toStdString() << "\"}";
}

// An oxygen/helium pair of -1/-1 is the marker tanksOf uses for a tank without a linked gas.
void PrintTo(const TankRow &row, std::ostream *os)
{
    *os << "{order " << row.order << ", " << row.oxygen << "/" << row.helium << ", " << row.airStart << " -> "
        << row.airEnd << " psi, " << row.duration << " s}";
}

void ParserStoreTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // Read before the next line overwrites it, because TearDown puts this value back.
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    // The settings object is shared and outlives the fixture, so both keys set here are removed
    // again in TearDown.
    THSettings::shared().setValue(QStringLiteral("import.mode"), THLocalized(QStringLiteral("ImportModeOnlyNewDives")));
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    ASSERT_TRUE(THDataModel::currentModel());
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(m_coordinator->addPersistentStore(m_dir.filePath(QStringLiteral("Thalvon.sqlite")), {}, &error))
        << error.toString().toStdString();
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
}

void ParserStoreTest::TearDown()
{
    // The context was built on the coordinator, so it goes first.
    m_context.reset();
    m_coordinator.reset();
    THSettings::shared().remove(QStringLiteral("import.mode"));
    THSettings::shared().remove(QStringLiteral("units"));
    qputenv("XDG_DATA_HOME", m_previousDataHome);
}

void ParserStoreTest::save()
{
    // A failed assertion returns only from this helper. The caller carries on, with the test
    // already marked as failed.
    THError error;
    ASSERT_TRUE(m_context->save(&error)) << error.toString().toStdString();
}

QList<THDive *> ParserStoreTest::dives()
{
    QList<THDive *> result;
    for (THManagedObject *object : m_context->executeFetchRequest(THFetchRequest(THDive::entityName())))
        if (auto *dive = dynamic_cast<THDive *>(object))
            result.append(dive);
    return result;
}

int ParserStoreTest::countOf(const QString &entity)
{
    return int(m_context->countForFetchRequest(THFetchRequest(entity)));
}

THDive *ParserStoreTest::insertDive(const QString &identifier)
{
    auto *dive = m_context->insertNewObject<THDive>(THDive::entityName());
    if (dive)
        dive->setValueForKey(QStringLiteral("identifier"), identifier);
    return dive;
}

THManagedObject *ParserStoreTest::addEvent(THDive *dive, int type, double time, const QString &detail)
{
    THManagedObject *event = m_context->insertNewObjectForEntityForName(THEvent::entityName());
    event->setValueForKey(QStringLiteral("type"), type);
    event->setValueForKey(QStringLiteral("time"), time);
    // For an empty detail the attribute is left as the new object has it.
    if (!detail.isEmpty())
        event->setValueForKey(QStringLiteral("detail"), detail);
    // Linked from the event's side, while eventsOf reads relationshipDiveToEvents on the dive, so
    // the event shows up there only if the model keeps both sides in step.
    event->setObjectForKey(QStringLiteral("relationshipEventToDive"), dive);
    return event;
}

std::vector<THSample> ParserStoreTest::samplesOf(const THDive *d)
{
    return THSampleUtils::sampleArrayFromData(d->samples());
}

// A missing or non-numeric value converts to 0, so a result of 0 alone does not show that the
// attribute was set.
double ParserStoreTest::number(const THDive *d, const char *key)
{
    return d->valueForKey(QString::fromLatin1(key)).toDouble();
}

QString ParserStoreTest::text(const THDive *d, const char *key)
{
    return d->valueForKey(QString::fromLatin1(key)).toString();
}

bool ParserStoreTest::flag(const THDive *d, const char *key)
{
    return d->valueForKey(QString::fromLatin1(key)).toBool();
}

void ParserStoreTest::expectRefreshKeepsDive(THDive *dive, const QString &dataSource)
{
    // Set and saved before the snapshot, so the source is part of both sides of the comparison.
    dive->setValueForKey(QStringLiteral("dataSource"), dataSource);
    save();
    const QString stored = snapshotOf(dive);

    // The snapshot already holds the former version. If that was not 0, the final comparison
    // passes only when the refresh writes it back.
    dive->setValueForKey(QStringLiteral("parserVersion"), 0);
    THError error;
    ASSERT_EQ(THParseRefresh::refreshDive(dive, m_context.get(), &error), THParseResultSuccess)
        << error.toString().toStdString();
    EXPECT_EQ(snapshotOf(dive), stored);
}

// Carries no zone or offset: 31 March 2024 at 02:30:00 becomes "20240331023000" whatever the
// machine's zone is.
QString wallClockStamp(const QDate &date, const QTime &time)
{
    return date.toString(QStringLiteral("yyyyMMdd")) + time.toString(QStringLiteral("HHmmss"));
}

void ParserStoreTest::expectWallClockStartsStored(const WallClockRun &run)
{
    for (const THLocalTimeCases::Case &c : THLocalTimeCases::cases()) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.name);
        // Stays in scope to the end of the loop body, so the parse, the refresh and the local date
        // reads all happen while it exists.
        THLocalTimeCases::MachineZone machine(c.zone);
        const std::unique_ptr<THParser> parser = run.parser(run.write(c.date, c.time));
        ASSERT_EQ(parser->parse(), THParseResultSuccess) << THParseErrorDetail(parser->error()).toStdString();
        THDive *dive = parser->dive();
        ASSERT_TRUE(dive);
        const QString identifier = run.identifier(c.date, c.time);
        // Checks the absolute instant apart from the local reading. The time shown has its own
        // expected value, since it need not equal the time written, while the identifier is built
        // from the written one.
        EXPECT_EQ(dive->rawDate(), c.instant);
        EXPECT_EQ(dive->date().date(), c.date);
        EXPECT_EQ(dive->date().time(), c.shown);
        EXPECT_EQ(dive->identifier(), identifier);

        expectRefreshKeepsDive(dive, run.dataSource);
        EXPECT_EQ(dive->rawDate(), c.instant);
        EXPECT_EQ(dive->identifier(), identifier);
        // Clears the dive so the next case starts without it, even if that case yields the same
        // identifier.
        context().deleteObject(dive);
        save();
    }
}

std::vector<EventRow> eventsOf(const THDive *dive)
{
    std::vector<EventRow> rows;
    for (THManagedObject *event : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents")))
        rows.push_back({event->valueForKey(QStringLiteral("type")).toInt(),
                        event->valueForKey(QStringLiteral("time")).toDouble(),
                        event->valueForKey(QStringLiteral("detail")).toString()});
    // Orders by time, then type: (type 5, 60 s), (type 2, 60 s), (type 9, 30 s) come out as types
    // 9, 2, 5. Events equal in both keep their fetched order.
    std::stable_sort(rows.begin(), rows.end(), [](const EventRow &a, const EventRow &b) {
        return a.time != b.time ? a.time < b.time : a.type < b.type;
    });
    return rows;
}

std::vector<TankRow> tanksOf(const THDive *dive)
{
    std::vector<TankRow> rows;
    for (const THTankAndGas *row : dive->tanksAndGases()) {
        const THManagedObject *gas = row->objectForKey(QStringLiteral("relationshipGas"));
        // Uses -1 for a missing gas because 0 is a real helium share.
        rows.push_back({row->order(), gas ? gas->valueForKey(QStringLiteral("oxygen")).toDouble() : -1,
                        gas ? gas->valueForKey(QStringLiteral("helium")).toDouble() : -1,
                        row->valueForKey(QStringLiteral("airStart")).toDouble(),
                        row->valueForKey(QStringLiteral("airEnd")).toDouble(),
                        row->valueForKey(QStringLiteral("duration")).toDouble()});
    }
    return rows;
}

QString snapshotOf(const THDive *dive)
{
    QStringList parts;
    for (const THAttributeDescription &attribute : dive->entity()->attributes()) {
        // Stamps written by saves are not part of what a parse changes.
        if (attribute.name() == QLatin1String("modified"))
            continue;
        // Absent values get their own marker so they differ from empty strings. Bytes are written
        // as hex because they need not be valid text, and dates in UTC so the machine's zone does
        // not alter the snapshot.
        const QVariant value = dive->valueForKey(attribute.name());
        QString text;
        if (!value.isValid())
            text = QStringLiteral("<absent>");
        else if (value.typeId() == QMetaType::QByteArray)
            text = QString::fromLatin1(value.toByteArray().toHex());
        else if (value.typeId() == QMetaType::QDateTime)
            text = value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
        else
            text = value.toString();
        parts << attribute.name() + QLatin1Char('=') + text;
    }
    // The detail is substituted last, so a sequence such as %1 inside it is not taken for a
    // placeholder.
    for (const EventRow &e : eventsOf(dive))
        parts << QStringLiteral("event %1 %2 %3").arg(e.type).arg(e.time).arg(e.detail);
    for (const TankRow &t : tanksOf(dive))
        parts << QStringLiteral("tank %1 %2/%3 %4 %5 %6")
                     .arg(t.order)
                     .arg(t.oxygen)
                     .arg(t.helium)
                     .arg(t.airStart)
                     .arg(t.airEnd)
                     .arg(t.duration);
    return parts.join(QLatin1Char('\n'));
}

// Passes each proper prefix, starting with the empty one: three bytes give lengths 0, 1 and 2. The
// complete input is not passed, and empty input gives no calls.
void forEachTruncation(const QByteArray &bytes, const std::function<void(const QByteArray &)> &run)
{
    for (qsizetype length = 0; length < bytes.size(); ++length)
        run(bytes.left(length));
}

void forEachMutation(const QByteArray &bytes, quint32 seed, int rounds, int flips,
                     const std::function<void(const QByteArray &)> &run)
{
    // With no bytes the position range would end at -1, below its start, which the distribution
    // does not allow.
    if (bytes.isEmpty())
        return;
    // A fixed seed repeats the same sequence on the same standard library, so a failing round can
    // be reproduced.
    std::mt19937 random(seed);
    std::uniform_int_distribution<qsizetype> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < rounds; ++round) {
        // Starts again from the original, so changes do not build up across rounds. Positions can
        // repeat and a drawn value can equal the old byte, so at most `flips` bytes differ.
        QByteArray copy = bytes;
        for (int i = 0; i < flips; ++i)
            copy[position(random)] = char(value(random));
        run(copy);
    }
}

// Accepts two outcomes: a failure with its error filled in and no dive added, or a success with
// exactly one more dive. The caller must count divesBefore ahead of the parse.
void expectErrorOrValidDive(const THParser &parser, THParseResult result, THManagedObjectContext &context,
                            int divesBefore)
{
    const int divesNow = int(context.countForFetchRequest(THFetchRequest(THDive::entityName())));
    if (result == THParseResultFailed) {
        EXPECT_EQ(parser.error().domain, THParseErrorDomain);
        EXPECT_EQ(parser.error().code, THParseErrorCode);
        EXPECT_FALSE(THParseErrorDetail(parser.error()).isEmpty());
        EXPECT_EQ(divesNow, divesBefore) << "a failed parse left a dive behind";
        EXPECT_EQ(parser.dive(), nullptr);
        return;
    }
    ASSERT_EQ(result, THParseResultSuccess) << "unexpected result " << int(result);
    const THDive *dive = parser.dive();
    ASSERT_NE(dive, nullptr);
    EXPECT_EQ(divesNow, divesBefore + 1);
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("parserType")).toString().isEmpty());
    EXPECT_TRUE(dive->rawDate().isValid());
    // Altered bytes can decode to NaN or infinity, which is what this rejects. An absent value
    // reads as 0 and passes.
    for (const char *key : {"maxDepth", "averageDepth", "tempLow", "tempHigh", "cns", "sampleInterval"})
        EXPECT_TRUE(std::isfinite(dive->valueForKey(QString::fromLatin1(key)).toDouble())) << key;
    const std::vector<THSample> samples = THSampleUtils::sampleArrayFromData(dive->samples());
    for (const THSample &s : samples) {
        // Asserts rather than expects, so a damaged profile reports its first bad sample and
        // stops.
        ASSERT_TRUE(std::isfinite(s.depth) && std::isfinite(s.time) && std::isfinite(s.temp) && std::isfinite(s.air))
            << "sample at " << s.time;
    }
}

}

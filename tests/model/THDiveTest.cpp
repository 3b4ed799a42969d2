/*
 * Checks that a dive keeps its start as an instant (rawDate) and shows it as the site's wall clock
 * labelled as this machine's local time, and that storing the shown time leads back to the
 * instant. Further tests cover tank row numbering, picking the dive computer by serial, linking
 * buddies, types and tags by name, and the sample blob with its cached profile. Tests that depend
 * on the machine's zone hold a MachineZone while they run and create their dives under it. Most
 * scenarios are tables whose rows each get a fresh dive, so that no row sees another's values.
 */
#include "THDataModelTestSupport.h"

#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THDiveType.h"
#include "model/THGearItem.h"
#include "model/THSampleUtils+Dive.h"
#include "model/THTag.h"
#include "model/THTankAndGas.h"

#include "samples/THSampleCache.h"
#include "samples/THSampleUtils.h"
#include "samples/THUtilities+Samples.h"
#include "support/THLocalTimeCases.h"
#include "support/THTestSupport.h"

#include <QTimeZone>

#include <cstdlib>
#include <ctime>

using THLocalTimeCases::MachineZone;
using THModelTest::StoreTest;

namespace {

// Parsing text without an offset gives a local time. Setting the zone afterwards keeps the clock
// fields and changes only what they mean, so "2023-01-10T02:00:00" becomes 02:00 UTC whatever zone
// the machine is in. Converting with toUTC() instead would shift the hour by the machine's offset.
QDateTime utc(const char *iso)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeZone(QTimeZone::utc());
    return t;
}

// Formats the fields the value already carries, without converting between zones, so a comparison
// tests the clock reading and not the instant. Seconds are dropped.
QString wallClock(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

class DiveTest : public StoreTest {
protected:
    // Inserts the dive on first use and hands back the same one afterwards. Tests that need
    // several dives, or one for each table row, call insert<THDive>() themselves.
    THDive *dive() { return m_dive ? m_dive : (m_dive = insert<THDive>()); }

    THDive *m_dive = nullptr;
};

}

// The start shows, on this machine's clock, the wall-clock time the dive had at its site; the
// year is the site's. Storing that shown time gives back the same instant.
TEST_F(DiveTest, StartTimeReadsAsTheSiteWallClockOnAnyMachine)
{
    // In the first row 02:00 UTC is 10:00 at a site eight hours east, and 10:00 must be shown
    // although the machine, one hour east, reads 03:00 at that instant.
    const struct {
        const char *machine;
        const char *diveZone;
        const char *rawDate;
        const char *shown;
        int year;
    } cases[] = {
        // Etc/GMT-N is N hours east of GMT.
        {"Etc/GMT-1", "Etc/GMT-8", "2023-01-10T02:00:00", "2023-01-10 10:00", 2023},
        {"Etc/GMT-1", "Etc/GMT-2", "2023-01-10T02:00:00", "2023-01-10 04:00", 2023},
        {"Etc/GMT-1", "UTC+08:00", "2023-01-10T02:00:00", "2023-01-10 10:00", 2023},
        // Summer time on the machine.
        {"Europe/Berlin", "Asia/Tokyo", "2023-07-01T01:00:00", "2023-07-01 10:00", 2023},
        // The site is already in the next year.
        {"America/New_York", "Pacific/Auckland", "2023-12-31T20:00:00", "2024-01-01 09:00", 2024},
        // West of GMT, the day before at the site.
        {"Asia/Kolkata", "America/Los_Angeles", "2023-03-01T05:30:00", "2023-02-28 21:30", 2023},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " / " + c.diveZone);
        // Declared inside the loop so that each row runs under its own machine zone, and before
        // the dive so that its dates are made and read in that zone.
        MachineZone machine(c.machine);
        THDive *d = insert<THDive>();
        d->setTimezone(QTimeZone(c.diveZone));
        // Writing rawDate by key sets the instant directly, without the conversion from wall clock
        // that setDate performs. The reading side is thereby tested on its own first.
        d->setValueForKey(QStringLiteral("rawDate"), utc(c.rawDate));

        const QDateTime shown = d->date();
        // The result is a local time that carries the site's fields. Unless the two zones agree,
        // it is not the same instant as rawDate and must not be compared with it.
        EXPECT_EQ(shown.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(wallClock(shown), QString::fromLatin1(c.shown));
        EXPECT_EQ(d->valueForKey(QStringLiteral("date")).toDateTime(), shown);
        // In the Auckland row 20:00 UTC on 31 December is 15:00 that day in New York but 09:00 on
        // 1 January at the site, so the year is 2024.
        EXPECT_EQ(d->year(), QVariant(c.year));

        // Clearing the start first makes sure the instant checked below was stored by setDate and
        // is not left over from the direct write.
        d->setValueForKey(QStringLiteral("rawDate"), QVariant());
        d->setDate(shown);
        EXPECT_EQ(d->rawDate(), utc(c.rawDate));
        EXPECT_EQ(wallClock(d->date()), QString::fromLatin1(c.shown));
    }
}

// A computer's wall-clock start in the hour the clocks skip or repeat is stored (never dropped)
// by the wall-clock rule, whether or not this machine shares the dive's zone, and reads back as
// the time the zone showed at that instant.
TEST_F(DiveTest, StartsAcrossDaylightSavingChangesAreStored)
{
    for (const THLocalTimeCases::Case &c : THLocalTimeCases::cases()) {
        // On a machine in the dive's own zone the local time passed in may itself be skipped or
        // repeated; on a UTC machine each clock time exists exactly once. Both must give the same
        // instant.
        for (const char *machine : {c.zone, "UTC"}) {
            SCOPED_TRACE(std::string(c.zone) + " " + c.name + " on a machine in " + machine);
            MachineZone zone(machine);
            THDive *d = insert<THDive>();
            // The zone has to be set before the date, because setDate works out the instant from
            // the zone the dive has at that moment.
            d->setTimezone(THLocalTimeCases::zoneOf(c));
            d->setDate(QDateTime(c.date, c.time, Qt::LocalTime));
            EXPECT_EQ(d->rawDate(), c.instant);
            const QDateTime shown = d->date();
            ASSERT_TRUE(shown.isValid());
            EXPECT_EQ(shown.date(), c.date);
            // The expected time is a separate column from the one entered, since a time the clocks
            // skip cannot be read back as it was typed.
            EXPECT_EQ(shown.time(), c.shown);
            // Storing the shown time again keeps the instant.
            d->setDate(shown);
            // Guards against drift: showing a start and storing it again, as an unchanged edit
            // would, must not move it by the length of the clock change.
            EXPECT_EQ(d->rawDate(), c.instant);
            // The day and the time given apart store the same instant.
            THDive *apart = insert<THDive>();
            apart->setTimezone(THLocalTimeCases::zoneOf(c));
            // This overload takes the day and time without a local QDateTime in between, so the
            // machine's own clock changes have no part in the value passed.
            apart->setDate(c.date, c.time);
            EXPECT_EQ(apart->rawDate(), c.instant);
        }
    }
}

// A day and a time given apart that are not a whole start store what a date-time made of them
// stores: nothing without a day, midnight for a day without a valid time.
TEST_F(DiveTest, DayAndTimeGivenApartStoreWhatTheirDateTimeStores)
{
    MachineZone machine("Europe/Berlin");
    const struct {
        QDate day;
        QTime time;
    } cases[] = {
        {QDate(2023, 3, 2), QTime()}, {QDate(2023, 3, 2), QTime(25, 0)}, {QDate(), QTime(8, 0)}, {QDate(), QTime()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString() + " " + c.time.toString().toStdString());
        THDive *whole = insert<THDive>();
        // The reference value: QDateTime turns a valid day with a null or invalid time into
        // midnight, and is itself invalid without a valid day.
        whole->setDate(QDateTime(c.day, c.time));
        THDive *apart = insert<THDive>();
        // An earlier start is put in place so that the rows without a day pass only if setDate
        // clears it. On a fresh dive an ignored call would look the same as a cleared start.
        apart->setValueForKey(QStringLiteral("rawDate"), utc("2020-01-01T00:00:00"));
        apart->setDate(c.day, c.time);
        EXPECT_EQ(apart->rawDate(), whole->rawDate());
    }
}

// The instant is what the dive owns and the shown start is derived from it. With 02:00 UTC held
// fixed, going from eight hours east to two hours east must turn 10:00 into 04:00.
TEST_F(DiveTest, ChangingOnlyTheZoneMovesTheShownStartAndKeepsTheInstant)
{
    MachineZone machine("Etc/GMT-1");
    const QDateTime start = utc("2023-01-10T02:00:00");
    // The three ways a zone can be written: by zone object, by name and by key. Each has to
    // refresh the shown start, so a new way of setting it belongs in this table.
    const struct {
        const char *how;
        std::function<void(THDive *)> toPlusTwo;
    } routes[] = {
        {"setTimezone", [](THDive *d) { d->setTimezone(QTimeZone("Etc/GMT-2")); }},
        {"setDisplayTimezone", [](THDive *d) { d->setDisplayTimezone(QStringLiteral("Etc/GMT-2")); }},
        {"key-value access",
         [](THDive *d) { d->setValueForKey(QStringLiteral("timezone"), QStringLiteral("Etc/GMT-2")); }},
    };
    for (const auto &r : routes) {
        SCOPED_TRACE(r.how);
        THDive *d = insert<THDive>();
        d->setTimezone(QTimeZone("Etc/GMT-8"));
        d->setValueForKey(QStringLiteral("rawDate"), start);
        // The date is read before the zone changes as well as after, so a date worked out earlier
        // and kept would be caught as a stale 10:00.
        ASSERT_EQ(wallClock(d->date()), QStringLiteral("2023-01-10 10:00"));

        r.toPlusTwo(d);
        EXPECT_EQ(wallClock(d->date()), QStringLiteral("2023-01-10 04:00"));
        EXPECT_EQ(d->rawDate(), start);
        EXPECT_EQ(d->displayTimezone(), QStringLiteral("Etc/GMT-2"));
        EXPECT_EQ(d->valueForKey(QStringLiteral("timezone")), QVariant(QStringLiteral("Etc/GMT-2")));
    }
}

TEST_F(DiveTest, UndoingAZoneChangeShowsTheEarlierStartAgain)
{
    MachineZone machine("Etc/GMT-1");
    // Undo is switched on before the dive is inserted, so the set-up is recorded too and has to be
    // separated from the change under test.
    enableUndo();
    THDive *d = dive();
    d->setTimezone(QTimeZone("Etc/GMT-8"));
    d->setValueForKey(QStringLiteral("rawDate"), utc("2023-01-10T02:00:00"));
    // Ends the set-up as a step of its own. Without this, the single undo below could take back
    // the start and the first zone together with the zone change.
    context().processPendingChanges();
    d->setTimezone(QTimeZone("Etc/GMT-2"));
    // Reading the date here makes the dive work it out for the second zone, so the undo must also
    // replace that value and not just the stored id.
    ASSERT_EQ(wallClock(d->date()), QStringLiteral("2023-01-10 04:00"));
    context().processPendingChanges();
    context().undoManager()->undo();
    EXPECT_EQ(wallClock(d->date()), QStringLiteral("2023-01-10 10:00"));
}

TEST_F(DiveTest, ZoneWithoutAStoredOrReadableIdIsTheMachineZone)
{
    MachineZone machine("Asia/Kolkata");
    THDive *d = dive();
    // With no id stored, both getters fall back to the machine's zone. India is five and a half
    // hours ahead, so 05:30 UTC is shown as 11:00.
    EXPECT_EQ(d->timezone().id(), QByteArray("Asia/Kolkata"));
    EXPECT_EQ(d->displayTimezone(), QStringLiteral("Asia/Kolkata"));
    d->setValueForKey(QStringLiteral("rawDate"), utc("2023-03-01T05:30:00"));
    EXPECT_EQ(wallClock(d->date()), QStringLiteral("2023-03-01 11:00"));

    // An id this machine does not know: shown as stored, read as the machine's zone, and
    // replaced by it when a start is stored.
    d->setValueForKey(QStringLiteral("timezone"), QStringLiteral("Mars/Olympus_Mons"));
    // The two getters part here: timezone() reports an invalid zone while displayTimezone()
    // returns the stored text. Callers of timezone() therefore have to check isValid().
    EXPECT_FALSE(d->timezone().isValid());
    EXPECT_EQ(d->displayTimezone(), QStringLiteral("Mars/Olympus_Mons"));
    EXPECT_EQ(wallClock(d->date()), QStringLiteral("2023-03-01 11:00"));
    d->setDate(QDateTime(QDate(2023, 3, 2), QTime(8, 0), Qt::LocalTime));
    // Storing a start fixes the zone it was read in: the unknown id gives way to the machine's,
    // and 08:00 at five and a half hours ahead is stored as 02:30 UTC.
    EXPECT_EQ(d->valueForKey(QStringLiteral("timezone")), QVariant(QStringLiteral("Asia/Kolkata")));
    EXPECT_EQ(d->rawDate(), utc("2023-03-02T02:30:00"));

    // A name that is no zone changes nothing.
    THTest::LogCapture log;
    // Unlike the key-value write above, which accepts unknown text, this setter refuses it, keeps
    // the zone stored by the last setDate and logs the rejected name.
    d->setDisplayTimezone(QStringLiteral("Nowhere/Land"));
    EXPECT_EQ(d->displayTimezone(), QStringLiteral("Asia/Kolkata"));
    EXPECT_TRUE(log.contains(QStringLiteral("Nowhere/Land")));
}

TEST_F(DiveTest, WithoutAStartThereIsNoDateOrYear)
{
    THDive *d = dive();
    d->setTimezone(QTimeZone("Asia/Tokyo"));
    // A zone alone yields no date. The getters return invalid values in that case, not an epoch or
    // the current time.
    EXPECT_FALSE(d->date().isValid());
    EXPECT_FALSE(d->year().isValid());
    EXPECT_FALSE(d->valueForKey(QStringLiteral("date")).isValid());
    // Gives the dive a real start, so that the invalid date passed next has something to clear.
    d->setDate(QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
    ASSERT_TRUE(d->rawDate().isValid());
    d->setDate(QDateTime());
    EXPECT_FALSE(d->rawDate().isValid());
    EXPECT_FALSE(d->date().isValid());
}

TEST_F(DiveTest, DescriptionNamesTheStartAndIdentifier)
{
    MachineZone machine("Etc/GMT-1");
    THDive *d = dive();
    d->setTimezone(QTimeZone("Etc/GMT-8"));
    d->setValueForKey(QStringLiteral("rawDate"), utc("2023-01-10T02:00:00"));
    d->setValueForKey(QStringLiteral("identifier"), QStringLiteral("ABC-123"));
    // The text carries the site's clock time without an offset: 02:00 UTC at eight hours east is
    // written as 10:00, not the machine's 03:00.
    EXPECT_EQ(d->description(), QStringLiteral("THDive=( Date: 2023-01-10T10:00:00; Identifier: ABC-123 )"));
}

// ---- Tank rows and the computer -------------------------------------------------------------

TEST_F(DiveTest, AddedTankRowsAreNumberedAfterTheExistingOnes)
{
    THDive *d = dive();
    auto *first = insert<THTankAndGas>();
    auto *second = insert<THTankAndGas>();
    auto *third = insert<THTankAndGas>();
    d->addTankAndGas(first);
    d->addTankAndGas(second);
    d->addTankAndGas(third);
    // Numbering starts at 1, and each row gets its number when it is added. A later change to one
    // row's order leaves the others' numbers alone.
    EXPECT_EQ(first->order(), 1);
    EXPECT_EQ(second->order(), 2);
    EXPECT_EQ(third->order(), 3);

    // The rows come sorted by their order, whatever order they were stored in.
    first->setValueForKey(QStringLiteral("order"), 9);
    // Raising the first row from 1 to 9 puts it behind 2 and 3, which shows that the list is
    // sorted on reading and does not follow the order of adding.
    const QList<THTankAndGas *> rows = d->tanksAndGases();
    EXPECT_EQ(rows, (QList<THTankAndGas *>{second, third, first}));
    // The key path must collect its values in the same sorted order as the getter.
    EXPECT_EQ(d->valueForKeyPath(QStringLiteral("tanksAndGases.order")), QVariant(QVariantList{2, 3, 9}));
}

// The type is matched without regard to letter case but the serial exactly, and among several
// matches the one added first is returned.
TEST_F(DiveTest, ComputerItemIsTheComputerWithTheDiveSerial)
{
    const struct {
        const char *name;
        QList<QPair<QString, QString>> gear; // type, serial
        QString diveSerial;
        int expected; // index into gear, -1 for none
    } cases[] = {
        {"type in any letter case", {{"Fins", "A1"}, {"COMPUTER", "A1"}}, "A1", 1},
        {"lower-case type", {{"computer", "A1"}}, "A1", 0},
        {"serial compared exactly", {{"Computer", "a1"}, {"Computer", "A1"}}, "A1", 1},
        {"first match wins", {{"Computer", "A1"}, {"computer", "A1"}}, "A1", 0},
        {"other serial", {{"Computer", "B2"}}, "A1", -1},
        {"not a computer", {{"Torch", "A1"}}, "A1", -1},
        {"dive without serial", {{"Computer", ""}}, "", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        THDive *d = insert<THDive>();
        // An empty serial in the table means the key is never set. That row pairs such a dive with
        // a computer whose serial is empty, and two absent serials must not count as a match.
        if (!c.diveSerial.isEmpty())
            d->setValueForKey(QStringLiteral("computerSerial"), c.diveSerial);
        QList<THGearItem *> items;
        for (const auto &[type, serial] : c.gear) {
            auto *item = insert<THGearItem>();
            item->setValueForKey(QStringLiteral("type"), type);
            item->setValueForKey(QStringLiteral("serial"), serial);
            d->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
            // Kept in the order of the gear column, so that the expected index picks out the very
            // object inserted for that entry.
            items.append(item);
        }
        EXPECT_EQ(d->computerItem(), c.expected < 0 ? nullptr : items[c.expected]);
    }
}

// ---- Adding by name -------------------------------------------------------------------------

namespace {
// Member pointers let one test body run the same rules for buddies, types and tags. The entity and
// relationship names must belong to the method on the same row, as the counts are taken through
// them.
const struct NamedKind {
    const char *entity;
    const char *relationship;
    void (THDive::*add)(const QString &);
} kNamedKinds[] = {
    {"Buddy", "relationshipBuddies", &THDive::addBuddy},
    {"DiveType", "relationshipDiveTypes", &THDive::addType},
    {"Tag", "relationshipTags", &THDive::addTag},
};
}

TEST_F(DiveTest, AddingByNameReusesTheObjectOfThatExactName)
{
    for (const NamedKind &k : kNamedKinds) {
        SCOPED_TRACE(k.entity);
        THDive *first = insert<THDive>();
        THDive *second = insert<THDive>();
        // Later counts are compared with this one, so the test measures only the objects its own
        // calls create.
        const qsizetype before = all(k.entity).size();

        (first->*k.add)(QString());
        (first->*k.add)(QStringLiteral(""));
        // Null and empty names must neither link nor create anything, or nameless objects would
        // collect in the store.
        EXPECT_EQ(first->countForKey(k.relationship), 0);
        EXPECT_EQ(all(k.entity).size(), before);

        (first->*k.add)(QStringLiteral("Reef"));
        (first->*k.add)(QStringLiteral("Reef"));
        // Adding a name twice leaves one link and one object, so callers need not check beforehand
        // whether the dive already has it.
        ASSERT_EQ(first->countForKey(k.relationship), 1);
        EXPECT_EQ(all(k.entity).size(), before + 1);
        THManagedObject *reef = first->objectsForKey(k.relationship).first();
        EXPECT_EQ(reef->valueForKey(QStringLiteral("name")), QVariant(QStringLiteral("Reef")));

        // Another dive links the same object; a name that differs in case or accents is another.
        (second->*k.add)(QStringLiteral("Reef"));
        EXPECT_EQ(second->objectsForKey(k.relationship), QList<THManagedObject *>{reef});
        (second->*k.add)(QStringLiteral("reef"));
        (second->*k.add)(QStringLiteral("Réef"));
        // The second dive holds Reef, reef and Réef. Only the last two are new, so the total is
        // three above the starting count although four links exist across both dives.
        EXPECT_EQ(second->countForKey(k.relationship), 3);
        EXPECT_EQ(all(k.entity).size(), before + 3);
    }
}

TEST_F(DiveTest, AddingByNameFindsSavedObjects)
{
    THDive *first = dive();
    first->addBuddy(QStringLiteral("Ann"));
    first->addTag(QStringLiteral("Night"));
    save();
    // Reopening after the save means the names must be found among stored objects, not just among
    // those created in this session. The earlier dive pointer is not used past this point.
    open();
    THDive *later = insert<THDive>();
    later->addBuddy(QStringLiteral("Ann"));
    later->addTag(QStringLiteral("Night"));
    EXPECT_EQ(all(QStringLiteral("Buddy")).size(), 1);
    EXPECT_EQ(all(QStringLiteral("Tag")).size(), 1);
    // Counted from the buddy's side: the saved dive and the new one both link to the single Ann,
    // so the inverse relationship survived the reopening.
    EXPECT_EQ(later->objectsForKey(QStringLiteral("relationshipBuddies"))
                  .first()
                  ->countForKey(QStringLiteral("relationshipDive")),
              2);
}

TEST_F(DiveTest, CachedAddingLooksOnlyAtTheDive)
{
    using Cached = THManagedObject *(*)(THDive *, const QString &);
    // The wrappers give both methods one signature returning the base class, which lets a plain
    // function pointer hold either of them.
    const struct {
        const char *entity;
        const char *relationship;
        Cached add;
    } kinds[] = {
        {"Buddy", "relationshipBuddies",
         [](THDive *d, const QString &n) -> THManagedObject * { return d->addBuddyCached(n); }},
        {"DiveType", "relationshipDiveTypes",
         [](THDive *d, const QString &n) -> THManagedObject * { return d->addTypeCached(n); }},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.entity);
        THDive *first = insert<THDive>();
        THDive *second = insert<THDive>();
        EXPECT_EQ(k.add(first, QString()), nullptr);
        EXPECT_EQ(k.add(first, QStringLiteral("")), nullptr);

        THManagedObject *a = k.add(first, QStringLiteral("Wreck"));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->entity()->name(), QString::fromLatin1(k.entity));
        // Within one dive a repeated name returns the object already linked, so the cached way
        // still makes no duplicates on the same dive.
        EXPECT_EQ(k.add(first, QStringLiteral("Wreck")), a);
        EXPECT_EQ(first->objectsForKey(k.relationship), QList<THManagedObject *>{a});

        // The other dive does not look at the context: it gets its own object of that name.
        THManagedObject *b = k.add(second, QStringLiteral("Wreck"));
        ASSERT_TRUE(b);
        // Here the cached way differs from addBuddy and addType: two dives end up with separate
        // objects of the same name. Code that needs one shared object per name has to use the
        // uncached methods.
        EXPECT_NE(a, b);
        EXPECT_EQ(b->valueForKey(QStringLiteral("name")), QVariant(QStringLiteral("Wreck")));
        EXPECT_EQ(second->objectsForKey(k.relationship), QList<THManagedObject *>{b});
    }
}

// ---- Profile --------------------------------------------------------------------------------

namespace {
// The samples run over times 0, 10 and 20 with depths 0, 2 and 4. Heart rate and second-tank
// pressure are filled in so that a blob written with those options has something to bring back.
std::vector<THSample> threeSamples()
{
    std::vector<THSample> samples(3);
    for (int i = 0; i < 3; ++i) {
        samples[i].time = float(i * 10);
        samples[i].depth = float(i * 2);
        samples[i].bpm = 70 + i;
        samples[i].air2 = 3000;
    }
    return samples;
}
}

TEST_F(DiveTest, ProfileFlagsComeFromTheBlob)
{
    const std::vector<THSample> samples = threeSamples();
    const QByteArray v1 = THUtilities::sampleDataForArrayOfSamples(samples);
    const QByteArray v4 = THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptionBPM | THSampleOptionAir2);
    // No deco or time-to-surface values are set in the samples, so these flags must come from the
    // options the blob was written with, not from looking at the values.
    const QByteArray decoTts =
        THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptionDeco | THSampleOptionTTS);
    const struct {
        const char *name;
        QByteArray blob;
        bool profile;
        THSampleOptions options;
    } cases[] = {
        {"no blob", QByteArray(), false, 0},
        {"version word only", QByteArray::fromHex("01000000"), false, 0},
        {"version 1", v1, true, 0},
        {"heart rate and second tank", v4, true, THSampleOptionBPM | THSampleOptionAir2},
        {"deco and time to surface", decoTts, true, THSampleOptionDeco | THSampleOptionTTS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        THDive *d = insert<THDive>();
        d->setSamples(c.blob);
        // A blob that exists but holds no samples counts as no profile, so hasProfile() cannot be
        // a mere test for an empty byte array.
        EXPECT_EQ(d->hasProfile(), c.profile);
        EXPECT_EQ(d->valueForKey(QStringLiteral("hasProfile")), QVariant(c.profile));
        EXPECT_EQ(d->sampleOptions(), c.options);
        EXPECT_EQ(d->hasBPM(), (c.options & THSampleOptionBPM) != 0);
        EXPECT_EQ(d->hasAir2(), (c.options & THSampleOptionAir2) != 0);
        EXPECT_EQ(d->hasDeco(), (c.options & THSampleOptionDeco) != 0);
        EXPECT_EQ(d->hasTTS(), (c.options & THSampleOptionTTS) != 0);
        EXPECT_EQ(d->valueForKey(QStringLiteral("hasBPM")), QVariant((c.options & THSampleOptionBPM) != 0));
    }
    THDive *d = insert<THDive>();
    d->setSamples(v4);
    // The round trip uses the blob whose options cover both optional fields filled by
    // threeSamples, since the comparison includes them.
    EXPECT_EQ(d->actualSamples(), samples);
}

TEST_F(DiveTest, NewSamplesReplaceTheCachedProfileAndTellObservers)
{
    THDive *d = dive();
    const std::vector<THSample> samples = threeSamples();
    const THSampleOptions options = THSampleOptionBPM | THSampleOptionAir2;
    d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, options));
    save();
    // This read also puts the profile into the shared cache, which the count taken next relies on.
    ASSERT_EQ(THSampleUtils::samplesForDive(d)->size(), 3u);
    const qsizetype cached = THSampleCache::shared().count();

    QStringList told;
    for (const char *key : {"samples", "hasProfile"})
        d->addObserver(key, [&](THManagedObject *, const QString &k) { told.append(k); });
    // One sample in place of three makes a stale cached profile show up as a different length.
    const std::vector<THSample> shorter(samples.begin(), samples.begin() + 1);
    d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(shorter, options));
    // Checked before the profile is read again, because the next samplesForDive call may fill the
    // cache anew and hide a missing removal.
    EXPECT_EQ(THSampleCache::shared().count(), cached - 1);
    EXPECT_TRUE(told.contains(QStringLiteral("samples")));
    // hasProfile is derived from the samples, so its observers must be told when the blob changes,
    // even though it is true both before and after.
    EXPECT_TRUE(told.contains(QStringLiteral("hasProfile")));
    EXPECT_EQ(*THSampleUtils::samplesForDive(d), shorter);
    EXPECT_EQ(d->actualSamples(), shorter);
}

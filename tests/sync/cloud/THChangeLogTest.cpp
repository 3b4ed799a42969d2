// The store's change log: what each save records, from the main context and from workers.
#include "CloudSyncTestSupport.h"

#include "model/THDataModel.h"
#include "platform/store/THChangeLog.h"
#include "platform/store/THSQLiteStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <limits>
#include <thread>

namespace {

// One transaction of the log in a form the tests can index: its stamp and its decoded records, in
// the order the log hands them out.
struct Logged {
    THChangeLog::Stamp stamp;
    std::vector<THChangeRecord> records;
};

// Reads the transactions first, then fetches the records of each by its sequence number and
// decodes them against the coordinator's model. Only EXPECT checks can stand here, since a fatal
// ASSERT needs a function returning void. A record that fails to decode therefore fails the test
// but is still appended, and reading goes on.
std::vector<Logged> logOf(THPersistentStoreCoordinator &c)
{
    std::vector<Logged> out;
    std::vector<THChangeLog::Transaction> transactions;
    EXPECT_TRUE(THChangeLog::transactions(c.sqliteStore(), 0, 1000, &transactions, nullptr));
    for (const auto &t : transactions) {
        Logged l{t.stamp, {}};
        THChangeLog::records(
            c.sqliteStore(), t.sequence,
            [&](const QByteArray &bytes) {
                THChangeRecord r;
                QString why;
                EXPECT_TRUE(THChangeRecord::decode(bytes, *c.managedObjectModel(), &r, &why)) << why.toStdString();
                l.records.push_back(r);
                return true;
            },
            nullptr);
        out.push_back(l);
    }
    return out;
}

// "Insert Dive <uuid>: attrs… deferred… links… members…" lines make the golden text readable.
QString describe(const THChangeRecord &r, const QHash<QString, QString> &names)
{
    // Indexed by the number behind the record's kind, so insert, update and delete must stay 1, 2
    // and 3. A further kind needs its word here, or the lookup would read past the array.
    static const char *kinds[] = {"", "insert", "update", "delete"};
    QString line =
        QStringLiteral("%1 %2 %3").arg(QLatin1String(kinds[int(r.kind)]), r.entity, names.value(r.uuid, r.uuid));
    // The uuid already stands in the line's head, and the golden text must not depend on the two
    // dates. An update that carries nothing but `modified` therefore prints as a bare "update
    // DiveSite S".
    QStringList attributes;
    for (const auto &[name, value] : r.attributes)
        if (value.isValid() && name != QLatin1String("uuid") && name != QLatin1String("dateAdded")
            && name != QLatin1String("modified"))
            attributes.append(name + QLatin1Char('=') + value.toString());
    if (!attributes.isEmpty())
        line += QStringLiteral(" {") + attributes.join(QLatin1Char(',')) + QLatin1Char('}');
    // Deferred attributes show by name alone, so the golden text proves that a blob was recorded
    // as changed but says nothing of its bytes.
    if (!r.deferred.isEmpty())
        line += QStringLiteral(" deferred[") + r.deferred.join(QLatin1Char(',')) + QLatin1Char(']');
    // A link with an empty target is skipped, so a test about a cleared to-one link has to look at
    // the record itself.
    for (const auto &[name, target] : r.toOne)
        if (!target.isEmpty())
            line += QStringLiteral(" %1->%2").arg(name, names.value(target, target));
    // Here the sign tells joining from leaving: "relationshipDive+D" is a member added,
    // "relationshipDive-D" one removed.
    for (const auto &m : r.toMany)
        line += QStringLiteral(" %1%2%3").arg(m.relationship, m.added ? QStringLiteral("+") : QStringLiteral("-"),
                                              names.value(m.uuid, m.uuid));
    return line;
}

// Gives each test a fresh store in a temporary folder, with the log still off until the test
// enables it. Members are destroyed in reverse order, so the context goes before the fixture's
// hold on the coordinator, and the folder goes last.
class ChangeLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        ASSERT_TRUE(coordinator->addPersistentStore(dir.filePath(QStringLiteral("Logbook.sqlite"))));
        // The lambda reads the member at each call, so a test moves time just by assigning `clock`
        // before a save.
        THChangeLog::setWallClock(*coordinator, [this] { return clock; });
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
    }
    QString uuid(THManagedObject *o) { return o->valueForKey(QStringLiteral("uuid")).toString(); }

    QTemporaryDir dir;
    // Milliseconds since 1970. Stamps carry this value shifted left by 16 bits, which leaves the
    // low bits for counting saves that the wall clock cannot tell apart.
    qint64 clock = 1'700'000'000'000;
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;
};

TEST_F(ChangeLog, RecordsEverySaveOfMainAndWorkerContextsOnlyWhileOn)
{
    // Before the log is on nothing is recorded.
    THManagedObject *early = context->insertNewObjectForEntityForName(QStringLiteral("Tag"));
    // This tag has to stay out of the log: the golden text starts with the dive's transaction, so
    // a record of it would show up as an extra one.
    early->setValueForKey(QStringLiteral("name"), QStringLiteral("early"));
    ASSERT_TRUE(context->save());
    ASSERT_TRUE(THChangeLog::enable(*coordinator, QStringLiteral("dev-a"), nullptr));

    // 1. insert a dive with site, buddy, tank and a profile blob.
    THManagedObject *dive = THSyncTest::makeDive(*context, QStringLiteral("wreck"), 31.5);
    THManagedObject *site = dive->objectForKey(QStringLiteral("relationshipDiveSite"));
    THManagedObject *buddy = dive->objectsForKey(QStringLiteral("relationshipBuddies")).first();
    THManagedObject *tank = dive->objectsForKey(QStringLiteral("relationshipTanksAndGases")).first();
    ASSERT_TRUE(context->save());
    // Uuids differ between runs, so the golden text uses short names. They are collected now,
    // while the objects still exist; the dive and its tank are deleted in step 5.
    QHash<QString, QString> names{{uuid(dive), QStringLiteral("D")},
                                  {uuid(site), QStringLiteral("S")},
                                  {uuid(buddy), QStringLiteral("B")},
                                  {uuid(tank), QStringLiteral("T")}};

    // 2. a worker on its own coordinator: a second buddy joins the dive, the depth changes.
    clock += 1000;
    // Copied out on this thread, so that the worker finds the dive by uuid in its own context and
    // touches no object of the main one.
    const QString diveUUID = uuid(dive);
    QString buddy2UUID;
    // Joined at once: the saves keep a fixed order, and `clock` is not read by two threads at the
    // same time. An ASSERT in here leaves only the lambda, so the test carries on after the join
    // even if the worker failed.
    std::thread([&] {
        auto worker = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        ASSERT_TRUE(worker->addPersistentStore(coordinator->storePath()));
        // The wall clock belongs to a coordinator, so this second one needs the test's clock as
        // well. The log is not enabled again, yet the golden text expects this save under dev-a
        // too.
        THChangeLog::setWallClock(*worker, [this] { return clock; });
        THManagedObjectContext w(THConcurrencyType::PrivateQueue, worker);
        THFetchRequest request(QStringLiteral("Dive"));
        request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("uuid == %@"), {diveUUID}));
        THManagedObject *d = w.executeFetchRequest(request).first();
        THManagedObject *b2 = w.insertNewObjectForEntityForName(QStringLiteral("Buddy"));
        b2->setValueForKey(QStringLiteral("name"), QStringLiteral("Ann"));
        d->addObjectForKey(QStringLiteral("relationshipBuddies"), b2);
        d->setValueForKey(QStringLiteral("maxDepth"), 33.0);
        buddy2UUID = b2->valueForKey(QStringLiteral("uuid")).toString();
        THError e;
        ASSERT_TRUE(w.save(&e)) << e.toString().toStdString();
    }).join();
    names.insert(buddy2UUID, QStringLiteral("B2"));
    // The worker changed the dive's row behind this context. Refreshing keeps step 3 from building
    // on the values read before that save.
    context->refreshObject(dive, false);

    // 3. main: the first buddy leaves, the profile is replaced.
    clock += 1000;
    dive->removeObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
    dive->setValueForKey(QStringLiteral("samples"), QByteArray(10, 'x'));
    ASSERT_TRUE(context->save());

    // 4. a context that applies changes from elsewhere records nothing.
    THManagedObjectContext applying(THConcurrencyType::PrivateQueue, coordinator);
    // Five saves follow the enabling of the log, but only four transactions are expected; this
    // context's save is the one missing.
    THChangeLog::setRecordsChanges(applying, false);
    applying.insertNewObjectForEntityForName(QStringLiteral("Tag"));
    ASSERT_TRUE(applying.save());

    // 5. the dive goes, and its tank with it.
    clock += 1000;
    context->deleteObject(dive);
    ASSERT_TRUE(context->save());

    const auto log = logOf(*coordinator);
    QStringList lines;
    for (const Logged &l : log) {
        lines.append(QStringLiteral("tx %1").arg(l.stamp.device));
        for (const auto &r : l.records)
            lines.append(describe(r, names));
    }
    // Many-to-many members are recorded on the side that owns the join table (here the
    // buddy); a to-one link on its own side (the dive's site, the tank's dive). The site's
    // update at the end is its `modified` stamp, written as the dive left its list.
    const QStringList golden{
        QStringLiteral("tx dev-a"),
        QStringLiteral("insert Buddy B {name=wreck buddy} relationshipDive+D"),
        QStringLiteral("insert Dive D {notes=wreck,maxDepth=31.5} deferred[samples,rawData]"),
        QStringLiteral("insert DiveSite S {name=wreck reef}"),
        QStringLiteral("insert TankAndGas T relationshipDive->D"),
        QStringLiteral("tx dev-a"),
        QStringLiteral("insert Buddy B2 {name=Ann} relationshipDive+D"),
        QStringLiteral("update Dive D {maxDepth=33}"),
        QStringLiteral("tx dev-a"),
        QStringLiteral("update Buddy B relationshipDive-D"),
        QStringLiteral("update Dive D deferred[samples]"),
        QStringLiteral("tx dev-a"),
        QStringLiteral("update Buddy B2 relationshipDive-D"),
        QStringLiteral("update DiveSite S"),
        QStringLiteral("delete Dive D"),
        QStringLiteral("delete TankAndGas T"),
    };
    // The dive's link to its site is cut from the actual text because the golden lines leave it
    // out. It is checked on the record itself below.
    EXPECT_EQ(
        lines.join(QLatin1Char('\n')).replace(QStringLiteral(" relationshipDiveSite->S"), QString()).toStdString(),
        golden.join(QLatin1Char('\n')).toStdString());
    // Fatal on purpose, as the lines below index into the log. Record 1 of the first transaction
    // is the dive's insert, the second record in the golden text.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].records[1].toOne.front(), std::make_pair(QStringLiteral("relationshipDiveSite"), uuid(site)));
    // Clocks rise with every transaction and follow the wall clock.
    for (size_t i = 1; i < log.size(); ++i)
        EXPECT_LT(log[i - 1].stamp.clock, log[i].stamp.clock);
    // Shifting out the low 16 bits gives back the wall clock of the first save.
    EXPECT_EQ(log[0].stamp.clock >> 16, 1'700'000'000'000);

    // Stamps: the deleted dive has a tombstone; the site keeps its insert stamp.
    THChangeLog::ObjectStamps stamps;
    // A deletion must leave its stamps readable after the row is gone. The same struct is filled
    // again for the site below.
    ASSERT_TRUE(
        THChangeLog::objectStamps(coordinator->sqliteStore(), QStringLiteral("Dive"), diveUUID, &stamps, nullptr));
    EXPECT_TRUE(stamps.deleted);
    ASSERT_TRUE(THChangeLog::objectStamps(coordinator->sqliteStore(), QStringLiteral("DiveSite"), uuid(site), &stamps,
                                          nullptr));
    // The site was also updated in the last transaction, so equality with the first stamp shows
    // that an update does not move the object's own stamp.
    EXPECT_EQ(stamps.object, log[0].stamp);

    // Off again: nothing more is recorded and the tables are gone.
    ASSERT_TRUE(THChangeLog::disable(*coordinator, nullptr));
    // Saving must still work once the log's tables have been dropped.
    site->setValueForKey(QStringLiteral("name"), QStringLiteral("renamed"));
    ASSERT_TRUE(context->save());
    EXPECT_FALSE(THChangeLog::isEnabled(coordinator->sqliteStore()));
}

// The same pending tag is saved twice, first under a hook that refuses and then under one that
// writes a state value. The refusal must undo the whole save, log included, and keep the insert
// pending for the second try.
TEST_F(ChangeLog, AFailedSaveLeavesNoRecordAndTheHookCommitsWithTheSave)
{
    ASSERT_TRUE(THChangeLog::enable(*coordinator, QStringLiteral("dev-a"), nullptr));
    THManagedObject *tag = context->insertNewObjectForEntityForName(QStringLiteral("Tag"));
    tag->setValueForKey(QStringLiteral("name"), QStringLiteral("x"));
    THChangeLog::setSaveTransactionHook(*context, [](THSQLiteStore *, const THSaveChanges &, THError *error) {
        THSetError(error, THError(QStringLiteral("test"), 1, QStringLiteral("refused")));
        return false;
    });
    EXPECT_FALSE(context->save());
    EXPECT_TRUE(logOf(*coordinator).empty());
    int hooked = 0;
    // Replaces the refusing hook. The result of the write is the hook's answer, so a failed write
    // would fail the save as well.
    THChangeLog::setSaveTransactionHook(*context, [&](THSQLiteStore *store, const THSaveChanges &, THError *error) {
        ++hooked;
        return THChangeLog::setStateValue(store, QStringLiteral("mark"), QStringLiteral("1"), error);
    });
    EXPECT_TRUE(context->save());
    // One transaction and not two: the refused save left nothing behind.
    EXPECT_EQ(logOf(*coordinator).size(), 1u);
    EXPECT_EQ(THChangeLog::stateValue(coordinator->sqliteStore(), QStringLiteral("mark")), QStringLiteral("1"));
    // With nothing to write the hook still runs in a transaction of its own.
    EXPECT_TRUE(context->save());
    EXPECT_EQ(hooked, 2);
}

// Whatever the wall clock says and whatever clock the file kept, a save is stamped with a clock
// every reader takes, and a clock seen elsewhere moves the local one only within the range.
TEST_F(ChangeLog, EverySaveIsStampedInRangeWhateverTheClocksSay)
{
    using namespace THChangeLog;
    ASSERT_TRUE(enable(*coordinator, QStringLiteral("dev-a"), nullptr));
    THSQLiteStore *store = coordinator->sqliteStore();
    const qint64 now = 1'700'000'000'000;
    const qint64 largest = std::numeric_limits<qint64>::max();
    // The kept clock is text because the state holds strings, which also allows a number too large
    // for qint64. A usable kept clock gives the larger of wall time shifted by 16 and kept plus
    // one: kept at now + 50 with the wall at now stamps ((now + 50) << 16) + 1. Results stop at
    // kMaxClock, and an unusable kept clock is ignored in favour of the wall.
    const struct {
        const char *name;
        QString kept; // the clock the file holds before the save
        qint64 wall;
        qint64 stamped; // the save's clock
    } cases[] = {
        {"an ordinary save", QString::number(now << 16), now + 1, (now + 1) << 16},
        {"a wall clock behind the clock kept", QString::number((now + 50) << 16), now, ((now + 50) << 16) + 1},
        {"a wall clock past the year 3000", QStringLiteral("0"), now * 1000, kMaxClock},
        {"a wall clock before 1970", QStringLiteral("0"), -now, 1},
        {"the largest clock kept", QString::number(largest), now, now << 16},
        {"a clock kept below zero", QStringLiteral("-7"), now, now << 16},
        {"a clock kept at the end of the range", QString::number(kMaxClock + kClockRoom), now, now << 16},
        {"a clock kept past any number", QStringLiteral("99999999999999999999999"), now, now << 16},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites what the previous case's save left, so the cases do not depend on each other.
        // Without it, the kMaxClock of the third case would carry over into the fourth.
        ASSERT_TRUE(setStateValue(store, QStringLiteral("clock"), c.kept, nullptr));
        clock = c.wall;
        THManagedObject *tag = context->insertNewObjectForEntityForName(QStringLiteral("Tag"));
        tag->setValueForKey(QStringLiteral("name"), QString::number(n++));
        ASSERT_TRUE(context->save());
        // The log grows from case to case, and the newest transaction is last even when its clock
        // is lower than the one before.
        const qint64 stamped = logOf(*coordinator).back().stamp.clock;
        EXPECT_EQ(stamped, c.stamped);
        EXPECT_TRUE(isValidClock(stamped));
    }

    // A clock seen elsewhere: refused out of range; at the edge taken, and the next save counts on.
    clock = now;
    ASSERT_TRUE(setStateValue(store, QStringLiteral("clock"), QString::number(now << 16), nullptr));
    // The upper end of the range is still accepted, so one past it is the first value refused
    // there; zero is the first refused at the lower end.
    for (const qint64 refused : {largest, kMaxClock + kClockRoom + 1, qint64(0), qint64(-1)}) {
        THError error;
        EXPECT_FALSE(observe(store, refused, &error)) << refused;
        EXPECT_FALSE(error.message.isEmpty());
    }
    // Four refusals must leave the kept clock exactly as it was set.
    EXPECT_EQ(stateValue(store, QStringLiteral("clock")), QString::number(now << 16));
    ASSERT_TRUE(observe(store, kMaxClock + kClockRoom, nullptr));
    THManagedObject *tag = context->insertNewObjectForEntityForName(QStringLiteral("Tag"));
    tag->setValueForKey(QStringLiteral("name"), QStringLiteral("after the edge"));
    ASSERT_TRUE(context->save());
    // Observing the edge moves the local clock only as far as kMaxClock, and the save adds one.
    // Had the edge itself been kept, this save would have fallen back to the wall clock, as in the
    // table's case for the end of the range.
    EXPECT_EQ(logOf(*coordinator).back().stamp.clock, kMaxClock + 1);
}

// Builds one valid record, proves that it survives encoding and decoding, then damages it in three
// ways: cut short, changed in one field, and given a false count. Decoding must refuse each of
// them.
TEST(ChangeRecord, RefusesEveryCutAndEveryNameOrTypeTheModelDoesNotHave)
{
    const auto model = THDataModel::currentModel();
    THChangeRecord r;
    r.kind = THChangeRecord::Kind::Update;
    r.entity = QStringLiteral("Dive");
    r.uuid = QStringLiteral("6c1e4a4e-0000-4000-8000-000000000001");
    // The order matters, because cases below change entry 1 (maxDepth) and entry 2 (rawDate) by
    // index. The values cover several types and end with an empty one, which must come back equal
    // too.
    r.attributes = {{QStringLiteral("notes"), QStringLiteral("hello")},
                    {QStringLiteral("maxDepth"), 12.5},
                    {QStringLiteral("rawDate"), QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC)},
                    {QStringLiteral("samples"), QByteArray("abc")},
                    {QStringLiteral("hasAir"), true},
                    {QStringLiteral("rating"), 3},
                    {QStringLiteral("visibility"), QVariant()}};
    r.toOne = {{QStringLiteral("relationshipDiveSite"), QStringLiteral("s1")}};
    r.toMany = {{QStringLiteral("relationshipBuddies"), QStringLiteral("b1"), false}};
    const QByteArray bytes = r.encode();
    THChangeRecord back;
    ASSERT_TRUE(THChangeRecord::decode(bytes, *model, &back, nullptr));
    EXPECT_TRUE(back == r);

    // Tries every proper prefix, from no bytes to all but the last, so the cut falls once at each
    // position in each field. The full length is left out because it is valid.
    for (qsizetype n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(THChangeRecord::decode(bytes.left(n), *model, &back, nullptr)) << n;

    struct Case {
        const char *what;
        std::function<void(THChangeRecord &)> change;
    };
    // Encoding is given no model, so a name or type the model lacks can be written out and has to
    // be caught when decoding.
    const std::vector<Case> cases{
        {"unknown entity", [](THChangeRecord &c) { c.entity = QStringLiteral("Spaceship"); }},
        {"unknown attribute",
         [](THChangeRecord &c) {
             c.attributes.push_back({QStringLiteral("warp"), 1});
         }},
        {"text into a number", [](THChangeRecord &c) { c.attributes[1].second = QStringLiteral("deep"); }},
        {"number into a date", [](THChangeRecord &c) { c.attributes[2].second = 5; }},
        {"to-many named as to-one",
         [](THChangeRecord &c) {
             c.toOne.push_back({QStringLiteral("relationshipBuddies"), QStringLiteral("x")});
         }},
        {"to-one named as to-many",
         [](THChangeRecord &c) {
             c.toMany.push_back({QStringLiteral("relationshipDiveSite"), QStringLiteral("x"), true});
         }},
        {"empty uuid", [](THChangeRecord &c) { c.uuid.clear(); }},
        {"uuid with a slash", [](THChangeRecord &c) { c.uuid = QStringLiteral("../x"); }},
        {"huge uuid", [](THChangeRecord &c) { c.uuid = QString(500, QLatin1Char('a')); }},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that a refusal can come only from that one change.
        THChangeRecord bad = r;
        c.change(bad);
        QString why;
        EXPECT_FALSE(THChangeRecord::decode(bad.encode(), *model, &back, &why)) << c.what;
    }
    // A count far beyond the bytes that follow is refused before anything is reserved.
    QByteArray huge = bytes;
    // Skips the kind byte and the two texts, each behind a four-byte length: 1 + 4 + 4 + 4 + 36 =
    // 49 for "Dive" and this uuid. Sizes in characters serve as byte counts because both texts are
    // plain ASCII.
    const qsizetype countAt = 1 + 4 + r.entity.size() + 4 + r.uuid.size();
    // Sets the last of the count's four bytes, the highest one when the low byte comes first,
    // which turns the 7 attributes into 0x7f000007, over two thousand million.
    huge[countAt + 3] = char(0x7f);
    EXPECT_FALSE(THChangeRecord::decode(huge, *model, &back, nullptr));
}

}

// A store file damaged in one row: whichever read meets it, on whichever thread, the store stops
// writing to the file (every connection of the process), says so once to the observers on their
// own thread, and leaves the file byte for byte as it was.

#include "StoreRecordDamage.h"
#include "StoreTestModel.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THSQLiteStore.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <functional>
#include <thread>

using namespace StoreTest;

namespace {

// Three dives named only, so most of each row's columns are NULL.
void makeDives(const Fixture &f)
{
    auto c = f.context();
    for (const char *name : {"Morning", "Noon", "Night"})
        insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QString::fromLatin1(name)}});
    // ASSERT_TRUE returns from this helper only, not from the calling test: after a failed save
    // the caller goes on, and keyOf then answers 0 for the missing dive.
    ASSERT_TRUE(c->save());
}

// Finds the key with a fetch through a context, and answers 0 when no dive has the name. Call it
// before the row is damaged: a fetch that met the damage would mark the file as damaged until the
// process ends, and the test's checks of a store not yet known to be damaged would fail.
qint64 keyOf(const Fixture &f, const QString &name)
{
    auto c = f.context();
    THManagedObject *dive = fetchOne(*c, QStringLiteral("Dive"), QStringLiteral("name"), name);
    return dive ? dive->primaryKey() : 0;
}

const THEntityDescription *diveEntity(const THPersistentStoreCoordinatorPtr &c)
{
    return c->managedObjectModel()->entityForName(QStringLiteral("Dive"));
}

// Records the reports a coordinator gives to an observer living on the test's thread.
struct Observer {
    // The callback keeps a pointer to this Observer, so the object must stay where it was built;
    // its QObject member already rules out copying.
    explicit Observer(const THPersistentStoreCoordinatorPtr &c) : coordinator(c)
    {
        token = c->addDamageObserver(&receiver, [this](const THError &error) {
            errors.append(error);
            onReceiverThread.append(QThread::currentThread() == receiver.thread());
        });
    }
    // The body of a destructor runs before the members go, so the callback is unregistered while
    // the receiver and both lists still exist.
    ~Observer() { coordinator->removeDamageObserver(token); }
    // Held so that the coordinator is still there when the destructor hands the token back.
    THPersistentStoreCoordinatorPtr coordinator;
    QObject receiver;
    int token = 0;
    QList<THError> errors;
    QList<bool> onReceiverThread;
};

// Every write a connection can make to its file fails; the file stays as it was.
void expectNothingWritten(const THPersistentStoreCoordinatorPtr &c, const QByteArray &before, const QString &path)
{
    EXPECT_TRUE(c->isReadOnly());
    // The insert changes memory only and so succeeds even here; the refusal is expected at the
    // save.
    THManagedObjectContext context(THConcurrencyType::MainQueue, c);
    insert(context, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Dusk")}});
    THError error;
    EXPECT_FALSE(context.save(&error));
    EXPECT_EQ(error.code, THStoreErrorNotADatabase) << error.toString().toStdString();
    EXPECT_FALSE(c->setMetadataValue(QStringLiteral("note"), QStringLiteral("x")));
    qint64 first = 0;
    // Reserving keys and running a statement go to the store directly, past any context, so a
    // check made only in the context's save would not stop them.
    EXPECT_FALSE(c->sqliteStore()->reservePrimaryKeys(diveEntity(c), 10, &first));
    EXPECT_FALSE(c->sqliteStore()->execute(QStringLiteral("DELETE FROM ZSite"), {}, nullptr));
    EXPECT_EQ(fileBytes(path), before) << "the file is left byte for byte";
    // A journal is a file of its own beside the store, so comparing the store's bytes would not
    // show that a write had begun.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
}

}

TEST(StoreDamage, AnyReadThatMeetsADamagedRowStopsEveryWriteAndIsReportedOnce)
{
    THTest::LogCapture log;
    using Read = std::function<bool(const THPersistentStoreCoordinatorPtr &, qint64 pk)>;
    // Each run answers true when its read succeeded, so the loop below expects false from every
    // one. Only the read by key uses pk; the others come upon the damaged row while going through
    // the table.
    const struct {
        const char *read;
        Read run;
        bool onWorker = false;
    } cases[] = {
        {"the row by its key",
         [](const THPersistentStoreCoordinatorPtr &c, qint64 pk) {
             THPackedRow::Ptr row;
             return c->sqliteStore()->fetchRow(diveEntity(c), pk, &row, nullptr);
         }},
        {"a fetch of every dive",
         [](const THPersistentStoreCoordinatorPtr &c, qint64) {
             THManagedObjectContext context(THConcurrencyType::MainQueue, c);
             // A fetch answers with a list, and an empty list could also mean no match, so success
             // is judged by the error.
             THError error;
             context.executeFetchRequest(THFetchRequest(QStringLiteral("Dive")), &error);
             return error.isNull();
         }},
        {"a column scan",
         [](const THPersistentStoreCoordinatorPtr &c, qint64) {
             const THEntityDescription *dive = diveEntity(c);
             // The callback ignores what it is given, since only the scan's result counts. The
             // column asked for is one makeDives never sets: the damage is in the record's header,
             // not in a value the scan wants.
             return c->sqliteStore()->scanColumns(
                 dive, {dive->attributeIndex(QStringLiteral("date"))}, [](qint64, sqlite3_stmt *) {}, nullptr);
         }},
        {"a statement of the store's bookkeeping",
         [](const THPersistentStoreCoordinatorPtr &c, qint64) {
             return c->sqliteStore()->query(
                 QStringLiteral("SELECT * FROM ZDive"), {}, [](const QVariantList &) { return true; }, nullptr);
         }},
        {"a worker's fetch",
         [](const THPersistentStoreCoordinatorPtr &c, qint64) {
             // The context is made inside the function the worker runs, so it belongs to that
             // thread from the start.
             THManagedObjectContext context(THConcurrencyType::PrivateQueue, c);
             THError error;
             context.executeFetchRequest(THFetchRequest(QStringLiteral("Dive")), &error);
             return error.isNull();
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.read);
        // Each case needs a store file of its own: a file once found damaged stays so for the
        // whole process, and the next case would fail its check that opening alone finds nothing.
        Fixture f;
        makeDives(f);
        const qint64 noon = keyOf(f, QStringLiteral("Noon"));
        ASSERT_TRUE(THTest::damageRecordHeader(f.path, QStringLiteral("ZDive"), noon, 4));
        // The bytes to compare with are taken after the damage was done, so the later checks show
        // that the store itself changed nothing, not even to repair the row.
        const QByteArray damaged = fileBytes(f.path);

        auto coordinator = f.coordinator();
        ASSERT_TRUE(coordinator);
        auto other = f.coordinator(); // a second connection to the file, opened before
        Observer observer(coordinator);
        EXPECT_FALSE(coordinator->isDamaged()) << "opening reads no row";
        EXPECT_FALSE(coordinator->isReadOnly());

        // Starts as true, so the check below passes only if the read really ran and reported its
        // failure.
        bool read = true;
        if (c.onWorker) {
            std::thread worker([&] { read = c.run(coordinator, noon); });
            // The join waits without running the event loop, so a report from the worker is still
            // undelivered when the observer's list is checked below.
            worker.join();
        } else {
            read = c.run(coordinator, noon);
        }
        EXPECT_FALSE(read) << "the read fails, never a partial answer";
        EXPECT_TRUE(coordinator->isDamaged());
        EXPECT_EQ(coordinator->damageError().code, THStoreErrorNotADatabase);
        EXPECT_TRUE(coordinator->damageError().userInfo.value(QStringLiteral("detail")).toString().contains(f.path));
        EXPECT_TRUE(observer.errors.isEmpty()) << "the report waits for the observer's event loop";
        QCoreApplication::processEvents();
        // The second pass gives a repeated report time to arrive, so a count of 1 means that there
        // was one report and not just one so far.
        QCoreApplication::processEvents();
        ASSERT_EQ(observer.errors.size(), 1);
        EXPECT_EQ(observer.errors[0].code, THStoreErrorNotADatabase);
        // Comparing whole lists checks the count and the thread together. In the worker's case it
        // shows that the report crossed from the reading thread to the receiver's.
        EXPECT_EQ(observer.onReceiverThread, QList<bool>{true});

        // A second read that meets it reports nothing new.
        c.run(coordinator, noon);
        QCoreApplication::processEvents();
        EXPECT_EQ(observer.errors.size(), 1);

        expectNothingWritten(coordinator, damaged, f.path);
        EXPECT_TRUE(other->isDamaged()) << "every connection to the file";
        expectNothingWritten(other, damaged, f.path);
        auto later = f.coordinator(); // and any opened afterwards, until the process ends
        // Opening a file known to be damaged still succeeds; the coordinator it gives is read-only
        // and marked as damaged from the start.
        ASSERT_TRUE(later);
        EXPECT_TRUE(later->isDamaged());
        Observer lateObserver(later);
        QCoreApplication::processEvents();
        EXPECT_EQ(lateObserver.errors.size(), 1) << "an observer of a damaged store hears of it at once";
        expectNothingWritten(later, damaged, f.path);
    }
}

TEST(StoreDamage, ASaveThatMeetsTheDamageWritesNothing)
{
    THTest::LogCapture log;
    Fixture f;
    makeDives(f);
    auto coordinator = f.coordinator();
    THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
    THManagedObject *morning =
        fetchOne(context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Morning"));
    THManagedObject *noon = fetchOne(context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Noon"));
    // Both dives must be fetched before the damage is done; a fetch made afterwards would meet the
    // damaged row itself, and the save would no longer be the first to find it.
    ASSERT_TRUE(morning && noon);

    // The disk fails under the open logbook: the save is the first to read the row again.
    ASSERT_TRUE(THTest::damageRecordHeader(f.path, QStringLiteral("ZDive"), noon->primaryKey(), 4));
    const QByteArray damaged = fileBytes(f.path);
    morning->setValueForKey(QStringLiteral("number"), 7); // a healthy row, written first
    noon->setValueForKey(QStringLiteral("number"), 8);
    insert(context, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Dusk")}});
    THError error;
    EXPECT_FALSE(context.save(&error));
    EXPECT_TRUE(coordinator->isDamaged());
    // Three changes are pending: an update of a healthy row, an update of the damaged one and an
    // insert. Equal bytes show that the save is all or nothing across them.
    EXPECT_EQ(fileBytes(f.path), damaged) << "the healthy row's change went with the rest";
    EXPECT_FALSE(QFile::exists(f.path + QStringLiteral("-journal")));
    EXPECT_TRUE(context.hasChanges()) << "the changes stay in memory";

    // Another try is refused before it starts.
    EXPECT_FALSE(context.save(&error));
    // The first save's code is not checked; this one belongs to the second save, made when the
    // store already knew of the damage.
    EXPECT_EQ(error.code, THStoreErrorNotADatabase);
    EXPECT_EQ(fileBytes(f.path), damaged);
}

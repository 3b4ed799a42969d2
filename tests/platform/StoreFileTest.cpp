// Store files: creation, metadata, refusing files that are not ours, several connections.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <algorithm>
#include <thread>

#include "platform/store/THSQLiteStore.h"
#include "platform/store/THStoreError.h"
#include "support/THTestSupport.h"

using namespace StoreTest;

namespace {

// Opening with WriteOnly truncates, so a file already at the path loses its old content, and empty
// bytes still leave a file of length zero behind. The ASSERT leaves just this helper when the open
// fails; the calling test carries on. The bytes are flushed when f goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Runs SQL on the file through a separate raw connection.
void rawExec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    // sqlite3_open creates the file when there is none, which is how the foreign database case
    // below gets one from nothing.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    // The message is allocated by SQLite and has to go back through sqlite3_free, which accepts
    // the null left when the SQL succeeded.
    sqlite3_free(message);
    sqlite3_close(db);
}

TEST(StoreFile, NewStoreKeepsItsVersionAndIdentifierAcrossOpenings)
{
    Fixture f;
    QString identifier;
    {
        // The scope closes this coordinator before the bytes are taken below, so the comparison
        // starts from a file that no connection holds.
        auto c = f.coordinator();
        ASSERT_TRUE(c);
        identifier = c->storeIdentifier();
        // A UUID in text form without braces: 32 hex digits and 4 hyphens make 36 characters.
        EXPECT_EQ(identifier.size(), 36);
        EXPECT_FALSE(c->isReadOnly());
    }
    const QByteArray before = fileBytes(f.path);
    THError error;
    const QVariantMap metadata = THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(f.path, &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(metadata.value(THStoreMetadataKey::VersionName).toString(), QStringLiteral("Test 1"));
    EXPECT_EQ(metadata.value(THStoreMetadataKey::VersionHash).toString(), model()->versionHash());
    EXPECT_EQ(metadata.value(THStoreMetadataKey::StoreIdentifier).toString(), identifier);
    EXPECT_TRUE(model()->isCompatibleWithStoreMetadata(metadata));
    // Reading the metadata goes through the path alone, without a coordinator, and must leave the
    // file byte for byte as it was.
    EXPECT_EQ(fileBytes(f.path), before);

    auto again = f.coordinator();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->storeIdentifier(), identifier);
    EXPECT_TRUE(again->setMetadataValue(QStringLiteral("lastBackup"), QStringLiteral("yesterday"), &error));
    // The version hash belongs to the store and cannot be set from outside, while a caller's own
    // key such as lastBackup can.
    EXPECT_FALSE(again->setMetadataValue(THStoreMetadataKey::VersionHash, QStringLiteral("x"), &error));
    // Read back by path while again is still open, so the value has to be in the file already and
    // not just held by that coordinator.
    EXPECT_EQ(
        THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(f.path).value(QStringLiteral("lastBackup")),
        QStringLiteral("yesterday"));
    // Checked while the connection is open, because SQLite normally deletes a write-ahead log when
    // the last connection closes and a later check would prove nothing.
    EXPECT_FALSE(QFile::exists(f.path + QStringLiteral("-wal")));

    // A new file may be given its identifier (a migrated store keeps its source's); an existing
    // file keeps its own whatever is asked.
    const QString kept = QStringLiteral("7A1D3E0C-5B6F-4C2A-9D8E-1F2A3B4C5D6E");
    // A second fixture, since the file of f already has an identifier and the option takes effect
    // just on a file being created.
    Fixture g;
    auto migrated = g.coordinator({{THStoreOption::StoreIdentifier, kept}});
    ASSERT_TRUE(migrated);
    EXPECT_EQ(migrated->storeIdentifier(), kept);
    EXPECT_EQ(f.coordinator({{THStoreOption::StoreIdentifier, kept}})->storeIdentifier(), identifier);
}

// One way to spoil a file: make builds it at the given path, code is the error that opening it
// must report, and what labels the failure messages.
struct BadFile {
    const char *what;
    std::function<void(const QString &path)> make;
    int code;
    // True where the file is refused although its metadata can still be read, as with another
    // model's store or one that lacks a table. The other cases rely on the default and expect
    // empty metadata.
    bool metadataReadable = false;
};

// Every case gets a fixture of its own. The bytes are taken after make has finished and compared
// after both the failed opening and the metadata read, so a write by either of them shows.
TEST(StoreFile, FilesThatAreNotOurStoresAreReportedAndNeverWritten)
{
    const QList<BadFile> cases = {
        {"text file", [](const QString &p) { writeFile(p, "these are my dive notes, not a database\n"); },
         THStoreErrorNotADatabase},
        {"empty file", [](const QString &p) { writeFile(p, QByteArray()); }, THStoreErrorNotADatabase},
        {"SQLite header then garbage",
         [](const QString &p) {
             // The literal has 15 characters; the length of 16 takes in its terminating zero,
             // which is part of SQLite's file signature. With the 4080 filler bytes the file is
             // 4096 bytes long, so it is refused for its content and not for being tiny.
             QByteArray bytes("SQLite format 3", 16);
             bytes.append(QByteArray(4080, '\x5a'));
             writeFile(p, bytes);
         },
         THStoreErrorNotADatabase},
        {"damaged store",
         [](const QString &p) {
             {
                 // The coordinator has to be gone before the file is changed underneath it, hence
                 // the inner scope.
                 auto c = THPersistentStoreCoordinator::create(model());
                 ASSERT_TRUE(c->addPersistentStore(p));
             }
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             QByteArray bytes = file.readAll();
             // The first 100 bytes are SQLite's database header and stay intact, so the file still
             // looks like a database at first sight. XOR with a non-zero mask changes every byte
             // after them: 0x00 becomes 0xA5, for example.
             for (qsizetype i = 100; i < bytes.size(); ++i)
                 bytes[i] = char(0xA5 ^ bytes[i]);
             // readAll left the position at the end; without the seek the damaged bytes would be
             // appended after the good ones.
             file.seek(0);
             file.write(bytes);
         },
         THStoreErrorNotADatabase},
        {"foreign database",
         [](const QString &p) {
             // A sound SQLite file whose table happens to share a name with one of the model's
             // entities. It must be told apart from a broken file, so it has its own error code.
             rawExec(p, "CREATE TABLE Dive (id INTEGER, name TEXT); INSERT INTO Dive VALUES (1, 'x');");
         },
         THStoreErrorForeignDatabase},
        {"store of another model",
         [](const QString &p) {
             // The other model also has an entity called Dive, so matching names are not enough to
             // make a store compatible. Its version name is what the loop later expects to find in
             // the metadata.
             auto other = THManagedObjectModel::create(QStringLiteral("Other 7"));
             THEntityDescription e(QStringLiteral("Dive"));
             e.addAttribute({QStringLiteral("name"), THAttributeType::String});
             other->addEntity(e);
             auto c = THPersistentStoreCoordinator::create(other);
             ASSERT_TRUE(c->addPersistentStore(p));
         },
         THStoreErrorIncompatibleModel, true},
        {"store missing a table",
         [](const QString &p) {
             {
                 auto c = THPersistentStoreCoordinator::create(model());
                 ASSERT_TRUE(c->addPersistentStore(p));
             }
             // The metadata still matches the model after this, so a check of the metadata alone
             // would let the file through; the missing table has to be noticed as well.
             rawExec(p, "DROP TABLE ZTank;");
         },
         THStoreErrorNotADatabase, true},
    };
    for (const auto &c : cases) {
        Fixture f;
        c.make(f.path);
        const QByteArray before = fileBytes(f.path);
        THTest::LogCapture log;
        THError error;
        auto coordinator = THPersistentStoreCoordinator::create(model());
        EXPECT_FALSE(coordinator->addPersistentStore(f.path, {}, &error)) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what << ": " << error.toString().toStdString();
        EXPECT_FALSE(coordinator->hasStore()) << c.what;
        const QVariantMap metadata = THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(f.path, &error);
        if (c.code == THStoreErrorIncompatibleModel) {
            EXPECT_EQ(metadata.value(THStoreMetadataKey::VersionName).toString(), QStringLiteral("Other 7")) << c.what;
            EXPECT_FALSE(model()->isCompatibleWithStoreMetadata(metadata)) << c.what;
            // The error carries the metadata that was found, so a caller can tell which model the
            // file belongs to without reading it again.
            EXPECT_EQ(error.userInfo.value(QStringLiteral("metadata")).toMap(), metadata) << c.what;
        } else if (c.metadataReadable) {
            EXPECT_TRUE(model()->isCompatibleWithStoreMetadata(metadata)) << c.what;
        } else {
            EXPECT_TRUE(metadata.isEmpty()) << c.what;
        }
        EXPECT_EQ(fileBytes(f.path), before) << c.what;
        EXPECT_FALSE(QFile::exists(f.path + QStringLiteral("-journal"))) << c.what;
    }
}

TEST(StoreFile, MissingFolderOrReadOnlyOpeningOfAMissingFileFails)
{
    Fixture f;
    THError error;
    auto c = THPersistentStoreCoordinator::create(model());
    // SQLite creates a missing file but not the folders leading to it.
    EXPECT_FALSE(c->addPersistentStore(f.dir.filePath(QStringLiteral("no/such/folder/x.sqlite")), {}, &error));
    EXPECT_EQ(error.code, THStoreErrorOpenFailed);
    // The same coordinator is used again: a failed attempt leaves it without a store, ready for
    // another try. Opening read-only must not create the file, which the next check confirms.
    EXPECT_FALSE(c->addPersistentStore(f.path, {{THStoreOption::ReadOnly, true}}, &error));
    EXPECT_FALSE(QFile::exists(f.path));
    EXPECT_TRUE(THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(f.path, &error).isEmpty());
    EXPECT_EQ(error.code, THStoreErrorOpenFailed);
}

TEST(StoreFile, TwoCoordinatorsOnOneFileHandOutDistinctKeysAndSeeEachOthersSaves)
{
    Fixture f;
    auto a = f.context();
    auto b = f.context();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->persistentStoreCoordinator()->storeIdentifier(), b->persistentStoreCoordinator()->storeIdentifier());
    // Keys are handed out on insertion, before anything is saved. The two contexts take turns, so
    // a key given to both would collapse in the set and leave fewer than 2 x 40 = 80.
    QSet<qint64> keys;
    for (int i = 0; i < 40; ++i) {
        keys.insert(insert(*a, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("A%1").arg(i)}})
                        ->objectID()
                        .primaryKey());
        keys.insert(insert(*b, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("B%1").arg(i)}})
                        ->objectID()
                        .primaryKey());
    }
    EXPECT_EQ(keys.size(), 80);
    THError error;
    ASSERT_TRUE(a->save(&error)) << error.toString().toStdString();
    ASSERT_TRUE(b->save(&error)) << error.toString().toStdString();
    // The first context saved before the second, yet it must count the rows of both: the count
    // comes from the file and not from what this context knew at its own save.
    EXPECT_EQ(a->countForFetchRequest(THFetchRequest(QStringLiteral("Site"))), 80);
    EXPECT_EQ(b->countForFetchRequest(THFetchRequest(QStringLiteral("Site"))), 80);

    // A third connection on another thread inserting at the same time never collides either.
    QSet<qint64> threadKeys;
    // The context is created, used and destroyed on the worker thread. threadKeys is touched by
    // the worker alone until the join, and keys by the main thread alone, so neither set needs a
    // lock.
    std::thread worker([&] {
        auto c = f.context(THConcurrencyType::PrivateQueue);
        for (int i = 0; i < 30; ++i)
            threadKeys.insert(insert(*c, QStringLiteral("Site"))->objectID().primaryKey());
        EXPECT_TRUE(c->save());
    });
    for (int i = 0; i < 30; ++i)
        keys.insert(insert(*a, QStringLiteral("Site"))->objectID().primaryKey());
    // The join has to come before threadKeys is read. It also means the worker's save is over
    // before the main thread's save begins, so the two compete for keys but not for the write
    // lock.
    worker.join();
    EXPECT_TRUE(a->save(&error)) << error.toString().toStdString();
    EXPECT_EQ(keys.size(), 110);
    EXPECT_TRUE((keys & threadKeys).isEmpty());
    // 80 rows from the first part, 30 from the worker and 30 from the main thread make 140.
    EXPECT_EQ(b->countForFetchRequest(THFetchRequest(QStringLiteral("Site"))), 140);
}

TEST(StoreFile, KeysPastTheEndOfTheRangeAreRefused)
{
    Fixture f;
    {
        auto c = f.context();
        insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
        ASSERT_TRUE(c->save());
    }
    // A file whose counter is at the end of the range, and one a few keys short of it.
    rawExec(f.path, "UPDATE Z_PRIMARYKEY SET Z_MAX = 9223372036854775807 WHERE Z_ENTITY = 'Site'");
    // This counter is three short of the largest 64-bit signed value, so a few keys are left.
    // Inserting a single Buddy is refused all the same, because keys are reserved in blocks and a
    // whole block would run past the end.
    rawExec(f.path, "UPDATE Z_PRIMARYKEY SET Z_MAX = 9223372036854775804 WHERE Z_ENTITY = 'Buddy'");
    // The counters as the file holds them.
    const auto counters = [&] {
        QStringList values;
        sqlite3 *db = nullptr;
        // The read-only flag keeps this look at the counters from changing the file it inspects.
        sqlite3_open_v2(QFile::encodeName(f.path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT Z_ENTITY, Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENTITY IN ('Site', 'Buddy') ORDER BY 1",
                           -1, &stmt, nullptr);
        // Rows come sorted by entity name, so Buddy precedes Site as in the expected list below.
        // The text pointer is valid just until the next step, which is why it is turned into a
        // string within the loop.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            values << QStringLiteral("%1=%2")
                          .arg(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)))
                          .arg(sqlite3_column_int64(stmt, 1));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return values;
    };
    // Both passes use the same file. The writable one saves nothing, so the read-only one meets
    // the same counters.
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        THTest::LogCapture log;
        auto coordinator = f.coordinator({{THStoreOption::ReadOnly, readOnly}});
        ASSERT_TRUE(coordinator);
        THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
        const QStringList before = counters();
        EXPECT_EQ(context.insertNewObjectForEntityForName(QStringLiteral("Site")), nullptr) << "no wrap to a taken key";
        EXPECT_EQ(context.insertNewObjectForEntityForName(QStringLiteral("Buddy")), nullptr) << "no block fits";
        EXPECT_TRUE(log.contains(QStringLiteral("No keys left")));
        EXPECT_EQ(counters(), (QStringList{QStringLiteral("Buddy=9223372036854775804"),
                                           QStringLiteral("Site=9223372036854775807")}))
            << "the counters are left as they were";
        EXPECT_EQ(counters(), before);
        // Other entities go on as ever, and the rows there are still read.
        THManagedObject *dive = context.insertNewObjectForEntityForName(QStringLiteral("Dive"));
        ASSERT_NE(dive, nullptr);
        // Holds in the read-only pass too: a new object still gets a positive key there, even
        // though it could not be saved.
        EXPECT_GT(dive->objectID().primaryKey(), 0);
        EXPECT_NE(fetchOne(context, QStringLiteral("Site"), QStringLiteral("name"), QStringLiteral("Reef")), nullptr);
        qint64 first = 0;
        const THEntityDescription *sites = coordinator->managedObjectModel()->entityForName(QStringLiteral("Site"));
        // Asked directly for a single key, the store refuses as well, since the Site counter
        // already stands at the maximum.
        EXPECT_FALSE(coordinator->sqliteStore()->reservePrimaryKeys(sites, 1, &first));
        // Drops the unsaved dive, so nothing of this pass is left pending when the context goes.
        context.rollback();
    }
}

TEST(StoreFile, KeyReservationsWriteNothingIntoTheStoreAndSavedKeysOutliveLostCounters)
{
    Fixture f;
    // Keys whose rows reached the file. The set grows through the whole test and is what later
    // keys are checked against.
    QSet<qint64> saved;
    {
        auto c = f.context();
        for (int i = 0; i < 3; ++i)
            saved.insert(insert(*c, QStringLiteral("Site"))->objectID().primaryKey());
        ASSERT_TRUE(c->save());
    }
    const QByteArray before = fileBytes(f.path);

    // Objects made and never saved (a parse rolled back) reserve keys, more than one block of
    // them, without writing the store or leaving a journal.
    auto held = f.context();
    QSet<qint64> heldKeys;
    for (int i = 0; i < 300; ++i)
        heldKeys.insert(insert(*held, QStringLiteral("Site"))->objectID().primaryKey());
    // A second entity reserves keys too, so the byte comparison below covers more than one
    // counter.
    insert(*held, QStringLiteral("Dive"));
    EXPECT_EQ(heldKeys.size(), 300);
    EXPECT_TRUE((heldKeys & saved).isEmpty());
    EXPECT_EQ(fileBytes(f.path), before) << "a reservation writes nothing into the store";
    EXPECT_FALSE(QFile::exists(f.path + QStringLiteral("-journal")));

    // Another connection meanwhile gets other keys, and its save keeps them.
    {
        auto other = f.context();
        for (int i = 0; i < 10; ++i) {
            // The held context is still open with its 300 unsaved objects, so its reservations
            // must be visible to this connection although the store file holds no trace of them.
            const qint64 key = insert(*other, QStringLiteral("Site"))->objectID().primaryKey();
            EXPECT_FALSE(heldKeys.contains(key) || saved.contains(key)) << key;
            saved.insert(key);
        }
        THError error;
        ASSERT_TRUE(other->save(&error)) << error.toString().toStdString();
    }
    // Closing the held context leaves no connection open, so the counters can be removed or
    // overwritten below as after a restart.
    held->rollback();
    held.reset();

    // The machine went down before the counters reached the disk: they are gone, empty, cut
    // short or garbage. Keys that reached the store are never handed out again.
    const QString counters = f.path + QStringLiteral("-keys");
    const std::vector<std::pair<const char *, QByteArray>> losses{
        {"missing", QByteArray()},
        {"empty", QByteArray("")},
        {"cut short", QByteArray("keys 1\nSite 2\nDive 9")},
        {"garbage", QByteArray("\0\0\0\0\xff", 5)},
    };
    for (const auto &[what, bytes] : losses) {
        SCOPED_TRACE(what);
        QFile::remove(counters);
        // The missing and the empty case both carry no bytes, so the label decides whether a file
        // is written at all.
        if (qstrcmp(what, "missing") != 0)
            writeFile(counters, bytes);
        auto c = f.context();
        const qint64 key = insert(*c, QStringLiteral("Site"))->objectID().primaryKey();
        EXPECT_FALSE(saved.contains(key)) << key;
        // Stricter than being unused: the key must lie above the largest saved one, so keys handed
        // out after it cannot run into existing rows either. The held keys are not compared, as
        // their rows never reached the store.
        EXPECT_GT(key, *std::max_element(saved.begin(), saved.end()));
        THError error;
        ASSERT_TRUE(c->save(&error)) << error.toString().toStdString();
        // The new row raises the bar for the next loss, which must again yield a key above it.
        saved.insert(key);
    }
    auto c = f.context();
    // 3 first rows, 10 from the other connection and one for each of the 4 losses: 17 in all, so
    // no row replaced another.
    EXPECT_EQ(c->countForFetchRequest(THFetchRequest(QStringLiteral("Site"))), saved.size());
    // This is the last open connection; the counters file would still be in use if the check came
    // before the reset.
    c.reset();
    EXPECT_FALSE(QFile::exists(counters)) << "the last connection to close removes its counters";
}

TEST(StoreFile, AReadSessionStepsAsideForKeysAndSavesAndLetsOthersWriteAfterIt)
{
    Fixture f;
    auto c = f.context();
    insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
    ASSERT_TRUE(c->save());
    THTest::LogCapture log;
    {
        // The session lasts until the end of this scope. Fetching, reserving keys, saving and
        // counting all happen while it is alive, on the same store.
        THSQLiteStore::ReadSession reads(c->persistentStoreCoordinator()->sqliteStore());
        EXPECT_NE(fetchOne(*c, QStringLiteral("Site"), QStringLiteral("name"), QStringLiteral("Reef")), nullptr);
        // Keys reserved inside it come from the shared counters, not from the stand-in range.
        for (int i = 0; i < 300; ++i)
            ASSERT_NE(insert(*c, QStringLiteral("Site")), nullptr);
        EXPECT_FALSE(log.contains(QStringLiteral("Could not reserve keys")));
        THError error;
        ASSERT_TRUE(c->save(&error)) << error.toString().toStdString();
        // The saved Reef and the 300 new sites: the count inside the session sees the save just
        // made there.
        EXPECT_EQ(c->countForFetchRequest(THFetchRequest(QStringLiteral("Site"))), 301);
        insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Wreck")}});
        ASSERT_TRUE(c->save(&error)) << error.toString().toStdString();
    }
    // Once it ends the file is free: a connection that does not wait writes at once.
    auto other = f.coordinator({{THStoreOption::BusyTimeout, 0}});
    ASSERT_TRUE(other);
    // The first context is still open here; just its read session has ended. With a timeout of 0 a
    // lock left behind would fail this save at once instead of being waited out.
    THManagedObjectContext context(THConcurrencyType::MainQueue, other);
    insert(context, QStringLiteral("Site"));
    THError error;
    EXPECT_TRUE(context.save(&error)) << error.toString().toStdString();
    // 301 sites, the Wreck and this one make 303.
    EXPECT_EQ(context.countForFetchRequest(THFetchRequest(QStringLiteral("Site"))), 303);
}

TEST(StoreFile, ReadOnlyStoreReadsButNeverWrites)
{
    Fixture f;
    {
        auto c = f.context();
        insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
        ASSERT_TRUE(c->save());
    }
    const QByteArray before = fileBytes(f.path);
    THTest::LogCapture log;
    auto coordinator = f.coordinator({{THStoreOption::ReadOnly, true}});
    ASSERT_TRUE(coordinator);
    EXPECT_TRUE(coordinator->isReadOnly());
    THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
    THManagedObject *site = fetchOne(context, QStringLiteral("Site"), QStringLiteral("name"), QStringLiteral("Reef"));
    ASSERT_TRUE(site);
    // Objects of a read-only store can be changed in memory; the refusal comes when saving.
    site->setValueForKey(QStringLiteral("name"), QStringLiteral("Wreck"));
    THError error;
    EXPECT_FALSE(context.save(&error));
    EXPECT_EQ(error.code, THStoreErrorReadOnly);
    // The refused save keeps the edit pending, so the caller can still decide what to do with it.
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(fileBytes(f.path), before);
}

TEST(StoreFile, TriggersPlantedInTheFileNeverRun)
{
    Fixture f;
    {
        auto c = f.context();
        insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
        insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Morning")}});
        ASSERT_TRUE(c->save());
    }
    // Another program added triggers that empty the sites whenever a dive is written.
    rawExec(f.path, "CREATE TRIGGER wipeOnInsert AFTER INSERT ON ZDive BEGIN DELETE FROM ZSite; END;"
                    "CREATE TRIGGER wipeOnUpdate AFTER UPDATE ON ZDive BEGIN DELETE FROM ZSite; END;"
                    "CREATE TRIGGER wipeOnDelete BEFORE DELETE ON ZDive BEGIN DELETE FROM ZSite; END;");
    {
        auto c = f.context();
        THManagedObject *dive = fetchOne(*c, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Morning"));
        ASSERT_TRUE(dive);
        dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Evening"));
        insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Night")}});
        // One save both updates Morning to Evening and inserts Night, so it would fire the insert
        // and the update trigger; the deletion below covers the third.
        ASSERT_TRUE(c->save());
        c->deleteObject(dive);
        ASSERT_TRUE(c->save());
    }
    // A fresh context reads from the file, not from objects kept in memory. Finding Reef shows
    // that no trigger ran, and finding Night shows that the dives really were written.
    auto c = f.context();
    EXPECT_TRUE(fetchOne(*c, QStringLiteral("Site"), QStringLiteral("name"), QStringLiteral("Reef")));
    EXPECT_TRUE(fetchOne(*c, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("Night")));
}

TEST(StoreFile, SaveThatCannotGetTheFileLeavesFileAndChangesAsTheyWere)
{
    Fixture f;
    auto context = f.context();
    ASSERT_TRUE(context);
    THManagedObject *site =
        insert(*context, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
    ASSERT_TRUE(context->save());
    // Closes the first connection and ends the use of its site object; the variable is pointed at
    // the new context's object further down.
    context.reset();

    // Another program holds the write lock longer than the store waits.
    auto coordinator = f.coordinator({{THStoreOption::BusyTimeout, 50}});
    THManagedObjectContext c(THConcurrencyType::MainQueue, coordinator);
    site = fetchOne(c, QStringLiteral("Site"), QStringLiteral("name"), QStringLiteral("Reef"));
    ASSERT_TRUE(site);
    site->setValueForKey(QStringLiteral("name"), QStringLiteral("Wreck"));
    THManagedObject *dive = insert(c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("New")}});
    dive->setObjectForKey(QStringLiteral("site"), site);

    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(f.path).constData(), &holder), SQLITE_OK);
    // An exclusive transaction shuts out readers as well as writers, so the fetch and the
    // insertion with its key had to be done beforehand.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const QByteArray before = fileBytes(f.path);
    THError error;
    {
        THTest::LogCapture log;
        EXPECT_FALSE(c.save(&error));
    }
    EXPECT_EQ(error.code, THStoreErrorSaveFailed);
    EXPECT_EQ(error.domain, THStoreErrorDomain);
    // The holder wrote nothing, so its rollback leaves the bytes alone and the comparison that
    // follows tells just about the failed save.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(fileBytes(f.path), before);
    // The objects keep their pending state and values, which is what lets the very same save
    // succeed further down.
    EXPECT_TRUE(site->isUpdated());
    EXPECT_TRUE(dive->isInserted());
    EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Wreck"));

    // Once the file is free the same changes save.
    ASSERT_TRUE(c.save(&error)) << error.toString().toStdString();
    auto fresh = f.context();
    THManagedObject *reread = fetchOne(*fresh, QStringLiteral("Site"), QStringLiteral("name"), QStringLiteral("Wreck"));
    ASSERT_TRUE(reread);
    // Counted from the site's side of the relationship: the new dive was saved together with its
    // link and not just the renamed site.
    EXPECT_EQ(reread->countForKey(QStringLiteral("dives")), 1);
}

TEST(StoreFile, InterruptedWriteIsRolledBackOnOpening)
{
    Fixture f;
    {
        auto c = f.context();
        insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Kept")}});
        ASSERT_TRUE(c->save());
    }
    // A writer that died mid-transaction leaves a hot journal behind.
    const QByteArray committed = fileBytes(f.path);
    const QString journal = f.path + QStringLiteral("-journal");
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(f.path).constData(), &db), SQLITE_OK);
        // DELETE mode gives the transaction a rollback journal beside the file. The tiny cache
        // makes SQLite write changed pages into the database before the commit, so the file is
        // really torn while the transaction is open.
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA cache_size=1; BEGIN; UPDATE ZSite SET Zname='Torn';",
                     nullptr, nullptr, nullptr);
        // hex doubles the length, so each row adds over 1000 characters and the 200 rows over
        // 200,000, far more than the cache holds.
        for (int i = 0; i < 200; ++i)
            sqlite3_exec(db, "INSERT INTO Z_METADATA VALUES (hex(randomblob(16)), hex(randomblob(512)));", nullptr,
                         nullptr, nullptr);
        // Copy the torn state as a crash would leave it.
        QFile::copy(f.path, f.path + QStringLiteral(".torn"));
        // Both copies have to be made before the rollback, which restores the database and deletes
        // the journal.
        QFile::copy(journal, journal + QStringLiteral(".torn"));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    if (!QFile::exists(journal + QStringLiteral(".torn")))
        GTEST_SKIP() << "SQLite kept the transaction in memory";
    // QFile::rename does not replace an existing file, so the restored database has to go first.
    // The journal must end up under its exact name beside the database, or SQLite would not find
    // it.
    QFile::remove(f.path);
    QFile::rename(f.path + QStringLiteral(".torn"), f.path);
    QFile::rename(journal + QStringLiteral(".torn"), journal);
    // Makes sure the file differs from the committed state; otherwise the test would pass without
    // anything to recover.
    ASSERT_NE(fileBytes(f.path), committed);

    THTest::LogCapture log;
    // The metadata read comes first and so is the one to meet the journal: it has to cope with an
    // interrupted write as well as a full opening does.
    EXPECT_FALSE(THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(f.path).isEmpty());
    auto c = f.context();
    ASSERT_TRUE(c);
    // The update to Torn covered every site, so finding Kept shows that the old pages were put
    // back from the journal.
    EXPECT_TRUE(fetchOne(*c, QStringLiteral("Site"), QStringLiteral("name"), QStringLiteral("Kept")));
    EXPECT_FALSE(QFile::exists(journal));
}

}

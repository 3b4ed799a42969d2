// Reading Suunto DM4 and DM5 logbook databases row by row: the real files of both generations,
// and files that are no logbook. Then the connection every other program's SQLite file is read
// through: only stored tables are read, and the work a file can cause stops on a cancel request,
// past its budget and at the value cap, leaving the file as it was.

#include "THDownloadTestSupport.h"

#include "download/THDM4Database.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QElapsedTimer>
#include <QDir>

#include <sqlite3.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

// Failures are reported with EXPECT, so the rows read up to that point are still returned and the
// caller's check on their number stops the test. The callback returns true to be given the next
// row.
QList<THDM4DiveRow> readAll(const QString &path)
{
    THDM4Database database;
    QString error;
    EXPECT_TRUE(database.open(path, &error)) << error.toStdString();
    QList<THDM4DiveRow> rows;
    EXPECT_TRUE(database.forEachDive(
        [&](const THDM4DiveRow &row) {
            rows.append(row);
            return true;
        },
        &error))
        << error.toStdString();
    return rows;
}

QString utc(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
           + QLatin1Char('Z');
}

}

TEST(DM4DatabaseTest, ReadsBothGenerationsOfTheRealFiles)
{
    const QString dm4 = THTest::sharedFixture(QStringLiteral("dm4/TestDiveDM4.db"));
    const QString dm5 = THTest::sharedFixture(QStringLiteral("dm4/TestDiveDM5.db"));
    // An empty path means the fixture is not there; the test is then skipped instead of failing.
    if (dm4.isEmpty() || dm5.isEmpty())
        GTEST_SKIP() << "the shared fixtures dm4/TestDiveDM4.db and dm4/TestDiveDM5.db are not available";

    const QList<THDM4DiveRow> one = readAll(dm4);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(utc(one[0].startTime), QStringLiteral("2013-02-02T16:14:08Z"));
    EXPECT_EQ(one[0].serialNumber, QStringLiteral("20400612")); // from SourceSerialNumber
    EXPECT_EQ(one[0].source, QStringLiteral("Vyper Air"));
    // The DM4 file keeps its profile in profileBlob and leaves sampleBlob empty; the DM5 rows
    // below are the ones with a sampleBlob.
    EXPECT_EQ(one[0].profileBlob.size(), 716);
    EXPECT_TRUE(one[0].sampleBlob.isEmpty());
    EXPECT_FALSE(one[0].deleted);
    ASSERT_EQ(one[0].mixtures.size(), 1);
    EXPECT_EQ(one[0].mixtures[0].oxygen, 33);
    ASSERT_EQ(one[0].marks.size(), 1);
    EXPECT_EQ(one[0].marks[0].type, 19);

    const QList<THDM4DiveRow> four = readAll(dm5);
    ASSERT_EQ(four.size(), 4);
    QStringList starts;
    for (const THDM4DiveRow &row : four) {
        starts.append(utc(row.startTime));
        EXPECT_EQ(row.serialNumber, QStringLiteral("20400612")); // from SerialNumber
        EXPECT_FALSE(row.sampleBlob.isEmpty());
    }
    // Rows are expected in order of start time. The last start is the one read from the DM4 file.
    EXPECT_EQ(starts, (QStringList{QStringLiteral("2013-02-02T08:21:50Z"), QStringLiteral("2013-02-02T10:53:54Z"),
                                   QStringLiteral("2013-02-02T13:44:21Z"), QStringLiteral("2013-02-02T16:14:08Z")}));
    EXPECT_EQ(four[0].rowNumber, 1);
    EXPECT_EQ(four[3].rowNumber, 4);
    // Sorting keeps the check from depending on the order in which the tags are read.
    QStringList tags = four[2].tags;
    tags.sort();
    EXPECT_EQ(tags, (QStringList{QStringLiteral("boat"), QStringLiteral("photography"), QStringLiteral("tag")}));
}

TEST(DM4DatabaseTest, FilesThatAreNoLogbook)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    THDM4Database database;
    QString error;

    const QString text = dir.filePath(QStringLiteral("notes.bak"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // SQLite does not look at a file's header until the first statement, so sqlite3_open alone
    // would accept this text. The refusal therefore has to come from open reading the database.
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_FALSE(database.open(text, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(database.open(dir.filePath(QStringLiteral("missing.db")), &error));

    // A database without the logbook's tables, and one whose Dive table lacks the mixtures.
    const QString other = dir.filePath(QStringLiteral("other.db"));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(other.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE Something (x); CREATE TABLE Dive (DiveId INTEGER, StartTime INTEGER, Evil TEXT);"
                 "INSERT INTO Dive VALUES (1, 634954184480000000, 'x');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Opening asks only for a Dive table, and the unknown column Evil is simply listed. The
    // absence of the mixtures shows up later, when forEachDive fails and names DiveMixture.
    ASSERT_TRUE(database.open(other, &error));
    EXPECT_EQ(database.diveColumns(),
              (QStringList{QStringLiteral("DiveId"), QStringLiteral("StartTime"), QStringLiteral("Evil")}));
    int seen = 0;
    EXPECT_FALSE(database.forEachDive([&](const THDM4DiveRow &) { return ++seen > 0; }, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("DiveMixture"))) << error.toStdString();

    // A file without a Dive table.
    const QString empty = dir.filePath(QStringLiteral("empty.db"));
    ASSERT_EQ(sqlite3_open(empty.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE Something (x);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(database.open(empty, &error));
}

namespace {

// A new database at path with the statements run on it.
bool makeDatabase(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    const bool made = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
                      && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closing is right after a failed open too: SQLite normally hands out a handle even then, and
    // closing a null one does nothing.
    sqlite3_close(db);
    return made;
}

// The recursion has no end condition, and count(*) needs all rows before it can give its one
// result. A single call to next therefore stays inside SQLite until something interrupts it.
const char *const kEndless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";

}

TEST(ForeignSQLite, OnlyStoredTablesAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // optional says that the table may be absent, not that it may be something else: the endless
    // view is marked optional and still refused. accepted is the expected answer of
    // requirePlainTables.
    struct Case {
        const char *name;
        const char *schema;
        bool optional;
        bool accepted;
    };
    // Reading a view or a computed column runs expressions stored in the file, which is why these
    // are refused, the stored kind of computed column included. The fts5 row needs an SQLite built
    // with that module; without it makeDatabase fails and ends the test.
    const Case cases[] = {
        {"a plain table", "CREATE TABLE Dives (a INTEGER PRIMARY KEY, b TEXT)", false, true},
        {"named in another case", "CREATE TABLE dives (a)", false, true},
        {"a view in its place", "CREATE TABLE Rows (a); CREATE VIEW Dives AS SELECT a FROM Rows", false, false},
        {"an endless view",
         "CREATE VIEW Dives AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
         "SELECT i AS a FROM n",
         true, false},
        {"a virtual table", "CREATE VIRTUAL TABLE Dives USING fts5(a)", false, false},
        {"a computed column", "CREATE TABLE Dives (a, b TEXT AS (printf('%.*c', 1000000, 'x')))", false, false},
        {"a stored computed column", "CREATE TABLE Dives (a, b AS (a * 2) STORED)", false, false},
        {"missing but optional", "CREATE TABLE Other (a)", true, true},
        {"missing", "CREATE TABLE Other (a)", false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case%1.db").arg(++n));
        ASSERT_TRUE(makeDatabase(path, c.schema));
        THForeignSQLite db;
        ASSERT_TRUE(db.open(path, THForeignSQLite::Mode::ReadOnly));
        THError error;
        const QStringList optional = c.optional ? QStringList{QStringLiteral("Dives")} : QStringList();
        EXPECT_EQ(db.requirePlainTables({QStringLiteral("Dives")}, optional, &error), c.accepted)
            << error.message.toStdString();
        if (!c.accepted) {
            // A missing table gives the same code as a view or a virtual table; the message
            // carries the table's name.
            EXPECT_EQ(error.code, THForeignSQLiteErrors::NotPlainTable);
            EXPECT_TRUE(error.message.contains(QLatin1String("Dives"))) << error.message.toStdString();
        }
        // A view is never expanded, even when a statement names it.
        if (QByteArray(c.name).contains("view")) {
            // Either the statement cannot be prepared or its first step fails; both count as
            // refused. If the endless view were expanded, this call would not return. The cases
            // are picked by the word view in their name, so renaming one changes what is checked.
            THForeignStatement query(db, QStringLiteral("SELECT count(*) FROM Dives"));
            EXPECT_FALSE(query.isValid() && query.next());
        }
    }
}

TEST(ForeignSQLite, WorkStopsOnCancelPastItsBudgetAndAtTheValueCap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("logbook.db"));
    ASSERT_TRUE(makeDatabase(path, "CREATE TABLE Dives (a)"));
    // Taken before the first connection opens the file, for the comparison at the end.
    const QByteArray bytes = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    // Past its budget: the statement fails, and says why.
    {
        THForeignSQLite db;
        // The budget is set before open. The 5000 ms limit below is far above these 100 ms, so a
        // slow machine does not fail the test.
        db.setWorkBudget(std::chrono::milliseconds(100));
        ASSERT_TRUE(db.open(path, THForeignSQLite::Mode::ReadOnly));
        QElapsedTimer clock;
        clock.start();
        THForeignStatement query(db, QString::fromLatin1(kEndless));
        EXPECT_FALSE(query.next());
        EXPECT_TRUE(query.failed());
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(db.interruption(), THForeignSQLite::Interruption::OverBudget);
        const THError error = db.error(QStringLiteral("Reading"));
        EXPECT_EQ(error.code, THForeignSQLiteErrors::OverBudget);
    }
    // A cancel request from another thread.
    {
        // Declared before the connection, so it outlives the callback that refers to it. It is
        // atomic because one thread writes it while the other, busy in the query, reads it.
        std::atomic<bool> cancel{false};
        THForeignSQLite db;
        db.setCancelRequest([&cancel] { return cancel.load(); });
        ASSERT_TRUE(db.open(path, THForeignSQLite::Mode::ReadOnly));
        // Started before the query, because next blocks this thread until the cancel request
        // arrives.
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel = true;
        });
        THForeignStatement query(db, QString::fromLatin1(kEndless));
        EXPECT_FALSE(query.next());
        // Destroying a thread that was not joined ends the program. The check above is therefore
        // an EXPECT, which cannot leave the block before this line.
        canceller.join();
        EXPECT_EQ(db.interruption(), THForeignSQLite::Interruption::Cancelled);
        EXPECT_EQ(db.error(QStringLiteral("Reading")).code, THForeignSQLiteErrors::Cancelled);
    }
    // A value beyond the cap fails like any other statement.
    {
        THForeignSQLite db;
        ASSERT_TRUE(db.open(path, THForeignSQLite::Mode::ReadOnly));
        // zeroblob makes a value of exactly the bound length. The cap itself must still pass and
        // one byte more must fail, which pins the limit from both sides.
        THForeignStatement fits(db, QStringLiteral("SELECT length(zeroblob(?1))"));
        fits.bind(1, qint64(THForeignSQLite::kMaximumValueLength));
        ASSERT_TRUE(fits.next());
        THForeignStatement huge(db, QStringLiteral("SELECT length(zeroblob(?1))"));
        huge.bind(1, qint64(THForeignSQLite::kMaximumValueLength) + 1);
        EXPECT_FALSE(huge.next());
        EXPECT_TRUE(huge.failed());
        // The cap is not an interruption, so a caller can tell an oversized value from a cancelled
        // or overlong read.
        EXPECT_EQ(db.interruption(), THForeignSQLite::Interruption::None);
    }
    // The file is read as it is: no byte changes, nothing is left beside it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    // The list must match exactly, hidden files included, so a leftover log or journal would show
    // up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("logbook.db")});
}

// What SQLite reads beside a database (its log, its journal) is read as the database is: a pipe,
// a device or a folder in its place is refused at once, naming it, never waited on.
TEST(ForeignSQLite, APipeOrAFolderBesideTheFileIsRefusedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("logbook.db"));
    ASSERT_TRUE(makeDatabase(path, "CREATE TABLE Dives (a)"));
    // The database itself is sound, so a refusal can come only from what lies beside it.
    for (const char *suffix : {"-wal", "-journal"}) {
        SCOPED_TRACE(suffix);
        const QString beside = path + QLatin1String(suffix);
        for (const bool pipe : {true, false}) {
            // Opening a pipe for reading normally waits until someone opens it for writing. Nobody
            // does here, so a connection that tried would hang the test instead of failing it.
            ASSERT_TRUE(pipe ? ::mkfifo(QFile::encodeName(beside).constData(), 0600) == 0 : QDir().mkdir(beside));
            THForeignSQLite db;
            THError error;
            EXPECT_FALSE(db.open(path, THForeignSQLite::Mode::ReadOnly, &error));
            EXPECT_EQ(error.code, THForeignSQLiteErrors::NotAFile);
            EXPECT_TRUE(error.message.contains(beside)) << error.message.toStdString();
            // The pipe and the folder use the same name in turn, so it has to be free again before
            // the next round.
            pipe ? QFile::remove(beside) : QDir().rmdir(beside);
        }
    }
}

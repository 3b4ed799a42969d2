// Other programs' SQLite logbooks read while their program has them open (its newest dives only
// in the write-ahead log beside the file), or as a program stopped part-way through a change
// leaves them (a journal beside a file that holds half the change): the import brings what
// SQLite itself reads of the file and what is beside it, or is refused with the reason; never
// fewer dives or a half-made change, and the program's files are left as they were. For each
// SQLite logbook the program reads: Diving Log, Suunto DM5, DiveMate.

#include "THDivemateTestStore.h"
#include "THForeignTestSupport.h"

#include "download/THForeignSQLite.h"
#include "download/THImporter_Suunto.h"
#include "foreign/THImporter_Divemate.h"
#include "foreign/divinglog/THImporter_SQL.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <sqlite3.h>

#include <functional>

using namespace THForeignTest;

namespace {

const char *const kHalfMade = "half-made";

// One program's logbook: how it is made, how a dive is added to it and how every dive's notes
// are changed.
struct Program {
    const char *name;
    // Makes the logbook at path; false when its fixture is absent.
    std::function<bool(const QString &path)> make;
    // The dives the logbook is made with.
    int dives;
    // A statement adding one more dive, the nth added.
    std::function<QString(int n)> addDive;
    // A statement setting every dive's notes to kHalfMade, and one counting the dives so set.
    const char *changeNotes;
    const char *countHalfMade;
    std::function<std::shared_ptr<THImporter>(const QString &path)> importer;
};

bool copied(const char *fixture, const QString &path)
{
    const QFileInfo target(path);
    return !copyFixture(QString::fromLatin1(fixture), target.path(), target.fileName()).isEmpty();
}

std::vector<Program> programs()
{
    return {
        {"Diving Log", [](const QString &path) { return copied("divinglog/TestDivingLog4.1.1.sql", path); }, 1,
         [](int n) {
             return QStringLiteral("INSERT INTO Logbook (ID, Number, Divedate, Entrytime, Place, UUID, Comments) "
                                   "VALUES (%1, %1, '2021-03-%2', '10:00', 'Pier', 'ADDED%1', 'added')")
                 .arg(900 + n)
                 .arg(n, 2, 10, QLatin1Char('0'));
         },
         "UPDATE Logbook SET Comments = 'half-made'", "SELECT count(*) FROM Logbook WHERE Comments = 'half-made'",
         [](const QString &path) {
             auto importer = std::make_shared<THImporter_SQL>();
             importer->setDeviceType(QStringLiteral("THImporterSQL"));
             importer->setFilename(path);
             importer->setFilenames({path});
             return importer;
         }},
        {"Suunto DM5", [](const QString &path) { return copied("dm4/TestDiveDM5.db", path); }, 4,
         [](int n) {
             // The newest dive again, n days later.
             return QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS Added AS SELECT * FROM Dive WHERE 0;"
                                   "DELETE FROM Added;"
                                   "INSERT INTO Added SELECT * FROM Dive ORDER BY StartTime DESC LIMIT 1;"
                                   "UPDATE Added SET DiveId = (SELECT max(DiveId) + 1 FROM Dive), "
                                   "StartTime = StartTime + %1 * 864000000000, "
                                   "Note = 'added';"
                                   "INSERT INTO Dive SELECT * FROM Added")
                 .arg(n);
         },
         "UPDATE Dive SET Note = 'half-made'", "SELECT count(*) FROM Dive WHERE Note = 'half-made'",
         [](const QString &path) {
             auto importer = std::make_shared<THImporter_Suunto>();
             importer->setDeviceType(QStringLiteral("THImporterSDE"));
             importer->setDm4Database(path);
             return importer;
         }},
        {"DiveMate",
         [](const QString &path) {
             QString message;
             const bool made = execSql(path,
                                       QString::fromLatin1(THDivemateTest::kSchema)
                                           + QStringLiteral("INSERT INTO ZDMDIVELOGENTRY (ZUUID, ZISDELETEDBYUSER, "
                                                            "ZNUMBER, ZDATEASSTRING, ZNOTES, ZMAXDEPTHINMETERS) VALUES "
                                                            "('A', 0, 1, '2019-06-01 10:00', 'made', 20),"
                                                            "('B', 0, 2, '2019-06-02 10:00', 'made', 25)"),
                                       &message);
             EXPECT_TRUE(made) << message.toStdString();
             return made;
         },
         2,
         [](int n) {
             return QStringLiteral("INSERT INTO ZDMDIVELOGENTRY (ZUUID, ZISDELETEDBYUSER, ZNUMBER, ZDATEASSTRING, "
                                   "ZNOTES, ZMAXDEPTHINMETERS) VALUES ('ADDED%1', 0, %2, '2019-07-%3 10:00', 'added', "
                                   "30)")
                 .arg(n)
                 .arg(n + 2)
                 .arg(n, 2, 10, QLatin1Char('0'));
         },
         "UPDATE ZDMDIVELOGENTRY SET ZNOTES = 'half-made'",
         "SELECT count(*) FROM ZDMDIVELOGENTRY WHERE ZNOTES = 'half-made'",
         [](const QString &path) {
             auto importer = std::make_shared<THImporter_Divemate>();
             importer->setDeviceType(QStringLiteral("THImporterDivemate"));
             importer->setFilename(path);
             importer->setFilenames({path});
             return importer;
         }},
    };
}

// A statement filling a table of the logbook with 1.2 MB: more pages than a small cache holds,
// so that a change made before it in the same transaction is written out of the cache (to the
// file, or to the log) before the transaction ends.
const char *const kPadding = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                             "INSERT INTO Padding SELECT randomblob(4000) FROM n";

// Another program's connection to the logbook.
class Connection {
public:
    explicit Connection(const QString &path)
    {
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The first column of the statement's first row.
    qint64 integer(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        qint64 value = -1;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    }

    bool exec(const QString &sql)
    {
        char *message = nullptr;
        const bool done = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
        EXPECT_TRUE(done) << sql.toStdString() << ": " << (message ? message : "");
        sqlite3_free(message);
        return done;
    }

private:
    sqlite3 *m_db = nullptr;
};

class StillOpenLogbookTest : public ForeignStoreTest {
protected:
    void TearDown() override
    {
        THForeignSQLite::setSnapshotHookForTesting({});
        ForeignStoreTest::TearDown();
    }

    QString import(const Program &program, const QString &path)
    {
        const std::shared_ptr<THImporter> importer = program.importer(path);
        importer->setPsc(m_coordinator);
        RecordingHost host(&context());
        EXPECT_TRUE(runToEnd(importer, host));
        EXPECT_EQ(host.endCount, 1);
        return host.endCall();
    }

    // The notes of the stored dives, sorted ("added", "made" ...).
    QStringList storedNotes()
    {
        context().reset();
        QStringList notes;
        for (THDive *dive : dives())
            notes.append(dive->valueForKey(QStringLiteral("notes")).toString());
        notes.sort();
        return notes;
    }

    // A copy of the logbook at path and its journal, in a folder of their own, as a program
    // killed in the middle of a change leaves them: the file holds part of the change (every
    // dive's notes set to kHalfMade, a dive added), the journal the pages as they were. Empty
    // when that could not be made.
    QString stoppedMidChange(const Program &program, const QString &path)
    {
        const QString stopped = QDir(tempPath(QStringLiteral("stopped %1").arg(QLatin1String(program.name))))
                                    .filePath(QStringLiteral("logbook.db"));
        QDir().mkpath(QFileInfo(stopped).path());
        {
            Connection open(path);
            if (!open.exec(QStringLiteral("PRAGMA cache_size = 10; BEGIN; %1; %2; %3")
                               .arg(QLatin1String(program.changeNotes), program.addDive(1), QLatin1String(kPadding)))
                || !QFile::copy(path, stopped)
                || !QFile::copy(path + QStringLiteral("-journal"), stopped + QStringLiteral("-journal"))
                || !open.exec(QStringLiteral("ROLLBACK")))
                return QString();
        }
        // The file alone (its journal left behind) holds the change.
        const QString alone = stopped + QStringLiteral(".alone");
        EXPECT_TRUE(QFile::copy(stopped, alone));
        EXPECT_EQ(Connection(alone).integer(program.countHalfMade), program.dives) << "the change reached the file";
        QFile::remove(alone);
        return stopped;
    }

    // A logbook of the program in a folder of its own, with the table the padding goes to.
    QString logbook(const Program &program, const QString &name)
    {
        QDir().mkpath(tempPath(name));
        const QString path = QDir(tempPath(name)).filePath(QStringLiteral("logbook.db"));
        if (!program.make(path))
            return QString();
        QString message;
        EXPECT_TRUE(execSql(path, QStringLiteral("CREATE TABLE Padding (b BLOB)"), &message)) << message.toStdString();
        return path;
    }
};

// Every file of the folder with the digest of its bytes.
QStringList filesOf(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files.append(name + QLatin1Char(' ') + sha256OfFile(dir.filePath(name)));
    return files;
}

}

// The program has the logbook open in write-ahead mode and never folded its log in: a dive added
// is only in the log, and a change it is making (not committed, part of it already in the log)
// is not the logbook yet. The import brings every committed dive and none of the half-made
// change, and leaves the program's files as they were.
TEST_F(StillOpenLogbookTest, TheNewestDivesOnlyInTheLogArriveAndAChangeUnderWayDoesNot)
{
    for (const Program &program : programs()) {
        SCOPED_TRACE(program.name);
        const QString path = logbook(program, QString::fromLatin1(program.name));
        if (path.isEmpty()) {
            EXPECT_FALSE(THTest::sharedFixturesRequired()) << "the shared fixture is missing";
            continue;
        }
        Connection open(path);
        ASSERT_TRUE(open.exec(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                             "PRAGMA cache_size = 10")));
        ASSERT_TRUE(open.exec(program.addDive(1)));
        ASSERT_TRUE(open.exec(
            QStringLiteral("BEGIN; %1; %2").arg(QLatin1String(program.changeNotes), QLatin1String(kPadding))));
        ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 1'000'000) << "the change is in the log in part";
        const QStringList files = filesOf(QFileInfo(path).path());

        EXPECT_EQ(import(program, path), QStringLiteral("complete:%1").arg(program.dives + 1));
        QStringList notes = storedNotes();
        EXPECT_EQ(notes.size(), program.dives + 1);
        EXPECT_EQ(notes.count(QStringLiteral("added")), 1) << notes.join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(notes.contains(QLatin1String(kHalfMade)));
        EXPECT_EQ(filesOf(QFileInfo(path).path()), files) << "the program's files are as they were";

        // Committed, the change is what the next reading brings.
        ASSERT_TRUE(open.exec(QStringLiteral("COMMIT")));
        ASSERT_TRUE(open.exec(program.addDive(2)));
        {
            ImportModeScope all(THImportMode::AllDives);
            EXPECT_EQ(import(program, path), QStringLiteral("complete:%1").arg(program.dives + 2));
        }
        notes = storedNotes();
        EXPECT_EQ(notes.count(QLatin1String(kHalfMade)), program.dives + 1);
        EXPECT_EQ(notes.count(QStringLiteral("added")), 1 + 1);
        for (THDive *dive : dives())
            context().deleteObject(dive);
        ASSERT_TRUE(context().save());
    }
}

// A program stopped part-way through a change: the file holds part of the change, the journal
// beside it the pages as they were. The import brings the logbook as it was before the change
// (the journal rolled back on a private copy), and the files are left as they were.
TEST_F(StillOpenLogbookTest, AChangeLeftHalfMadeIsRolledBack)
{
    for (const Program &program : programs()) {
        SCOPED_TRACE(program.name);
        const QString path = logbook(program, QString::fromLatin1(program.name));
        if (path.isEmpty()) {
            EXPECT_FALSE(THTest::sharedFixturesRequired()) << "the shared fixture is missing";
            continue;
        }
        const QString stopped = stoppedMidChange(program, path);
        ASSERT_FALSE(stopped.isEmpty());
        const QStringList files = filesOf(QFileInfo(stopped).path());

        EXPECT_EQ(import(program, stopped), QStringLiteral("complete:%1").arg(program.dives));
        const QStringList notes = storedNotes();
        EXPECT_EQ(notes.size(), program.dives);
        EXPECT_FALSE(notes.contains(QLatin1String(kHalfMade))) << notes.join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(notes.contains(QStringLiteral("added")));
        EXPECT_EQ(filesOf(QFileInfo(stopped).path()), files) << "the program's files are as they were";
        for (THDive *dive : dives())
            context().deleteObject(dive);
        ASSERT_TRUE(context().save());
    }
}

// A journal of a change that spans several databases names a super-journal. Rolled back, it would
// have SQLite look for that file where the journal says and delete it once its change is over:
// such a file is refused with the reason, and nothing outside the private copy is touched.
TEST_F(StillOpenLogbookTest, AJournalOfAChangeAcrossSeveralFilesIsRefusedAndWhatItNamesIsLeft)
{
    const Program program = programs().back(); // DiveMate: the test makes its store
    const QString path = logbook(program, QStringLiteral("several"));
    const QString stopped = stoppedMidChange(program, path);
    ASSERT_FALSE(stopped.isEmpty());
    const QString named = QFileInfo(stopped).path() + QStringLiteral("/logbook.db-mj0123ABCD");
    ASSERT_TRUE(writeFile(named, QByteArray("a file of the diver's")));
    // The super-journal record SQLite ends such a journal with: a page number, the name, its
    // length and the sum of its bytes, and the journal's magic.
    const QByteArray name = QFile::encodeName(named);
    quint32 sum = 0;
    for (const char c : name)
        sum += quint32(static_cast<unsigned char>(c));
    auto u32 = [](quint32 value) {
        const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        return QByteArray(bytes, 4);
    };
    const QByteArray record = u32(0x40000000 / 4096 + 1) + name + u32(quint32(name.size())) + u32(sum)
                              + QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    const QString journal = stopped + QStringLiteral("-journal");
    ASSERT_TRUE(writeFile(journal, readFile(journal) + record));
    const QStringList files = filesOf(QFileInfo(stopped).path());

    const QString end = import(program, stopped);
    EXPECT_TRUE(end.startsWith(QLatin1String("error:"))
                && end.contains(THLocalized(QStringLiteral("ForeignFileSuperJournal"))))
        << end.toStdString();
    EXPECT_EQ(countOf(THDive::entityName()), 0);
    EXPECT_EQ(filesOf(QFileInfo(stopped).path()), files) << "the file the journal names is left";
}

// The program writes while the files are read: they are read again; when they change on every
// reading, the import is refused with the reason and stores nothing.
TEST_F(StillOpenLogbookTest, FilesWrittenWhileTheyAreReadAreReadAgainOrRefused)
{
    for (const Program &program : programs()) {
        SCOPED_TRACE(program.name);
        const QString path = logbook(program, QString::fromLatin1(program.name));
        if (path.isEmpty()) {
            EXPECT_FALSE(THTest::sharedFixturesRequired()) << "the shared fixture is missing";
            continue;
        }
        Connection open(path);
        ASSERT_TRUE(open.exec(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0")));
        int added = 0;
        THForeignSQLite::setSnapshotHookForTesting([&](int) { open.exec(program.addDive(++added)); });
        const QString refused = import(program, path);
        EXPECT_TRUE(refused.startsWith(QLatin1String("error:"))
                    && refused.contains(THLocalized(QStringLiteral("ForeignFileBeingWritten"))))
            << refused.toStdString();
        EXPECT_EQ(countOf(THDive::entityName()), 0);

        // Written to during the first reading only: the second brings every dive.
        THForeignSQLite::setSnapshotHookForTesting([&](int attempt) {
            if (attempt == 1)
                open.exec(program.addDive(++added));
        });
        const QString end = import(program, path);
        EXPECT_EQ(added, 4 + 1);
        EXPECT_EQ(end, QStringLiteral("complete:%1").arg(program.dives + added));
        THForeignSQLite::setSnapshotHookForTesting({});
        for (THDive *dive : dives())
            context().deleteObject(dive);
        ASSERT_TRUE(context().save());
    }
}

/*
 * Gives the import tests a store in a temporary folder, a way to run an importer against it, and
 * helpers for files, SQL and the time zone. SetUp() opens the store and a context on it,
 * configure() hands the same coordinator to an importer, and runToEnd() starts it and waits.
 * During the run the host records the calls it gets and merges saved changes into its main
 * context, if it has one. Tests then read the outcome back through the fixture's own context.
 */
#include "THForeignTestSupport.h"

#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THPredicate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <time.h>

namespace THForeignTest {

void RecordingHost::mergeChanges(const THSaveChanges &changes)
{
    if (m_main)
        m_main->mergeChangesFromContextDidSave(changes);
    int dives = 0;
    for (const auto &inserted : changes.inserted) {
        if (inserted.entityName == QLatin1String("Dive"))
            ++dives;
    }
    // Counts saves that insert dives, not the dives: three dives in one save add one.
    if (dives > 0)
        ++diveSaves;
    record("merge", QString::number(changes.inserted.size()));
}

QStringList RecordingHost::callsOf(const QString &kind) const
{
    QStringList found;
    // The colon belongs to the prefix, so a kind that merely begins with the same letters doesn't
    // match. An entry "merge:3" gives "3".
    const QString prefix = kind + QLatin1Char(':');
    for (const QString &call : calls) {
        if (call.startsWith(prefix))
            found.append(call.mid(prefix.size()));
    }
    return found;
}

void ForeignStoreTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_home = std::make_unique<THTest::TemporaryDataHome>();
    // Fixed starting values, so that a mode or unit left by another test can't change the result.
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    // If this fails, SetUp() returns without a context and the test body is not run, but
    // TearDown() still is; resetting empty pointers does no harm there.
    ASSERT_TRUE(m_coordinator->addPersistentStore(m_dir.filePath(QStringLiteral("Thalvon.sqlite")), {}, &error))
        << error.toString().toStdString();
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
}

void ForeignStoreTest::TearDown()
{
    // Taken down in reverse: the context goes before the coordinator it was built on, and the
    // temporary home goes last, after the settings are removed.
    m_context.reset();
    m_coordinator.reset();
    THSettings::shared().remove(THImportModes::settingKey);
    THSettings::shared().remove(QStringLiteral("units"));
    m_home.reset();
}

void ForeignStoreTest::configure(THImporter &importer, const QString &type, const QStringList &files)
{
    importer.setPsc(m_coordinator);
    importer.setDeviceType(type);
    // With no files the single filename is left as it was, while the list is still set to empty.
    if (!files.isEmpty())
        importer.setFilename(files.first());
    importer.setFilenames(files);
}

bool ForeignStoreTest::runToEnd(const std::shared_ptr<THImporter> &importer, RecordingHost &host)
{
    // The importer keeps this pointer after the function returns, so the host must live as long as
    // the importer may use it.
    importer->setWindowController(&host);
    // Counted before the start, so a return to this number shows that the run has dropped its own
    // references to the importer. That wait happens even if the end was not seen, and both must
    // succeed.
    const long owners = importer.use_count();
    THWorker importerRun = THImporter::startImport(importer);
    const bool ended = THTest::waitUntil([&] { return host.ended; }, 60000);
    const bool released = THTest::waitUntil([&] { return importer.use_count() == owners; }, 10000);
    // The condition is never true, so this only waits out its limit; the result is not used.
    THTest::waitUntil([] { return false; }, 30);
    return ended && released;
}

QList<THDive *> ForeignStoreTest::dives()
{
    QList<THDive *> list;
    THFetchRequest request(THDive::entityName());
    for (THManagedObject *object : m_context->executeFetchRequest(request)) {
        if (auto *dive = dynamic_cast<THDive *>(object))
            list.append(dive);
    }
    // Sorted so that tests can rely on positions whatever order the fetch returns. The order is
    // that of text, where "10" comes before "9".
    std::sort(list.begin(), list.end(), [](THDive *a, THDive *b) { return a->identifier() < b->identifier(); });
    return list;
}

THDive *ForeignStoreTest::diveWithIdentifier(const QString &identifier)
{
    for (THDive *dive : dives()) {
        if (dive->identifier() == identifier)
            return dive;
    }
    return nullptr;
}

int ForeignStoreTest::countOf(const QString &entity)
{
    return int(m_context->countForFetchRequest(THFetchRequest(entity)));
}

// Opens the same store file again with a new coordinator and context. Objects fetched before
// belong to the old context, so fetch them again after this call.
void ForeignStoreTest::reopenReadOnly()
{
    const QString path = m_dir.filePath(QStringLiteral("Thalvon.sqlite"));
    m_context.reset();
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(m_coordinator->addPersistentStore(path, {{THStoreOption::ReadOnly, true}}, &error))
        << error.toString().toStdString();
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
}

// The old value is read in the initialisers, before it is overwritten. m_had tells an unset TZ
// from an empty one, so the destructor can restore either. The zone applies to the whole process,
// and tzset() makes the C library take up the change.
MachineZone::MachineZone(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_previous(qgetenv("TZ"))
{
    qputenv("TZ", zone);
    tzset();
}

MachineZone::~MachineZone()
{
    if (m_had)
        qputenv("TZ", m_previous);
    else
        qunsetenv("TZ");
    tzset();
}

// A file that can't be opened gives the same empty array as an empty file, so sha256OfFile() gives
// both the same digest.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure, not just a failed open.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString sha256OfFile(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

bool execSql(const QString &path, const QString &sql, QString *message)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        if (message)
            *message = QString::fromUtf8(sqlite3_errmsg(db));
        // SQLite usually hands out a handle even when opening fails. It supplies the message and
        // still has to be closed.
        sqlite3_close(db);
        return false;
    }
    char *error = nullptr;
    // Runs all the statements in the string and stops at the first that fails; those before it
    // stay in effect unless the SQL opens a transaction.
    const bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok && message)
        *message = QString::fromUtf8(error ? error : "");
    // The text belongs to SQLite and is freed only after it has been copied; freeing null does
    // nothing.
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

QString olderLogbookStatements()
{
    // The version is updated last: execSql() stops at an error, so the older number is set only
    // once the drops have succeeded.
    return QStringLiteral("ALTER TABLE Logbook DROP COLUMN Divemaster; ALTER TABLE Logbook DROP COLUMN Boat;"
                          "ALTER TABLE Logbook DROP COLUMN Rating; ALTER TABLE Logbook DROP COLUMN DblTank;"
                          "ALTER TABLE Logbook DROP COLUMN VisHor; ALTER TABLE Logbook DROP COLUMN RepNumber;"
                          "ALTER TABLE Logbook DROP COLUMN ShopID; DROP TABLE Shop;"
                          "ALTER TABLE Place DROP COLUMN WaterName; ALTER TABLE Place DROP COLUMN Difficulty;"
                          "ALTER TABLE Equipment DROP COLUMN Weight; ALTER TABLE Equipment DROP COLUMN Inactive;"
                          "ALTER TABLE Personal DROP COLUMN URL; ALTER TABLE Personal DROP COLUMN EmergContact;"
                          "UPDATE DBInfo SET DBVersion = '4.0.0.5'");
}

QString copyFixture(const QString &relativePath, const QString &folder, const QString &name)
{
    const QString source = THTest::sharedFixture(relativePath);
    if (source.isEmpty())
        return QString();
    const QString target = QDir(folder).filePath(name.isEmpty() ? QFileInfo(source).fileName() : name);
    // QFile::copy() doesn't overwrite, so a copy left from before has to go first.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return QString();
    // The copy takes over the permissions of its source; this makes it writable even if the
    // fixture is read-only.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

}

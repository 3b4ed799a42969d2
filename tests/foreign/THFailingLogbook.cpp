/*
 * Gives an importer a logbook that refuses it and checks how the run ends. For each fault, a
 * logbook file is written and closed while it is still healthy, then the fault is applied and the
 * file is opened again. The store's own error text is taken from a small trial on the same context
 * and must appear in the importer's end report. Capabilities of the thread and SQLite's write
 * hooks reach beyond one logbook, so they are undone after each fault and again in TearDown().
 */
#include "THFailingLogbook.h"

#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "support/THDamagedTable.h"
#include "support/THNoKeysLeftLogbook.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace THForeignTest {

// While alive, the thread that made it and the threads it starts meet the modes of files and
// folders as their owner does: a test run as root otherwise writes a file or folder whatever its
// mode says.
class FailingLogbookTest::OwnerPermissions {
public:
    OwnerPermissions()
    {
        // Without root there is nothing to lower. In that case, or when the capabilities cannot be
        // read, m_lowered stays false and the destructor changes nothing.
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // The effective bits alone are cleared. The permitted set stays as it was, which is what
        // lets the destructor raise the capabilities again.
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        // A capability number picks a 32-bit word and a bit in it: CAP_DAC_OVERRIDE is 1, so word
        // 0 loses bit 1.
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~OwnerPermissions()
    {
        // capset acts on the calling thread, so the object has to be destroyed on the thread that
        // made it.
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would put the saved capabilities back while the other object still counts on them
    // being lowered.
    OwnerPermissions(const OwnerPermissions &) = delete;
    OwnerPermissions &operator=(const OwnerPermissions &) = delete;

private:
    // Pid 0 means the calling thread. Version 3 of the interface passes two data structs, hence
    // the arrays of two.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

namespace {

// A disk that is full for the files of one folder: SQLite's writes into them fail as a full disk
// fails them (ENOSPC), through SQLite's own hook for its system calls.
class FullDisk {
public:
    // The hooks are installed once, when the disk is first asked for, and stay for the life of the
    // process. After that only m_full decides whether they refuse a write.
    static FullDisk &shared()
    {
        static FullDisk disk;
        return disk;
    }
    void fill(const QString &folder)
    {
        // The links in /proc/self/fd give resolved paths, so the folder is resolved too; it must
        // exist, as canonicalPath() is empty otherwise. The closing slash keeps "logbook1" from
        // matching files in "logbook10". The folder is set before the flag, because isFull() reads
        // it as soon as the flag is true.
        m_folder = QFile::encodeName(QDir(folder).canonicalPath()) + '/';
        m_full.store(true);
    }
    void empty() { m_full.store(false); }

private:
    using Pwrite = ssize_t (*)(int, const void *, size_t, off_t);
    using Pwrite64 = ssize_t (*)(int, const void *, size_t, off64_t);
    using Write = ssize_t (*)(int, const void *, size_t);

    FullDisk()
    {
        sqlite3_vfs *unix = sqlite3_vfs_find("unix");
        if (!unix || !unix->xSetSystemCall)
            return;
        // The original calls are fetched before they are replaced; fetched later, they would be
        // the hooks, which would then call themselves.
        m_pwrite = reinterpret_cast<Pwrite>(unix->xGetSystemCall(unix, "pwrite"));
        m_pwrite64 = reinterpret_cast<Pwrite64>(unix->xGetSystemCall(unix, "pwrite64"));
        m_write = reinterpret_cast<Write>(unix->xGetSystemCall(unix, "write"));
        // A null pointer means that this SQLite has no such call in use, so that name is left
        // alone.
        if (m_pwrite)
            unix->xSetSystemCall(unix, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&FullDisk::pwrite));
        if (m_pwrite64)
            unix->xSetSystemCall(unix, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&FullDisk::pwrite64));
        if (m_write)
            unix->xSetSystemCall(unix, "write", reinterpret_cast<sqlite3_syscall_ptr>(&FullDisk::write));
    }
    bool isFull(int fd) const
    {
        // Tested first, so that writes cost no readlink while no disk is full.
        if (!m_full.load())
            return false;
        char target[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        // readlink adds no closing zero, so the length it returns bounds the text. When it fails,
        // the file counts as lying elsewhere and the write goes ahead.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, int(length)).startsWith(m_folder)) {
            // SQLite looks at errno after a write returned -1, and ENOSPC is what makes it report
            // a full disk instead of a general I/O error.
            errno = ENOSPC;
            return true;
        }
        return false;
    }
    static ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
    {
        return shared().isFull(fd) ? -1 : shared().m_pwrite(fd, data, size, offset);
    }
    static ssize_t pwrite64(int fd, const void *data, size_t size, off64_t offset)
    {
        return shared().isFull(fd) ? -1 : shared().m_pwrite64(fd, data, size, offset);
    }
    static ssize_t write(int fd, const void *data, size_t size)
    {
        return shared().isFull(fd) ? -1 : shared().m_write(fd, data, size);
    }

    Pwrite m_pwrite = nullptr;
    Pwrite64 m_pwrite64 = nullptr;
    Write m_write = nullptr;
    // Atomic because a hook runs on whichever thread SQLite writes from.
    std::atomic_bool m_full{false};
    QByteArray m_folder;
};

const char *faultName(LogbookFault fault)
{
    switch (fault) {
    case LogbookFault::UnreadableDives:
        return "dives that cannot be read";
    case LogbookFault::ReadOnly:
        return "open read-only";
    case LogbookFault::NoKeysLeft:
        return "no key left";
    case LogbookFault::ReadOnlyFile:
        return "a file that may not be written";
    case LogbookFault::ReadOnlyFolder:
        return "a folder that may not be written";
    case LogbookFault::FullDisk:
        return "a full disk";
    }
    // Reached only with a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new fault lacks its name.
    return "";
}

// The file system's reason, which the end report must give besides the store's words; none
// where the store's words are the whole reason.
const char *systemReason(LogbookFault fault)
{
    // The texts are SQLite's own messages for SQLITE_READONLY and SQLITE_FULL.
    switch (fault) {
    case LogbookFault::ReadOnlyFolder:
        return "attempt to write a readonly database";
    case LogbookFault::FullDisk:
        return "database or disk is full";
    default:
        return nullptr;
    }
}

// Every file below the folder.
QSet<QString> filesBelow(const QString &folder)
{
    // A set, because the order in which a folder lists its files means nothing to the comparison.
    QSet<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
    return files;
}

}

bool FailingLogbookTest::openStore(const QString &path, bool readOnly)
{
    // A new coordinator and context are made for each opening. When adding the store fails,
    // m_context stays empty and the failure is already recorded for the test.
    m_context.reset();
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    QVariantMap options;
    if (readOnly)
        options.insert(THStoreOption::ReadOnly, true);
    if (!m_coordinator->addPersistentStore(path, options, &error)) {
        ADD_FAILURE() << error.toString().toStdString();
        return false;
    }
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
    return true;
}

bool FailingLogbookTest::openFailingLogbook(LogbookFault fault, const QString &path)
{
    if (!openStore(path, false))
        return false;
    // Two dives the files do not hold.
    for (int i = 1; i <= 2; ++i) {
        // For i = 1 this is KNOWN-1, dated 2001-02-01 09:00 UTC.
        THManagedObject *dive = context().insertNewObjectForEntityForName(THDive::entityName());
        dive->setValueForKey(QStringLiteral("identifier"), QStringLiteral("KNOWN-%1").arg(i));
        dive->setValueForKey(QStringLiteral("rawDate"), QDateTime(QDate(2001, 2, i), QTime(9, 0), Qt::UTC));
    }
    THError error;
    if (!context().save(&error)) {
        ADD_FAILURE() << error.toString().toStdString();
        return false;
    }
    // The test lets go of the healthy store before the file is changed, so that the importer later
    // works on one opened after the fault, or filled right after opening.
    m_context.reset();
    m_coordinator.reset();
    switch (fault) {
    case LogbookFault::UnreadableDives: {
        // The table's name comes from the model, so the damage follows the entity if its table is
        // renamed.
        const QString table = THDataModel::currentModel()->entityForName(THDive::entityName())->storage().table;
        if (!THTest::damageTablePages(path, table)) {
            ADD_FAILURE() << "the dives' table was not damaged";
            return false;
        }
        return openStore(path, false);
    }
    case LogbookFault::ReadOnly:
        return openStore(path, true);
    case LogbookFault::NoKeysLeft:
        THTest::useUpKeys(path);
        return openStore(path, false);
    case LogbookFault::ReadOnlyFile:
    case LogbookFault::ReadOnlyFolder: {
        // Mode 0555 still lets files in the folder be found and opened but no new one be made, and
        // SQLite needs to make a journal beside the database. Mode 0444 closes the database file
        // itself.
        const bool folder = fault == LogbookFault::ReadOnlyFolder;
        const QByteArray target = QFile::encodeName(folder ? QFileInfo(path).path() : path);
        if (::chmod(target.constData(), folder ? 0555 : 0444) != 0) {
            ADD_FAILURE() << "chmod " << target.constData() << ": " << std::strerror(errno);
            return false;
        }
        // Lowered before the store is opened, because the mode of a file is checked on opening.
        m_ownerPermissions = std::make_unique<OwnerPermissions>();
        return openStore(path, false);
    }
    case LogbookFault::FullDisk:
        // Opened first, so that writes made while opening still succeed and the disk is full only
        // for what follows.
        if (!openStore(path, false))
            return false;
        FullDisk::shared().fill(QFileInfo(path).path());
        return true;
    }
    return false;
}

void FailingLogbookTest::endFault(const QString &path)
{
    // Runs after every fault, whichever it was: a step whose fault was not set does no harm. The
    // modes are given back so that the folder can be changed and removed.
    FullDisk::shared().empty();
    m_ownerPermissions.reset();
    ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0700);
    ::chmod(QFile::encodeName(path).constData(), 0600);
}

// Defined here and not in the header, since deleting through the unique_ptr needs the whole
// OwnerPermissions class.
FailingLogbookTest::FailingLogbookTest() = default;
FailingLogbookTest::~FailingLogbookTest() = default;

void FailingLogbookTest::TearDown()
{
    // Repeating this is harmless, and it comes before the base class so that its clean-up meets
    // neither fault.
    FullDisk::shared().empty();
    m_ownerPermissions.reset();
    ForeignStoreTest::TearDown();
}

void FailingLogbookTest::expectEveryFaultReported(const Maker &make, const QList<LogbookFault> &faults)
{
    for (const LogbookFault fault : faults) {
        SCOPED_TRACE(faultName(fault));
        // Each logbook in a folder of its own, which the fault may close to writing.
        const QString path = tempPath(QStringLiteral("logbook%1/Logbook.sqlite").arg(++m_logbooks));
        QDir().mkpath(QFileInfo(path).path());
        const bool opened = openFailingLogbook(fault, path);
        // Ends the fault on every way out of the loop body, also when opening failed halfway or an
        // ASSERT returns. Being declared before the importer and the host, it is destroyed after
        // them.
        struct EndFault {
            FailingLogbookTest *test;
            QString path;
            ~EndFault() { test->endFault(path); }
        } endFault{this, path};
        if (!opened)
            continue;
        // Lies outside the logbook's folder, so a closed folder or full disk does not hinder
        // writing the input.
        const QString folder = tempPath(QStringLiteral("input%1").arg(m_logbooks));
        QDir().mkpath(folder);
        std::shared_ptr<THImporter> importer = make(folder);
        if (!importer)
            return;
        importer->setPsc(m_coordinator);

        // What the store says when the window tries the same: a new item saved, or the dives read.
        QString storeSays;
        if (fault != LogbookFault::UnreadableDives) {
            context().insertNewObjectForEntityForName(QStringLiteral("Buddy"));
            // A refused insert already carries the error, and no save is tried. Otherwise the save
            // itself must fail and supply it.
            THError error = context().insertRefusal();
            if (error.isNull()) {
                EXPECT_FALSE(context().save(&error));
            }
            storeSays = error.message;
            // Drops the trial item, so that it is not pending in the context during the import.
            context().rollback();
        }
        // Both states are taken after the trial, so that only what the import does can make a
        // difference.
        const QByteArray before = readFile(path);
        const QSet<QString> homeBefore = filesBelow(m_home->path());

        RecordingHost host(&context());
        ASSERT_TRUE(runToEnd(importer, host));
        EXPECT_EQ(host.endCount, 1);

        if (fault == LogbookFault::UnreadableDives) {
            THError error;
            context().executeFetchRequest(THFetchRequest(THDive::entityName()), &error);
            storeSays = error.message;
        }
        // Every text contains an empty string, so without this the next check would pass whatever
        // the report said.
        ASSERT_FALSE(storeSays.isEmpty());
        const QString end = host.endCall();
        EXPECT_TRUE(end.startsWith(QLatin1String("error:")) && end.contains(storeSays))
            << end.toStdString() << "\nnot the store's words: " << storeSays.toStdString();
        // A file import speaks of its files, never of a download.
        EXPECT_FALSE(end.contains(QLatin1String("download"), Qt::CaseInsensitive)) << end.toStdString();
        if (const char *reason = systemReason(fault)) {
            EXPECT_TRUE(end.contains(QLatin1String(reason))) << end.toStdString() << "\ndoes not say: " << reason;
        }
        EXPECT_EQ(readFile(path), before) << "the logbook file changed";
        EXPECT_EQ(filesBelow(m_home->path()), homeBefore) << "files were left in the application folder";
        // A journal beside the logbook would mean that a write was begun and not wound up.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
    }
}

}

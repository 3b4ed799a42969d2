// Quitting while work runs on other threads: a file import, an export and a download from a
// simulated dive computer. The quit waits for each (the download and the import are stopped, the
// export finishes its file) with its progress shown and the window's events going on; the window
// closes only after the last worker has ended, and the logbook opens clean afterwards.

#include "app/THAppTestSupport.h"
#include "app/THImporterFactory.h"
#include "app/THWindowController.h"
#include "download/THImporter.h"
#include "download/THUserData.h"
#include "download/THWiredDownload.h"
#include "interchange/THExporter.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THWorker.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "support/THRawSQLite.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMainWindow>
#include <QProgressDialog>
#include <QThread>
#include <QTimeZone>
#include <atomic>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A worker is brought to a shared gate, the window is closed while it stands there, then the gate
// is opened and the test looks at what is left. The gated importers and the exporter are the work,
// and quitWhileAtTheGate drives the quit around them. The gate is one static object, so the
// fixture clears its flags before a test and opens it afterwards. What the quit kept is read
// through reopenedDives, from the file itself once the window is gone.
const QDateTime kOrigin(QDate(2024, 5, 1), QTime(8, 0), QTimeZone::utc());

// Where a worker stops until the test has started the quit.
struct Gate {
    // The worker sets reached and reads open while the test thread does the reverse, so both are
    // atomic. Neither flag guards other data, so no lock is needed.
    std::atomic<bool> reached{false};
    std::atomic<bool> open{false};
    void pass()
    {
        reached = true;
        // Polls about once a millisecond. Once open is set it stays set for the rest of the test,
        // so a later pass() returns at once.
        while (!open.load())
            QThread::msleep(1);
    }
};
Gate &gate()
{
    static Gate g;
    return g;
}

// Inserts without saving; the caller saves. The index is a day offset from kOrigin, so index 2
// starts on 3 May 2024 at 08:00 UTC, and sorting by rawDate gives the dives back in index order.
THDive *newDive(THManagedObjectContext *context, const QString &identifier, int index)
{
    auto *dive = context->insertNewObject<THDive>(QStringLiteral("Dive"));
    dive->setValueForKey(QStringLiteral("identifier"), identifier);
    dive->setValueForKey(QStringLiteral("timezone"), QStringLiteral("UTC"));
    dive->setValueForKey(QStringLiteral("rawDate"), kOrigin.addSecs(qint64(index) * 86400));
    dive->setValueForKey(QStringLiteral("totalDuration"), 1800);
    return dive;
}

// A file importer that saves five dives one by one, stopping at the gate after the first and
// after that at a cancel.
class GatedFileImporter : public THImporter {
public:
    // Dive 0 is saved before the gate is reached. A cancel that arrives while the worker is held
    // ends the loop at i == 1, with saved at 1 and only "file-0" in the store.
    void import() override
    {
        THImporter::import();
        THManagedObjectContext *context = managedObjectContext();
        quint64 saved = 0;
        for (int i = 0; i < 5; ++i) {
            if (i == 1)
                gate().pass();
            // Asked after the gate and before the insert. Asked ahead of the gate, it would miss a
            // cancel made while the worker was held, and "file-1" would be saved as well.
            if (shouldCancel())
                break;
            newDive(context, QStringLiteral("file-%1").arg(i), i);
            THError error;
            // Saved dive by dive, so that a stop between two dives leaves the earlier ones in the
            // store.
            if (!context->save(&error)) {
                raiseError(error.message);
                return;
            }
            ++saved;
        }
        // Also reached after a cancel, with the count so far. Only a failed save leaves without
        // it, having raised its error instead.
        importCompletedWithNewDives(saved);
    }
};

// One Dive per simulated dive ("<number>"), finished through the importer.
int simulatedDiveCallback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                          void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    // The size is needed because the simulated dive is a bare character with no terminator: "3"
    // arrives as one byte. The identifier then becomes the serial, a hyphen and that number.
    const QString number = QString::fromLatin1(reinterpret_cast<const char *>(data), int(size));
    const QString identifier = record->serial + QLatin1Char('-') + number;
    const DiveExistsResult exists = record->importer->diveExistsWithIdentifier(identifier);
    // Any answer other than DiveExistsNew is handed back unchanged as the callback's own result,
    // and no dive is inserted.
    if (exists != DiveExistsNew)
        return exists;
    // The number doubles as the day offset, so dive "3" starts three days after kOrigin.
    THDive *dive = newDive(record->managedObjectContext, identifier, number.toInt());
    record->divesProcessed += 1;
    return record->importer->finaliseDive(dive, *record) ? 1 : 0;
}

// Goes through runWiredDownload like a download by cable, with only the description of the
// computer and the dive callback supplied here. The family has to be the one the test installs its
// simulation for, and the model name the one the fixture puts in the cached model information.
class SimulatedDownloadImporter : public THImporter {
public:
    void import() override
    {
        THImporter::import();
        THWiredDownload download;
        download.family = thdc::FAMILY_OCEANIC_ATOM2;
        download.eventMask = thdc::EVENT_DEVINFO;
        download.brand = QStringLiteral("Oceanic");
        download.modelName = [](unsigned int) { return QStringLiteral("Atom 3.1"); };
        download.diveCallback = simulatedDiveCallback;
        runWiredDownload(download);
    }
};

// Writes one line per dive into a file that is renamed into place at the end; stops at the gate
// before the second dive.
class GatedExporter : public THExporter {
public:
    bool exportDives(const QString &path, const QList<THManagedObjectID> &ids) { return startExport(path, ids); }
    // Starts as Failed, so a Written seen by the test can only have come from complete().
    THExportOutcome outcome = THExportOutcome::Failed;
    bool completed = false;

protected:
    bool openOutput(Job &job, QString *error) override
    {
        // The dives go to a ".part" file beside the target, so nothing stands at the target's own
        // path until closeOutput renames it.
        m_file.setFileName(job.options.filename + QStringLiteral(".part"));
        if (!m_file.open(QIODevice::WriteOnly)) {
            *error = m_file.errorString();
            return false;
        }
        return true;
    }
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *) override
    {
        if (position == 2)
            gate().pass();
        m_file.write(item.valueForKey(QStringLiteral("identifier")).toString().toUtf8() + '\n');
        // Counted here, item by item. The test expects 3 to reach the host for its three dives.
        ++job.written;
        return true;
    }
    bool closeOutput(Job &job, QString *error) override
    {
        m_file.close();
        // QFile::rename does not replace an existing file, so one already at the target has to go
        // first.
        QFile::remove(job.options.filename);
        if (!m_file.rename(job.options.filename)) {
            *error = m_file.errorString();
            return false;
        }
        return true;
    }
    // Until closeOutput has renamed it, m_file names the ".part" file, and that is what goes.
    // After a successful rename it names the target.
    void discardOutput(Job &) override { m_file.remove(); }
    QString errorTitle() const override { return QStringLiteral("Export"); }
    QString errorMessage(const QString &detail) const override { return detail; }
    void complete(THExportHost &host, quint64 count, THExportOutcome result) override
    {
        // Both members are set before the host is told, so whoever reacts to the host's call
        // already finds them filled in.
        outcome = result;
        completed = true;
        host.xmlDidFinishExporting(count, result);
    }

private:
    QFile m_file;
};

class RecordingExportHost : public QObject, public THExportHost {
public:
    void didStartExporting() override {}
    void updateProgressBar(const QString &) override {}
    void loadPrintView(const QString &) override {}
    void xmlDidFinishExporting(quint64 count, THExportOutcome) override { written = count; }
    quint64 written = 0;
};

// A pseudo-terminal whose terminal side stands for the computer's serial port.
class QuitSerialPort {
public:
    // The terminal side can be opened only after grantpt and unlockpt have succeeded, so path is
    // filled in last. If a step fails it stays empty, which SetUp checks. O_NOCTTY keeps the
    // terminal from becoming the test program's controlling one.
    QuitSerialPort()
    {
        m_controller = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_controller >= 0 && grantpt(m_controller) == 0 && unlockpt(m_controller) == 0)
            path = QString::fromLocal8Bit(ptsname(m_controller));
    }
    ~QuitSerialPort()
    {
        if (m_controller >= 0)
            ::close(m_controller);
    }
    QString path;

private:
    int m_controller = -1;
};

// Puts an importer class in the factory's place while alive.
class ReplacedImporter {
public:
    // The earlier maker is fetched in the initialiser list, before the body registers the new one
    // over it. Fetched later, it would be the replacement itself.
    ReplacedImporter(const QString &cls, THImporterFactory::Maker maker)
        : m_class(cls), m_previous(THImporterFactory::maker(cls))
    {
        THImporterFactory::registerClass(cls, std::move(maker));
    }
    ~ReplacedImporter()
    {
        // A class that had no maker before is unregistered, so the test's importer does not stay
        // behind in the factory.
        if (m_previous)
            THImporterFactory::registerClass(m_class, m_previous);
        else
            THImporterFactory::unregisterClass(m_class);
    }

private:
    QString m_class;
    THImporterFactory::Maker m_previous;
};

class QuitWhileWorking : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        // The gate outlives each test. Flags left from an earlier one would let the worker run
        // straight through, so both are cleared before any work starts.
        gate().reached = false;
        gate().open = false;
        // A failure here skips the test's body but not TearDown, which copes with wc still being
        // null.
        ASSERT_FALSE(port.path.isEmpty());
        THSettings::shared().setValue(QStringLiteral("serialPort"), port.path);
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        THSettings::shared().setValue(QStringLiteral("performMergeCheckAfterImport"), false);
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->setCachedModelInformation(
            {{QStringLiteral("Oceanic"),
              QVariantList{QVariantMap{{QStringLiteral("model"), QStringLiteral("Atom 3.1")},
                                       {QStringLiteral("backend"), QStringLiteral("atom2")}}}}});
        wc->awakeFromNib();
        wc->window()->show();
    }
    void TearDown() override
    {
        // Opened first: after a failed test a worker may still be held in pass(), and it would
        // loop there for ever.
        gate().open = true;
        wc.reset();
        thdc::simulation_uninstall_all();
    }

    // Quits once the worker stands at the gate: the quit waits with its progress shown, the
    // worker goes on, and the window closes only after every worker has ended. The names of the
    // workers still running when the window went away come back (none are expected).
    QStringList quitWhileAtTheGate(const QString &work)
    {
        EXPECT_TRUE(THTest::waitUntil([] { return gate().reached.load(); }, 20000));
        // Not an empty list, so a window that stays open fails the caller's comparison with
        // QStringList(). Watch overwrites it when the window hides.
        QStringList runningAtClose{QStringLiteral("never closed")};
        struct Watch : QObject {
            QStringList *running;
            bool eventFilter(QObject *, QEvent *event) override
            {
                // The event arrives while the window is being hidden, so the names belong to that
                // very moment. Read after the wait below, a worker that outlived the window
                // briefly could already have ended and go unnoticed.
                if (event->type() == QEvent::Hide)
                    *running = THWorker::runningNames();
                return false;
            }
        } watch;
        watch.running = &runningAtClose;
        wc->window()->installEventFilter(&watch);
        EXPECT_FALSE(wc->window()->close()) << "the quit waits for the work";
        auto *progress = wc->window()->findChild<QProgressDialog *>(QStringLiteral("quitWaitProgress"));
        EXPECT_TRUE(progress && progress->isVisible());
        if (progress) {
            EXPECT_TRUE(progress->labelText().contains(THLocalized(work))) << progress->labelText().toStdString();
        }
        // Checked while the gate is still shut: the worker cannot have ended yet, so the window
        // must still be there.
        EXPECT_TRUE(wc->window()->isVisible());
        gate().open = true;
        EXPECT_TRUE(THTest::waitUntil([this] { return !wc->window()->isVisible(); }, 20000));
        wc->window()->removeEventFilter(&watch);
        return runningAtClose;
    }

    // Lets the window go and opens the logbook file again: it is whole, no transaction was left
    // open, and it holds the dives with the identifiers that start with prefix.
    QStringList reopenedDives(const QString &prefix)
    {
        // The window goes before anything is read, so the dives found are those that reached the
        // file, not those held by a live context.
        wc.reset();
        // With a rollback journal, SQLite removes this file when a transaction ends; one left
        // behind would mean a transaction was cut short.
        EXPECT_FALSE(QFile::exists(store.path + QStringLiteral("-journal")));
        {
            THTest::RawSQLite raw(store.path);
            EXPECT_EQ(raw.column(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        }
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.open());
        THFetchRequest request(QStringLiteral("Dive"));
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"))});
        QStringList identifiers;
        for (THManagedObject *dive : context.executeFetchRequest(request)) {
            const QString identifier = dive->valueForKey(QStringLiteral("identifier")).toString();
            if (identifier.startsWith(prefix))
                identifiers.append(identifier);
        }
        return identifiers;
    }

    THAppTest::SettingsGuard settings{{QStringLiteral("serialPort"), QStringLiteral("THFirstLaunch"),
                                       QStringLiteral("import.brand"), QStringLiteral("import.model"),
                                       QStringLiteral("import.mode"), QStringLiteral("recentDownloads"),
                                       QStringLiteral("performMergeCheckAfterImport")}};
    THAppTest::ScriptedInterfaceHost host;
    QuitSerialPort port;
    THAppTest::TemporaryStore store;
    QTemporaryDir dir;
    std::unique_ptr<THWindowController> wc;
};

}

TEST_F(QuitWhileWorking, AFileImportIsStoppedAndWaitedFor)
{
    ReplacedImporter replaced(QStringLiteral("THImporter_UDDF"), [] { return std::make_shared<GatedFileImporter>(); });
    const QString path = dir.filePath(QStringLiteral("dives.uddf"));
    QFile file(path);
    // An empty file is enough, as GatedFileImporter makes its dives itself. The replaced class is
    // the one that the .uddf name leads to.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    wc->processFiles({path});
    ASSERT_TRUE(wc->isImporting());
    EXPECT_EQ(quitWhileAtTheGate(QStringLiteral("WorkImport")), QStringList());
    EXPECT_EQ(reopenedDives(QStringLiteral("file-")), QStringList{QStringLiteral("file-0")})
        << "the dive saved before the quit stays; the import stopped at the quit";
}

TEST_F(QuitWhileWorking, ADownloadIsStoppedAndWaitedFor)
{
    ReplacedImporter replaced(QStringLiteral("THImporter_Pelagic"),
                              [] { return std::make_shared<SimulatedDownloadImporter>(); });
    thdc::simulation_config config;
    // Each dive is one character, taken as the byte range from number to number + 1. They are
    // handed over in this order, so "3" comes first and is the one the test expects to keep.
    for (const char *number : {"3", "2", "1"})
        config.dives.push_back({std::vector<unsigned char>(number, number + 1), {static_cast<unsigned char>(*number)}});
    config.devinfo = {0x4456, 0x10, 4711};
    // Index 1 is the second dive, "2". By then "3" has been through the callback and is stored.
    config.beforeDive = [](unsigned int index) {
        if (index == 1)
            gate().pass();
    };
    thdc::simulation_install(thdc::FAMILY_OCEANIC_ATOM2, std::make_shared<thdc::simulation>(std::move(config)));
    wc->showImportWindow();
    wc->performImport();
    ASSERT_TRUE(wc->isImporting());
    EXPECT_EQ(quitWhileAtTheGate(QStringLiteral("WorkImport")), QStringList());
    const QStringList kept = reopenedDives(QString());
    ASSERT_EQ(kept.size(), 1) << "the dive read before the quit stays, the rest was not read";
    EXPECT_TRUE(kept.first().endsWith(QStringLiteral("-3"))) << kept.first().toStdString();
}

TEST_F(QuitWhileWorking, AnExportFinishesItsFileFirst)
{
    QList<THManagedObjectID> ids;
    for (int i = 0; i < 3; ++i)
        ids.append(newDive(wc->managedObjectContext(), QStringLiteral("kept-%1").arg(i), i)->objectID());
    ASSERT_TRUE(wc->saveAction());
    // The ids were taken before the save, so each is exchanged for the one its object carries
    // afterwards. The exporter gets these.
    for (THManagedObjectID &id : ids)
        id = wc->managedObjectContext()->existingObjectWithID(id)->objectID();
    // The exporter is given this object's address, so it has to live until the completion has
    // arrived.
    RecordingExportHost exportHost;
    auto exporter = std::make_shared<GatedExporter>();
    exporter->setController(&exportHost);
    exporter->setPsc(store.coordinator);
    const QString target = dir.filePath(QStringLiteral("dives.txt"));
    ASSERT_TRUE(exporter->exportDives(target, ids));
    EXPECT_EQ(quitWhileAtTheGate(QStringLiteral("WorkExport")), QStringList());
    EXPECT_TRUE(exporter->completed) << "the completion arrived before the window closed";
    EXPECT_EQ(exporter->outcome, THExportOutcome::Written);
    EXPECT_EQ(exportHost.written, 3u);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The exact bytes show that the quit, made before the second dive was written, neither cut the
    // file nor changed the order of the ids.
    EXPECT_EQ(written.readAll(), QByteArray("kept-0\nkept-1\nkept-2\n"));
    EXPECT_EQ(reopenedDives(QStringLiteral("kept-")).size(), 3);
}

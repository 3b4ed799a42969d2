// Hostile files for the readers of other programs' SQLite logbooks and for the sites list, opened
// as a diver would open them, through the window: each one is refused or read within a second of
// processor time and 200 MB of memory, nothing is written beside it, and the window answers all
// along. The files are the shared hostile fixtures (../shared/fixtures/hostile/readers).

#include "app/THAppTestSupport.h"
#include "app/THImporterFactory.h"
#include "app/THViewControllerSiteImporter.h"
#include "app/THWindowController.h"
#include "download/THImporter_Suunto.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Processor time of the whole process (the readers work on threads of their own).
qint64 processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Processor time of the calling thread.
qint64 threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A figure of /proc/self/status in KiB: "VmHWM" the peak resident set since the last reset,
// "VmRSS" the resident set now.
long statusKiB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ':', 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return 0;
}

// Starts the peak over from the present resident set.
void resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Every file of a folder with the digest of its bytes.
QMap<QString, QByteArray> listing(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

class HostileReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        THImporterFactory::registerForeignImporters();
        THImporterFactory::registerDownloadImporters();
        // DM4 databases go to the Suunto importer; registered here while the application lacks it.
        m_registeredDM4 =
            !THImporterFactory::readsFileType(QStringLiteral("THImporter_Suunto"), QStringLiteral("THImporterSDE"));
        if (m_registeredDM4)
            THImporterFactory::registerFileTypeOf<THImporter_Suunto>("THImporter_Suunto", "THImporterSDE");
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
        context = wc->managedObjectContext();
    }
    void TearDown() override
    {
        if (QDialog *sheet = wc->siteImporter())
            sheet->reject();
        wc.reset();
        if (m_registeredDM4)
            THImporterFactory::unregisterFileType(QStringLiteral("THImporter_Suunto"), QStringLiteral("THImporterSDE"));
    }

    int countOf(const QString &entity) { return int(context->countForFetchRequest(THFetchRequest(entity))); }

    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
    THAppTest::ScriptedInterfaceHost host;
    THAppTest::TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
    THManagedObjectContext *context = nullptr;
    bool m_registeredDM4 = false;
};

}

TEST_F(HostileReaders, EachFileIsRefusedOrReadWithinBoundsWhileTheWindowAnswers)
{
    const QString folder = THTest::sharedFixture(QStringLiteral("hostile/readers"));
    if (folder.isEmpty())
        GTEST_SKIP() << "the shared fixtures hostile/readers are absent";
    // 500 logbook sites for the sites list to be matched against, in its one country: every entry
    // is scored against all of them.
    for (int i = 0; i < 500; ++i) {
        auto *site = context->insertNewObject<THDiveSite>(THDiveSite::entityName());
        site->setValueForKey(THDiveSiteKeys::country, QStringLiteral("Egypt"));
        site->setValueForKey(THDiveSiteKeys::location, QStringLiteral("Red Sea"));
        site->setValueForKey(THDiveSiteKeys::name, QStringLiteral("Wreck %1").arg(i * 17));
    }
    ASSERT_TRUE(context->save());

    enum Outcome { Refused, Read, Reviewed };
    struct Case {
        const char *file;
        Outcome outcome;
        int dives; // dives the logbook gains
    };
    const Case cases[] = {
        {"divinglog-view-endless.sql", Refused, 0}, // the dives are an endless recursive view
        {"divinglog-view-20000-dives.sql", Refused, 0}, // a view making 20,000 dives of one row
        {"divinglog-view-hugeprofile.sql", Refused, 0}, // a view making a 60-million-character profile
        {"divinglog-ub-tanksize.sql", Read, 1}, // a tank of 1e308 litres
        {"dm4-view-endless.db", Refused, 0}, // the DM4 dives are an endless view
        {"divemate-view-endless.backup", Refused, 0}, // the DiveMate dives are an endless view
        {"sites-9000-fuzzy.xml", Reviewed, 0}, // 9,000 sites matched against 500
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString source = QDir(folder).filePath(QString::fromLatin1(c.file));
        if (!QFile::exists(source)) {
            ADD_FAILURE() << "missing fixture";
            continue;
        }
        // The diver's own folder, holding a copy of the file.
        QTemporaryDir incoming;
        const QString path = incoming.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(QFile::copy(source, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const QMap<QString, QByteArray> before = listing(incoming.path());
        const int divesBefore = countOf(THDive::entityName());
        const qsizetype alertsBefore = host.alerts.size();

        // The window's thread is watched by a timer: the most work it did between two of its
        // ticks, in its own processor time, so that a busy machine that keeps the thread waiting
        // does not count as the window's own stretch.
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = threadCpuMs();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        const long residentBefore = statusKiB("VmRSS");
        resetPeak();
        const qint64 cpuBefore = processCpuMs();
        lastTick = threadCpuMs();
        tick.start();
        // Opened as a diver opens it: a logbook by the file's kind, a sites list (which declares no
        // document type) through the sites import.
        if (c.outcome == Reviewed)
            wc->importSitesFromFilenames({path});
        else
            wc->processFiles({path});
        auto done = [&] {
            if (c.outcome == Reviewed) {
                auto *sheet = qobject_cast<THViewControllerSiteImporter *>(wc->siteImporter());
                return sheet ? !sheet->isMatching() : host.alerts.size() > alertsBefore;
            }
            return !wc->isImporting();
        };
        ASSERT_TRUE(THTest::waitUntil(done, 60000));
        // The window's own work after the end (the dive list, the source list) is part of it.
        THTest::waitUntil([] { return false; }, 100);
        tick.stop();
        const qint64 cpu = processCpuMs() - cpuBefore;
        const long grown = statusKiB("VmHWM") - residentBefore;

        std::printf("%s: %lld ms of processor time, %ld KiB more memory, the window's longest stretch %lld ms\n",
                    c.file, cpu, grown, longestGap);
        EXPECT_LE(cpu, THTest::scaledTimeout(1000)) << "processor time, ms";
        EXPECT_LE(grown, 200 * 1024) << "memory, KiB";
        EXPECT_LE(longestGap, THTest::scaledTimeout(500))
            << "the window's longest unanswered stretch, ms of its processor time";
        EXPECT_EQ(listing(incoming.path()), before) << "nothing is written beside the file, the file is unchanged";
        EXPECT_EQ(countOf(THDive::entityName()) - divesBefore, c.dives);
        switch (c.outcome) {
        case Refused:
            EXPECT_EQ(host.alerts.size(), alertsBefore + 1) << "the diver is told";
            break;
        case Read:
            EXPECT_EQ(host.alerts.size(), alertsBefore);
            break;
        case Reviewed: {
            auto *sheet = qobject_cast<THViewControllerSiteImporter *>(wc->siteImporter());
            ASSERT_TRUE(sheet) << host.alerts.last().messageText.toStdString() << " "
                               << host.alerts.last().informativeText.toStdString();
            EXPECT_GT(sheet->proxies().size(), 0);
            sheet->reject();
            break;
        }
        }
    }
}

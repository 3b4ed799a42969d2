// Quitting while an export of a few hundred items (dives, gear, certifications) runs, for each
// kind of export file that runs on a worker: the quit's
// progress window offers Stop; Stop ends the export with no file at its target (an earlier file
// there stays as it was, no temporary file is left beside it) and the quit then completes.
// Without Stop the quit waits for the whole file. Work that cannot be stopped offers no Stop.

#include "app/THAppTestSupport.h"
#include "app/THWindowController.h"
#include "interchange/THCSVExporter.h"
#include "interchange/THExporterDan.h"
#include "interchange/THPDFExporterDives.h"
#include "interchange/THPDFExporterGear.h"
#include "interchange/THPDFExporterSummary.h"
#include "interchange/THUDCFExporter.h"
#include "interchange/THUDDFExporter.h"
#include "interchange/THXMLExporter.h"
#include "platform/THLocalization.h"
#include "platform/THWorker.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimeZone>
#include <condition_variable>
#include <mutex>
#include <ostream>

// A namespace of its own: the test files of a program are compiled together.
namespace quitstopsexport {

constexpr int kItems = 300;
const QByteArray kEarlier("the earlier file at this path\n");

// Where the export's worker stops until the test opens it.
class Gate {
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool reached()
    {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_reached = false;
        m_open = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

Gate &gate()
{
    static Gate g;
    return g;
}

// Where the export waits at the gate: before its second item, before its file is opened (where
// the formats that read every item ahead do so) or before it is closed (where the DAN export
// writes its files).
enum class GateAt { SecondItem, Opening, Closing };

// What the export's completion said.
struct Completion {
    bool arrived = false;
    THExportOutcome outcome = THExportOutcome::Failed;
    quint64 count = 0;
};

// The format's own exporter, held at the gate.
template <class Format> class Gated : public Format {
public:
    Gated(GateAt at, Completion *completion) : m_at(at), m_completion(completion) {}

protected:
    using Job = typename Format::Job;
    bool openOutput(Job &job, QString *error) override
    {
        if (m_at == GateAt::Opening)
            gate().pass();
        return Format::openOutput(job, error);
    }
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override
    {
        if (m_at == GateAt::SecondItem && position == 2)
            gate().pass();
        return Format::writeItem(job, item, position, error);
    }
    bool closeOutput(Job &job, QString *error) override
    {
        if (m_at == GateAt::Closing)
            gate().pass();
        return Format::closeOutput(job, error);
    }
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override
    {
        *m_completion = {true, outcome, count};
        Format::complete(host, count, outcome);
    }

private:
    GateAt m_at;
    Completion *m_completion;
};

class SilentExportHost : public QObject, public THExportHost {
public:
    void didStartExporting() override {}
    void updateProgressBar(const QString &) override {}
    void loadPrintView(const QString &) override {}
};

// Makes the kind's gated exporter of items of the entity; starts it (after its host and
// coordinator are set).
struct ExportKind {
    const char *name;
    const char *extension;
    const char *entity;
    std::function<std::shared_ptr<THExporter>(GateAt, Completion *)> make;
    std::function<bool(THExporter &, const QString &, const QList<THManagedObjectID> &)> start;
};

// The kind's name in the test's messages.
void PrintTo(const ExportKind &exportKind, std::ostream *out)
{
    *out << exportKind.name;
}

template <class Format>
ExportKind kind(const char *name, const char *extension, const char *entity,
                bool (Format::*start)(const QString &, const QList<THManagedObjectID> &))
{
    return {name, extension, entity,
            [](GateAt at, Completion *completion) { return std::make_shared<Gated<Format>>(at, completion); },
            [start](THExporter &exporter, const QString &path, const QList<THManagedObjectID> &ids) {
                return (static_cast<Format &>(exporter).*start)(path, ids);
            }};
}

const ExportKind kKinds[] = {
    kind<THXMLExporter>("XML", "xml", "Dive", &THXMLExporter::exportXMLWithFilename),
    kind<THUDCFExporter>("UDCF", "udcf", "Dive", &THUDCFExporter::exportUDCFWithFilename),
    kind<THUDDFExporter>("UDDF", "uddf", "Dive", &THUDDFExporter::exportUDDFWithFilename),
    kind<THCSVExporter>("CSV", "csv", "Dive", &THCSVExporter::exportCSVWithFilename),
    kind<THExporterDan>("DAN", "zip", "Dive", &THExporterDan::exportWithFilename),
    kind<THPDFExporterDives>("PDFDives", "pdf", "Dive", &THPDFExporterDives::exportPDFWithFilename),
    kind<THPDFExporterSummary>("PDFSummary", "pdf", "Dive", &THPDFExporterSummary::exportPDFWithFilename),
    kind<THPDFExporterGear>("PDFGear", "pdf", "GearItem", &THPDFExporterGear::exportPDFWithFilename),
    kind<THPDFExporterCerts>("PDFCertifications", "pdf", "Certification", &THPDFExporterCerts::exportPDFWithFilename),
};

class QuitStopsExport : public ::testing::TestWithParam<ExportKind> {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        gate().reset();
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
        wc->window()->show();
        target = dir.filePath(QStringLiteral("dives.") + QLatin1String(GetParam().extension));
    }
    void TearDown() override
    {
        gate().open();
        wc.reset();
    }

    // Saves kItems items of the kind's entity (dives, gear or certifications) and starts the
    // kind's export of them into the target, on the window's coordinator.
    std::shared_ptr<THExporter> startExport(GateAt at = GateAt::SecondItem)
    {
        THManagedObjectContext *context = wc->managedObjectContext();
        const QString entity = QLatin1String(GetParam().entity);
        const QDateTime origin(QDate(2023, 3, 1), QTime(9, 0), QTimeZone::utc());
        QList<THManagedObject *> items;
        for (int i = 0; i < kItems; ++i) {
            THManagedObject *item = context->insertNewObjectForEntityForName(entity);
            const QDateTime date = origin.addSecs(qint64(i) * 86400);
            if (entity == QLatin1String("Dive")) {
                item->setValueForKey(QStringLiteral("identifier"), QStringLiteral("quit-%1").arg(i));
                item->setValueForKey(QStringLiteral("timezone"), QStringLiteral("UTC"));
                item->setValueForKey(QStringLiteral("rawDate"), date);
                item->setValueForKey(QStringLiteral("totalDuration"), 2400);
                item->setValueForKey(QStringLiteral("maxDepth"), 18.5);
            } else if (entity == QLatin1String("Certification")) {
                item->setValueForKey(QStringLiteral("name"), QStringLiteral("Card %1").arg(i));
                item->setValueForKey(QStringLiteral("attained"), date);
            } else {
                item->setValueForKey(QStringLiteral("name"), QStringLiteral("Item %1").arg(i));
            }
            items.append(item);
        }
        EXPECT_TRUE(wc->saveAction());
        QList<THManagedObjectID> ids;
        for (THManagedObject *item : items)
            ids.append(item->objectID());
        std::shared_ptr<THExporter> exporter = GetParam().make(at, &completion);
        exporter->setController(&exportHost);
        exporter->setPsc(store.coordinator);
        EXPECT_TRUE(GetParam().start(*exporter, target, ids));
        return exporter;
    }

    // Quits once the export stands at its gate; the quit's progress window comes back (null
    // when there is none).
    QProgressDialog *quitAtTheGate()
    {
        EXPECT_TRUE(THTest::waitUntil([] { return gate().reached(); }, 20000));
        EXPECT_FALSE(wc->window()->close()) << "the quit waits for the export";
        auto *progress = wc->window()->findChild<QProgressDialog *>(QStringLiteral("quitWaitProgress"));
        EXPECT_TRUE(progress && progress->isVisible());
        return progress;
    }

    // The quit's Stop, shown and offered.
    static QPushButton *stopOf(QProgressDialog *progress)
    {
        auto *stop = progress ? progress->findChild<QPushButton *>(QStringLiteral("quitWaitStop")) : nullptr;
        EXPECT_TRUE(stop && stop->isVisible() && stop->isEnabled());
        if (stop) {
            EXPECT_EQ(stop->text(), THLocalized(QStringLiteral("QuitStopWork")));
        }
        return stop;
    }

    // Quits at the gate and presses Stop: the quit completes once the export has ended, and
    // the export ends as cancelled.
    void stopAtTheGate()
    {
        QProgressDialog *progress = quitAtTheGate();
        ASSERT_TRUE(progress);
        EXPECT_TRUE(progress->labelText().contains(THLocalized(QStringLiteral("WorkExport"))));
        QPushButton *stop = stopOf(progress);
        ASSERT_TRUE(stop);
        stop->click();
        EXPECT_TRUE(wc->window()->isVisible()) << "the quit waits until the export has ended";
        gate().open();
        ASSERT_TRUE(quitCompletes());
        EXPECT_TRUE(THWorker::runningNames().isEmpty());
        EXPECT_TRUE(completion.arrived);
        EXPECT_EQ(completion.outcome, THExportOutcome::Cancelled);
    }

    bool quitCompletes()
    {
        return THTest::waitUntil([this] { return !wc->window()->isVisible(); }, 60000);
    }

    // Every file in the target's folder, hidden ones included.
    QStringList filesBesideTarget() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    void writeEarlierFile()
    {
        QFile earlier(target);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        ASSERT_EQ(earlier.write(kEarlier), kEarlier.size());
    }

    QByteArray targetContents() const
    {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
    THAppTest::ScriptedInterfaceHost host;
    THAppTest::TemporaryStore store;
    QTemporaryDir dir;
    QString target;
    Completion completion;
    SilentExportHost exportHost;
    std::unique_ptr<THWindowController> wc;
};

TEST_P(QuitStopsExport, StopLeavesNoFileAndTheQuitCompletes)
{
    std::shared_ptr<THExporter> exporter = startExport();
    stopAtTheGate();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(filesBesideTarget(), QStringList());
}

TEST_P(QuitStopsExport, StopKeepsTheEarlierFile)
{
    writeEarlierFile();
    std::shared_ptr<THExporter> exporter = startExport();
    stopAtTheGate();
    EXPECT_EQ(targetContents(), kEarlier);
    EXPECT_EQ(filesBesideTarget(), QStringList{QFileInfo(target).fileName()});
}

TEST_P(QuitStopsExport, StopBeforeTheFirstItemLeavesNoFile)
{
    writeEarlierFile();
    std::shared_ptr<THExporter> exporter = startExport(GateAt::Opening);
    stopAtTheGate();
    EXPECT_EQ(targetContents(), kEarlier);
    EXPECT_EQ(filesBesideTarget(), QStringList{QFileInfo(target).fileName()})
        << "what the opening made goes at once, also while the exporter is held";
}

TEST_P(QuitStopsExport, WithoutStopTheQuitWaitsForTheWholeFile)
{
    writeEarlierFile();
    std::shared_ptr<THExporter> exporter = startExport();
    QProgressDialog *progress = quitAtTheGate();
    ASSERT_TRUE(progress);
    stopOf(progress);
    gate().open();
    ASSERT_TRUE(quitCompletes());
    EXPECT_TRUE(completion.arrived);
    EXPECT_EQ(completion.outcome, THExportOutcome::Written);
    EXPECT_EQ(completion.count, quint64(kItems)) << "every item is in the file";
    const QByteArray written = targetContents();
    EXPECT_GT(written.size(), kEarlier.size());
    EXPECT_FALSE(written.startsWith(kEarlier));
    EXPECT_EQ(filesBesideTarget(), QStringList{QFileInfo(target).fileName()});
}

std::string kindName(const ::testing::TestParamInfo<ExportKind> &row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, QuitStopsExport, ::testing::ValuesIn(kKinds), kindName);

// The DAN export writes its files once every dive is grouped: Stop meanwhile leaves no file
// either.
class QuitStopsExportAtItsEnd : public QuitStopsExport {};

TEST_P(QuitStopsExportAtItsEnd, StopWhileTheFilesAreWrittenLeavesNoFile)
{
    writeEarlierFile();
    std::shared_ptr<THExporter> exporter = startExport(GateAt::Closing);
    stopAtTheGate();
    EXPECT_EQ(targetContents(), kEarlier);
    EXPECT_EQ(filesBesideTarget(), QStringList{QFileInfo(target).fileName()});
}

INSTANTIATE_TEST_SUITE_P(WritingAtTheEnd, QuitStopsExportAtItsEnd,
                         ::testing::Values(kind<THExporterDan>("DAN", "zip", "Dive",
                                                               &THExporterDan::exportWithFilename)),
                         kindName);

// Work that has no way to stop is waited for: the quit's progress window offers no Stop.
TEST(QuitWaitsForUnstoppableWork, NoStopIsOffered)
{
    THAppTest::prepareApplication();
    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THAppTest::ScriptedInterfaceHost host;
    THAppTest::TemporaryStore store;
    gate().reset();
    THWindowController wc(nullptr, store.coordinator);
    wc.awakeFromNib();
    wc.window()->show();
    THWorker archive = THWorker::start(QStringLiteral("WorkLogbookArchive"), [] { gate().pass(); });
    ASSERT_TRUE(THTest::waitUntil([] { return gate().reached(); }, 20000));
    EXPECT_TRUE(THWorker::stoppableNames().isEmpty());
    EXPECT_FALSE(wc.window()->close());
    auto *progress = wc.window()->findChild<QProgressDialog *>(QStringLiteral("quitWaitProgress"));
    ASSERT_TRUE(progress && progress->isVisible());
    EXPECT_TRUE(progress->labelText().contains(THLocalized(QStringLiteral("WorkLogbookArchive"))));
    EXPECT_EQ(progress->findChild<QPushButton *>(QStringLiteral("quitWaitStop")), nullptr);
    THWorker::cancelRunning();
    EXPECT_TRUE(wc.window()->isVisible());
    gate().open();
    EXPECT_TRUE(THTest::waitUntil([&wc] { return !wc.window()->isVisible(); }, 20000));
    archive.wait();
}

}

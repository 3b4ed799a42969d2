// The export-job frame, through a small line-per-dive exporter: callback order, the file's
// all-or-nothing write, cancel, and dives that leave the logbook while the job runs.

#include "THInterchangeTestSupport.h"

#include "interchange/THFileExporter.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <atomic>
#include <functional>

using namespace THInterchangeTest;

namespace {

// Writes "<identifier>\n" per dive between a header and a footer line; a test hook runs before
// each item on the job's thread.
class LineExporter : public THFileExporter {
public:
    // Hands on the answer of startExport, so a test can tell a refused start (false) from a
    // failure that comes later through the host.
    bool exportLines(const QString &filename, const QList<THManagedObjectID> &ids)
    {
        return startExport(filename, ids);
    }
    // Has to be set before the start. What it captures is used from the job's thread and must live
    // until the job has ended.
    std::function<void(LineExporter &, qsizetype)> beforeItem;

protected:
    // write returns the number of bytes taken, and "begin\n" has 6, so a short write or an error
    // (-1) makes the header fail. The footer's 4 works the same way.
    bool writeHeader(Job &, QString *) override { return file()->write("begin\n") == 6; }
    bool writeFooter(Job &, QString *) override { return file()->write("end\n") == 4; }
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *) override
    {
        if (beforeItem)
            beforeItem(*this, position);
        file()->write(item.valueForKey(QStringLiteral("identifier")).toString().toUtf8() + '\n');
        // In a run that reaches its end this sum is the count given to complete(), so a dive that
        // never gets here is not counted.
        ++job.written;
        return true;
    }
    QString errorTitle() const override { return QStringLiteral("ErrorWritingXML"); }
    QString errorMessage(const QString &detail) const override { return detail; }
    // Borrows the host's call for XML exports, which is why the recorded completions read
    // "xmlDone:".
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override
    {
        host.xmlDidFinishExporting(count, outcome);
    }
};

class ExporterTest : public StoreTest {
protected:
    // Dive i gets the identifier "dive-i" and day i of May, so count must not go beyond 31. A
    // count of 0 gives an empty list.
    QList<THManagedObjectID> makeDives(int count)
    {
        QList<THManagedObjectID> ids;
        for (int i = 1; i <= count; ++i)
            ids.append(
                newDive(QStringLiteral("dive-%1").arg(i), QDateTime(QDate(2024, 5, i), QTime(10, 0)))->objectID());
        save();
        return ids;
    }
    // The exporter has to be held by a shared pointer, or it refuses to start. It is given the
    // host's address, so the host must outlive the job.
    std::shared_ptr<LineExporter> makeExporter(RecordingExportHost &host)
    {
        auto exporter = std::make_shared<LineExporter>();
        exporter->setController(&host);
        exporter->setPsc(coordinator());
        return exporter;
    }
    // Built from the localized text the program itself uses, so the expected calls hold in
    // whatever language the tests run.
    static QString progress(int n, int total)
    {
        return QStringLiteral("progress:") + THLocalized(QStringLiteral("ExportingXofY")).arg(n).arg(total);
    }
};

TEST_F(ExporterTest, CallsArriveInOrderAndTheFileHoldsEveryDive)
{
    // The count 0 shows that header and footer are written, and the run counts as written, without
    // a single dive.
    for (int count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        const QList<THManagedObjectID> ids = makeDives(count);
        RecordingExportHost host;
        auto exporter = makeExporter(host);
        const QString target = path(QStringLiteral("out-%1.txt").arg(count));
        ASSERT_TRUE(runExport([&] { exporter->exportLines(target, ids); }, host));

        QStringList expected{QStringLiteral("start")};
        for (int n = 1; n <= count; ++n)
            expected.append(progress(n, count));
        expected.append(QStringLiteral("xmlDone:%1:written").arg(count));
        EXPECT_EQ(host.calls, expected);
        QByteArray body = "begin\n";
        for (int n = 1; n <= count; ++n)
            body += "dive-" + QByteArray::number(n) + '\n';
        EXPECT_EQ(readFile(target), body + "end\n");
        EXPECT_FALSE(exporter->isRunning());
        // Dives of this round leave, so the next round counts its own.
        for (const THManagedObjectID &id : ids)
            context().deleteObject(context().objectWithID(id));
        save();
    }
}

TEST_F(ExporterTest, AnUnwritableTargetGivesTheAlertAFailedOutcomeAndNoFile)
{
    const QList<THManagedObjectID> ids = makeDives(2);
    // A folder that is a plain file: not even root can write below it.
    writeFile(path(QStringLiteral("plain")), "x");
    const QString target = path(QStringLiteral("plain/out.txt"));
    RecordingExportHost host;
    auto exporter = makeExporter(host);
    // The job does start; the failure arrives through the host, first as an alert and then as a
    // completion with count 0, with no progress call between them.
    ASSERT_TRUE(runExport([&] { exporter->exportLines(target, ids); }, host));
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("start"), QStringLiteral("error:ErrorWritingXML"),
                                       QStringLiteral("xmlDone:0:failed")}));
    ASSERT_EQ(host.errorMessages.size(), 1);
    EXPECT_FALSE(host.errorMessages.first().isEmpty());
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ExporterTest, ACancelPartWayLeavesNoNewFileAndKeepsTheEarlierOne)
{
    const QList<THManagedObjectID> ids = makeDives(3);
    const QString target = path(QStringLiteral("out.txt"));
    // Known earlier content, so that a target which was opened and emptied would be noticed.
    writeFile(target, "earlier export\n");
    RecordingExportHost host;
    auto exporter = makeExporter(host);
    // Positions count from 1. The cancel falls into the second dive, whose progress call still
    // arrives, while the third dive gets none. Lines already written do not count: the completion
    // reports 0.
    exporter->beforeItem = [](LineExporter &self, qsizetype position) {
        if (position == 2)
            self.cancel();
    };
    ASSERT_TRUE(runExport([&] { exporter->exportLines(target, ids); }, host));
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("start"), progress(1, 3), progress(2, 3),
                                       QStringLiteral("xmlDone:0:cancelled")}));
    EXPECT_EQ(readFile(target), QByteArray("earlier export\n"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("out*")}, QDir::Files),
              QStringList{QStringLiteral("out.txt")});

    // The next start runs again from a clear flag.
    RecordingExportHost second;
    // A new host starts with an empty list of calls, so the last one surely belongs to the second
    // run.
    exporter->setController(&second);
    // The same exporter would otherwise cancel itself again at the second dive.
    exporter->beforeItem = nullptr;
    ASSERT_TRUE(runExport([&] { exporter->exportLines(target, ids); }, second));
    EXPECT_EQ(second.calls.last(), QStringLiteral("xmlDone:3:written"));
}

TEST_F(ExporterTest, ADiveDeletedDuringTheJobIsSkipped)
{
    const QList<THManagedObjectID> ids = makeDives(3);
    const QString target = path(QStringLiteral("out.txt"));
    RecordingExportHost host;
    auto exporter = makeExporter(host);
    THPersistentStoreCoordinatorPtr psc = coordinator();
    // The victim is the second dive, index 1 of the list, and the hook acts at position 1, while
    // the first dive is being written. The deletion is therefore saved before the job comes to the
    // victim. The coordinator is captured by value so the hook holds its own reference.
    exporter->beforeItem = [psc, victim = ids.at(1)](LineExporter &, qsizetype position) {
        if (position != 1)
            return;
        // Another context (as the window would) deletes the second dive and saves.
        THManagedObjectContext other(THConcurrencyType::PrivateQueue, psc);
        // Created here because the hook runs on the job's thread, away from the test's own
        // context. A failed ASSERT below leaves just the hook, not the test.
        other.deleteObject(other.objectWithID(victim));
        THError error;
        ASSERT_TRUE(other.save(&error)) << error.toString().toStdString();
    };
    ASSERT_TRUE(runExport([&] { exporter->exportLines(target, ids); }, host));
    EXPECT_EQ(host.calls.last(), QStringLiteral("xmlDone:2:written"));
    EXPECT_EQ(readFile(target), QByteArray("begin\ndive-1\ndive-3\nend\n"));
}

TEST_F(ExporterTest, AnExporterNotHeldBySharedPointerOrStillRunningStartsNothing)
{
    const QList<THManagedObjectID> ids = makeDives(1);
    // Lives on the stack, so no shared pointer could keep it alive while a job runs.
    LineExporter loose;
    EXPECT_FALSE(loose.exportLines(path(QStringLiteral("loose.txt")), ids));

    RecordingExportHost host;
    auto exporter = makeExporter(host);
    // Written by the test's thread and read by the job's, hence atomic.
    std::atomic<bool> release{false};
    // Holds the job inside its first dive, so the second start meets a running job every time
    // instead of depending on timing.
    exporter->beforeItem = [&release](LineExporter &, qsizetype) {
        while (!release.load())
            QThread::msleep(1);
    };
    ASSERT_TRUE(exporter->exportLines(path(QStringLiteral("a.txt")), ids));
    EXPECT_FALSE(exporter->exportLines(path(QStringLiteral("b.txt")), ids));
    // The hook refers to the local flag, so the job has to be let go and waited for before the
    // test returns.
    release.store(true);
    ASSERT_TRUE(host.waitForCompletion());
    // One completion for two starts: the refused one is not reported to the host.
    EXPECT_EQ(host.completions, 1);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("b.txt"))));
}

}

/*
 * Runs the export and print commands of the dives view against a window on a small logbook and
 * compares what they leave behind: save panels asked for, notifications, status text, exporter
 * options and finished files. Fixture owns the window and the settings guard, and each test fills
 * its logbook with three dives of one diver. The commands return before their jobs are done, so
 * the tests wait for the host's notification count to grow before opening a file or reading the
 * totals a report worked out. Expected totals are in seconds and build on the diver's previously
 * logged time.
 */
#include "app/THArrayController.h"
#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "interchange/THExporter.h"
#include "interchange/THPDFExporter.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THPredicate.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

using THShellTest::Logbook;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

// Answers save panels with a path in a folder of its own (or cancels) and records them.
class SavePanelHost : public THAppTest::ScriptedInterfaceHost {
public:
    // The panel is recorded before the cancel check, so a cancelled one counts in panels too. The
    // file name takes the first allowed extension: a panel offering zip is answered with out.zip
    // in the host's folder.
    std::optional<QString> runSavePanel(const SavePanel &panel) override
    {
        panels.append(panel);
        if (cancel)
            return std::nullopt;
        return folder.filePath(QStringLiteral("out.") + panel.allowedExtensions.value(0));
    }
    QList<SavePanel> panels;
    bool cancel = false;
    // Deleted together with the host, so exported files have to be checked while the host is still
    // alive.
    QTemporaryDir folder;
};

// Members are built in the order they are declared and destroyed in reverse, so the window lives
// entirely within the lifetime of the settings guard. Moving settings below window would break
// that.
struct Fixture {
    explicit Fixture(const std::function<void(Logbook &)> &fill)
        : settings(
            {QStringLiteral("defaultSaveDirectory"), QStringLiteral("csv.diveNumber"), QStringLiteral("csv.date")}),
          window(fill)
    {
        THContentViews::registerContentViews();
        // The content views are registered before the window wakes, and the dives controller is
        // fetched only after that. The static_cast checks nothing at run time and passes a null
        // through, which is why the tests assert dives before using it.
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    }
    THArrayController *list() const { return window.wc->divesController(); }
    // Searches the arranged objects, so a dive hidden by the current filter is not found and gives
    // nullptr. If two listed dives shared a number, the first in list order would be returned.
    THManagedObject *diveNumbered(int n) const
    {
        for (THManagedObject *d : list()->arrangedObjects())
            if (d->valueForKey(QStringLiteral("diveNumber")).toInt() == n)
                return d;
        return nullptr;
    }
    // The path part of the dive's object URI, without scheme and host. The inner maps of the
    // running totals are keyed by this same string.
    static QString key(THManagedObject *dive) { return QUrl(dive->objectID().URIRepresentation()).path(); }
    THAppTest::SettingsGuard settings;
    Window window;
    THViewControllerDives *dives = nullptr;
};

// Creates one dive with a depth derived from its number, 13.5 for dive 1. An invalid date leaves
// the dive undated and a null diver leaves it without one, which the test of skipped dives relies
// on.
THManagedObject *datedDive(Logbook &l, int number, const QDateTime &date, int duration, THManagedObject *diver)
{
    THManagedObject *dive = l.dive({{QStringLiteral("diveNumber"), number},
                                    {QStringLiteral("totalDuration"), duration},
                                    {QStringLiteral("maxDepth"), 12.5 + number}});
    if (date.isValid())
        static_cast<THDive *>(dive)->setDate(date);
    if (diver)
        dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
    return dive;
}

// Three dives of one diver (3,600 s logged before), one hour apart a day, oldest numbered 1.
void threeDives(Logbook &l)
{
    THManagedObject *diver = l.diver(QStringLiteral("Ana"), QStringLiteral("Reef"));
    diver->setValueForKey(QStringLiteral("previousDiveTime"), 3600);
    // Durations in date order, in seconds. On top of the 3600 already logged they give running
    // totals of 5400, 7800 and 8400, the numbers the tests expect.
    const QList<int> durations{1800, 2400, 600};
    for (int i = 0; i < 3; ++i)
        datedDive(l, i + 1, QDateTime(QDate(2024, 5, 1 + i), QTime(10, 0), Qt::UTC), durations[i], diver);
}

// True only if the program ran to a normal end with exit code 0. A program that cannot be started
// or takes longer than 20 seconds gives false and leaves output untouched; otherwise output holds
// standard output followed by standard error, whatever the exit code.
bool runChecker(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        return false;
    *output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}

TEST(ExportCommands, RunningTotalsFollowTheListedDivesByDateAndShareNamesakes)
{
    Fixture f(threeDives);
    ASSERT_NE(f.dives, nullptr);
    THManagedObject *first = f.diveNumbered(1), *second = f.diveNumbered(2), *third = f.diveNumbered(3);
    ASSERT_TRUE(first && second && third);
    const QString ana = QStringLiteral("Ana Reef");
    // Only the third dive is selected, yet totals for all three are expected below: the list
    // decides which dives count, not the selection.
    f.list()->setSelectedObjects({third});
    QHash<QString, QVariantMap> totals = f.dives->runningTotalsForDivers();
    // 3600 + 1800 = 5400 after the first dive, + 2400 = 7800 after the second, + 600 = 8400 after
    // the third.
    EXPECT_EQ(totals.value(ana).value(Fixture::key(first)).toLongLong(), 5400);
    EXPECT_EQ(totals.value(ana).value(Fixture::key(second)).toLongLong(), 7800);
    EXPECT_EQ(totals.value(ana).value(Fixture::key(third)).toLongLong(), 8400);

    // A filter hiding the first dive: the others count from the logged time without it.
    f.list()->setFilterPredicate(THPredicate::predicateWithFormat(QStringLiteral("diveNumber >= 2")));
    totals = f.dives->runningTotalsForDivers();
    EXPECT_FALSE(totals.value(ana).contains(Fixture::key(first)));
    // 3600 + 2400 = 6000, then + 600 = 6600; the hidden dive's 1800 is in neither.
    EXPECT_EQ(totals.value(ana).value(Fixture::key(second)).toLongLong(), 6000);
    EXPECT_EQ(totals.value(ana).value(Fixture::key(third)).toLongLong(), 6600);
    // With the filter left on, dive 1 would stay hidden and the wait for five listed dives below
    // could not succeed.
    f.list()->setFilterPredicate(nullptr);

    // A second diver of the same name adds into the same total (starting from the first one's
    // logged time); a dive without a diver is skipped.
    Logbook l(f.window.context());
    THManagedObject *namesake = l.diver(QStringLiteral("Ana"), QStringLiteral("Reef"));
    // Far larger than any sum here, so it would show at once if the second diver's logged time
    // were added as well.
    namesake->setValueForKey(QStringLiteral("previousDiveTime"), 99999);
    THManagedObject *late = datedDive(l, 4, QDateTime(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC), 1000, namesake);
    datedDive(l, 5, QDateTime(QDate(2024, 6, 2), QTime(9, 0), Qt::UTC), 500, nullptr);
    l.save();
    // The new dives were made through the context and not through the list, so the test polls
    // until the list has picked them up.
    ASSERT_TRUE(waitFor([&] { return f.list()->arrangedObjects().size() == 5; }));
    totals = f.dives->runningTotalsForDivers();
    // One entry for both divers named Ana Reef, and none for the dive that has no diver. The entry
    // holds four dives: three of the first diver and one of the namesake.
    EXPECT_EQ(totals.size(), 1);
    EXPECT_EQ(totals.value(ana).size(), 4);
    // 8400 from the three May dives + 1000 for the one in June = 9400.
    EXPECT_EQ(totals.value(ana).value(Fixture::key(late)).toLongLong(), 9400);
}

TEST(ExportCommands, EachFileExportWritesAFileItsCheckerAccepts)
{
    Fixture f(threeDives);
    ASSERT_NE(f.dives, nullptr);
    SavePanelHost host;
    THSettings::shared().setValue(QStringLiteral("csv.diveNumber"), true);
    THSettings::shared().setValue(QStringLiteral("csv.date"), true);
    // Two of the three dives, so a completion text carrying 2 shows that the selection was
    // exported and not the whole list.
    f.list()->setSelectedObjects({f.diveNumbered(3), f.diveNumbered(1)});

    // One export command with the panel it must open and the program that must accept its file. An
    // empty done skips the comparison of the completion text, as for dan, whose command name also
    // differs from its zip extension.
    struct Case {
        const char *command;
        void (THViewControllerDives::*run)();
        const char *extension;
        QString message;
        QString program;
        QStringList arguments; // the file is appended
        QString done;
    };
    const QString pdfDone = THLocalized(QStringLiteral("PDFExportComplete")).arg(2);
    const QList<Case> cases{
        {"xml",
         &THViewControllerDives::exportXML,
         "xml",
         THLocalized(QStringLiteral("SaveFilenameMessage")),
         QStringLiteral("xmllint"),
         {QStringLiteral("--noout")},
         THLocalized(QStringLiteral("XMLExportComplete")).arg(2)},
        {"udcf",
         &THViewControllerDives::exportUDCF,
         "udcf",
         THLocalized(QStringLiteral("SaveFilenameMessage")),
         QStringLiteral("xmllint"),
         {QStringLiteral("--noout")},
         THLocalized(QStringLiteral("UDCFExportComplete")).arg(2)},
        {"uddf",
         &THViewControllerDives::exportUDDF,
         "uddf",
         THLocalized(QStringLiteral("SaveFilenameMessage")),
         QStringLiteral("xmllint"),
         {QStringLiteral("--noout")},
         THLocalized(QStringLiteral("UDDFExportComplete")).arg(2)},
        {"csv",
         &THViewControllerDives::exportCSVWithFields,
         "csv",
         THLocalized(QStringLiteral("SaveFilenameMessage")),
         QStringLiteral("python3"),
         {QStringLiteral("-c"), QStringLiteral("import csv,sys; rows=list(csv.reader(open(sys.argv[1]))); "
                                               "sys.exit(0 if len(rows) >= 3 else 1)")},
         THLocalized(QStringLiteral("CSVExportComplete")).arg(2)},
        {"dan",
         &THViewControllerDives::exportDAN,
         "zip",
         THLocalized(QStringLiteral("SaveFilenameMessageDAN")),
         QStringLiteral("zipinfo"),
         {},
         QString()},
        {"pdf",
         &THViewControllerDives::exportPDF,
         "pdf",
         THLocalized(QStringLiteral("SaveFilenameMessage")),
         QStringLiteral("pdfinfo"),
         {},
         pdfDone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // Counted before the command runs, so that the wait below sees this job's notification
        // however early it comes.
        const qsizetype before = host.notifications.size();
        const QString path = host.folder.filePath(QStringLiteral("out.") + QString::fromLatin1(c.extension));
        (f.dives->*c.run)();
        // The distance of c from the start of the list is its index, so the third case expects 2 +
        // 1 = 3 panels in total. This needs c to be a reference into cases; a copy would make the
        // subtraction meaningless. The assertion also protects the calls to last() below.
        ASSERT_EQ(host.panels.size(), &c - cases.data() + 1);
        EXPECT_EQ(host.panels.last().allowedExtensions, QStringList{QString::fromLatin1(c.extension)});
        EXPECT_EQ(host.panels.last().message, c.message);
        ASSERT_TRUE(waitFor([&] { return host.notifications.size() > before; }, 20000));
        EXPECT_EQ(host.notifications.last().first, THLocalized(QStringLiteral("ExportComplete")));
        if (!c.done.isEmpty()) {
            EXPECT_EQ(host.notifications.last().second, c.done);
            EXPECT_EQ(f.window.wc->statusText(), c.done);
        }
        QString output;
        // The path goes last because python3 -c hands what follows the script to it as
        // sys.argv[1]. The script wants at least three rows, one more than the two exported dives.
        EXPECT_TRUE(runChecker(c.program, c.arguments + QStringList{path}, &output)) << output.toStdString();
        EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("defaultSaveDirectory")), host.folder.path());
    }

    // A cancelled panel starts nothing and keeps the folder.
    THSettings::shared().setValue(QStringLiteral("defaultSaveDirectory"), QStringLiteral("/nowhere"));
    host.cancel = true;
    // Holding the pointer keeps this exporter alive, so a newly made one could not turn up at the
    // same address and pass for it in the comparisons below.
    std::shared_ptr<THExporter> last = f.dives->exporter();
    f.dives->exportXML();
    EXPECT_EQ(f.dives->exporter(), last);
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("defaultSaveDirectory")), QStringLiteral("/nowhere"));

    // Without a selection (nothing listed) no panel opens, and the menu items are off.
    f.list()->setFilterPredicate(THPredicate::predicateWithFormat(QStringLiteral("diveNumber > 100")));
    // Checks the precondition of what follows: the filter matches no dive, so the selection must
    // have emptied with the list.
    ASSERT_TRUE(f.list()->selectedObjects().isEmpty());
    // Taken afresh, because the cancelled panel was recorded as well.
    const qsizetype panels = host.panels.size();
    f.dives->exportUDDF();
    f.dives->printData();
    EXPECT_EQ(host.panels.size(), panels);
    EXPECT_EQ(f.dives->exporter(), last);
    // The actions are brought up to date explicitly before their state is read. Blank log sheets
    // need no dives, so that item stays enabled with nothing listed, while the summary does not.
    f.dives->validateExportActions();
    ASSERT_NE(f.dives->exportAction(QStringLiteral("exportXML")), nullptr);
    EXPECT_FALSE(f.dives->exportAction(QStringLiteral("exportXML"))->isEnabled());
    EXPECT_TRUE(f.dives->exportAction(QStringLiteral("printBlankLog"))->isEnabled());
    EXPECT_FALSE(f.dives->exportAction(QStringLiteral("printSummary"))->isEnabled());
}

TEST(ExportCommands, CompletionTextsFollowTheCountAndTheOutcome)
{
    Fixture f(threeDives);
    ASSERT_NE(f.dives, nullptr);
    THAppTest::ScriptedInterfaceHost host;
    // The completion handlers are called directly, without any job, so count and outcome can be
    // chosen freely. A count of one has a text of its own.
    f.dives->xmlDidFinishExporting(1, THExportOutcome::Written);
    EXPECT_EQ(f.window.wc->statusText(), THLocalized(QStringLiteral("XMLExportCompleteOne")));
    f.dives->danDidFinishExporting(3, THExportOutcome::Written);
    const QString three = THLocalized(QStringLiteral("DANExportComplete")).arg(3);
    // Both sides of the next comparison come from the same localized text, so a text without a
    // place for the number would go unnoticed there; this line catches it.
    EXPECT_TRUE(three.contains(QLatin1String("3")));
    EXPECT_EQ(f.window.wc->statusText(), three);
    ASSERT_EQ(host.notifications.size(), 2);
    EXPECT_EQ(host.notifications[1], qMakePair(THLocalized(QStringLiteral("ExportComplete")), three));

    f.dives->csvDidFinishExporting(0, THExportOutcome::Failed);
    EXPECT_EQ(f.window.wc->statusText(), THLocalized(QStringLiteral("ExportFailed")));
    f.dives->pdfDidFinishExporting(0, THExportOutcome::Cancelled);
    EXPECT_EQ(f.window.wc->statusText(), THLocalized(QStringLiteral("ExportCancelled")));
    EXPECT_EQ(host.notifications.size(), 2) << "no notification for a failed or cancelled job";
    EXPECT_FALSE(f.window.wc->isProgressIndicatorShown());
}

TEST(ExportCommands, PrintoutsBackToBackGiveTwoCompleteFiles)
{
    Fixture f(threeDives);
    ASSERT_NE(f.dives, nullptr);
    THAppTest::ScriptedInterfaceHost host;
    // One selected dive out of three listed tells the two printouts apart: printData takes the
    // selection, printSummary the list.
    f.list()->setSelectedObjects({f.diveNumbered(2)});
    f.dives->printData();
    // The next command replaces the view's exporter, so the first must be held here to be examined
    // later. The summary starts without waiting for the first report.
    std::shared_ptr<THExporter> first = f.dives->exporter();
    f.dives->printSummary();
    std::shared_ptr<THExporter> second = f.dives->exporter();
    ASSERT_TRUE(first && second);
    ASSERT_NE(first, second);
    EXPECT_EQ(second->options().objectIds.size(), 3) << "the summary takes every listed dive";
    EXPECT_EQ(first->options().objectIds, QList<THManagedObjectID>{f.diveNumbered(2)->objectID()});
    const QString a = first->options().filename, b = second->options().filename;
    EXPECT_NE(a, b);
    EXPECT_EQ(QFileInfo(a).fileName(), QStringLiteral("Thalvon-Dives.pdf"));
    ASSERT_TRUE(waitFor([&] { return host.notifications.size() == 2; }, 30000));
    // The running totals each report worked out on its own thread: the printed dive's alone, and
    // every listed dive's for the summary.
    const QString ana = QStringLiteral("Ana Reef");
    // Read only after both notifications have come, since the reports fill these maps on their own
    // threads. The static_cast relies on both print commands creating PDF exporters.
    const QHash<QString, QVariantMap> printed = static_cast<THPDFExporter &>(*first).durations();
    const QHash<QString, QVariantMap> summary = static_cast<THPDFExporter &>(*second).durations();
    // The map holds only the printed dive, but its total still includes the earlier listed one:
    // 3600 + 1800 + 2400 = 7800.
    EXPECT_EQ(printed.value(ana), (QVariantMap{{Fixture::key(f.diveNumbered(2)), 7800}}));
    EXPECT_EQ(summary.value(ana).size(), 3);
    EXPECT_EQ(summary.value(ana).value(Fixture::key(f.diveNumbered(3))).toLongLong(), 8400);
    for (const QString &path : {a, b}) {
        QString output;
        EXPECT_TRUE(runChecker(QStringLiteral("pdfinfo"), {path}, &output))
            << path.toStdString() << output.toStdString();
    }

    // Blank sheets hand over no dives.
    f.dives->printBlankLog();
    ASSERT_NE(f.dives->exporter(), second);
    EXPECT_TRUE(f.dives->exporter()->options().objectIds.isEmpty());
    // Lets the blank job report before the host and the window go out of scope.
    ASSERT_TRUE(waitFor([&] { return host.notifications.size() == 3; }, 30000));
}

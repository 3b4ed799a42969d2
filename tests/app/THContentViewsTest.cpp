/*
 * Drives the main window's content area through the window controller and checks which view is
 * shown, what it is told and what the status line says. Tests that use recording makers create
 * them before the window, because awake() already builds the dive list. Each recording controller
 * logs the messages it gets; the tests empty that log between steps, so a comparison covers one
 * step and also checks the order. Other tests follow the statistics label, the print preview, the
 * greeting window and an export job from its start to its last report.
 */
#include "app/THBonusWindow.h"
#include "app/THNodeType.h"
#include "app/THShellTestSupport.h"
#include "app/THViewControllerPrint.h"
#include "app/THWindowControllerStatusLabel.h"
#include "interchange/THXMLExporter.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"
#include "util/THConversionFunctions.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

using THShellTest::Logbook;
using THShellTest::RecordingMakers;
using THShellTest::settle;
using THShellTest::Window;
using Kind = THViewController::Kind;

namespace {

// Records each call an export job makes of its host, then hands it on to the view.
class ForwardingExportHost : public THExportHost {
public:
    // Keeps a plain pointer to the view, which must outlive this object.
    explicit ForwardingExportHost(THExportHost *view) : m_view(view) {}
    void didStartExporting() override
    {
        calls << QStringLiteral("started");
        m_view->didStartExporting();
    }
    void updateProgressBar(const QString &text) override
    {
        calls << text;
        m_view->updateProgressBar(text);
    }
    void loadPrintView(const QString &path) override
    {
        calls << QStringLiteral("print ") + path;
        m_view->loadPrintView(path);
    }
    // Only the count goes into the log; the outcome is passed on but not recorded, so a test that
    // needs it has to add it here.
    void xmlDidFinishExporting(quint64 count, THExportOutcome outcome) override
    {
        calls << QStringLiteral("finished %1").arg(count);
        m_view->xmlDidFinishExporting(count, outcome);
    }
    QStringList calls;

private:
    THExportHost *m_view;
};

// Kind::Print is not in this list.
const QList<Kind> allKinds{Kind::Dives,    Kind::Gear,   Kind::Sites,    Kind::Certifications,
                           Kind::Critters, Kind::Divers, Kind::PhoneSync};

// Expected texts go through the same lookup as the window's own, so the comparisons do not depend
// on the language in use.
QString title(const QString &key)
{
    return THLocalized(key);
}

// Copies the log and then clears it, so the next call returns only what arrived in between. Call
// it and ignore the result to drop messages a step is not interested in.
QStringList take(THShellTest::RecordingViewController *controller)
{
    QStringList messages = controller->messages;
    controller->messages.clear();
    return messages;
}

}

TEST(ContentViews, SwitchingReusesControllersAndSendsTheirMessages)
{
    // Only these two kinds get a recording controller, so the sites view further down is a plain
    // one.
    RecordingMakers makers({Kind::Dives, Kind::Gear});
    Window w;
    w.awake();
    THShellTest::RecordingViewController *dives = makers.made(Kind::Dives);
    ASSERT_NE(dives, nullptr);
    EXPECT_EQ(take(dives), (QStringList{"prepareStatistics", "setShouldDisplayProfiles:YES", "loadProfile"}));
    EXPECT_TRUE(w.wc->isVisibleController(dives));
    EXPECT_EQ(w.wc->selectedNode()->nodeTitle(), title("SectionTitleAllDives"));

    // Text is put in the field before each switch so that its clearing can be seen.
    w.wc->searchField()->setText(QStringLiteral("reef"));
    w.wc->setOutlineViewSelectionToNodeType(THNodeType::Gear);
    THShellTest::RecordingViewController *gear = makers.made(Kind::Gear);
    ASSERT_NE(gear, nullptr);
    EXPECT_TRUE(w.wc->searchField()->text().isEmpty());
    // These are the messages for leaving the dive list. The gear view gets its own two in the same
    // switch: its filter is reset and the disabled gear setting applied.
    EXPECT_EQ(take(dives), (QStringList{"removeWindows", "setShouldDisplayProfiles:NO", "removeGetInfoPanel"}));
    EXPECT_EQ(take(gear), (QStringList{"applyFilter:nil", "toggleDisabledGear"}));
    EXPECT_EQ(w.wc->currentViewController(), gear);

    w.wc->searchField()->setText(QStringLiteral("reef"));
    w.wc->setOutlineViewSelectionToNodeTitled(title("SectionTitleAllDives"));
    EXPECT_TRUE(w.wc->searchField()->text().isEmpty());
    EXPECT_EQ(take(gear), QStringList{"removeWindows"});
    // The dive list gets its three leaving messages again, although it was already hidden,
    // followed by the three that show it.
    EXPECT_EQ(take(dives), (QStringList{"removeWindows", "setShouldDisplayProfiles:NO", "removeGetInfoPanel",
                                        "prepareStatistics", "setShouldDisplayProfiles:YES", "loadProfile"}));
    w.wc->setOutlineViewSelectionToNodeType(THNodeType::Gear);
    EXPECT_EQ(makers.made(Kind::Gear), gear) << "made once, kept";
    EXPECT_EQ(w.wc->gearController(), gear);
    // One page each for dives and gear; going back to a view adds none.
    EXPECT_EQ(w.wc->mainContentView()->count(), 2);

    // A plain controller (what these tests have for the views they do not build) shows its empty
    // page and ignores what it is sent.
    w.wc->setOutlineViewSelectionToNodeType(THNodeType::Sites);
    ASSERT_NE(w.wc->siteController(), nullptr);
    EXPECT_EQ(w.wc->mainContentView()->currentWidget(), w.wc->siteController()->view());
    // These two calls have no check of their own: a plain controller must simply accept them.
    w.wc->siteController()->addSite();
    w.wc->toolbarCycleViews(1);

    // Units: the dive list and the sites view hear of it.
    take(dives);
    // The sites view is shown at this point, so the dive list must hear of new units while hidden.
    // Its log was emptied just above to drop the messages of the switch.
    THNotificationCenter::defaultCenter().postNow({QStringLiteral("THNotificationUnitsChanged"), nullptr, {}});
    EXPECT_EQ(take(dives), QStringList{"unitPreferencesDidChange"});
}

TEST(ContentViews, TheViewModeControlFollowsTheShownView)
{
    RecordingMakers makers(allKinds, THViewController::AddItem);
    Window w;
    w.awake();
    // One row of the table: a setting to store, the outline entry to pick, and the expected state
    // of the three segments. An empty key means no setting is stored. In enabled, "110" means that
    // the third segment is off.
    struct Case {
        QString node;
        QString key;
        QString value;
        QString enabled; // segments 0, 1, 2
        int selected;
    };
    // The order of the rows matters. The gear row with the value "neither" expects segment 1 only
    // because the row before it chose that segment.
    const QList<Case> cases{
        {THNodeType::AllDives, "THDivesViewDefaultView", "THDivesViewStatistics", "111", 2},
        {THNodeType::AllDives, "THDivesViewDefaultView", "THDivesViewPhoto", "111", 0},
        {THNodeType::AllDives, "THDivesViewDefaultView", "THDivesViewTable", "111", 1},
        {THNodeType::Sites, "THSiteViewCollection", "THSiteViewTable", "111", 1},
        {THNodeType::Sites, "THSiteViewCollection", "Map", "111", 2},
        {THNodeType::Critters, "THCrittersViewDefault", "THCrittersViewTable", "110", 1},
        {THNodeType::Critters, "THCrittersViewDefault", "THCrittersViewCollection", "110", 0},
        {THNodeType::Gear, "THGearViewDefault", "THGearViewTable", "110", 1},
        {THNodeType::Gear, "THGearViewDefault", "neither", "110", 1}, // left as it was
        {THNodeType::Certification, "", "", "100", 0},
        {THNodeType::Divers, "", "", "100", 0},
    };
    QButtonGroup *segments = w.wc->segmentView();
    for (const Case &c : cases) {
        if (!c.key.isEmpty())
            THSettings::shared().setValue(c.key, c.value);
        w.wc->setOutlineViewSelectionToNodeType(c.node);
        // Several rows pick the entry that is already selected and change only the setting, so the
        // toolbar is refreshed explicitly.
        w.wc->updateToolbar();
        QString enabled;
        for (int i = 0; i < 3; ++i)
            enabled += segments->button(i)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        EXPECT_EQ(enabled, c.enabled) << c.node.toStdString() << " " << c.value.toStdString();
        EXPECT_EQ(segments->checkedId(), c.selected) << c.node.toStdString() << " " << c.value.toStdString();
    }
    // The loop leaves the sites setting at Map and the critters setting at the collection view;
    // removing both keeps the steps below from starting there.
    THSettings::shared().remove(QStringLiteral("THSiteViewCollection"));
    THSettings::shared().remove(QStringLiteral("THCrittersViewDefault"));

    // A click switches the shown view's mode; the search field is cleared only for the sites.
    w.wc->setOutlineViewSelectionToNodeType(THNodeType::Sites);
    w.wc->searchField()->setText(QStringLiteral("x"));
    take(makers.made(Kind::Sites));
    segments->button(0)->click();
    EXPECT_TRUE(w.wc->searchField()->text().isEmpty());
    // Only the last message is compared, because other messages may come before the switch of
    // mode.
    EXPECT_TRUE(take(makers.made(Kind::Sites)).endsWith(QStringLiteral("switchView:0")));
    w.wc->setOutlineViewSelectionToNodeTitled(title("SectionTitleAllDives"));
    w.wc->searchField()->setText(QStringLiteral("x"));
    take(makers.made(Kind::Dives));
    segments->button(2)->click();
    EXPECT_EQ(w.wc->searchField()->text(), QStringLiteral("x"));
    EXPECT_TRUE(take(makers.made(Kind::Dives)).endsWith(QStringLiteral("switchView:2")));
    w.wc->setOutlineViewSelectionToNodeType(THNodeType::Divers);
    take(makers.made(Kind::Divers));
    w.wc->toolbarCycleViews(0);
    // The divers view allows only segment 0, and even asking for that mode sends it nothing.
    EXPECT_TRUE(take(makers.made(Kind::Divers)).isEmpty()) << "the divers view has no modes";
}

TEST(ContentViews, InfoActionAndSearchMenus)
{
    RecordingMakers withInfo({Kind::Dives});
    // The sites controller is given AddItem alone, so it can add but has no info panel. That is
    // why the info button goes off when the sites are shown.
    RecordingMakers withoutInfo({Kind::Sites}, THViewController::AddItem);
    Window w;
    w.awake();
    EXPECT_TRUE(w.wc->infoButton()->isEnabled());
    w.wc->infoButton()->click();
    EXPECT_TRUE(withInfo.made(Kind::Dives)->messages.contains(QStringLiteral("getInfo")));
    w.wc->setOutlineViewSelectionToNodeType(THNodeType::Sites);
    EXPECT_FALSE(w.wc->infoButton()->isEnabled());

    // New-item entries: on for the views that can add, off for what is not built.
    QMenu *actions = w.wc->actionButton()->menu();
    // Emitted by hand in place of opening the menu, so that the entries are up to date before they
    // are read.
    Q_EMIT actions->aboutToShow();
    QStringList enabled;
    for (QAction *action : actions->actions())
        if (!action->isSeparator() && action->isEnabled())
            enabled << action->objectName();
    // Only dives and sites have recording controllers that can add; the entries of the other kinds
    // stay off.
    EXPECT_EQ(enabled, (QStringList{"ActionNewDive", "ActionNewSite"}));

    // New dive from the sites view: the dive list comes back on All Dives, then adds.
    withInfo.made(Kind::Dives)->messages.clear();
    w.wc->newDive();
    EXPECT_TRUE(w.wc->isVisibleController(w.wc->viewControllerDives()));
    EXPECT_EQ(w.wc->selectedNode()->nodeDataType(), THNodeType::AllDives);
    // The switch back to the dive list sends messages of its own, so addDive has to be the last
    // one: the list must be on screen before it adds.
    EXPECT_EQ(withInfo.made(Kind::Dives)->messages.last(), QStringLiteral("addDive"));

    // "Include Notes" flips the stored choice.
    QMenu *search = w.wc->searchMenu();
    ASSERT_NE(search, nullptr);
    QAction *notes = search->findChild<QAction *>(QStringLiteral("searchIncludeNotes"));
    ASSERT_NE(notes, nullptr);
    EXPECT_FALSE(notes->isChecked());
    notes->trigger();
    EXPECT_TRUE(notes->isChecked());
    EXPECT_TRUE(THSettings::shared().boolValue(QStringLiteral("THPreferenceSearchNotes")));
    // The second trigger checks the way back and also leaves the stored choice off.
    notes->trigger();
    EXPECT_FALSE(THSettings::shared().boolValue(QStringLiteral("THPreferenceSearchNotes")));
    EXPECT_TRUE(w.wc->searchField()->isEnabled());
}

TEST(ContentViews, TheStatisticsLabelCountsTheListedDives)
{
    RecordingMakers makers({Kind::Dives, Kind::Sites});
    // Filled in by the callback below and changed later to create something to undo.
    THManagedObject *long_ = nullptr;
    Window w([&](Logbook &l) {
        long_ =
            l.dive({{QStringLiteral("totalDuration"), 3600}, {QStringLiteral("computer"), QStringLiteral("Perdix")}});
        l.dive({{QStringLiteral("totalDuration"), 1800}, {QStringLiteral("computer"), QStringLiteral("Teric")}});
    });
    w.awake();
    const QString label = w.wc->bottomStatisticsLabel()->text();
    // The two dives add up to 3600 + 1800 = 5400 seconds.
    EXPECT_EQ(label, QStringLiteral("2 %1: %2")
                         .arg(title("Dives"), THConversionFunctions::formattedTimeStringFromSeconds(5400, 14)));
    // A filter: one dive of an hour.
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Perdix"));
    EXPECT_EQ(
        w.wc->bottomStatisticsLabel()->text(),
        QStringLiteral("1 %1: %2").arg(title("Dive"), THConversionFunctions::formattedTimeStringFromSeconds(3600, 14)));
    // The setting is stored before the notification, so the refresh reads the new value. The
    // expected format changes from 14 to 6, and it stays on for the rest of this test.
    THSettings::shared().setValue(QStringLiteral("THPreferencePreferShortTimes"), true);
    THNotificationCenter::defaultCenter().postNow({QStringLiteral("THNotificationTimeDisplayChanged"), nullptr, {}});
    EXPECT_EQ(
        w.wc->bottomStatisticsLabel()->text(),
        QStringLiteral("1 %1: %2").arg(title("Dive"), THConversionFunctions::formattedTimeStringFromSeconds(3600, 6)));

    // Undo refreshes the label while the dive list is shown, not while another view is.
    w.context()->undoManager()->removeAllActions();
    // The undo list was emptied just before, so this change from 3600 to 7200 is what
    // performUndo() takes back.
    long_->setValueForKey(QStringLiteral("totalDuration"), 7200);
    settle();
    w.wc->setOutlineViewSelectionToNodeType(THNodeType::Sites);
    // A marker text: if the undo refreshed the label while the sites are shown, the marker would
    // be gone.
    w.wc->bottomStatisticsLabel()->setText(QStringLiteral("sites"));
    w.wc->performUndo();
    settle();
    EXPECT_EQ(w.wc->bottomStatisticsLabel()->text(), QStringLiteral("sites"));
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Perdix"));
    // The redo brings back 7200 seconds with the dive list on screen, so this time the label must
    // follow.
    w.wc->performRedo();
    settle();
    EXPECT_EQ(
        w.wc->bottomStatisticsLabel()->text(),
        QStringLiteral("1 %1: %2").arg(title("Dive"), THConversionFunctions::formattedTimeStringFromSeconds(7200, 6)));

    // No listed dives.
    w.wc->divesController()->setFilterPredicate(THPredicate::predicateWithValue(false));
    // The filter is set directly on the array controller, so the label is asked to update itself.
    w.wc->updateBottomStatisticsLabel();
    EXPECT_EQ(w.wc->bottomStatisticsLabel()->text(), title("NoDives"));
}

TEST(ContentViews, ALongStatusTextIsCutToTheWindowNotWideningIt)
{
    Window w;
    w.awake();
    QMainWindow *window = w.wc->window();
    window->resize(900, 600);
    window->show();
    settle();
    // Measured before the long text is set, as the value that must not grow.
    const int least = window->minimumSizeHint().width();
    // 14 characters plus 40 times 44 makes 1774, far more than fits in a window 900 pixels wide.
    const QString longText =
        QStringLiteral("Import error: ") + QStringLiteral("/home/diver/Dives/a folder with a long name/").repeated(40);
    w.wc->updateStatusBarLabelWithString(longText);
    settle();
    EXPECT_EQ(window->minimumSizeHint().width(), least);
    EXPECT_LE(window->width(), 900);
    EXPECT_EQ(w.wc->statusText(), longText) << "the whole text is kept";
    // The cast is unchecked and relies on the window creating its label as this type, which is
    // needed to read the shortened text.
    auto *label = static_cast<THWindowControllerStatusLabel *>(w.wc->bottomStatisticsLabel());
    EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << label->shownText().toStdString();
    // Measured with the label's own font, so the check holds for whatever font is installed.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->shownText()), label->width());
    // A short text shows whole.
    w.wc->updateStatusBarLabelWithString(QStringLiteral("2 Dives"));
    EXPECT_EQ(label->shownText(), QStringLiteral("2 Dives"));
}

TEST(ContentViews, ThePrintPreviewShowsAndPrintsAWrittenPdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    {
        // The inner block matters: at its end the painter is destroyed first and then the writer,
        // which completes the file. The preview could otherwise load an unfinished PDF.
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("Page one"));
        writer.newPage();
        painter.drawText(QPointF(100, 100), QStringLiteral("Page two"));
    }
    Window w;
    w.awake();
    w.wc->loadPrintViewWithFilename(path);
    auto *print = static_cast<THViewControllerPrint *>(w.wc->contentController(Kind::Print));
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(w.wc->isVisibleController(print));
    ASSERT_NE(print->document(), nullptr);
    EXPECT_EQ(print->document()->pageCount(), 2);
    EXPECT_EQ(print->thumbnailView()->count(), 2);
    EXPECT_EQ(w.entries(QStringLiteral("LIBRARY")).last(), title("PrintTitle")) << "its entry joins LIBRARY";
    EXPECT_EQ(w.wc->selectedNode()->nodeDataType(), THNodeType::Print);

    // Prints into a PDF file, so that no printer is needed and the pages can be counted by loading
    // the result.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("printed.pdf")));
    ASSERT_TRUE(print->printDocument(printer));
    QPdfDocument printed;
    ASSERT_EQ(printed.load(dir.filePath(QStringLiteral("printed.pdf"))), QPdfDocument::Error::None);
    EXPECT_EQ(printed.pageCount(), 2);

    // Another file: the same controller and entry; an unreadable one leaves the preview empty.
    w.wc->loadPrintViewWithFilename(dir.filePath(QStringLiteral("missing.pdf")));
    // The same controller is reused, and the failed load must also drop the two pages of the
    // earlier report, so document and thumbnails are empty and printing reports false.
    EXPECT_EQ(w.wc->contentController(Kind::Print), print);
    EXPECT_EQ(print->document(), nullptr);
    EXPECT_EQ(print->thumbnailView()->count(), 0);
    EXPECT_FALSE(print->printDocument(printer));
    // The first report already added the entry; loading another must not add it twice.
    EXPECT_EQ(w.entries(QStringLiteral("LIBRARY")).count(title("PrintTitle")), 1);
}

TEST(ContentViews, TheBonusGreetingFadesOut)
{
    Window w;
    // Called without awake(), so the greeting must work before the window has been set up.
    w.wc->showBonusWindow();
    THBonusWindow *bonus = w.wc->bonusWindow();
    ASSERT_NE(bonus, nullptr);
    EXPECT_TRUE(bonus->isVisible());
    EXPECT_FLOAT_EQ(bonus->opacity(), 0.5f);
    int steps = 0;
    // The limit of 100 ends the loop if the greeting never hides; the checks below then fail
    // instead of the test hanging.
    while (bonus->isVisible() && steps < 100) {
        w.wc->fadeBonusWindow();
        ++steps;
    }
    EXPECT_FALSE(bonus->isVisible());
    EXPECT_EQ(steps, 26) << "25 steps of 0.02, then ordered out";
}

TEST(ContentViews, ExportJobsReportThroughTheViewThatStartedThem)
{
    RecordingMakers makers({Kind::Dives});
    QList<THManagedObjectID> ids;
    Window w([&](Logbook &l) {
        for (int i = 0; i < 2; ++i)
            l.dive({{QStringLiteral("computer"), QStringLiteral("Perdix")}});
    });
    w.awake();
    // The job is given object ids and the store coordinator, not the managed objects of the
    // window's context.
    for (THManagedObject *dive : w.wc->divesController()->content())
        ids << dive->objectID();
    QTemporaryDir dir;
    THViewController *dives = w.wc->viewControllerDives();
    // Every call of the job is recorded on its way to the view, so no report is missed between
    // two looks at the status line.
    ForwardingExportHost host(dives);
    // Declared after the host, so this reference is released before the host it reports to is
    // destroyed.
    auto exporter = std::make_shared<THXMLExporter>();
    exporter->setController(&host);
    exporter->setPsc(w.store.coordinator);
    ASSERT_TRUE(exporter->exportXMLWithFilename(dir.filePath(QStringLiteral("dives.xml")), ids));
    // A true result above means only that the job has begun; its reports arrive later, so the test
    // waits for the last one.
    ASSERT_TRUE(THShellTest::waitFor([&] { return host.calls.contains(QStringLiteral("finished 2")); }));
    settle();
    EXPECT_EQ(host.calls,
              QStringList({QStringLiteral("started"), THLocalized(QStringLiteral("ExportingXofY")).arg(1).arg(2),
                           THLocalized(QStringLiteral("ExportingXofY")).arg(2).arg(2), QStringLiteral("finished 2")}));
    // Finishing leaves the last progress text in place and the indicator running. It stops only
    // further down, when the view loads a report into the preview.
    EXPECT_EQ(w.wc->statusText(), THLocalized(QStringLiteral("ExportingXofY")).arg(2).arg(2));
    EXPECT_TRUE(w.wc->isProgressIndicatorShown());
    EXPECT_FALSE(w.wc->isProgressCancelShown()) << "an export is not stopped from the status line";

    // A finished report opens in the print preview and the indicator stops.
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    {
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("Report"));
    }
    // Called on the view itself, not through the recording host, so it leaves no entry in calls.
    dives->loadPrintView(pdf);
    EXPECT_FALSE(w.wc->isProgressIndicatorShown());
    auto *print = static_cast<THViewControllerPrint *>(w.wc->contentController(Kind::Print));
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(w.wc->isVisibleController(print));
    EXPECT_EQ(print->filename(), pdf);
}

// The main window as a new diver meets it, with the real views: dives imported while the window
// is open take their place in the list's order; values a dive never had show as empty, not as
// readings of 0; the Gases tab shows a row's supply however its name is written; the gear editor
// stays on the screen it opens on.

#include "app/ThalvonAppDelegate.h"
#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"
#include "views/THContentViews.h"
#include "views/catalogue/gear/THViewControllerGear.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorTabGases.h"
#include "views/inspector/THViewControllerInspector.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

namespace newuserwindow {

QDateTime utc(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0), Qt::UTC);
}

// The window on a logbook saved before it opened, as after a restart: the list reads its dives
// from the store (not from objects the window's context made itself).
struct OpenedWindow {
    explicit OpenedWindow(const std::function<void(Logbook &)> &fill)
        : window({}, [fill](THPersistentStoreCoordinatorPtr coordinator) {
              THManagedObjectContext before(THConcurrencyType::PrivateQueue, coordinator);
              Logbook logbook(&before);
              fill(logbook);
              logbook.save();
              return std::make_unique<THWindowController>(nullptr, coordinator);
          })
    {
        THContentViews::registerContentViews();
        ThalvonAppDelegate::registerImporterClasses();
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    }
    ~OpenedWindow()
    {
        THTest::waitUntil([this] { return !window.wc->isImporting(); }, 60000);
    }
    THArrayController *list() const { return window.wc->divesController(); }
    QStringList column(const char *identifier) const
    {
        THDivesTableModel *model = dives->tableModel();
        QStringList texts;
        const int column = model->columnOf(QString::fromLatin1(identifier));
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->data(model->index(row, column)).toString();
        return texts;
    }
    // Imports the files as a drop would, and waits for the import's end.
    void import(const QStringList &paths)
    {
        window.wc->processFiles(paths);
        EXPECT_TRUE(THTest::waitUntil([this] { return !window.wc->isImporting(); }, 60000));
        settle();
    }
    // The listed dives' starts, in list order.
    QList<QDateTime> starts() const
    {
        QList<QDateTime> list;
        for (THManagedObject *dive : this->list()->arrangedObjects())
            list << static_cast<THDive *>(dive)->date();
        return list;
    }

    Window window;
    THViewControllerDives *dives = nullptr;
};

bool inOrder(const QList<QDateTime> &starts, bool ascending)
{
    for (qsizetype i = 1; i < starts.size(); ++i)
        if (ascending ? starts[i] < starts[i - 1] : starts[i - 1] < starts[i])
            return false;
    return true;
}

}

using namespace newuserwindow;

// Dives imported while the window is open are placed among the others by date, at once and
// after every click on the Date header, as after a restart.
TEST(NewUserWindow, ImportedDivesTakeTheirPlaceInTheOrder)
{
    const QString uddf = THTest::sharedFixture(QStringLiteral("uddf/kenozooid-logbook.uddf"));
    if (uddf.isEmpty())
        GTEST_SKIP() << "the shared UDDF fixture is not on this machine";
    OpenedWindow w([](Logbook &l) {
        for (const QDateTime &start : {utc(2009, 1, 10), utc(2010, 6, 1), utc(2011, 1, 20), utc(2012, 2, 2)})
            static_cast<THDive *>(l.dive())->setDate(start);
    });
    const int date = w.dives->tableModel()->columnOf(QStringLiteral("date"));
    w.dives->tableViewDidClickColumn(date);
    const bool ascending = w.list()->sortDescriptors().first().ascending();
    ASSERT_EQ(w.list()->count(), 4);
    ASSERT_TRUE(inOrder(w.starts(), ascending));

    w.import({uddf});
    ASSERT_GT(w.list()->count(), 4) << "the file's dives are listed";
    EXPECT_TRUE(inOrder(w.starts(), ascending)) << "imported dives among the others";
    for (int click = 0; click < 2; ++click) {
        w.dives->tableViewDidClickColumn(date);
        settle();
        EXPECT_TRUE(inOrder(w.starts(), w.list()->sortDescriptors().first().ascending())) << click;
    }
    // A date key for every imported dive: none is left without a place.
    const QList<QDateTime> starts = w.starts();
    EXPECT_TRUE(std::all_of(starts.begin(), starts.end(), [](const QDateTime &d) { return d.isValid(); }));
}

// A value a dive never had is empty in the list; a stored 0 is a reading and shows. An Oceanic
// export without the dive's number gives a dive without one.
TEST(NewUserWindow, ValuesNeverReadShowAsEmpty)
{
    OpenedWindow w([](Logbook &l) {
        THManagedObject *none = l.dive();
        static_cast<THDive *>(none)->setDate(utc(2020, 1, 1));
        THManagedObject *zero = l.dive({{QStringLiteral("diveNumber"), 0},
                                        {QStringLiteral("averageDepth"), 0.0},
                                        {QStringLiteral("maxDepth"), 0.0},
                                        {QStringLiteral("surfaceInterval"), 0.0}});
        static_cast<THDive *>(zero)->setDate(utc(2020, 1, 2));
    });
    w.dives->tableViewDidClickColumn(w.dives->tableModel()->columnOf(QStringLiteral("date")));
    if (!w.list()->sortDescriptors().first().ascending())
        w.dives->tableViewDidClickColumn(w.dives->tableModel()->columnOf(QStringLiteral("date")));
    ASSERT_EQ(w.list()->count(), 2);
    EXPECT_EQ(w.column("averageDepth")[0], QString());
    EXPECT_EQ(w.column("maxDepth")[0], QString());
    EXPECT_EQ(w.column("surfaceInterval")[0], QString());
    EXPECT_EQ(w.column("diveNumber")[0], QString());
    EXPECT_FALSE(w.column("averageDepth")[1].isEmpty()) << "a stored 0 is a reading";
    EXPECT_EQ(w.column("surfaceInterval")[1], QStringLiteral("00:00"));
    EXPECT_EQ(w.column("diveNumber")[1], QStringLiteral("0"));
    // The inspector says the same.
    w.list()->setSelectionIndexes({0});
    w.dives->getInfo();
    settle();
    THViewControllerInspector *inspector = w.dives->inspectorController();
    ASSERT_NE(inspector, nullptr);
    inspector->selectRow(THViewControllerInspector::General);
    settle();
    QWidget *general = inspector->tabView(THViewControllerInspector::General);
    ASSERT_NE(general, nullptr);
    const auto field = [general](const char *name) {
        auto *edit = general->findChild<QLineEdit *>(QString::fromLatin1(name));
        return edit ? edit->text() : QStringLiteral("(no field)");
    };
    for (const char *name : {"averageDepth", "maxDepth", "surfaceInterval", "diveNumber"})
        EXPECT_EQ(field(name), QString()) << name;
    w.list()->setSelectionIndexes({1});
    settle();
    EXPECT_EQ(field("surfaceInterval"), QStringLiteral("00:00"));
    EXPECT_FALSE(field("averageDepth").isEmpty());
    w.dives->removeGetInfoPanel();

    // The Oceanic export as its desktop program writes it, without the lifetime number.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("oceanic.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Dive Log Export\nPDC Model: ATMOS 2\nPDC Serial #: 123456\nDive Date: 25/12/2015\n"
               "Dive Time: 10:30\nDive Mode: Normal\nMax. Depth: 18.5\nFO2: 32\nStart Pressure: 200\n"
               "Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n"
               "00:00:15;5,0;0;0;0;0;0;0;0;15;190\n00:00:30;10,0;0;0;0;0;0;0;0;14;180\n"
               "-------------------------------------------------------------\n");
    file.close();
    w.import({path});
    ASSERT_EQ(w.list()->count(), 3);
    THDive *oceanic = nullptr;
    for (THManagedObject *dive : w.list()->arrangedObjects())
        if (dive->valueForKey(THDiveKeys::computer).toString().contains(QStringLiteral("Atmos"), Qt::CaseInsensitive))
            oceanic = static_cast<THDive *>(dive);
    ASSERT_NE(oceanic, nullptr);
    EXPECT_FALSE(oceanic->valueForKey(THDiveKeys::diveNumber).isValid());
    EXPECT_EQ(w.column("diveNumber")[w.list()->indexOfArrangedObject(oceanic)], QString());
}

// A cylinder's supply written "Open Circuit" (by another program or an older logbook) shows as
// its choice in the Gases tab, not as an empty box; a name that is no choice shows as written.
TEST(NewUserWindow, TheGasesTabShowsTheSupplyHoweverItIsWritten)
{
    OpenedWindow w([](Logbook &l) {
        THManagedObject *dive = l.dive();
        static_cast<THDive *>(dive)->setDate(utc(2021, 3, 3));
        int order = 0;
        for (const char *supply : {"Open Circuit", "CLOSED CIRCUIT", "Sidemount", ""}) {
            THManagedObject *row =
                dive->managedObjectContext()->insertNewObjectForEntityForName(THTankAndGas::entityName());
            row->setValueForKey(QStringLiteral("order"), ++order);
            if (*supply)
                row->setValueForKey(QStringLiteral("supplyType"), QString::fromLatin1(supply));
            dive->addObjectForKey(QStringLiteral("relationshipTanksAndGases"), row);
        }
    });
    w.list()->setSelectionIndexes({0});
    w.dives->getInfo();
    settle();
    THViewControllerInspector *inspector = w.dives->inspectorController();
    ASSERT_NE(inspector, nullptr);
    inspector->selectRow(THViewControllerInspector::Gases);
    settle();
    QWidget *page = inspector->tabView(THViewControllerInspector::Gases);
    ASSERT_NE(page, nullptr);
    auto *rows = page->findChild<QListWidget *>(QStringLiteral("tableViewTanksAndGases"));
    auto *supply = page->findChild<QComboBox *>(QStringLiteral("rowSupplyType"));
    ASSERT_TRUE(rows && supply);
    ASSERT_EQ(rows->count(), 4);
    const QStringList shown = {THLocalized(QStringLiteral("SupplyTypeOpen")),
                               THLocalized(QStringLiteral("SupplyTypeClosed")), QStringLiteral("Sidemount"), QString()};
    for (int i = 0; i < rows->count(); ++i) {
        rows->setCurrentRow(i);
        settle();
        EXPECT_EQ(supply->currentText(), shown[i]) << i;
    }
    // The stored text stays as it was until the diver chooses.
    rows->setCurrentRow(0);
    settle();
    const auto stored = [&] {
        THFetchRequest request(THTankAndGas::entityName());
        for (THManagedObject *row : w.window.context()->executeFetchRequest(request))
            if (row->valueForKey(QStringLiteral("order")).toInt() == 1)
                return row->valueForKey(QStringLiteral("supplyType")).toString();
        return QString();
    };
    EXPECT_EQ(stored(), QStringLiteral("Open Circuit"));
}

// The gear editor of the table mode opens on the main window's screen and stays within it,
// however tall the panel is: what does not fit scrolls inside it.
TEST(NewUserWindow, TheGearEditorStaysOnItsScreen)
{
    OpenedWindow w([](Logbook &l) {
        THManagedObject *fins =
            l.dive()->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("GearItem"));
        fins->setValueForKey(QStringLiteral("name"), QStringLiteral("Jet Fins"));
    });
    w.window.wc->loadGearManagementView();
    auto *gear = dynamic_cast<THViewControllerGear *>(w.window.wc->gearController());
    ASSERT_NE(gear, nullptr);
    gear->switchView(THViewControllerGear::TableMode);
    gear->gearArrayController()->setSelectionIndexes({0});
    settle();
    gear->getInfo();
    settle();
    auto *panel = qobject_cast<QDialog *>(gear->currentPanel());
    ASSERT_NE(panel, nullptr);
    QScreen *screen = w.window.wc->window()->screen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    EXPECT_EQ(panel->screen(), screen);
    EXPECT_TRUE(area.contains(panel->geometry())) << "panel " << panel->geometry().y() << "+"
                                                  << panel->geometry().height() << " on a screen of " << area.height();
    // The whole editor is there, in a scroll area when the screen is lower than it.
    auto *scroll = panel->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->widget(), gear->editPanelView());
    EXPECT_GE(gear->editPanelView()->height(), gear->editPanelView()->minimumSizeHint().height());
    gear->removeWindows();
    EXPECT_EQ(gear->editPanelView()->parentWidget(), nullptr) << "the editor goes back to the list";
}

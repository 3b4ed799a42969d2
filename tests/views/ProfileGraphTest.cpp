// The profile graph widget over a real logbook: event icons and their places, gas switches and
// the depth alarm, deleting and renaming events with undo, the detail popup, the decompression
// schedule, the widget's pixels drawn again on a worker thread, and stored profiles drawn in the
// window whatever else their dives lack.
#include "app/THAppTestSupport.h"
#include "app/THShellTestSupport.h"
#include "model/THDataModel.h"
#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "model/THSampleUtils+Dive.h"
#include "platform/StoreRecordDamage.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"
#include "util/THColour.h"
#include "util/THConversionFunctions.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THViewControllerInspector.h"
#include "views/profile/THProfileBubble.h"
#include "views/profile/THBookmarkView.h"
#include "views/profile/THGraphPopup.h"
#include "views/profile/THGraphView.h"
#include "views/profile/THIconView.h"
#include "views/profile/THSelectionArea.h"
#include "views/profile/THProfileFeed.h"
#include "views/profile/THViewControllerDeco.h"
#include "views/ProfileTestSupport.h"

#include <functional>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QMenu>
#include <QPainter>
#include <QKeyEvent>
#include <QMouseEvent>

#include <thread>

using THShellTest::settle;

using namespace THProfileTest;

TEST(ProfileIcons, NamesOfEveryType)
{
    EXPECT_EQ(THIconView::iconNameForEvent(0), QStringLiteral("alarm_gen_warning"));
    EXPECT_EQ(THIconView::iconNameForEvent(30), QStringLiteral("alarm_gen_warning"));
    EXPECT_EQ(THIconView::iconNameForEvent(28), QStringLiteral("alarm_bookmark"));
    EXPECT_TRUE(THIconView::iconNameForEvent(31).isNull());
    EXPECT_TRUE(THIconView::iconNameForEvent(32).isNull());
    // Every picture and its hover variant is there.
    for (quint64 type = 0; type < 31; ++type)
        for (bool hover : {false, true})
            EXPECT_TRUE(QFile::exists(THEventIconTable::iconPath(THIconView::iconNameForEvent(type), hover))) << type;
    EXPECT_TRUE(QFile::exists(THEventIconTable::iconPath(QStringLiteral("no_image_available"), false)));

    Graph g;
    struct Case {
        int type;
        QString detail;
        QString name;
    } cases[] = {
        {0, {}, QStringLiteral("Unknown Alarm")},
        {1, {}, THLocalized(QStringLiteral("AirTime"))},
        {4, {}, QStringLiteral("Below Floor")},
        {10, {}, QString()},
        {11, {}, QStringLiteral("Unknown Alarm")},
        {12, {}, QStringLiteral("Unknown Warning")},
        {13, QStringLiteral("270"), QStringLiteral("270")}, // the detail, not the heading format
        {14, {}, QString()},
        {25, {}, QStringLiteral("Set Point (Low)")},
        {28, {}, THLocalized(QStringLiteral("UserBookmark"))},
        {28, QStringLiteral("Turtle"), QStringLiteral("Turtle")},
        {29, {}, THLocalized(QStringLiteral("UserDepthAlarm"))},
        {30, {}, QStringLiteral("Unknown Alarm")},
        {31, {}, QString()},
        {32, QStringLiteral("x"), QStringLiteral("x")},
    };
    for (const Case &c : cases) {
        const THEvent *e = g.event(nullptr, c.type, 0, c.detail);
        EXPECT_EQ(THIconView::displayNameForEvent(e), c.name) << c.type;
    }
    EXPECT_FALSE(THLocalized(QStringLiteral("AirTime")).isEmpty());
}

TEST(ProfileIcons, BubbleSizesFollowThePhoto)
{
    EXPECT_EQ(THIconView::bubbleSizeForPhoto(QSize(500, 500)), QSize(120, 120));
    EXPECT_EQ(THIconView::bubbleSizeForPhoto(QSize(4000, 3000)), QSize(200, 150));
    EXPECT_EQ(THIconView::bubbleSizeForPhoto(QSize(3000, 4000)), QSize(150, 200));
    EXPECT_EQ(THIconView::bubbleSizeForPhoto(QSize(1000, 333)), QSize(200, 67));
}

// 800 × 400: W 738, H 345, a 25 m axis (13.8 points a metre), 1.23 points a second.
TEST(ProfileIcons, PlacesAndStacking)
{
    Graph g;
    THSettings::shared().setValue(QStringLiteral("showImages"), false);
    THDive *d = g.dive();
    g.event(d, 3, 300);
    g.event(d, 15, 400.2);
    g.event(d, 16, 400.5); // the same whole second: 24 points higher
    g.event(d, 17, 400.9); // and the third no higher than the second
    g.event(d, 6, 2); // close to the surface: held 18 points below it
    g.event(d, 7, 590); // in the last 27 points: moved to W + 30
    g.event(d, 10, 100); // gas changes come from the cylinders
    g.event(d, 31, 100); // decompression marks have no icon
    g.event(d, 32, 200);
    g.event(d, 14, 250); // photos hidden by "showImages"
    g.show(d);

    ASSERT_EQ(g.graph.icons().size(), 6);
    const double y20 = 15 + 20 * 13.8;
    EXPECT_EQ(g.iconsOfType(3).first()->targetFrame(), square(40 + 300 * 1.23, y20));
    EXPECT_EQ(g.iconsOfType(15).first()->targetFrame(), square(40 + 400.2 * 1.23, y20));
    EXPECT_EQ(g.iconsOfType(16).first()->targetFrame(), square(40 + 400.5 * 1.23, y20 - 24));
    EXPECT_EQ(g.iconsOfType(17).first()->targetFrame(), square(40 + 400.9 * 1.23, y20 - 24));
    EXPECT_EQ(g.iconsOfType(6).first()->targetFrame(), square(40 + 2 * 1.23, 400 - (345 + 22)));
    EXPECT_EQ(g.iconsOfType(7).first()->targetFrame().center().x(), square(738 + 30, 0).center().x());
    EXPECT_TRUE(g.iconsOfType(10).isEmpty());
    EXPECT_TRUE(g.iconsOfType(14).isEmpty());

    THSettings::shared().setValue(QStringLiteral("showImages"), true);
    settle();
    g.graph.checkEvents();
    EXPECT_EQ(g.iconsOfType(14).size(), 1);

    // Icons stack above the shade and under the popup.
    g.graph.sortSubviewsByTag();
    const QObjectList children = g.graph.children();
    const auto at = [&](QObject *child) { return children.indexOf(child); };
    EXPECT_LT(at(g.graph.selectionShade()), at(g.graph.icons().first()));
    EXPECT_LT(at(g.graph.icons().first()), at(g.graph.inspector()));
}

TEST(ProfileIcons, GasSwitchesDepthAlarmAndTheSetting)
{
    Graph g;
    THDive *d = g.dive();
    THTankAndGas *air = THUtilities::tankWithO2(21, 0, 3000, 1500, 300, g.context());
    THTankAndGas *nitrox = THUtilities::tankWithO2(50, 0, 3000, 2000, 300, g.context());
    THTankAndGas *unused = THUtilities::tankWithO2(80, 0, 3000, 3000, 0, g.context());
    d->addTankAndGas(air);
    d->addTankAndGas(nitrox);
    d->addTankAndGas(unused);
    g.event(d, 29, 100);
    g.event(d, 29, 300);
    g.event(d, 28, 200, QStringLiteral("Turtle"));
    g.show(d);

    const QList<THIconView *> switches = g.iconsOfType(10);
    ASSERT_EQ(switches.size(), 1); // the cylinder breathed for 0 s has none
    EXPECT_EQ(switches.first()->event(), nullptr);
    EXPECT_EQ(switches.first()->iconTitle(),
              THLocalized(QStringLiteral("SwitchedToGas")).arg(nitrox->gas()->displayName()));
    EXPECT_EQ(switches.first()->targetFrame(), square(40 + 310 * 1.23, 15 + 20 * 13.8)); // first sample after 300 s
    EXPECT_EQ(switches.first()->makeContextMenu(), nullptr);

    const QList<THIconView *> alarms = g.iconsOfType(29);
    ASSERT_EQ(alarms.size(), 1); // one for all, at the left end of the line
    EXPECT_EQ(alarms.first()->targetFrame(), QRect(41, int(std::lround(15 + 20 * 13.8 - 18)), 36, 36));
    EXPECT_EQ(alarms.first()->makeContextMenu(), nullptr);

    std::unique_ptr<QMenu> menu(g.iconsOfType(28).first()->makeContextMenu());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Delete Bookmark"));

    // Zoomed past the switch and the bookmark, neither has an icon (none is left at the edge);
    // zoomed around them, they sit on their own samples.
    g.graph.zoomToStart(40, 60); // 400 s to 600 s
    g.graph.checkEvents();
    EXPECT_TRUE(g.iconsOfType(10).isEmpty());
    EXPECT_TRUE(g.iconsOfType(28).isEmpty());
    for (THIconView *icon : g.graph.icons())
        EXPECT_EQ(icon->eventType(), quint64(29)) << "only the depth alarm's line marker, at its fixed place";
    g.graph.zoomToStart(10, 40); // 100 s to 400 s
    g.graph.checkEvents();
    const THProfileLayout &zoomed = g.graph.currentLayout();
    ASSERT_EQ(g.iconsOfType(10).size(), 1);
    EXPECT_EQ(g.iconsOfType(10).first()->targetFrame(),
              square(40 + (310 - 100) * zoomed.pixelsPerSecond, 15 + 20 * 13.8));
    ASSERT_EQ(g.iconsOfType(28).size(), 1);
    EXPECT_EQ(g.iconsOfType(28).first()->targetFrame().center().x(),
              square(40 + (200 - 100) * zoomed.pixelsPerSecond, 0).center().x());
    g.graph.resetZoom();
    settle();

    THSettings::shared().setValue(QStringLiteral("showAlarms"), false);
    settle();
    EXPECT_TRUE(g.graph.icons().isEmpty());
    THSettings::shared().setValue(QStringLiteral("showAlarms"), true);
    settle();
    EXPECT_EQ(g.graph.icons().size(), 3);

    // A dive without samples places nothing.
    THDive *empty = g.dive({});
    g.event(empty, 28, 10);
    g.show(empty);
    EXPECT_TRUE(g.graph.icons().isEmpty());
}

// The shown profile reads its facts again only for a change to its dive or to the rows they come
// from: a long command deleting or restoring thousands of other dives, each with its cylinder
// rows and events, leaves it alone.
TEST(ProfileGraph, OnlyTheShownDivesRowsReadItsFactsAgain)
{
    Graph g;
    THDive *shown = g.dive();
    THTankAndGas *shownRow = THUtilities::tankWithO2(32, 0, 3000, 1500, 300, g.context());
    shown->addTankAndGas(shownRow);
    THEvent *shownMark = g.event(shown, 28, 100, QStringLiteral("Turtle"));
    THDive *other = g.dive();
    THTankAndGas *otherRow = THUtilities::tankWithO2(21, 0, 3000, 1500, 300, g.context());
    other->addTankAndGas(otherRow);
    THEvent *otherMark = g.event(other, 28, 200, QStringLiteral("Ray"));
    g.show(shown);

    struct Change {
        const char *what;
        std::function<void()> make;
        bool readsAgain;
    };
    const std::vector<Change> changes{
        {"another dive's cylinder row", [&] { otherRow->setValueForKey(THTankAndGasKeys::airEnd, 900.0); }, false},
        {"another dive's gas", [&] { otherRow->gas()->setValueForKey(THGasKeys::oxygen, 28.0); }, false},
        {"another dive's new event", [&] { g.event(other, 28, 300, QStringLiteral("Eel")); }, false},
        {"another dive's event deleted", [&] { g.context()->deleteObject(otherMark); }, false},
        {"another dive deleted whole", [&] { g.context()->deleteObject(other); }, false},
        {"the shown dive's cylinder row", [&] { shownRow->setValueForKey(THTankAndGasKeys::airEnd, 800.0); }, true},
        {"the gas the shown dive breathes", [&] { shownRow->gas()->setValueForKey(THGasKeys::oxygen, 36.0); }, true},
        {"the shown dive's mark renamed",
         [&] { shownMark->setValueForKey(QStringLiteral("detail"), QStringLiteral("Seal")); }, true},
        {"a new event of the shown dive", [&] { g.event(shown, 28, 400, QStringLiteral("Shark")); }, true},
        {"the shown dive's mark deleted", [&] { g.context()->deleteObject(shownMark); }, true},
    };
    for (const Change &change : changes) {
        const int before = g.graph.factsRead();
        change.make();
        g.context()->processPendingChanges();
        EXPECT_EQ(g.graph.factsRead() > before, change.readsAgain) << change.what;
    }
}

// Deleting a photo's event asks first, then removes the photo entry too, saved, as one undo step.
TEST(ProfileIcons, DeletingAPhotoEventIsOneUndoStep)
{
    Graph g;
    THAppTest::ScriptedInterfaceHost host;
    THDive *d = g.dive();
    THEvent *photoEvent = g.event(d, 14, 200);
    THManagedObject *image = g.context()->insertNewObjectForEntityForName(QStringLiteral("DiveImage"));
    image->setValueForKey(QStringLiteral("path"), QStringLiteral("shot.jpg"));
    image->setObjectForKey(QStringLiteral("relationshipDive"), d);
    photoEvent->setObjectForKey(QStringLiteral("relationshipEventToDiveImage"), image);
    g.show(d);
    ASSERT_EQ(g.iconsOfType(14).size(), 1);
    THUndoManager *undo = g.context()->undoManager();
    undo->removeAllActions();
    const auto count = [&](const QString &entity) { return g.context()->countForFetchRequest(THFetchRequest(entity)); };

    host.answerNext(1); // "Cancel"
    g.iconsOfType(14).first()->deleteAlarm();
    EXPECT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(count(QStringLiteral("DiveImage")), 1);

    g.iconsOfType(14).first()->deleteAlarm();
    settle();
    EXPECT_EQ(count(QStringLiteral("DiveImage")), 0);
    EXPECT_EQ(count(THEvent::entityName()), 0);
    EXPECT_FALSE(g.context()->hasChanges());
    EXPECT_TRUE(g.iconsOfType(14).isEmpty());

    undo->undo();
    settle();
    EXPECT_EQ(count(QStringLiteral("DiveImage")), 1);
    EXPECT_EQ(count(THEvent::entityName()), 1);
    EXPECT_FALSE(undo->canUndo());
}

// Typing a bookmark's name writes it at once, keeps the bubble open, and is one undo step.
TEST(ProfileIcons, RenamingABookmarkInItsBubble)
{
    Graph g;
    THDive *d = g.dive();
    THEvent *bookmark = g.event(d, 28, 200, QStringLiteral("Turtle"));
    g.show(d);
    g.graph.show();
    settle(); // the icons are placed again for the shown size
    THUndoManager *undo = g.context()->undoManager();
    undo->removeAllActions();
    THIconView *icon = g.iconsOfType(28).first();
    icon->toggleBubble();
    ASSERT_TRUE(icon->attachedWindow());
    auto *field = icon->attachedWindow()->findChild<QLineEdit *>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("Turtle"));
    EXPECT_EQ(field->cursorPosition(), 0);
    EXPECT_FALSE(field->isReadOnly());

    type(field, QStringLiteral("Sea "));
    settle();
    EXPECT_EQ(bookmark->detail(), QStringLiteral("Sea Turtle"));
    // The change notification did not take the icon (and the bubble) away.
    ASSERT_EQ(g.iconsOfType(28).size(), 1);
    EXPECT_EQ(g.iconsOfType(28).first(), icon);
    EXPECT_TRUE(icon->attachedWindow() && icon->attachedWindow()->isVisible());

    icon->toggleBubble(); // closing ends the editing
    settle();
    EXPECT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_EQ(bookmark->detail(), QStringLiteral("Turtle"));
    EXPECT_FALSE(undo->canUndo());

    // A gas switch's title is fixed.
    THIconView gasSwitch(&g.graph);
    gasSwitch.setEventType(10);
    gasSwitch.setIconTitle(QStringLiteral("Switched to EAN50"));
    gasSwitch.toggleBubble();
    auto *fixed = gasSwitch.attachedWindow()->findChild<QLineEdit *>();
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(fixed->isReadOnly());
    EXPECT_EQ(fixed->text(), QStringLiteral("Switched to EAN50"));
    gasSwitch.toggleBubble();
    EXPECT_FALSE(gasSwitch.attachedWindow());
}

TEST(ProfilePopup, TextsOfASample)
{
    Graph g;
    THTankAndGas *trimix = THUtilities::tankWithO2(21, 35, 3000, 1000, 600, g.context());
    THTankAndGas *rich = THUtilities::tankWithO2(18, 50, 3000, 1000, 600, g.context());
    THTankAndGas *air = THUtilities::tankWithO2(21, 0, 3000, 1000, 600, g.context());
    THGraphPopup::Facts facts;
    facts.hasHelium = facts.hasNDT = facts.hasDeco = facts.hasTTS = facts.hasPPO2 = true;
    using Row = THGraphPopup::Row;
    auto texts = [&](THSample s, THGas *gas = nullptr) {
        THSampleDisplayValues v;
        v.gas = gas;
        return THGraphPopup::textsForSample(s, v, facts, false);
    };
    using THConversionFunctions::formattedShortDistanceStringWithDistance;
    THSample s;
    s.time = 125.7f;
    s.depth = 30;
    EXPECT_EQ(*texts(s)[Row::Time], QStringLiteral("02:05"));
    EXPECT_EQ(*texts(s, trimix->gas())[Row::END], formattedShortDistanceStringWithDistance(16));
    EXPECT_EQ(*texts(s, air->gas())[Row::END], formattedShortDistanceStringWithDistance(30));
    s.depth = 3;
    EXPECT_EQ(*texts(s, rich->gas())[Row::END], formattedShortDistanceStringWithDistance(0));

    s.nextStopDepth = 6;
    s.ndt = 3;
    auto t = texts(s);
    EXPECT_EQ(*t[Row::Deco], formattedShortDistanceStringWithDistance(6) + QStringLiteral(", 3 Mins"));
    EXPECT_FALSE(t[Row::NDT]);
    s.ndt = 1;
    EXPECT_TRUE(texts(s)[Row::Deco]->endsWith(QStringLiteral(", 1 Min")));
    s.nextStopDepth = 0;
    EXPECT_EQ(*texts(s)[Row::NDT], QStringLiteral("1 Minute"));
    EXPECT_FALSE(texts(s)[Row::Deco]);
    EXPECT_EQ(*texts(s)[Row::TTS], QStringLiteral("--"));
    s.tts = 2;
    EXPECT_EQ(*texts(s)[Row::TTS], QStringLiteral("2 Mins"));
    EXPECT_FALSE(texts(s)[Row::Temperature]); // not recorded

    // The popup shows "--" for nothing and colours ppO2.
    THGraphPopup popup;
    popup.updateFromFacts(facts);
    popup.setRMV(QString());
    EXPECT_EQ(popup.valueText(Row::RMV), QStringLiteral("--"));
    const auto colour = [&](const char *value) {
        popup.setPPO2(QString::fromLatin1(value));
        return popup.valueLabel(Row::PPO2)->palette().color(QPalette::WindowText);
    };
    const QColor normal = colour("1.39");
    EXPECT_NE(colour("1.40"), normal);
    EXPECT_NE(colour("1.60"), colour("1.40"));
    EXPECT_EQ(colour("1.60"), colour("1.75"));
    EXPECT_EQ(colour("0.21"), normal);

    // A freedive: the five immersion rows and no gas.
    THGraphPopup::Facts free;
    free.freedive = true;
    popup.updateFromFacts(free);
    EXPECT_EQ(popup.shownRows(),
              (QList<Row>{Row::Time, Row::Depth, Row::Ascent, Row::FreediveDuration, Row::AverageDescentSpeed,
                          Row::MaxDescentSpeed, Row::AverageAscentSpeed, Row::MaxAscentSpeed}));
    // Title 16, separator 1 and 10, 16 a row, 10 below.
    EXPECT_EQ(popup.height(), 16 + 1 + 10 + 8 * 16 + 10);
    popup.updateFromFacts(THGraphPopup::Facts{});
    EXPECT_EQ(popup.shownRows(), (QList<Row>{Row::Time, Row::Depth, Row::Ascent, Row::Gas}));
    EXPECT_EQ(popup.height(), 16 + 1 + 10 + 4 * 16 + 10);
}

// A dive with every row in a graph too low for one column: the rows go into as many columns as
// keep the panel inside the graph and above the overlay buttons, none over another.
TEST(ProfilePopup, RowsTakeFurtherColumnsInALowGraph)
{
    THGraphPopup::Facts all;
    all.hasHelium = all.hasTemp = all.hasAir = all.hasAir2 = all.hasPPO2 = true;
    all.hasNDT = all.hasBPM = all.hasDeco = all.hasTTS = true;
    struct Case {
        int graphHeight;
        int columns;
    };
    for (const Case c : {Case{600, 1}, Case{260, 2}, Case{170, 3}}) {
        QWidget graph;
        graph.resize(900, c.graphHeight);
        auto *popup = new THGraphPopup(&graph);
        popup->updateFromFacts(all);
        popup->moveToStoredPosition();
        EXPECT_EQ(popup->width(), c.columns * THGraphPopup::kWidth) << c.graphHeight;
        EXPECT_TRUE(graph.rect().contains(popup->geometry())) << c.graphHeight;
        EXPECT_LE(popup->geometry().bottom(), c.graphHeight - 20) << "above the overlay buttons";
        QList<QRect> taken;
        for (THGraphPopup::Row row : popup->shownRows())
            for (const QLabel *label : {popup->keyLabel(row), popup->valueLabel(row)}) {
                EXPECT_TRUE(popup->rect().contains(label->geometry())) << c.graphHeight << " row " << row;
                for (const QRect &other : std::as_const(taken))
                    EXPECT_FALSE(other.intersects(label->geometry())) << c.graphHeight << " row " << row;
                taken << label->geometry();
            }
    }
}

// The popup is dragged inside the graph only, and its place is kept in whole points.
TEST(ProfilePopup, DraggingKeepsItInsideAndStoresWholePoints)
{
    Graph g;
    THDive *d = g.dive();
    g.show(d);
    g.graph.show();
    THGraphPopup *popup = g.graph.inspector();
    ASSERT_TRUE(popup->isVisible());
    // Not yet placed by the diver: in the plot's lower right corner, clear of the depth labels on
    // the left and of the time labels and title below, also after the graph grows.
    for (const QSize size : {QSize(800, 400), QSize(1100, 520)}) {
        g.graph.resize(size);
        settle();
        const QRect box = popup->geometry();
        EXPECT_GT(box.left(), 40 + 200) << size.width();
        EXPECT_LE(box.right(), size.width() - 22) << size.width();
        EXPECT_LE(box.bottom(), size.height() - 40) << size.width();
    }
    g.graph.resize(800, 400);
    settle();
    const QPoint start = popup->pos();
    mouse(popup, QEvent::MouseButtonPress, QPointF(20, 10));
    mouse(popup, QEvent::MouseMove, QPointF(20 + 100.6, 10 - 50.3));
    mouse(popup, QEvent::MouseButtonRelease, QPointF(20 + 100.6, 10 - 50.3) - QPointF(popup->pos() - start));
    EXPECT_NE(popup->pos(), start);
    const QVariant x = THSettings::shared().value(QStringLiteral("infoPosX"));
    const QVariant y = THSettings::shared().value(QStringLiteral("infoPosY"));
    EXPECT_EQ(x.toDouble(), std::floor(x.toDouble()));
    EXPECT_EQ(y.toDouble(), std::floor(y.toDouble()));
    EXPECT_EQ(popup->bottomLeftPosition(), QPoint(x.toInt(), y.toInt()));

    // A drag far beyond the edge stops at it.
    mouse(popup, QEvent::MouseButtonPress, QPointF(20, 10));
    mouse(popup, QEvent::MouseMove, QPointF(5000, 5000));
    mouse(popup, QEvent::MouseButtonRelease, QPointF(20, 10));
    EXPECT_TRUE(g.graph.rect().contains(popup->geometry())) << popup->geometry().x() << "," << popup->geometry().y();

    THSettings::shared().setValue(QStringLiteral("THPreferenceProfilePopup"), false);
    settle();
    EXPECT_FALSE(popup->isVisible());
}

TEST(ProfileDeco, ScheduleFromTheAnnouncedStops)
{
    auto run = [](std::initializer_list<float> stops) {
        std::vector<THSample> samples;
        float t = 0;
        for (float stop : stops) {
            THSample s;
            s.time = t += 10;
            s.nextStopDepth = stop;
            samples.push_back(s);
        }
        std::vector<float> rows;
        const auto schedule = THViewControllerDeco::schedule(samples);
        for (size_t row : schedule.rows)
            rows.push_back(samples[row].nextStopDepth);
        return rows;
    };
    EXPECT_EQ(run({9, 6, 9, 6, 3}), (std::vector<float>{9, 6, 9, 6, 3}));
    EXPECT_EQ(run({6, 9, 6, 3}), (std::vector<float>{9, 6, 3}));
    EXPECT_EQ(run({3, 3, 3, 3}), (std::vector<float>{3}));
    EXPECT_EQ(run({3, 3, 0, 3}), (std::vector<float>{3, 3}));
    EXPECT_EQ(run({0, 0}), (std::vector<float>{}));
    EXPECT_EQ(run({6, 9, 9, 6, 9}), (std::vector<float>{9, 6, 9})); // a tie: the earliest

    std::vector<THSample> samples(2);
    samples[1].time = 3725.9f;
    auto schedule = THViewControllerDeco::schedule(samples);
    EXPECT_EQ(schedule.runtime, QStringLiteral("Runtime: 62:05"));
    EXPECT_EQ(schedule.tts, QStringLiteral("TTS: --"));
    samples[0].tts = 1;
    EXPECT_EQ(THViewControllerDeco::schedule(samples).tts, QStringLiteral("TTS: 1 Min"));
    samples[1].tts = 7;
    EXPECT_EQ(THViewControllerDeco::schedule(samples).tts, QStringLiteral("TTS: 7 Mins"));

    // The table: depth, stop time, time to surface, gas.
    samples[0].nextStopDepth = 6;
    samples[0].ndt = 1;
    samples[0].tts = 4;
    THViewControllerDeco deco;
    std::vector<THSampleDisplayValues> values(2);
    deco.setSamples(samples, values);
    ASSERT_EQ(deco.decoSamples().size(), 1u);
    EXPECT_EQ(deco.textForCell(QStringLiteral("columnDepth"), 0),
              THConversionFunctions::formattedShortDistanceStringWithDistance(6));
    EXPECT_EQ(deco.textForCell(QStringLiteral("columnTime"), 0), QStringLiteral("1 Min"));
    EXPECT_EQ(deco.textForCell(QStringLiteral("columnTTS"), 0), QStringLiteral("4 Mins"));
    EXPECT_EQ(deco.textFieldRuntime()->text(), QStringLiteral("Runtime: 62:05"));
    EXPECT_EQ(deco.tableViewDeco()->model()->rowCount(), 1);

    // Opened from the graph: a 300 × 250 popup that closes with the other attached windows.
    Graph g;
    THDive *d = g.dive();
    g.show(d);
    g.graph.show();
    g.graph.showDecoSchedule(QPoint(300, 200));
    ASSERT_TRUE(g.graph.decoPopover());
    EXPECT_EQ(g.graph.decoPopover()->size(), QSize(300, 250));
    EXPECT_TRUE(g.graph.decoSchedule());
    g.graph.decoPopover()->close();
}

// The renderer draws on a worker thread what the widget paints.
TEST(ProfileGraph, WorkerThreadDrawsTheWidgetsPixels)
{
    Graph g;
    THSettings::shared().setValue(QStringLiteral("THPreferenceProfilePopup"), false);
    THSettings::shared().setValue(QStringLiteral("showAlarms"), false);
    THDive *d = g.dive();
    d->setValueForKey(QStringLiteral("hasTemp"), true);
    g.show(d);
    // The overlay toggles are a child widget over the drawing, not part of it.
    g.graph.overlayToggleView()->hide();
    const QImage widget = g.graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const THProfileScene scene = g.graph.scene();
    const THProfileRenderOptions options = g.graph.renderOptions();
    QImage fromWorker;
    std::thread worker([&] {
        QImage image(QSize(800, 400), QImage::Format_RGB32);
        QPainter painter(&image);
        THProfileRenderer::paint(painter, QRectF(image.rect()), scene, options);
        painter.end();
        fromWorker = image;
    });
    worker.join();
    ASSERT_EQ(widget.size(), fromWorker.size());
    EXPECT_TRUE(widget == fromWorker);
}

TEST(ProfileGraph, AProfileThatCannotBeReadSaysSoAndADiveWithoutOneDoesNot)
{
    THAppTest::prepareApplication();
    const QString noData = THLocalized(QStringLiteral("NoData"));
    const QString unreadable = THLocalized(QStringLiteral("ProfileUnreadable"));
    const THManagedObjectModelPtr model = THDataModel::currentModel();
    const THEntityDescription *entity = model->entityForName(THDive::entityName());
    const QString samplesTable =
        entity->storage()
            .lazyTables[entity->storage().lazyIndex[size_t(entity->attributeIndex(QStringLiteral("samples")))]];

    const struct {
        const char *what;
        QByteArray blob;
        bool damagePage;
        QString says;
    } cases[] = {
        {"no profile", QByteArray(), false, noData},
        {"a blob that does not decode", QByteArray("\x04\0\0\0\x7f\xff\x01", 7) + QByteArray(60, '\x99'), false,
         unreadable},
        {"the page holding the profile is damaged",
         THSampleUtils::sampleDataForArrayOfSamples(squareDive(), THSampleOptionAir), true, unreadable},
        {"a readable profile", THSampleUtils::sampleDataForArrayOfSamples(squareDive(), THSampleOptionAir), false,
         QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Thalvon.sqlite"));
        {
            auto coordinator = THPersistentStoreCoordinator::create(model);
            ASSERT_TRUE(coordinator->addPersistentStore(path, THUtilities::storeOptions()));
            THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
            auto *dive = static_cast<THDive *>(context.insertNewObjectForEntityForName(THDive::entityName()));
            dive->setValueForKey(QStringLiteral("maxDepth"), 20.0);
            if (!c.blob.isEmpty())
                dive->setSamples(c.blob);
            ASSERT_TRUE(context.save());
        }
        if (c.damagePage) {
            ASSERT_TRUE(THShellTest::damageTablePage(path, samplesTable));
        }
        THSampleUtils::resetSampleCache();

        THTest::AllowQtWarnings quiet;
        auto coordinator = THPersistentStoreCoordinator::create(model);
        ASSERT_TRUE(coordinator->addPersistentStore(path, THUtilities::storeOptions()));
        THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
        const QList<THManagedObject *> dives = context.executeFetchRequest(THFetchRequest(THDive::entityName()));
        ASSERT_EQ(dives.size(), 1);
        auto *dive = static_cast<THDive *>(dives.first());
        // As the dive list hands a dive over.
        THGraphView graph;
        graph.resize(800, 400);
        const THSampleList samples = THSampleUtils::samplesForDive(dive);
        graph.setDive(dive);
        graph.setPoints(samples, {});
        if (samples->empty())
            graph.setEmptyText(noData);
        if (c.says.isEmpty()) {
            EXPECT_FALSE(samples->empty());
            EXPECT_NE(graph.currentLayout().kind, THProfileLayout::Kind::Message);
        } else {
            EXPECT_EQ(graph.emptyText(), c.says);
            EXPECT_EQ(graph.currentLayout().kind, THProfileLayout::Kind::Message);
        }
    }
}

// A stored profile is drawn whatever else its dive lacks: a dive that holds no deepest point of
// its own, one whose deepest point is cleared in the inspector, and one whose record the logbook
// file cannot give while its profile still reads (which also says what is wrong with it). Each is
// looked at in the pixels the window's profile pane paints.
namespace ProfileDrawnTest {

// Forty minutes at 20 m, two minutes down and two up, a sample every 20 s.
std::vector<THSample> flatDive()
{
    std::vector<THSample> samples;
    for (int t = 0; t <= 2400; t += 20) {
        THSample s;
        s.time = float(t);
        s.depth = t < 120 ? 20.0f * float(t) / 120 : t > 2280 ? 20.0f * float(2400 - t) / 120 : 20.0f;
        samples.push_back(s);
    }
    return samples;
}

// The graph's own painting, without the widgets over it (popup, toggles, icons).
QImage painted(THGraphView *graph)
{
    QImage image(graph->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    graph->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16
           && std::abs(a.blue() - b.blue()) < 16;
}

// The columns of the dive's flat bottom (the middle half of its samples) where the painting shows
// the curve at the depth the layout puts it, inside the plot: the curve's fill just above the
// line, the background just below it. Of how many columns looked at.
std::pair<int, int> bottomShown(const QImage &image, const THProfileLayout &layout)
{
    const QColor fill = THColour::profileFillColour(false);
    const double plotBottom = THProfileRenderer::kTopMargin + layout.plotHeight;
    int shown = 0, looked = 0;
    const size_t n = layout.points.size();
    for (size_t i = n / 4; i < n * 3 / 4; i += 4) {
        const QPointF p = layout.points[i];
        const int x = int(std::lround(p.x())), y = int(std::lround(p.y()));
        ++looked;
        if (y + 4 < plotBottom && near(image.pixelColor(x, y - 4), fill) && near(image.pixelColor(x, y + 4), Qt::white))
            ++shown;
    }
    return {shown, looked};
}

// Pixels of the notice's grey in the top band of the plot.
int noticePixels(const QImage &image)
{
    int n = 0;
    for (int y = int(THProfileRenderer::kTopMargin); y < int(THProfileRenderer::kTopMargin) + 40; ++y)
        for (int x = int(THProfileRenderer::kLeftMargin); x < image.width() - int(THProfileRenderer::kRightMargin); ++x)
            n += near(image.pixelColor(x, y), QColor(128, 128, 128)) ? 1 : 0;
    return n;
}

}

TEST(ProfileDrawn, AStoredProfileIsDrawnWithoutADeepestPointAndWithADamagedRecord)
{
    THTest::LogCapture log;
    THAppTest::SettingsGuard settings({QStringLiteral("THPreferenceProfilePopup"), QStringLiteral("showAlarms"),
                                       QStringLiteral("THPreferenceNormaliseProfileDepths"),
                                       QStringLiteral("THInspectorGeometry")});
    THSettings::shared().setValue(QStringLiteral("THPreferenceProfilePopup"), false);
    THSettings::shared().setValue(QStringLiteral("THPreferenceNormaliseProfileDepths"), false);
    THShellTest::Window window([](THShellTest::Logbook &l) {
        for (int n = 1; n <= 4; ++n) {
            auto *dive =
                static_cast<THDive *>(l.dive({{QStringLiteral("diveNumber"), n},
                                              {QStringLiteral("totalDuration"), 2400},
                                              {QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, n), QTime(9, 0))}}));
            // Dive 2 holds no deepest point of its own.
            if (n != 2)
                dive->setValueForKey(QStringLiteral("maxDepth"), 20.0);
            dive->setSamples(
                THSampleUtils::sampleDataForArrayOfSamples(ProfileDrawnTest::flatDive(), THSampleOptions(0)));
        }
    });
    THTest::UnitsSetting metric(0);
    // Dive 4's record is damaged on disk (its profile is kept apart and still reads), and the
    // window reads the logbook afresh.
    THManagedObjectContext *context = window.context();
    QHash<int, qint64> keys;
    for (THManagedObject *dive : context->executeFetchRequest(THFetchRequest(THDive::entityName())))
        keys.insert(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), dive->primaryKey());
    const QString table = THDataModel::currentModel()->entityForName(THDive::entityName())->storage().table;
    ASSERT_TRUE(THTest::damageRecordHeader(window.store.path, table, keys.value(4)));
    context->reset();
    THSampleUtils::resetSampleCache();
    THContentViews::registerContentViews();
    window.awake();
    auto *dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    THArrayController *list = window.wc->divesController();
    auto rowOf = [&](int number) {
        for (int row = 0; row < list->arrangedObjects().size(); ++row)
            if (list->arrangedObjects().at(row)->primaryKey() == keys.value(number))
                return row;
        return -1;
    };

    const struct {
        const char *what;
        int number;
        bool clearInInspector;
        bool damaged;
    } cases[] = {
        {"a dive with its deepest point", 1, false, false},
        {"a dive that holds no deepest point", 2, false, false},
        {"a deepest point cleared in the inspector", 3, true, false},
        {"a damaged record whose profile reads", 4, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int row = rowOf(c.number);
        ASSERT_GE(row, 0);
        list->setSelectionIndexes({row});
        dives->loadProfile();
        settle();
        if (c.clearInInspector) {
            dives->getInfo();
            settle();
            auto *depth = qobject_cast<QLineEdit *>(dives->inspectorController()->field(QStringLiteral("maxDepth")));
            ASSERT_NE(depth, nullptr);
            EXPECT_EQ(depth->text(), QStringLiteral("20.00"));
            depth->setFocus();
            depth->clear();
            depth->setModified(true);
            Q_EMIT depth->editingFinished();
            settle();
            EXPECT_FALSE(list->arrangedObjects().at(row)->valueForKey(QStringLiteral("maxDepth")).isValid());
        }
        THGraphView *graph = dives->graphView();
        ASSERT_NE(graph, nullptr);
        graph->resize(800, 400);
        const QImage image = ProfileDrawnTest::painted(graph);
        const THProfileLayout &layout = graph->currentLayout();
        EXPECT_EQ(layout.kind, THProfileLayout::Kind::Profile);
        if (layout.kind != THProfileLayout::Kind::Profile)
            continue;
        EXPECT_EQ(layout.axisMax, 25) << "the samples' 20 m on the scale of a 20 m dive";
        const auto [shown, looked] = ProfileDrawnTest::bottomShown(image, layout);
        EXPECT_GT(looked, 10);
        EXPECT_EQ(shown, looked) << "the curve's bottom at 20 m";
        // The damaged dive says what is wrong with it over its drawing; the others say nothing.
        EXPECT_EQ(graph->scene().notice,
                  c.damaged ? THLocalized(QStringLiteral("ProfileOfUnreadableDive")) : QString());
        if (c.damaged) {
            EXPECT_GT(ProfileDrawnTest::noticePixels(image), 100);
        } else {
            EXPECT_EQ(ProfileDrawnTest::noticePixels(image), 0);
        }
    }
}

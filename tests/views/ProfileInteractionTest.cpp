// The profile graph under the pointer, the wheel and the keyboard: the selected range and its
// statistics, zoom and pan, the context menu and bookmark, and the overlay toggles.
#include "model/THEvent.h"
#include "platform/THLocalization.h"
#include "platform/store/THUndoManager.h"
#include "views/ProfileTestSupport.h"
#include "views/profile/THColouredCheckBox.h"
#include "views/profile/THGraphPopup.h"
#include "views/profile/THGraphViewSlider.h"
#include "views/profile/THOverlayToggleView.h"
#include "views/profile/THProfileSelectionView.h"
#include "views/profile/THSelectionArea.h"

#include <QMenu>
#include <QPushButton>
#include <QTextDocument>
#include <QWheelEvent>

using namespace THProfileTest;
using THShellTest::settle;

namespace {

// x of sample i of the 600 s square dive on the 800-wide graph: 40 + 1.23 s⁻¹ × 10 s × i.
double xOf(int i)
{
    return 40 + 12.3 * i;
}

void press(QWidget *w, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, mods);
    QCoreApplication::sendEvent(w, &e);
}
void drag(QWidget *w, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(w, &e);
}
void hover(QWidget *w, QPointF at)
{
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}
void release(QWidget *w, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier,
             Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, mods);
    QCoreApplication::sendEvent(w, &e);
}
void select(QWidget *w, double from, double to)
{
    press(w, {from, 200});
    drag(w, {(from + to) / 2, 200});
    drag(w, {to, 200});
    release(w, {to, 200});
}
void wheel(QWidget *w, QPointF at, QPoint angle)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

QString plain(const QString &rich)
{
    QTextDocument doc;
    doc.setHtml(rich);
    return doc.toPlainText().replace(QChar(0xa0), QLatin1Char(' '));
}

// A dive of the given length, a sample every 10 s at 20 m.
std::vector<THSample> longDive(int seconds)
{
    std::vector<THSample> samples;
    for (int t = 0; t <= seconds; t += 10) {
        THSample s;
        s.time = float(t);
        s.depth = t == 0 || t == seconds ? 0 : 20;
        s.air = 3000 - float(t) / 10;
        samples.push_back(s);
    }
    return samples;
}

struct Interaction : Graph {
    Interaction()
        : more({QStringLiteral("overlay-ppo2"), QStringLiteral("overlay-air"),
                QStringLiteral("THPreferenceProfileRealTime")})
    {
        THSettings::shared().setValue(QStringLiteral("showAlarms"), false);
    }
    THDive *shown(const std::vector<THSample> &samples = squareDive(), THSampleOptions options = THSampleOptionAir)
    {
        THDive *d = dive(samples);
        d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, options));
        show(d);
        return d;
    }
    QString label() const { return plain(graph.selectionView()->textFieldDetail()->text()); }
    THAppTest::SettingsGuard more;
};

} // namespace

TEST(ProfileInteraction, DraggingSelectsMovesAndTurnsTheRange)
{
    Interaction g;
    g.shown();
    QWidget *w = &g.graph;
    select(w, 100, 300);
    EXPECT_FALSE(g.graph.selectionShade()->isHidden());
    EXPECT_EQ(g.graph.selectionShade()->geometry().x(), 100);
    EXPECT_EQ(g.graph.selectionShade()->geometry().width(), 200);
    EXPECT_FALSE(g.graph.selectionView()->isHidden());
    EXPECT_FALSE(g.graph.buttonZoom()->isHidden());
    EXPECT_EQ(g.graph.dragMode(), 0u);

    // The left edge dragged past the right one: the range turns round.
    press(w, {102, 200});
    EXPECT_EQ(g.graph.dragMode(), unsigned(THGraphView::DragLeftEdge));
    drag(w, {400, 200});
    release(w, {400, 200});
    EXPECT_EQ(g.graph.selectionShade()->geometry().x(), 300);
    EXPECT_EQ(g.graph.selectionShade()->geometry().width(), 100);

    // Moving the range with Alt, by an amount that keeps it inside, and then beyond either end.
    struct Move {
        double by;
        double left;
    };
    for (const Move &m : {Move{-259, 41}, Move{-260, 300}, Move{+377, 677}, Move{+378, 300}}) {
        press(w, {600, 200});
        release(w, {600, 200});
        select(w, 300, 400);
        press(w, {350, 200}, Qt::AltModifier);
        ASSERT_EQ(g.graph.dragMode(), unsigned(THGraphView::DragMove));
        drag(w, {350 + m.by, 200}, Qt::AltModifier);
        release(w, {350 + m.by, 200}, Qt::AltModifier);
        EXPECT_EQ(std::min(g.graph.selectionStart(), g.graph.selectionEnd()), m.left) << "by " << m.by;
    }

    // A new range ends clamped to the plot.
    select(w, 100, 795);
    EXPECT_EQ(g.graph.selectionEnd(), 778);

    // A plain click clears the range and the zoom button.
    press(w, {200, 200});
    release(w, {200, 200});
    EXPECT_TRUE(g.graph.selectionShade()->isHidden());
    EXPECT_TRUE(g.graph.selectionView()->isHidden());
    EXPECT_TRUE(g.graph.buttonZoom()->isHidden());
}

TEST(ProfileInteraction, RangeStatisticsLabel)
{
    struct Case {
        const char *name;
        THSampleOptions options;
        bool hasTemp;
        bool freedive;
        int units;
        double from, to;
        QString expected;
    };
    const QString free = THLocalized(QStringLiteral("Free"));
    const Case cases[] = {
        // Samples 5..15: 100 s at 20 m.
        {"no air", THSampleOptions(0), false, false, 0, xOf(6) - 1, xOf(16) - 1,
         QStringLiteral("Duration 01:30 | Avg Depth 20")},
        {"air", THSampleOptionAir, false, false, 0, xOf(5) - 1, xOf(16) - 1, QStringLiteral("| Air Used ")},
        {"freedive", THSampleOptions(0), false, true, 1, xOf(0) - 1, xOf(4) - 1,
         QStringLiteral(" | Asc Speed -0.33 m/sec")},
    };
    for (const Case &c : cases) {
        Interaction g;
        THSettings::shared().setValue(QStringLiteral("units"), c.units);
        THDive *d = g.dive();
        d->setValueForKey(QStringLiteral("hasAir"), c.options == THSampleOptionAir);
        d->setValueForKey(QStringLiteral("hasTemp"), c.hasTemp);
        if (c.freedive)
            d->setValueForKey(QStringLiteral("gasModel"), free);
        d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(squareDive(), c.options));
        g.show(d);
        select(&g.graph, c.from, c.to);
        const QString text = g.label();
        EXPECT_TRUE(text.contains(c.expected)) << c.name << ": " << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Air Used")), c.options == THSampleOptionAir) << c.name;
        EXPECT_FALSE(text.contains(QStringLiteral("Avg Temp"))) << c.name;
        EXPECT_EQ(text.endsWith(QStringLiteral("m/sec")), c.freedive) << c.name;
    }
    // A freedive range of no duration shows no speed.
    Interaction g;
    THDive *d = g.dive();
    d->setValueForKey(QStringLiteral("gasModel"), free);
    g.show(d);
    select(&g.graph, xOf(3) - 1, xOf(3) + 1);
    EXPECT_TRUE(g.label().startsWith(QStringLiteral("Duration 00:00"))) << g.label().toStdString();
    EXPECT_FALSE(g.label().contains(QStringLiteral("Asc Speed")));
}

// A range that lies between two samples holds none: it is empty, not a negative stretch of the
// profile (no air "used" backwards, no time running back).
TEST(ProfileInteraction, RangeBetweenTwoSamplesIsEmpty)
{
    Interaction g;
    THDive *d = g.dive();
    d->setValueForKey(QStringLiteral("hasAir"), true);
    d->setValueForKey(QStringLiteral("hasTemp"), true);
    d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(squareDive(), THSampleOptionAir | THSampleOptionTemp));
    g.show(d);
    select(&g.graph, xOf(6) + 2, xOf(7) - 2);
    EXPECT_EQ(g.label(), QStringLiteral("Duration 00:00"));
    // Drawn from right to left, the same.
    press(&g.graph, {600, 200});
    release(&g.graph, {600, 200});
    select(&g.graph, xOf(7) - 2, xOf(6) + 2);
    EXPECT_EQ(g.label(), QStringLiteral("Duration 00:00"));
    // One sample inside: its own statistics, nothing used.
    press(&g.graph, {600, 200});
    release(&g.graph, {600, 200});
    select(&g.graph, xOf(6) - 2, xOf(7) - 2);
    EXPECT_TRUE(g.label().startsWith(QStringLiteral("Duration 00:00 | Avg Depth"))) << g.label().toStdString();
    EXPECT_TRUE(g.label().contains(QStringLiteral("Air Used 0"))) << g.label().toStdString();
}

TEST(ProfileInteraction, WheelZoomsAtThePointerAndResets)
{
    Interaction g;
    g.shown();
    // Unzoomed, one notch takes one sample off each side.
    wheel(&g.graph, {400, 200}, QPoint(0, 120));
    EXPECT_TRUE(g.graph.scene().isZoomed());
    EXPECT_EQ(g.graph.scene().last - g.graph.scene().first, 58);
    EXPECT_FALSE(g.graph.buttonResetZoom()->isHidden());
    // Out again until all samples show: the zoom goes and so does its button.
    wheel(&g.graph, {400, 200}, QPoint(0, -240));
    EXPECT_FALSE(g.graph.scene().isZoomed());
    EXPECT_TRUE(g.graph.buttonResetZoom()->isHidden());

    // Zoomed to 1,500 s, one notch counts 1 + 1500 / 250 = 7 samples a side.
    Interaction l;
    l.shown(longDive(3000));
    l.graph.zoomToStart(50, 200);
    ASSERT_EQ(l.graph.scene().timeEnd - l.graph.scene().timeStart, 1500);
    const THSample under = l.graph.filteredPoints()[size_t(l.graph.sampleForPoint({400, 0}))];
    wheel(&l.graph, {400, 200}, QPoint(0, 120));
    EXPECT_EQ(l.graph.scene().last - l.graph.scene().first, 150 - 14);
    // The sample under the pointer stays there, within a sample.
    const THSample now = l.graph.filteredPoints()[size_t(l.graph.sampleForPoint({400, 0}))];
    EXPECT_LE(std::abs(now.time - under.time), 10);

    // Panning right at the last sample does nothing; left moves both ends.
    l.graph.zoomToStart(200, 300);
    l.graph.zoomWithDelta(3, true);
    EXPECT_EQ(l.graph.scene().first, 200);
    wheel(&l.graph, {400, 200}, QPoint(-360, 0));
    EXPECT_EQ(l.graph.scene().first, 197);
    EXPECT_EQ(l.graph.scene().last, 297);
    // A step that leaves fewer than two samples is ignored.
    l.graph.zoomToStart(10, 12);
    l.graph.zoomWithDelta(1, false);
    EXPECT_EQ(l.graph.scene().first, 10);
    EXPECT_EQ(l.graph.scene().last, 12);
}

TEST(ProfileInteraction, AltDragPansByTheRangeDivisor)
{
    struct Case {
        int range;
        double divisor;
    };
    Interaction g;
    g.shown(longDive(14000));
    for (const Case &c : {Case{5000, 5}, Case{9000, 1}, Case{10000, 1}, Case{12000, 1}}) {
        g.graph.zoomToStart(100, 100 + c.range / 10);
        EXPECT_EQ(g.graph.panDivisor(), c.divisor) << c.range;
        // Dragging right by 30 points pans left by 30 / divisor samples (whole ones).
        press(&g.graph, {400, 200}, Qt::AltModifier);
        EXPECT_EQ(g.graph.dragMode(), unsigned(THGraphView::DragPan));
        drag(&g.graph, {430, 200}, Qt::AltModifier);
        release(&g.graph, {430, 200}, Qt::AltModifier);
        EXPECT_EQ(g.graph.scene().first, 100 - qsizetype(30 / c.divisor)) << c.range;
    }
}

TEST(ProfileInteraction, MenuBookmarkAndKeyboard)
{
    Interaction g;
    THDive *d = g.shown();
    auto names = [](QMenu *menu) {
        QStringList list;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                list << a->objectName();
        return list;
    };
    std::unique_ptr<QMenu> menu(g.graph.profileMenu({xOf(10), 200}));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), THLocalized(QStringLiteral("ProfileMenu")));
    EXPECT_EQ(names(menu.get()), QStringList{QStringLiteral("ProfileBookmark")});
    select(&g.graph, xOf(5), xOf(20));
    menu.reset(g.graph.profileMenu({xOf(10), 200}));
    EXPECT_EQ(names(menu.get()), (QStringList{QStringLiteral("ProfileBookmark"), QStringLiteral("ProfileZoom")}));
    menu.reset(g.graph.profileMenu({xOf(30), 200}));
    EXPECT_EQ(names(menu.get()), QStringList{QStringLiteral("ProfileBookmark")});

    // The bookmark: at the sample's time, one undo step, not saved.
    g.context()->undoManager()->removeAllActions();
    menu->actions().first()->trigger();
    QList<THEvent *> bookmarks;
    for (THManagedObject *o : d->objectsForKey(QStringLiteral("relationshipDiveToEvents")))
        if (auto *e = dynamic_cast<THEvent *>(o); e && e->type() == THEventTypeBookmark)
            bookmarks << e;
    ASSERT_EQ(bookmarks.size(), 1);
    EXPECT_EQ(bookmarks.first()->time(), 300);
    EXPECT_EQ(bookmarks.first()->valueForKey(QStringLiteral("detail")).toString(), QStringLiteral("New Bookmark"));
    EXPECT_TRUE(g.context()->hasChanges());
    settle();
    g.context()->undoManager()->undo();
    EXPECT_TRUE(bookmarks.first()->isDeleted() || !bookmarks.first()->managedObjectContext());

    // A dive with stop data offers the schedule.
    std::vector<THSample> deco = squareDive();
    deco[30].nextStopDepth = 3;
    Interaction withDeco;
    withDeco.shown(deco, THSampleOptionDeco);
    menu.reset(withDeco.graph.profileMenu({xOf(10), 200}));
    EXPECT_EQ(names(menu.get()), (QStringList{QStringLiteral("ProfileBookmark"), QStringLiteral("ProfileDeco")}));
    menu.reset();

    // Keys: + zooms, arrows pan, - and Escape undo them.
    auto key = [&](int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&g.graph, &e);
    };
    key(Qt::Key_Plus);
    EXPECT_TRUE(g.graph.scene().isZoomed());
    const qsizetype first = g.graph.scene().first;
    key(Qt::Key_Right);
    EXPECT_EQ(g.graph.scene().first, first + 1);
    key(Qt::Key_Left);
    EXPECT_EQ(g.graph.scene().first, first);
    key(Qt::Key_Minus);
    EXPECT_FALSE(g.graph.scene().isZoomed());
    select(&g.graph, xOf(5), xOf(20));
    key(Qt::Key_Escape);
    EXPECT_TRUE(g.graph.selectionShade()->isHidden());
}

TEST(ProfileInteraction, HoverFeedsThePopupAndSlider)
{
    Interaction g;
    THSettings::shared().setValue(QStringLiteral("THPreferenceProfilePopup"), true);
    g.shown();
    hover(&g.graph, {xOf(12) + 2, 100});
    EXPECT_FALSE(g.graph.slider()->isHidden());
    EXPECT_EQ(g.graph.slider()->x(), int(std::lround(xOf(12) + 2)));
    EXPECT_EQ(g.graph.inspector()->valueText(THGraphPopup::Time), QStringLiteral("02:00"));
    // Left of the plot nothing follows the pointer.
    hover(&g.graph, {xOf(20), 100});
    hover(&g.graph, {20, 100});
    EXPECT_EQ(g.graph.inspector()->valueText(THGraphPopup::Time), QStringLiteral("03:20"));
}

namespace {
struct Recorder : THOverlayToggleViewDelegate {
    void overlayToggleViewToggledPreferenceForKey(THOverlayToggleView *, const QString &key) override { keys << key; }
    QStringList keys;
};
}

TEST(ProfileOverlayToggles, RowFollowsTheDiveAndTheSettings)
{
    Interaction g;
    THOverlayToggleView *toggles = g.graph.overlayToggleView();
    auto titles = [&] {
        QStringList list;
        for (THColouredCheckBox *box : toggles->shownToggles())
            list << box->defaultKey();
        return list;
    };
    // Alarms alone: 20 + 5 wide at the right edge.
    THDive *bare = g.dive();
    bare->setValueForKey(QStringLiteral("hasAir"), false);
    bare->setSamples(THSampleUtils::sampleDataForArrayOfSamples(squareDive(), THSampleOptions(0)));
    g.show(bare);
    EXPECT_EQ(titles(), QStringList{QStringLiteral("showAlarms")});
    EXPECT_EQ(toggles->geometry(), QRect(775, 380, 25, 20));

    g.show(g.dive());
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("overlay-air"), QStringLiteral("overlay-rmv"),
                                     QStringLiteral("showAlarms")}));
    EXPECT_EQ(toggles->checkBoxRMV->x(), 50);

    // No profile, no toggle.
    g.graph.setDive(nullptr);
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_TRUE(toggles->isHidden());

    // A click writes the setting and tells the graph.
    THOverlayToggleView row;
    Recorder recorder;
    row.setDelegate(&recorder);
    THSettings::shared().setValue(QStringLiteral("overlay-air"), true);
    row.checkBoxAir->click();
    EXPECT_FALSE(THSettings::shared().boolValue(QStringLiteral("overlay-air")));
    EXPECT_EQ(recorder.keys, QStringList{QStringLiteral("overlay-air")});

    // Set elsewhere: a hidden overlay toggle ticks and tells; the alarms toggle only ticks.
    recorder.keys.clear();
    THSettings::shared().setValue(QStringLiteral("overlay-ppo2"), true);
    EXPECT_TRUE(row.checkBoxPPO2->isChecked());
    EXPECT_EQ(recorder.keys, QStringList{QStringLiteral("overlay-ppo2")});
    THSettings::shared().setValue(QStringLiteral("showAlarms"), true);
    EXPECT_TRUE(row.checkBoxAlarms->isChecked());
    EXPECT_EQ(recorder.keys, QStringList{QStringLiteral("overlay-ppo2")});
}

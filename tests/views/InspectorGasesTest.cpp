// The inspector's Gases tab on a real logbook: new cylinder rows, the default tank, removals,
// reordering by drag and drop (forged drops included), the dives using a gas, the unit labels.
#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "support/THTestSupport.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorList.h"
#include "views/inspector/THInspectorTabGases.h"
#include "views/inspector/THViewControllerInspector.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::Window;

namespace {

// Values are set one by one in the map's sorted key order, not in the order written at the call,
// so a fill function can't rely on one key being set before another.
THManagedObject *insertObject(THManagedObjectContext *c, const QString &entity, const QVariantMap &values)
{
    THManagedObject *o = c->insertNewObjectForEntityForName(entity);
    for (auto it = values.begin(); it != values.end(); ++it)
        o->setValueForKey(it.key(), it.value());
    return o;
}

// Builds one tank-and-gas row and hangs it on the dive. Neither order nor duration is checked
// against the rows already there, so a test can set up a dive whose rows add up to more than its
// length. Without a tank or gas that relationship is left unset.
THManagedObject *row(THManagedObject *dive, int order, double duration, THManagedObject *tank = nullptr,
                     THManagedObject *gas = nullptr)
{
    THManagedObject *r = insertObject(dive->managedObjectContext(), THTankAndGas::entityName(),
                                      {{QStringLiteral("order"), order}, {QStringLiteral("duration"), duration}});
    if (tank)
        r->setObjectForKey(QStringLiteral("relationshipTank"), tank);
    if (gas)
        r->setObjectForKey(QStringLiteral("relationshipGas"), gas);
    // The row is linked from the dive's side. The tests later read it back through the dive's
    // tanksAndGases() and the tab's.
    dive->addObjectForKey(QStringLiteral("relationshipTanksAndGases"), r);
    return r;
}

// Brings a window up with the logbook that fill writes, opens the inspector on it and selects the
// Gases tab. Members are built in declaration order, whatever the constructor's list says:
// settings guard, data home, then window. They go in reverse, so the window is gone before the
// temporary home and the guard are.
struct Gases {
    explicit Gases(const std::function<void(Logbook &)> &fill) : window(fill)
    {
        THContentViews::registerContentViews();
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
        // The first dive is selected before getInfo() is called, and pending events run before the
        // inspector is fetched from the dives view.
        window.wc->divesController()->setSelectionIndexes({0});
        dives->getInfo();
        settle();
        inspector = dives->inspectorController();
        inspector->selectRow(THViewControllerInspector::Gases);
        // The cast gives null if another class is registered for this tab, which the first test
        // asserts on before using it.
        tab = dynamic_cast<THInspectorTabGases *>(inspector->tab(THViewControllerInspector::Gases));
    }
    // Returns the dives in the order of the numbers asked for, not in the order of the store. A
    // number without a dive adds nothing, so callers that take first() must ask for one that
    // exists. Each number costs a fresh fetch, so dives changed in between are seen.
    QList<THDive *> all(const QList<int> &numbers)
    {
        QList<THDive *> found;
        for (int n : numbers)
            for (THManagedObject *o : window.context()->executeFetchRequest(THFetchRequest(THDive::entityName())))
                if (o->valueForKey(QStringLiteral("diveNumber")).toInt() == n)
                    found << static_cast<THDive *>(o);
        return found;
    }
    // Swaps the dives the inspector works on, then lets pending events run so that the checks meet
    // an updated tab. An empty list is allowed and stands for no dive at all.
    void edit(const QList<int> &numbers)
    {
        inspector->setDives(all(numbers));
        settle();
    }
    // Finds the first object with this name, or null. Names must therefore be unique within a
    // test's logbook.
    THManagedObject *named(const QString &entity, const QString &name)
    {
        for (THManagedObject *o : window.context()->executeFetchRequest(THFetchRequest(entity)))
            if (o->valueForKey(QStringLiteral("name")).toString() == name)
                return o;
        return nullptr;
    }
    // Joins each row's tank name and its stored order, as in "A1", "B2". One comparison then
    // proves both the sequence shown and the renumbering; a row without a tank shows as "?".
    QStringList order()
    {
        QStringList names;
        for (THTankAndGas *r : tab->tanksAndGases())
            names << QStringLiteral("%1%2")
                         .arg(r->tank() ? r->tank()->displayName() : QStringLiteral("?"))
                         .arg(r->order());
        return names;
    }
    // Lists the two settings the tests in this group write. A test that writes another one needs
    // its key added here.
    THAppTest::SettingsGuard settings{{QStringLiteral("units"), QStringLiteral("warnBeforeDeletingItems")}};
    THTest::TemporaryDataHome home;
    Window window;
    THViewControllerDives *dives = nullptr;
    THViewControllerInspector *inspector = nullptr;
    THInspectorTabGases *tab = nullptr;
};

} // namespace

// Adds a tank row to three dives at once and checks that each new row gets the time its own dive
// has left, the next order number and the default tank.
TEST(InspectorGases, NewRowsCoverTheRestOfEachDive)
{
    Gases t([](Logbook &l) {
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        // The first l.dive() serves only to reach the context. Its dive is deleted while it is
        // still the only one made here, because first() takes whichever dive the fetch returns
        // first.
        c->deleteObject(c->executeFetchRequest(THFetchRequest(THDive::entityName())).first());
        THManagedObject *steel =
            insertObject(c, THTank::entityName(), {{QStringLiteral("name"), QStringLiteral("Steel 12")}});
        insertObject(c, THTank::entityName(), {{QStringLiteral("name"), QStringLiteral("Alu 80")}});
        steel->setValueForKey(QStringLiteral("isDefault"), true);
        row(l.dive({{QStringLiteral("diveNumber"), 1}, {QStringLiteral("totalDuration"), 3000}}), 1, 1800);
        THManagedObject *two = l.dive({{QStringLiteral("diveNumber"), 2}, {QStringLiteral("totalDuration"), 3000}});
        // Together these two rows cover 2,000 + 1,600 = 3,600 s of a 3,000 s dive, the case where
        // the remainder would turn negative.
        row(two, 1, 2000);
        row(two, 2, 1600);
        l.dive({{QStringLiteral("diveNumber"), 3}, {QStringLiteral("totalDuration"), 600}});
    });
    ASSERT_TRUE(t.tab);
    THManagedObject *steel = t.named(THTank::entityName(), QStringLiteral("Steel 12"));
    t.edit({1, 2, 3});
    // The fill and the selection are dropped from the undo stack, so the undo() below can only
    // reach what addNewTank() did.
    t.window.context()->undoManager()->removeAllActions();
    t.tab->addNewTank();
    struct Want {
        int dive;
        int rows;
        double duration;
    };
    // 3,000 s with 1,800 covered leaves 1,200; 3,600 covered of 3,000 leaves nothing (not -600).
    for (const Want &w : {Want{1, 2, 1200}, Want{2, 3, 0}, Want{3, 1, 600}}) {
        // The rows are read from each dive itself, not from the tab. The size is asserted first
        // because last() on an empty list is not allowed.
        const QList<THTankAndGas *> rows = t.all({w.dive}).first()->tanksAndGases();
        ASSERT_EQ(rows.size(), w.rows) << w.dive;
        // The new row's order equals the row count, since numbering starts at 1: dive 2 had rows 1
        // and 2 and gets 3.
        EXPECT_EQ(rows.last()->order(), w.rows) << w.dive;
        EXPECT_EQ(rows.last()->valueForKey(QStringLiteral("duration")).toDouble(), w.duration) << w.dive;
        EXPECT_EQ(rows.last()->tank(), steel) << w.dive;
        EXPECT_EQ(rows.last()->gas(), nullptr);
    }
    // With three dives edited the tab lists two rows. Only dive 1 has two now; dive 2 has three
    // and dive 3 has one.
    EXPECT_EQ(t.tab->tanksAndGases().size(), 2);
    settle();
    t.window.context()->undoManager()->undo();
    // Dive 3 had no row before, so one undo must leave it empty again. The last step of this test
    // relies on that too.
    EXPECT_EQ(t.all({3}).first()->tanksAndGases().size(), 0);

    // Another default clears the first; with none, new rows have no tank.
    THManagedObject *alu = t.named(THTank::entityName(), QStringLiteral("Alu 80"));
    // For a moment both tanks are marked as default; updateDefaultTanks() is what takes the mark
    // from the tank that is not passed in.
    alu->setValueForKey(QStringLiteral("isDefault"), true);
    t.tab->updateDefaultTanks(static_cast<THTank *>(alu));
    EXPECT_FALSE(steel->valueForKey(QStringLiteral("isDefault")).toBool());
    EXPECT_TRUE(alu->valueForKey(QStringLiteral("isDefault")).toBool());
    // The flag is cleared directly and no other tank is marked, which leaves the logbook without a
    // default.
    alu->setValueForKey(QStringLiteral("isDefault"), false);
    t.edit({3});
    t.tab->addNewTank();
    // Dive 3 was emptied by the undo, so its first row is the one just added.
    EXPECT_EQ(t.all({3}).first()->tanksAndGases().first()->tank(), nullptr);
}

// Drags rows about, tries drops that must be refused, then removes a row and a tank.
TEST(InspectorGases, ReorderingAndRemoving)
{
    Gases t([](Logbook &l) {
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        c->deleteObject(c->executeFetchRequest(THFetchRequest(THDive::entityName())).first());
        THManagedObject *d = l.dive({{QStringLiteral("diveNumber"), 1}});
        int order = 1;
        // Makes rows A1 to D4, each with a tank of its own, so that the tank's name identifies the
        // row wherever it moves.
        for (const char *name : {"A", "B", "C", "D"})
            row(d, order++, 60,
                insertObject(c, THTank::entityName(), {{QStringLiteral("name"), QString::fromLatin1(name)}}));
        l.dive({{QStringLiteral("diveNumber"), 2}});
    });
    t.edit({1});
    ASSERT_EQ(t.order(), (QStringList{"A1", "B2", "C3", "D4"}));
    // The rows are zero-based positions in the list as it stands before the move. The target is a
    // gap counted in that same list, so with four rows 4 means after the last.
    struct Move {
        QList<int> rows;
        int to;
        QStringList want;
    };
    // Each move starts from the result of the one before. Taking 0 and 2 out of A B C D to gap 4
    // gives B D A C, with the moved rows keeping their relative order; row 2 of that is A, and
    // moving it to gap 0 gives A B D C.
    const Move moves[] = {
        {{0, 2}, 4, {"B1", "D2", "A3", "C4"}},
        {{2}, 0, {"A1", "B2", "D3", "C4"}},
        {{3}, 2, {"A1", "B2", "C3", "D4"}},
        {{3}, 0, {"D1", "A2", "B3", "C4"}},
    };
    for (const Move &m : moves) {
        // The caller owns the mime data, hence the unique_ptr. It is made anew for each move
        // because it describes rows by position.
        std::unique_ptr<QMimeData> data(t.tab->tableViewTanksAndGases()->mimeDataForRows(m.rows));
        ASSERT_TRUE(data);
        EXPECT_TRUE(data->hasFormat(THInspectorTabGases::kPasteboardType));
        // The property supplies the drop row that a pointer would give in a real drag. It keeps
        // its last value, so the forged drop further down is also aimed at row 0.
        t.tab->tableViewTanksAndGases()->setProperty("thDropRow", m.to);
        EXPECT_TRUE(t.tab->tableViewTanksAndGases()->drop(data.get(), t.tab->tableViewTanksAndGases()));
        EXPECT_EQ(t.order(), m.want);
    }

    // Refused: another table, forged or repeated indexes, a drop row beyond the end, no dive.
    std::unique_ptr<QMimeData> data(t.tab->tableViewTanksAndGases()->mimeDataForRows({0}));
    EXPECT_FALSE(t.tab->tableViewTanks()->canDrop(data.get(), t.tab->tableViewTanksAndGases()));
    EXPECT_FALSE(t.tab->tableViewTanksAndGases()->canDrop(data.get(), t.tab->tableViewGases()));
    QMimeData forged;
    // The format is right and the first index is valid, but the second is not a number. The whole
    // drop has to fail, not just its bad part.
    forged.setData(THInspectorTabGases::kPasteboardType, QByteArray("1,zz"));
    EXPECT_FALSE(t.tab->tableViewTanksAndGases()->drop(&forged, t.tab->tableViewTanksAndGases()));
    for (const QList<int> &rows : {QList<int>{7}, QList<int>{-1}, QList<int>{1, 1}})
        EXPECT_FALSE(t.tab->acceptDrop(rows, 0));
    // Gap 9 lies beyond four rows, while gap 4, the end itself, was accepted above.
    EXPECT_FALSE(t.tab->acceptDrop({0}, 9));
    // Every refusal must also leave the list alone, so the order is still that of the last
    // accepted move.
    EXPECT_EQ(t.order(), (QStringList{"D1", "A2", "B3", "C4"}));
    t.edit({});
    EXPECT_FALSE(t.tab->acceptDrop({0}, 2));

    // The remove button takes the selected row at once; Delete asks first.
    t.edit({1});
    t.tab->tableViewTanksAndGases()->item(1)->setSelected(true);
    t.tab->tankAndGasTableDeleteButtonPressed();
    EXPECT_EQ(t.tab->tanksAndGases().size(), 3);
    // Turned on here so that deleting asks. The answer is queued before the press because the
    // question comes up during it.
    THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), true);
    t.window.host.answerNext(1); // Cancel
    t.tab->tableViewTanks()->item(0)->setSelected(true);
    t.tab->pressedDeleteOnTable(t.tab->tableViewTanks());
    EXPECT_EQ(t.tab->tanks().size(), 4);
    t.window.host.answerNext(0); // Delete
    // The row is selected again, so the second attempt doesn't depend on what cancelling left
    // selected.
    t.tab->tableViewTanks()->item(0)->setSelected(true);
    t.tab->pressedDeleteOnTable(t.tab->tableViewTanks());
    EXPECT_EQ(t.tab->tanks().size(), 3);
}

// Checks the text about dives using the selected gas, then the unit labels and the fixed type
// lists.
TEST(InspectorGases, DivesUsingAGasAndUnitLabels)
{
    Gases t([](Logbook &l) {
        // This dive stays in the logbook, but no row is added to it here, so it doesn't raise the
        // count below.
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        THManagedObject *used =
            insertObject(c, THGas::entityName(), {{QStringLiteral("name"), QStringLiteral("EAN32")}});
        insertObject(c, THGas::entityName(), {{QStringLiteral("name"), QStringLiteral("EAN36")}});
        row(l.dive({{QStringLiteral("diveNumber"), 1}}), 1, 60, nullptr, used);
    });
    t.edit({1});
    // Both gases are listed although the edited dive uses only one: the table shows the logbook's
    // gases, not the dive's.
    ASSERT_EQ(t.tab->gases().size(), 2);
    t.tab->tableViewGases()->item(0)->setSelected(true);
    // The sentence is both returned and put in the window's statistics label. One dive takes the
    // singular, zero the plural.
    EXPECT_EQ(t.tab->viewDivesForSelectedGas(), QStringLiteral("Showing 1 dive using EAN32"));
    EXPECT_EQ(t.window.wc->bottomStatisticsLabel()->text(), QStringLiteral("Showing 1 dive using EAN32"));
    // The old selection is cleared first so that exactly one gas is selected for the next
    // question.
    t.tab->tableViewGases()->clearSelection();
    t.tab->tableViewGases()->item(1)->setSelected(true);
    EXPECT_EQ(t.tab->viewDivesForSelectedGas(), QStringLiteral("Showing 0 dives using EAN36"));
    t.tab->tableViewGases()->clearSelection();
    EXPECT_EQ(t.tab->viewDivesForSelectedGas(), QString());

    // The tab is told of the new setting by hand through unitsChanged(). Value 0 gives the metric
    // labels and 2 the imperial ones.
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    t.tab->unitsChanged();
    EXPECT_EQ(t.tab->pressureUnitLabel()->text(), THLocalized(QStringLiteral("PressureMetric")));
    THSettings::shared().setValue(QStringLiteral("units"), 2);
    t.tab->unitsChanged();
    EXPECT_EQ(t.tab->pressureUnitLabel()->text(), THLocalized(QStringLiteral("PressureImperial")));
    EXPECT_EQ(t.tab->tankSizeUnitLabel()->text(), THLocalized(QStringLiteral("TankSizeImperial")));
    EXPECT_EQ(THInspectorTabGases::supplyTypes().size(), 5);
    // Compared as a list, so the order counts as well as the contents.
    EXPECT_EQ(THInspectorTabGases::tankTypes(),
              (QStringList{THLocalized(QStringLiteral("TankAluminium")), THLocalized(QStringLiteral("TankCarbon")),
                           THLocalized(QStringLiteral("TankSteel"))}));
}

// Types into the row, tank and gas fields and checks what reaches the stored objects.
TEST(InspectorGases, EditingTheSelectedRowTankAndGas)
{
    Gases t([](Logbook &l) {
        THManagedObjectContext *c = l.dive()->managedObjectContext();
        c->deleteObject(c->executeFetchRequest(THFetchRequest(THDive::entityName())).first());
        THManagedObject *tank =
            insertObject(c, THTank::entityName(), {{QStringLiteral("name"), QStringLiteral("Steel 12")}});
        THManagedObject *gas = insertObject(c, THGas::entityName(), {{QStringLiteral("oxygen"), 21}});
        row(l.dive({{QStringLiteral("diveNumber"), 1}, {QStringLiteral("totalDuration"), 3000}}), 1, 1800, tank, gas);
    });
    // Set before the tab is filled, because the pressures typed and shown below are read as
    // metric.
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    t.edit({1});
    // setText() neither emits editingFinished nor leaves the field marked as modified; it resets
    // that mark. So the mark is set after the text and the signal is sent by hand. A failed
    // assertion leaves only this lambda, and the test goes on.
    auto type = [](QWidget *field, const QString &text) {
        auto *edit = qobject_cast<QLineEdit *>(field);
        ASSERT_TRUE(edit);
        // As typing does: the text changes and the field is marked edited.
        edit->setText(text);
        edit->setModified(true);
        Q_EMIT edit->editingFinished();
    };
    // The row fields act on the selected row, so the selection has to come before any typing.
    t.tab->tableViewTanksAndGases()->item(0)->setSelected(true);
    THTankAndGas *r = t.tab->tanksAndGases().first();
    type(t.tab->rowField(QStringLiteral("airStart")), QStringLiteral("200"));
    // The value is stored in psi: 200 bar × 14.50375 = 2,900.75.
    EXPECT_NEAR(r->valueForKey(QStringLiteral("airStart")).toDouble(), 2900.75, 1);
    type(t.tab->rowField(QStringLiteral("duration")), QStringLiteral("40:00"));
    // The field takes minutes and seconds and the row keeps seconds: 40 × 60 = 2,400.
    EXPECT_EQ(r->valueForKey(QStringLiteral("duration")).toDouble(), 2400);
    // Not a number: nothing changes and the field shows the stored value again.
    type(t.tab->rowField(QStringLiteral("airStart")), QStringLiteral("lots"));
    EXPECT_NEAR(r->valueForKey(QStringLiteral("airStart")).toDouble(), 2900.75, 1);
    EXPECT_EQ(qobject_cast<QLineEdit *>(t.tab->rowField(QStringLiteral("airStart")))->text(), QStringLiteral("200"));
    // Emptied: the pressure is absent again.
    type(t.tab->rowField(QStringLiteral("airStart")), QString());
    EXPECT_FALSE(r->valueForKey(QStringLiteral("airStart")).isValid());

    // The tank and gas fields follow the selection in their own tables, so each needs its row
    // selected first.
    t.tab->tableViewTanks()->item(0)->setSelected(true);
    type(t.tab->tankField(QStringLiteral("name")), QStringLiteral("Steel 15"));
    EXPECT_EQ(t.tab->tanks().first()->displayName(), QStringLiteral("Steel 15"));
    t.tab->tableViewGases()->item(0)->setSelected(true);
    type(t.tab->gasField(QStringLiteral("oxygen")), QStringLiteral("32"));
    EXPECT_EQ(t.tab->gases().first()->oxygen(), 32);
}

// Every edit panel of the window (gear, divers, certifications, sites, critters and each tab of
// the dive inspector), opened on one and on several objects: moving the keyboard focus through all
// its fields without typing leaves the logbook unchanged and records no undo step. And the field
// binding of the catalogue panels: what a changed field writes, and what it leaves.
#include "THCatalogueTestSupport.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "views/THContentViews.h"
#include "views/catalogue/certs/THViewControllerCertifications.h"
#include "views/catalogue/critters/THViewControllerCritters.h"
#include "views/catalogue/divers/THViewControllerDivers.h"
#include "views/catalogue/gear/THViewControllerGear.h"
#include "views/catalogue/kit/THFieldBinder.h"
#include "views/catalogue/sites/THViewControllerSites.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSpinBox>

using namespace THCatalogueTest;
using THShellTest::Logbook;

// Everything of this file in a namespace of its own: the test programs compile files in batches.
namespace EditPanelsFocusTest {

// Builds a local time at midday. Being twelve hours from either midnight, it keeps its calendar
// day when a conversion shifts it by a few hours, so tests can compare the day alone.
QDateTime noon(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0));
}

// Sets plain values through the map, which QVariantMap walks in key order and not in the order
// written at the call. The object is returned so that a caller can go on to set relationships on
// it. Nothing is saved here.
THManagedObject *insert(THManagedObjectContext *c, const char *entity, const QVariantMap &values)
{
    THManagedObject *o = c->insertNewObjectForEntityForName(QString::fromLatin1(entity));
    for (auto it = values.begin(); it != values.end(); ++it)
        o->setValueForKey(it.key(), it.value());
    return o;
}

// A logbook with two or more objects of every kind a panel edits, their values unlike each other
// (a date on one and none on the other, values that the fields round, a computer and a fin).
void fill(Logbook &l)
{
    // The dives the fetch returns are deleted, so that the numbers 1 and 2 given below each pick
    // out one dive when inspectorTab() searches by number.
    THManagedObjectContext *c = l.dive()->managedObjectContext();
    for (THManagedObject *o : c->executeFetchRequest(THFetchRequest(THDive::entityName())))
        c->deleteObject(o);
    THManagedObject *ann = l.diver(QStringLiteral("Ann"), QStringLiteral("Lee"));
    THManagedObject *bob = l.diver(QStringLiteral("Bob"), QStringLiteral("Ray"));
    bob->setValueForKey(QStringLiteral("birthdate"), noon(1980, 2, 29));
    bob->setValueForKey(QStringLiteral("emergencyContact"), QStringLiteral("Eve, 555 0100"));

    // This item gets no price, weight or dates here, so choosing it together with XTX50 gives the
    // panel a selection whose objects disagree on most fields.
    THManagedObject *fins =
        insert(c, "GearItem", {{"name", "Jet Fins"}, {"manufacturer", "Scubapro"}, {"type", "Fins"}});
    // Price and weight carry more decimals than a field with two decimals can hold. If a panel
    // wrote back what it shows, 450.555 would come back rounded and the item would count as
    // changed.
    THManagedObject *reg = insert(c, "GearItem",
                                  {{"name", "XTX50"},
                                   {"manufacturer", "Apeks"},
                                   {"type", "Regulator"},
                                   {"datePurchase", noon(2019, 5, 1)},
                                   {"price", 450.555},
                                   {"weight", 1.2345},
                                   {"currency", "EUR"},
                                   {"notes", "Annual service"}});
    reg->setObjectForKey(QStringLiteral("relationshipOwner"), bob);
    // The link is set from the record's side, while the last test reads it from the gear item's
    // side through relationshipServiceRecords. This one record is also what that test's count of 1
    // rests on.
    insert(c, "ServiceRecord", {{"serviceDate", noon(2020, 3, 3)}})
        ->setObjectForKey(QStringLiteral("relationshipGearItem"), reg);
    // The case "gear computer" opens the gear panel on this item, alone and together with XTX50,
    // which is of another type.
    insert(c, "GearItem",
           {{"name", "Perdix"},
            {"manufacturer", "Shearwater"},
            {"type", "Computer"},
            {"startingDiveNumber", 12},
            {"dateNextService", noon(2026, 1, 1)},
            {"weight", 0.3}});
    Q_UNUSED(fins);

    insert(c, "Certification", {{"name", "Open Water"}, {"agency", "PADI"}, {"diverNumber", "A-1"}});
    insert(c, "Certification", {{"name", "Rescue"}, {"agency", "SSI"}, {"attained", noon(2015, 6, 1)}})
        ->setObjectForKey(QStringLiteral("relationshipDiver"), bob);

    // Two sites that differ in country text and altitude. The second gets a null string where the
    // first has "Malta", so an absent text must not turn into an empty one when the focus passes
    // by.
    l.site(QStringLiteral("Blue Hole"), QStringLiteral("Malta"))->setValueForKey(QStringLiteral("altitude"), 12.34);
    l.site(QStringLiteral("Lake"), QString());

    THManagedObject *category = insert(c, "CritterCategory", {{"name", "Fish"}});
    insert(c, "Critter", {{"name", "Grouper"}, {"species", "Epinephelus"}, {"size", 120.5}})
        ->setObjectForKey(QStringLiteral("relationshipCritterToCritterCategory"), category);
    insert(c, "Critter", {{"name", "Nudibranch"}});

    // One tank and one gas are shared by the rows of both dives, so a stray write to either
    // through one dive's inspector touches an object the other dive uses too.
    THManagedObject *tank =
        insert(c, "Tank", {{"name", "Alu 80"}, {"size", 11.1}, {"workingPressure", 3000.0}, {"type", "Aluminium"}});
    THManagedObject *gas = insert(c, "Gas", {{"name", "EAN32"}, {"oxygen", 32.0}, {"maxppO2", 1.4}});
    // The values depend on n so that the two dives differ: dive 1 lasts 3060 and reaches 19.3 with
    // airEnd 713.5, dive 2 lasts 3120 and reaches 20.3 with airEnd 714.5. airStart is the same in
    // both, so a selection of two has equal and unequal fields.
    for (int n = 1; n <= 2; ++n) {
        THManagedObject *dive = l.dive({{"diveNumber", n},
                                        {"rawDate", noon(2023, 7, n)},
                                        {"totalDuration", 3000 + n * 60},
                                        {"maxDepth", 18.3 + n},
                                        {"notes", QStringLiteral("Dive %1").arg(n)}});
        THManagedObject *row = insert(c, "TankAndGas",
                                      {{"order", 1},
                                       {"duration", 2400.0 + n},
                                       {"airStart", 2987.78},
                                       {"airEnd", 712.5 + n},
                                       {"supplyType", "Open Circuit"}});
        row->setObjectForKey(QStringLiteral("relationshipTank"), tank);
        row->setObjectForKey(QStringLiteral("relationshipGas"), gas);
        dive->addObjectForKey(QStringLiteral("relationshipTanksAndGases"), row);
        // A diver is set on dive 1 but not on dive 2, which gives the inspector a mixed
        // relationship when both are selected.
        if (n == 1)
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), ann);
    }
}

// A whole application window on the logbook made by fill(). The order of the members matters: C++
// builds them as declared and destroys them in reverse, so settings and home exist before window
// is built and are still there while it is torn down.
struct Panels {
    Panels() : window(fill)
    {
        // Metric units: pressures and weights are shown converted and rounded.
        THSettings::shared().setValue(QStringLiteral("units"), 0);
        THContentViews::registerContentViews();
        window.awake();
        window.wc->window()->resize(1200, 800);
        // The window has to be shown before a panel is examined: a widget inside a hidden window
        // is not visible, and fieldsInTabOrder() would then drop the fields.
        window.wc->window()->show();
    }
    // Runs before the members are destroyed, so the window is already hidden when its teardown
    // starts.
    ~Panels() { window.wc->window()->hide(); }

    THManagedObjectContext *context() { return window.context(); }
    // Finds objects by name, in the order of names and not in that of the fetch. Two objects of
    // the same name are both returned, and a name without a match adds nothing, so the list can be
    // shorter than names or empty.
    QList<THManagedObject *> named(const char *entity, const QStringList &names)
    {
        QList<THManagedObject *> found;
        for (const QString &name : names)
            for (THManagedObject *o : context()->executeFetchRequest(THFetchRequest(QString::fromLatin1(entity)))) {
                // Divers are found by first name, every other entity by its name.
                const QString key = o->entity()->hasProperty(QStringLiteral("name")) ? QStringLiteral("name")
                                                                                     : QStringLiteral("firstName");
                if (o->valueForKey(key).toString() == name)
                    found << o;
            }
        return found;
    }

    // The keys for the units, the view modes, the sort orders and the display of disabled gear.
    // The openers below load views and switch their modes, and this constructor sets the units.
    THAppTest::SettingsGuard settings{
        {QStringLiteral("units"), QStringLiteral("THGearViewDefault"), QStringLiteral("THSiteViewCollection"),
         QStringLiteral("THCrittersViewDefault"), QStringLiteral("THPreferenceShowDisabledGear"),
         QStringLiteral("gearSortName"), QStringLiteral("gearSortMan"), QStringLiteral("gearSortCount"),
         QStringLiteral("gearSortAsc"), QStringLiteral("gearSortDesc"), QStringLiteral("gearViewTableSort"),
         QStringLiteral("certSortCert"), QStringLiteral("certSortAttained"), QStringLiteral("certSortAsc"),
         QStringLiteral("certSortDesc")}};
    THTest::TemporaryDataHome home;
    THShellTest::Window window;
};

// The fields of panel in the order the Tab key visits them.
QList<QWidget *> fieldsInTabOrder(QWidget *panel)
{
    // The focus chain is a ring through the widgets of the window, so the walk ends when it comes
    // back to panel. On the way it also meets widgets outside the panel, which the isAncestorOf()
    // test leaves out.
    QList<QWidget *> fields;
    for (QWidget *w = panel->nextInFocusChain(); w && w != panel; w = w->nextInFocusChain()) {
        // Fields still off (the editors of a list's row before a row is chosen) are kept: they may
        // be on by the time the focus reaches them.
        if (!panel->isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisible())
            continue;
        // The editors inside spin boxes and combo boxes belong to their box.
        if (qobject_cast<QAbstractSpinBox *>(w->parentWidget()) || qobject_cast<QComboBox *>(w->parentWidget()))
            continue;
        if (!fields.contains(w))
            fields << w;
    }
    return fields;
}

// Gives every field of panel the keyboard focus in turn and then takes it out of the panel,
// typing nothing. The names of the fields that took the focus.
QStringList focusThrough(QWidget *panel)
{
    // The panel may sit in a floating window of its own, so its own window is activated rather
    // than the main one. A widget reports hasFocus() only in the active window. A failed wait does
    // not stop the run, but the count of visited fields then falls short.
    QWidget *top = panel->window();
    top->show();
    top->raise();
    top->activateWindow();
    EXPECT_TRUE(THShellTest::waitFor([top] { return QApplication::activeWindow() == top; }, 3000))
        << "the panel's window did not become active";
    QStringList visited;
    // The tab order is collected in full before the first focus change and kept in QPointers,
    // which turn null when their widget is deleted. Plain pointers would dangle once a list
    // rebuilds its rows.
    QList<QPointer<QWidget>> fields;
    for (QWidget *field : fieldsInTabOrder(panel))
        fields << field;
    for (const QPointer<QWidget> &field : std::as_const(fields)) {
        // A list rebuilds its rows' controls when its selection moves.
        if (!field || !field->isVisible() || !field->isEnabled())
            continue;
        // Visible and enabled are tested just before this call and not while collecting, since an
        // earlier field may have changed either. The reason passed is the one the Tab key gives.
        field->setFocus(Qt::TabFocusReason);
        settle();
        // A field that hands its focus to a proxy counts as visited when the proxy has it. A field
        // that refuses the focus is left out of the result.
        if (field->hasFocus() || (field->focusProxy() && field->focusProxy()->hasFocus()))
            visited << QStringLiteral("%1(%2)").arg(field->objectName(),
                                                    QString::fromLatin1(field->metaObject()->className()));
    }
    // Each field loses the focus when the next one takes it, but the last has no successor.
    // Clearing the focus makes it leave as well, so that a write tied to its focus-out happens
    // before the caller looks.
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    settle();
    return visited;
}

// Text for failure messages, one entry for each changed object, with the changed keys for updates.
// A rounded price and a stray new row would read "GearItem price; inserted TankAndGas". It is
// empty when the context holds no changes.
QString describeChanges(THManagedObjectContext *context)
{
    QStringList lines;
    for (THManagedObject *o : context->updatedObjects())
        lines << o->entity()->name() + QLatin1Char(' ') + QStringList(o->changedValues().keys()).join(QLatin1Char(','));
    for (THManagedObject *o : context->insertedObjects())
        lines << QStringLiteral("inserted ") + o->entity()->name();
    for (THManagedObject *o : context->deletedObjects())
        lines << QStringLiteral("deleted ") + o->entity()->name();
    return lines.join(QStringLiteral("; "));
}

// One panel to test. The strings in one and several are handed to open as they are: names for the
// catalogue panels, first names for divers, dive numbers for the inspector. A null result from
// open ends the test.
struct Case {
    const char *panel;
    // Opens the panel on the objects (by name) and returns it.
    std::function<QWidget *(Panels &, const QStringList &)> open;
    QStringList one;
    QStringList several;
    int fewestFields; // the panel has at least this many fields to visit
};

QWidget *inspectorTab(Panels &p, const QStringList &dives, int row)
{
    auto *list = static_cast<THViewControllerDives *>(p.window.wc->viewControllerDives());
    p.window.wc->loadDivesView();
    // The controller selects by position, so the dive numbers are first turned into indexes of its
    // arranged objects. Numbers are compared as text, dive 2 matching "2", and the result holds
    // whatever the sort order is.
    QList<int> rows;
    const QList<THManagedObject *> arranged = p.window.wc->divesController()->arrangedObjects();
    for (int i = 0; i < arranged.size(); ++i)
        if (dives.contains(arranged[i]->valueForKey(QStringLiteral("diveNumber")).toString()))
            rows << i;
    p.window.wc->divesController()->setSelectionIndexes(rows);
    // The selection is set before the inspector is asked for, so that it opens on the chosen
    // dives. The inspector is fetched only afterwards, and a null one is passed on to the caller.
    list->getInfo();
    settle();
    THViewControllerInspector *inspector = list->inspectorController();
    if (!inspector)
        return nullptr;
    inspector->selectRow(row);
    settle();
    QWidget *page = inspector->tabView(row);
    // Lists show their editors for a chosen row: the first row of each is chosen.
    if (page)
        for (QListWidget *table : page->findChildren<QListWidget *>())
            if (table->count() > 0)
                table->setCurrentRow(0);
    settle();
    return page;
}

// The gear panel in the floating window of the table mode (where several items can be chosen).
QWidget *gearPanel(Panels &p, const QStringList &names)
{
    // The view is loaded before its controller is fetched, and table mode is set before the
    // selection. getInfo() comes last, once the selection it is to show has settled.
    p.window.wc->loadGearManagementView();
    auto *gear = dynamic_cast<THViewControllerGear *>(p.window.wc->gearController());
    gear->switchView(THViewControllerGear::TableMode);
    gear->gearArrayController()->setSelectedObjects(p.named("GearItem", names));
    settle();
    gear->getInfo();
    settle();
    return gear->editPanelView();
}

// The table is built on the first call and shared afterwards. It holds only names and functions,
// no objects of a logbook, so each run can apply it to a new Panels.
const QList<Case> &cases()
{
    static const QList<Case> all = [] {
        QList<Case> list;
        list << Case{
            "gear", gearPanel, {QStringLiteral("XTX50")}, {QStringLiteral("Jet Fins"), QStringLiteral("XTX50")}, 15};
        list << Case{"gear computer",
                     gearPanel,
                     {QStringLiteral("Perdix")},
                     {QStringLiteral("Perdix"), QStringLiteral("XTX50")},
                     15};
        // The diver editor is taken straight from the loaded view, with no getInfo() call as in
        // the other openers.
        list << Case{"divers",
                     [](Panels &p, const QStringList &names) -> QWidget * {
                         p.window.wc->loadDiversView();
                         auto *divers = dynamic_cast<THViewControllerDivers *>(p.window.wc->diversController());
                         divers->divers()->setSelectedObjects(p.named("Diver", names));
                         settle();
                         return divers->editor();
                     },
                     {QStringLiteral("Ann")},
                     {QStringLiteral("Ann"), QStringLiteral("Bob")},
                     14};
        list << Case{"certifications",
                     [](Panels &p, const QStringList &names) -> QWidget * {
                         p.window.wc->loadCertificationsView();
                         auto *certs = dynamic_cast<THViewControllerCertifications *>(p.window.wc->certsController());
                         certs->certsController()->setSelectedObjects(p.named("Certification", names));
                         settle();
                         certs->getInfo();
                         settle();
                         return certs->editPanelCertsView();
                     },
                     {QStringLiteral("Open Water")},
                     {QStringLiteral("Open Water"), QStringLiteral("Rescue")},
                     9};
        // Lake comes before Blue Hole in the pair, so the object with fewer values heads the list
        // that named() returns.
        list << Case{"sites",
                     [](Panels &p, const QStringList &names) -> QWidget * {
                         p.window.wc->loadSiteManagementView();
                         auto *sites = dynamic_cast<THViewControllerSites *>(p.window.wc->siteController());
                         sites->switchView(1);
                         sites->sitesControllerCollection()->setSelectedObjects(p.named("DiveSite", names));
                         settle();
                         sites->getInfo();
                         settle();
                         return sites->editPanelSitesView();
                     },
                     {QStringLiteral("Blue Hole")},
                     {QStringLiteral("Lake"), QStringLiteral("Blue Hole")},
                     8};
        list << Case{"critters",
                     [](Panels &p, const QStringList &names) -> QWidget * {
                         p.window.wc->loadCrittersView();
                         auto *critters = dynamic_cast<THViewControllerCritters *>(p.window.wc->crittersController());
                         critters->switchView(1);
                         critters->crittersController()->setSelectedObjects(p.named("Critter", names));
                         settle();
                         critters->getInfo();
                         settle();
                         return critters->editPanelView();
                     },
                     {QStringLiteral("Grouper")},
                     {QStringLiteral("Nudibranch"), QStringLiteral("Grouper")},
                     4};
        // Labels for the failure trace, in the order of the inspector's rows. The row number alone
        // decides which tab opens, and the array needs a name for each row below RowCount.
        const char *tabs[] = {"inspector General", "inspector Location", "inspector Conditions", "inspector Operator",
                              "inspector Gear",    "inspector Gases",    "inspector Photos",     "inspector Critters",
                              "inspector Notes",   "inspector Samples"};
        for (int row = 0; row < THViewControllerInspector::RowCount; ++row)
            list << Case{tabs[row],
                         [row](Panels &p, const QStringList &dives) { return inspectorTab(p, dives, row); },
                         {QStringLiteral("1")},
                         {QStringLiteral("1"), QStringLiteral("2")},
                         1};
        return list;
    }();
    return all;
}

// Runs each case twice, on one object and on several. What is checked is the state of the context
// and of the undo manager, not single fields, so a write to any object of the logbook shows up,
// including related ones such as a tank or a service record.
TEST(EditPanelsFocus, PassingThroughEveryFieldWritesNothing)
{
    for (const Case &c : cases())
        for (const QStringList &selection : {c.one, c.several}) {
            SCOPED_TRACE(QStringLiteral("%1 on %2")
                             .arg(QString::fromLatin1(c.panel), selection.join(QStringLiteral(", ")))
                             .toStdString());
            // A new window and logbook for each run, so that a selection, a view mode or a change
            // left by one panel cannot affect the next.
            Panels p;
            QWidget *panel = c.open(p, selection);
            ASSERT_TRUE(panel);
            THError error;
            // Saved after the panel is open, since fill() and the opening itself may leave unsaved
            // changes. With the undo steps cleared too, whatever is found below came from moving
            // the focus.
            ASSERT_TRUE(p.context()->save(&error)) << error.toString().toStdString();
            p.context()->undoManager()->removeAllActions();

            const QStringList visited = focusThrough(panel);
            p.context()->processPendingChanges();

            // Without this lower bound the test would pass on a panel where no field took the
            // focus, as nothing could then be written. The message lists the fields that were
            // reached.
            EXPECT_GE(visited.size(), c.fewestFields) << visited.join(QLatin1Char(' ')).toStdString();
            EXPECT_FALSE(p.context()->hasChanges()) << describeChanges(p.context()).toStdString();
            EXPECT_FALSE(p.context()->undoManager()->canUndo())
                << p.context()->undoManager()->undoActionName().toStdString();
        }
}

// Each kind of field of a catalogue panel on two gear items: left untouched it writes nothing;
// changed, it gives every selected item the new value in one undo step, which takes it back.
TEST(FieldBinder, AChangedFieldWritesEverySelectedObjectInOneStep)
{
    // first and second are the starting values of the two gear items, and typed is the value
    // expected in both after the edit. make creates the widget, binds it and passes its ownership
    // to the caller.
    struct Field {
        const char *key;
        QVariant first, second, typed;
        std::function<QWidget *(THFieldBinder &, const QString &)> make;
        std::function<void(QWidget *, const QVariant &)> type; // as the diver does, ending with the commit
    };
    // Sends the focus-out event straight to the widget. The fields of this test are never shown,
    // so they could not gain or lose real focus.
    auto leave = [](QWidget *w) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(w, &out);
    };
    const QList<Field> fields{
        {"name", QStringLiteral("XTX50"), QStringLiteral("Jet Fins"), QStringLiteral("Octopus"),
         [](THFieldBinder &b, const QString &k) {
             auto *w = new QLineEdit;
             b.bind(w, k);
             return w;
         },
         [](QWidget *w, const QVariant &v) {
             auto *e = static_cast<QLineEdit *>(w);
             e->setText(v.toString());
             // setText() clears the modified flag, which typing would have set, so it is set by
             // hand before the commit signal.
             e->setModified(true);
             Q_EMIT e->editingFinished();
         }},
        {"type", QStringLiteral("Regulator"), QStringLiteral("Fins"), QStringLiteral("Fins"),
         [](THFieldBinder &b, const QString &k) {
             auto *w = new QComboBox;
             // An editable combo box has the line edit whose editingFinished signal is emitted
             // below; without this, lineEdit() would be null.
             w->setEditable(true);
             w->addItems({QStringLiteral("Fins"), QStringLiteral("Regulator")});
             b.bind(w, k);
             return w;
         },
         [](QWidget *w, const QVariant &v) {
             // The typed "Fins" is already the value of the second item. Only the first really
             // changes, yet both must read "Fins" afterwards and one undo must give back
             // "Regulator" and "Fins".
             auto *c = static_cast<QComboBox *>(w);
             c->setEditText(v.toString());
             Q_EMIT c->lineEdit()->editingFinished();
         }},
        {"datePurchase", noon(2019, 5, 1), QVariant(), noon(2021, 2, 3),
         [](THFieldBinder &b, const QString &k) {
             auto *w = new QDateEdit;
             b.bind(w, k);
             return w;
         },
         [](QWidget *w, const QVariant &v) {
             // The field edits a day without a time, but the check below compares the full value
             // with noon(2021, 2, 3). The commit therefore has to store 12:00 on that day, also
             // for the item that had no date before.
             static_cast<QDateEdit *>(w)->setDate(v.toDateTime().date());
             Q_EMIT static_cast<QDateEdit *>(w)->editingFinished();
         }},
        {"price", 450.555, QVariant(), 99.5,
         [](THFieldBinder &b, const QString &k) {
             auto *w = new QDoubleSpinBox;
             // The default maximum of a QDoubleSpinBox is 99.99, which would cut 450.555 down on
             // loading. Its default of two decimals is kept, so the box cannot hold the stored
             // price exactly and must still not write its own rounded value when left.
             w->setRange(0, 1e6);
             b.bind(w, k);
             return w;
         },
         [](QWidget *w, const QVariant &v) {
             static_cast<QDoubleSpinBox *>(w)->setValue(v.toDouble());
             Q_EMIT static_cast<QDoubleSpinBox *>(w)->editingFinished();
         }},
        {"startingDiveNumber", 12, 3, 40,
         [](THFieldBinder &b, const QString &k) {
             auto *w = new QSpinBox;
             w->setRange(0, 1000);
             b.bind(w, k);
             return w;
         },
         [](QWidget *w, const QVariant &v) {
             static_cast<QSpinBox *>(w)->setValue(v.toInt());
             Q_EMIT static_cast<QSpinBox *>(w)->editingFinished();
         }},
        {"disabled", false, true, true,
         [](THFieldBinder &b, const QString &k) {
             // The items start as false and true, a mixed selection. click() carries no value but
             // moves the box on from the state that reload() gave it, and one click has to make
             // both items true.
             auto *w = new QCheckBox;
             b.bind(w, k);
             return w;
         },
         [](QWidget *w, const QVariant &) { static_cast<QCheckBox *>(w)->click(); }},
        {"notes", QStringLiteral("Annual service"), QVariant(), QStringLiteral("New hose"),
         [](THFieldBinder &b, const QString &k) {
             auto *w = new QPlainTextEdit;
             b.bind(w, k);
             return w;
         },
         [leave](QWidget *w, const QVariant &v) {
             // QPlainTextEdit has no editingFinished signal, so leaving the field is the commit.
             // setPlainText() leaves the document unmodified, hence the flag set by hand first.
             auto *t = static_cast<QPlainTextEdit *>(w);
             t->setPlainText(v.toString());
             t->document()->setModified(true);
             leave(w);
         }},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.key);
        THShellTest::Window window;
        THManagedObjectContext *c = window.context();
        const QString key = QString::fromLatin1(f.key);
        THManagedObject *a = insert(c, "GearItem", {{"name", "XTX50"}});
        THManagedObject *b = insert(c, "GearItem", {{"name", "Jet Fins"}});
        // The value under test is set after the names, so for the key "name" it replaces them.
        // Where second is an empty QVariant, the item starts without a value.
        a->setValueForKey(key, f.first);
        b->setValueForKey(key, f.second);
        ASSERT_TRUE(c->save());
        THUndoManager *undo = c->undoManager();
        undo->removeAllActions();
        // The binder is given functions, not objects: one for the current selection and one for
        // the context. They refer to locals declared above it, which outlive it, and the field
        // declared below is destroyed before the binder.
        THFieldBinder binder([&] { return QList<THManagedObject *>{a, b}; }, [c] { return c; });
        std::unique_ptr<QWidget> field(f.make(binder, key));
        binder.reload();

        // Untouched, whatever the focus does.
        leave(field.get());
        // Each type of field gets the signal that ends its editing. QAbstractSpinBox covers the
        // date, price and number fields, while the check box and the text area have only the
        // focus-out above.
        if (auto *e = qobject_cast<QLineEdit *>(field.get()))
            Q_EMIT e->editingFinished();
        if (auto *box = qobject_cast<QAbstractSpinBox *>(field.get()))
            Q_EMIT box->editingFinished();
        if (auto *box = qobject_cast<QComboBox *>(field.get()))
            Q_EMIT box->lineEdit()->editingFinished();
        c->processPendingChanges();
        EXPECT_FALSE(c->hasChanges()) << describeChanges(c).toStdString();
        EXPECT_FALSE(undo->canUndo());

        f.type(field.get(), f.typed);
        c->processPendingChanges();
        EXPECT_EQ(a->valueForKey(key), f.typed);
        EXPECT_EQ(b->valueForKey(key), f.typed);
        EXPECT_EQ(undo->undoActionName(), THLocalized(QStringLiteral("Edit")));
        // A single undo has to restore both items. Had each item been given its own step, one of
        // them would keep the typed value and canUndo() would still be true.
        undo->undo();
        c->processPendingChanges();
        EXPECT_EQ(a->valueForKey(key), f.first);
        EXPECT_EQ(b->valueForKey(key), f.second);
        EXPECT_FALSE(undo->canUndo()) << "one step";
    }
}

// A date field shows an absent date as "no date" (not its minimum date, which it would then
// store), takes a typed year from there, and choosing its minimum takes a date away.
TEST(FieldBinder, AbsentDatesShowAsNoDateAndCanBeCleared)
{
    THShellTest::Window window;
    THManagedObjectContext *c = window.context();
    THManagedObject *ann = window.context()->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    THManagedObject *bob = window.context()->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    bob->setValueForKey(QStringLiteral("birthdate"), noon(1980, 2, 29));
    ASSERT_TRUE(c->save());
    // The binder's function captures this list by reference, so assigning another diver and
    // calling reload() is all it takes to move the field to a new selection.
    QList<THManagedObject *> selected{ann};
    THFieldBinder binder([&] { return selected; }, [c] { return c; });
    QDateEdit birth;
    birth.setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // Set before bind(), and well before any date used here, so that 1980-02-29 is an ordinary
    // value of the field and not its minimum.
    birth.setMinimumDate(QDate(1900, 1, 1));
    binder.bind(&birth, QStringLiteral("birthdate"));
    binder.reload();
    EXPECT_EQ(birth.text(), THFieldBinder::noDateText());
    // The next diver's date replaces it; the absent one shows as none again.
    selected = {bob};
    binder.reload();
    EXPECT_EQ(birth.date(), QDate(1980, 2, 29));
    selected = {ann};
    binder.reload();
    EXPECT_EQ(birth.text(), THFieldBinder::noDateText());
    // The field holds some date internally even while it reads as none. Ending the edit here must
    // not store that date in Ann's record.
    Q_EMIT birth.editingFinished();
    EXPECT_FALSE(c->hasChanges());

    // A year typed into the empty field gives a date in that year.
    birth.show();
    birth.activateWindow();
    ASSERT_TRUE(THShellTest::waitFor([&birth] { return QApplication::activeWindow() == &birth; }));
    birth.setFocus();
    // The display format begins with the year, so the digits go there one at a time: '1' becomes
    // Qt::Key_1, then 9, 8 and 5. Month and day are not typed, which is why only the year is
    // compared.
    for (const char digit : QByteArray("1985"))
        key(&birth, Qt::Key_0 + (digit - '0'), Qt::NoModifier, QString(QLatin1Char(digit)));
    Q_EMIT birth.editingFinished();
    EXPECT_EQ(ann->valueForKey(QStringLiteral("birthdate")).toDateTime().date().year(), 1985);

    selected = {bob};
    binder.reload();
    // The minimum is read back from the field and not repeated as 1900, so the step holds even if
    // binding changes it. Bob must end with no value at all, not with that minimum as his
    // birthdate.
    birth.setDate(birth.minimumDate());
    Q_EMIT birth.editingFinished();
    EXPECT_FALSE(bob->valueForKey(QStringLiteral("birthdate")).isValid());
}

// The gear panel's service record date: it shows the chosen record's date and re-dates that
// record only when the diver changes it.
TEST(FieldBinder, TheServiceRecordDateFollowsTheChosenRecord)
{
    Panels p;
    QWidget *panel = gearPanel(p, {QStringLiteral("XTX50")});
    ASSERT_TRUE(panel);
    auto *gear = dynamic_cast<THViewControllerGear *>(p.window.wc->gearController());
    // A reference to the controller's own set of fields, usable as long as p keeps the window
    // alive. It is fetched after gearPanel() has loaded the view.
    const THViewControllerGear::GearFields &f = gear->gearFields();
    ASSERT_EQ(f.serviceHistory->count(), 1);
    // Clears the unsaved state left by fill() and by opening the panel, so that the hasChanges()
    // check below speaks for the date field alone.
    ASSERT_TRUE(p.context()->save());
    f.serviceHistory->setCurrentRow(0);
    EXPECT_EQ(f.recordDate->date(), QDate(2020, 3, 3));
    // Ends the edit with the date as shown. The record must stay unchanged, although the signal is
    // the same one that commits the new date further down.
    Q_EMIT f.recordDate->editingFinished();
    EXPECT_FALSE(p.context()->hasChanges());
    f.recordDate->setDate(QDate(2020, 4, 4));
    Q_EMIT f.recordDate->editingFinished();
    // The record is looked up again through the gear item, independently of the panel. value(0)
    // gives null for an empty list, which the assertion catches before the date is read.
    const THManagedObject *record = p.named("GearItem", {QStringLiteral("XTX50")})
                                        .first()
                                        ->objectsForKey(QStringLiteral("relationshipServiceRecords"))
                                        .value(0);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->valueForKey(QStringLiteral("serviceDate")).toDateTime().date(), QDate(2020, 4, 4));
}

} // namespace EditPanelsFocusTest

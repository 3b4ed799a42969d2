/*
 * Checks the editor for search criteria, first alone and then inside the main window. The editor
 * tests fill rows with criterion(), take the predicate from objectValue() and read the rows back
 * as text with describe(), often after sending the predicate's written format through a second
 * editor. The window tests open the panel, save, edit, copy, remove and undo, and compare the
 * source list, the stored log and the dive list along the way. There EditorMaker is declared
 * before Window, and settle() or a wait stands between an action that finishes in the event loop
 * and its check.
 */
#include "app/THNodeType.h"
#include "app/THShellTestSupport.h"
#include "app/THSourceListView.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THCompoundPredicate.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "views/search/THPredicateEditor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QTimer>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;
using CP = THComparisonPredicate;
using Row = THPredicateEditor::Row;

namespace {

// Turns predicate text into a predicate. A parse failure is recorded with EXPECT, because gtest's
// ASSERT macros work only in void functions; the caller then still gets the null pointer back.
THPredicatePtr parse(const QString &format, const QVariantList &arguments = {})
{
    THError error;
    THPredicatePtr p = THPredicate::predicateWithFormat(format, arguments, &error);
    EXPECT_TRUE(p) << format.toStdString();
    return p;
}

// The editor's rows as text: compound rows as their type, criteria as "title op value", kept
// parts as their format, each indented by depth.
QStringList describe(const THPredicateEditor &editor)
{
    QStringList out;
    // The top compound comes first, at depth 0, and the rows under it follow, so index 1 of the
    // result is the first row below the top.
    for (Row *row : editor.rows()) {
        const QString indent(row->depth() * 2, QLatin1Char(' '));
        switch (row->kind()) {
        case Row::Kind::Compound:
            // The compound type serves as an index, which relies on all, any and none having the
            // values 0, 1 and 2.
            out << indent + QStringList{"all", "any", "none"}.at(row->compoundType());
            break;
        case Row::Kind::Criterion:
            // The operator is written as its number: GreaterThan shows as 2 and EqualTo as 4 in
            // the strings that later tests expect. Dates go through the ISO format, so two that
            // agree to the second give the same line.
            out << indent
                       + QStringLiteral("%1 %2 %3")
                             .arg(row->definition()->title)
                             .arg(int(row->operatorType()))
                             .arg(row->value().typeId() == QMetaType::QDateTime
                                      ? row->value().toDateTime().toString(Qt::ISODate)
                                      : row->value().toString());
            break;
        case Row::Kind::Unclaimed:
            out << indent + QStringLiteral("kept ") + row->predicate()->predicateFormat();
            break;
        }
    }
    return out;
}

// Fills in the last row of the editor, so the caller first adds the row it wants. This works after
// addCompoundAfter() too, since a new group brings a criterion of its own, which is then last. The
// title is set before the rest because it picks the row's definition, and with it the field that
// the value goes into.
Row *criterion(THPredicateEditor &editor, const QString &title, CP::OperatorType type, const QString &value)
{
    Row *row = editor.rows().last();
    row->setLeftTitle(title);
    row->setOperatorType(type);
    row->setValueText(value);
    return row;
}

// Registers the editor for the window's predicate panel while the object lives and puts an empty
// maker back at its end. Declared ahead of the Window in a test, it is destroyed after it, so the
// registration outlasts the window.
class EditorMaker {
public:
    EditorMaker()
    {
        THWindowController::registerPredicateEditorMaker([] { return new THPredicateEditor; });
    }
    ~EditorMaker() { THWindowController::registerPredicateEditorMaker({}); }
};

}

TEST(SearchEditor, EachRowKindStoresItsPredicateAndOpensAgain)
{
    THAppTest::SettingsGuard settings({QStringLiteral("units")});
    // Fixes the unit setting, so that the depths expected below do not depend on a stored
    // preference.
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    struct Case {
        QString title;
        CP::OperatorType type;
        QString value;
        // Looked for as a substring, so a date case can name the start of its predicate and leave
        // out the time that follows.
        QString stored;
    };
    // 15.3 is stored as 15.300000190734863 because it passes through a 32-bit float, whose nearest
    // value to 15.3 is that number. The Double Tank cases differ in strength: Yes is checked as a
    // whole ANY comparison, No just for its key, and what No means is tested on real dives in
    // RowsKeepTheirMeaningOnDives.
    const QList<Case> cases{
        {"Tank Size", CP::GreaterThan, "15.3",
         "ANY relationshipTanksAndGases.relationshipTank.size > 15.300000190734863"},
        // Operators the tank rows do not rewrite stay plain.
        {"Oxygen", CP::EqualTo, "32", "ANY relationshipTanksAndGases.relationshipGas.oxygen == 32"},
        {"Tank Name", CP::Contains, "Steel",
         "ANY relationshipTanksAndGases.relationshipTank.name CONTAINS[cd] \"Steel\""},
        {"Tag", CP::EqualTo, "wreck", "ANY relationshipTags.name ==[c] \"wreck\""},
        {"Supply Type", CP::NotEqualTo, "Bailout", "ANY relationshipTanksAndGases.supplyType != \"Bailout\""},
        {"Double Tank", CP::EqualTo, "Yes", "ANY relationshipTanksAndGases.isDouble == YES"},
        {"Double Tank", CP::EqualTo, "No", "isDouble"},
        {"Max Depth", CP::GreaterThanOrEqualTo, "30", "displayMaxDepth >= 30"},
        {"Year", CP::EqualTo, "2019", "year == 2019"},
        {"Notes", CP::Contains, "manta", "notes CONTAINS[cd] \"manta\""},
        {"Date", CP::EqualTo, "2024-05-03", "date >="},
        {"Date", CP::GreaterThan, "2024-05-03", "date >"},
    };
    for (const Case &c : cases) {
        THPredicateEditor editor;
        editor.addRow();
        // One addRow() on an empty editor gives two rows: the top compound and the criterion in
        // it.
        ASSERT_EQ(editor.numberOfRows(), 2);
        criterion(editor, c.title, c.type, c.value);
        const THPredicatePtr stored = editor.objectValue();
        ASSERT_TRUE(stored) << c.title.toStdString();
        EXPECT_TRUE(stored->predicateFormat().contains(c.stored))
            << c.title.toStdString() << ": " << stored->predicateFormat().toStdString();
        // Stored as text and read back, it opens as the same row.
        const QStringList before = describe(editor);
        // A second editor is used so that nothing left in the first can make the rows agree.
        // Comparing the predicates as well catches a row that reads the same but stores something
        // else.
        THPredicateEditor reopened;
        reopened.setObjectValue(parse(stored->predicateFormat()));
        EXPECT_EQ(describe(reopened), before) << c.title.toStdString();
        EXPECT_TRUE(reopened.objectValue()->isEqual(*stored)) << c.title.toStdString();
    }
}

TEST(SearchEditor, RowsKeepTheirMeaningOnDives)
{
    Window w([](Logbook &book) {
        // An invalid isDouble leaves the attribute unset, which gives a tank whose flag is absent
        // and not merely off. The tank is inserted into the dive's own context, so that the two
        // can be related.
        auto tank = [](THManagedObject *dive, const QVariant &isDouble) {
            THManagedObject *row =
                dive->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
            if (isDouble.isValid())
                row->setValueForKey(QStringLiteral("isDouble"), isDouble);
            dive->addObjectForKey(QStringLiteral("relationshipTanksAndGases"), row);
        };
        // Dive 1 has one double tank and one without the flag, so it fits both Yes and No. Dive 2
        // has just a double tank and fits Yes alone.
        THManagedObject *mixed = book.dive({{QStringLiteral("diveNumber"), 1}});
        tank(mixed, true);
        tank(mixed, QVariant());
        THManagedObject *twin = book.dive({{QStringLiteral("diveNumber"), 2}});
        tank(twin, true);
        // At 23:30 the dive lies far from the midnight that starts 3 May. A row comparing with
        // that single instant would miss it for EqualTo and find it for GreaterThan, the reverse
        // of what is expected.
        book.dive({{QStringLiteral("diveNumber"), 3},
                   {QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, 3), QTime(23, 30))}});
        book.tag(QStringLiteral("Wreck"), {twin});
    });
    // Evaluates the editor's predicate in memory on every fetched dive and returns the numbers of
    // those that match. The fetch asks for no order, so the numbers are sorted before they are
    // compared.
    auto matching = [&w](THPredicateEditor &editor) {
        QList<int> numbers;
        for (THManagedObject *dive : w.context()->executeFetchRequest(THFetchRequest(THDive::entityName())))
            if (editor.objectValue()->evaluateWithObject(dive))
                numbers << dive->valueForKey(QStringLiteral("diveNumber")).toInt();
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    struct Case {
        QString title;
        CP::OperatorType type;
        QString value;
        QList<int> dives;
    };
    const QList<Case> cases{
        // "No": some tank has the flag absent or off; a dive without tanks matches neither.
        {"Double Tank", CP::EqualTo, "No", {1}},
        {"Double Tank", CP::EqualTo, "Yes", {1, 2}},
        // To-many equality ignores case.
        {"Tag", CP::EqualTo, "WRECK", {2}},
        // The whole day, and after it nothing of it.
        {"Date", CP::EqualTo, "2024-05-03", {3}},
        {"Date", CP::GreaterThan, "2024-05-03", {}},
        {"Date", CP::LessThan, "2024-05-04", {3}},
    };
    for (const Case &c : cases) {
        THPredicateEditor editor;
        editor.addRow();
        criterion(editor, c.title, c.type, c.value);
        EXPECT_EQ(matching(editor), c.dives) << c.title.toStdString() << " " << c.value.toStdString();
    }
}

TEST(SearchEditor, RowViewsFollowTheirTemplate)
{
    THAppTest::SettingsGuard settings({QStringLiteral("units")});
    THPredicateEditor editor;
    editor.addRow();
    // One row serves all the cases, so whatever a title set up has to be replaced by the next one.
    Row *row = editor.rows().last();
    struct Case {
        int units;
        QString title;
        QString unitKey;
        int width;
    };
    const QList<Case> cases{
        {0, "Max Depth", "DepthMetric", 50},
        {1, "Max Depth", "DepthImperial", 50},
        {1, "Total Duration", "Minutes", 50},
        {0, "Oxygen", "%", 150},
        {0, "Year", "", 100},
        {0, "Notes", "", 150},
    };
    for (const Case &c : cases) {
        THSettings::shared().setValue(QStringLiteral("units"), c.units);
        // Going through Notes makes the title really change where two cases in a row share it. The
        // first two are both Max Depth, with units 0 and then 1, and the second must show the new
        // unit.
        row->setLeftTitle(QStringLiteral("Notes"));
        row->setLeftTitle(c.title);
        // The percent sign and the empty unit are expected as they stand; the other entries are
        // localization keys.
        const QString unit =
            c.unitKey == QLatin1String("%") || c.unitKey.isEmpty() ? c.unitKey : THLocalized(c.unitKey);
        EXPECT_EQ(row->unitText(), unit) << c.title.toStdString();
        EXPECT_EQ(row->valueField()->width(), c.width) << c.title.toStdString();
    }
    row->setLeftTitle(QStringLiteral("Year"));
    // The year must appear as bare digits, without a thousands separator.
    row->setValue(2019);
    EXPECT_EQ(qobject_cast<QLineEdit *>(row->valueField())->text(), QStringLiteral("2019"));
    // With no value given, a Date row starts at today.
    row->setLeftTitle(QStringLiteral("Date"));
    EXPECT_EQ(qobject_cast<QDateEdit *>(row->valueField())->date(), QDate::currentDate());
}

TEST(SearchEditor, NestedGroupsAndUnclaimedPartsSurviveAReopen)
{
    THPredicateEditor editor;
    editor.addRow();
    criterion(editor, QStringLiteral("Max Depth"), CP::GreaterThan, QStringLiteral("30"));
    // The group arrives with its own criterion, so the next criterion() call fills the Tag row
    // inside it.
    Row *group = editor.addCompoundAfter(editor.rows().last());
    group->setCompoundType(Row::Any);
    criterion(editor, QStringLiteral("Tag"), CP::EqualTo, QStringLiteral("Wreck"));
    editor.addCriterionAfter(editor.rows().last());
    criterion(editor, QStringLiteral("Buddy"), CP::Contains, QStringLiteral("Ana"));
    Row *none = editor.addCompoundAfter(editor.rows().last());
    none->setCompoundType(Row::None);
    criterion(editor, QStringLiteral("Computer"), CP::EqualTo, QStringLiteral("Perdix"));
    // The seven are the top, Max Depth, the any group, Tag, Buddy, the none group and Computer.
    EXPECT_EQ(editor.numberOfRows(), 7);
    const QStringList shape = describe(editor);

    // Around it, parts no row shows: a rating, and a comparison of two key paths.
    const THPredicatePtr stored = THCompoundPredicate::andPredicateWithSubpredicates(
        {editor.objectValue(), parse(QStringLiteral("rating == 5")), parse(QStringLiteral("maxDepth > averageDepth"))});
    THPredicateEditor reopened;
    reopened.setObjectValue(parse(stored->predicateFormat()));
    // The editor's own rows come back as a group of the new top.
    QStringList expected{QStringLiteral("all")};
    // The former top row moves down a level with everything under it, so each line gains two
    // spaces.
    for (const QString &line : shape)
        expected << QStringLiteral("  ") + line;
    expected << QStringLiteral("  kept rating == 5") << QStringLiteral("  kept maxDepth > averageDepth");
    EXPECT_EQ(describe(reopened), expected);
    EXPECT_TRUE(reopened.objectValue()->isEqual(*stored)) << reopened.objectValue()->predicateFormat().toStdString();

    // A text naming the double flag that is not the row's own is kept, not turned into "Yes".
    const THPredicatePtr flagged =
        parse(QStringLiteral("ANY relationshipTanksAndGases.isDouble == YES AND rating > 2"));
    // The same editor is loaded again, so the rows of the earlier predicate have to give way.
    reopened.setObjectValue(flagged);
    EXPECT_TRUE(reopened.objectValue()->isEqual(*flagged));
    // The flag half of the AND reads just as a Yes row stores it, so it opens as Double Tank with
    // EqualTo, which is 4.
    EXPECT_EQ(describe(reopened).at(1), QStringLiteral("  Double Tank 4 Yes"));

    // Removing the last row of a group removes the group; the last criterion stays.
    reopened.setObjectValue(nullptr);
    reopened.addRow();
    // The top and its criterion make two rows; the group and the criterion it brings make four.
    Row *inner = reopened.addCompoundAfter(reopened.rows().last());
    EXPECT_EQ(reopened.numberOfRows(), 4);
    // The group loses its single child and goes with it, so one call takes away two rows.
    reopened.removeRow(inner->children().first());
    EXPECT_EQ(reopened.numberOfRows(), 2);
    reopened.removeRow(reopened.rows().last());
    EXPECT_EQ(reopened.numberOfRows(), 2);
}

TEST(SmartLogs, PanelGrowsAndShrinksByARowKeepingItsTop)
{
    EditorMaker maker;
    Window w;
    w.awake();
    w.wc->window()->show();
    w.wc->showPredicatePanel();
    QDialog *panel = w.wc->predicatePanel();
    ASSERT_TRUE(panel);
    // The panel is measured after settle(), once its layout has had a turn in the event loop. The
    // same goes for the row changes below.
    settle();
    // The cast holds because EditorMaker's function creates a THPredicateEditor.
    auto *editor = static_cast<THPredicateEditor *>(w.wc->predicateEditor());
    ASSERT_EQ(editor->numberOfRows(), 2);
    const QRect before = panel->geometry();
    editor->addCriterionAfter(editor->rows().last());
    settle();
    EXPECT_EQ(panel->geometry().height(), before.height() + editor->rowHeight());
    EXPECT_EQ(panel->geometry().top(), before.top());
    editor->removeRow(editor->rows().last());
    settle();
    EXPECT_EQ(panel->geometry().height(), before.height());
    EXPECT_EQ(editor->numberOfRows(), 2);
    w.wc->cancelSmartDivelog();
    EXPECT_FALSE(panel->isVisible());
}

TEST(SmartLogs, SaveEditCopyAndRemoveFollowTheSourceList)
{
    EditorMaker maker;
    Window w([](Logbook &book) {
        // The depths are chosen so that the two limits used later give different counts: two dives
        // lie above 20 (40 and 25), one above 30.
        book.dive({{QStringLiteral("maxDepth"), 40.0}});
        book.dive({{QStringLiteral("maxDepth"), 10.0}});
        book.dive({{QStringLiteral("maxDepth"), 25.0}});
        // Stored with the older key name.
        book.diveLog(QStringLiteral("Old"), QStringLiteral("ANY tags ==[c] \"x\""), 1);
    });
    w.awake();
    ASSERT_TRUE(w.waitForBadges());
    const QString DIVELOGS = QStringLiteral("DIVE LOGS");
    THUndoManager *undo = w.context()->undoManager();

    // New: "UntitledDiveLog", the next sort order, its title edited in place.
    w.wc->showPredicatePanel();
    auto *editor = static_cast<THPredicateEditor *>(w.wc->predicateEditor());
    criterion(*editor, QStringLiteral("Max Depth"), CP::GreaterThan, QStringLiteral("20"));
    // Read before the save, since the new log is expected to take this number as its sort order.
    const qint64 order = w.wc->diveLogSortMax();
    w.wc->savePredicate();
    const QString untitled = THLocalized(QStringLiteral("UntitledDiveLog"));
    EXPECT_EQ(w.entries(DIVELOGS), (QStringList{QStringLiteral("Old"), untitled}));
    THNodePtr made = w.entry(DIVELOGS, untitled);
    ASSERT_TRUE(made);
    // Saving also selects the new entry, so its badge, the dive list and the bottom label must
    // agree on two dives.
    EXPECT_EQ(w.wc->selectedNode(), made);
    EXPECT_EQ(made->badgeValue(), 2);
    EXPECT_EQ(w.wc->divesController()->arrangedObjects().size(), 2);
    EXPECT_TRUE(w.wc->bottomStatisticsLabel()->text().startsWith(QLatin1Char('2')))
        << w.wc->bottomStatisticsLabel()->text().toStdString();
    THManagedObject *log = w.wc->diveLogWithUuid(made->uuid());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->valueForKey(QStringLiteral("sortOrder")).toLongLong(), order);
    // The typed 20 is written as 20.0, and the criterion compares displayMaxDepth although the
    // dives were filled through maxDepth.
    EXPECT_EQ(log->valueForKey(QStringLiteral("predicate")).toString(), QStringLiteral("displayMaxDepth > 20.0"));
    EXPECT_FALSE(w.context()->hasChanges());
    EXPECT_EQ(undo->undoActionName(), THLocalized(QStringLiteral("UndoNewSmartLog")));
    // The title is being edited in place.
    QWidget *nameEditor = w.wc->outlineView()->indexWidget(w.wc->outlineView()->currentIndex());
    if (auto *line = qobject_cast<QLineEdit *>(nameEditor)) {
        line->setText(QStringLiteral("Deep"));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(line, &press);
    } else {
        ADD_FAILURE() << "no title editor";
    }
    // Qt's own delegates commit on Return through a queued call, so the name is read after the
    // event loop has run.
    settle();
    EXPECT_EQ(log->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Deep"));

    // Edit: the same entry takes the new criteria; the list and its badge follow.
    w.wc->editSelectedDiveLog();
    // The stored 20.0 comes back as 20, and 2 is GreaterThan. value() gives an empty string if the
    // row is not there, so a short list fails the check without stopping the program.
    EXPECT_EQ(describe(*editor).value(1), QStringLiteral("  Max Depth 2 20"));
    criterion(*editor, QStringLiteral("Max Depth"), CP::GreaterThan, QStringLiteral("30"));
    w.wc->savePredicate();
    ASSERT_TRUE(w.waitForBadges());
    // It must be the same node object as before the edit, now renamed, and not a replacement.
    EXPECT_EQ(w.entry(DIVELOGS, QStringLiteral("Deep")), made);
    EXPECT_EQ(made->badgeValue(), 1);
    EXPECT_EQ(w.wc->divesController()->arrangedObjects().size(), 1);
    EXPECT_EQ(log->valueForKey(QStringLiteral("predicate")).toString(), QStringLiteral("displayMaxDepth > 30.0"));

    // The older key opens as the current one.
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Old"));
    w.wc->editSelectedDiveLog();
    // The stored text says tags, yet the row it opens as is Tag, with 4 for EqualTo. The cancel
    // that follows closes the panel without saving.
    EXPECT_EQ(describe(*editor).value(1), QStringLiteral("  Tag 4 x"));
    w.wc->cancelSmartDivelog();

    // Copy: a new entry at the end, chosen, with the same criteria.
    w.wc->setOutlineViewSelectionToNodeTitled(QStringLiteral("Deep"));
    // The caller owns the returned menu, so the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(w.wc->menuForSourceListNode(made));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), THLocalized(QStringLiteral("Smart DiveLog")));
    EXPECT_EQ(menu->actions().size(), 4);
    // The third action makes the copy, whose name is the old one with a number in brackets.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(w.entries(DIVELOGS),
              (QStringList{QStringLiteral("Old"), QStringLiteral("Deep"), QStringLiteral("Deep (1)")}));
    const THNodePtr copy = w.entry(DIVELOGS, QStringLiteral("Deep (1)"));
    EXPECT_EQ(w.wc->selectedNode(), copy);
    EXPECT_EQ(copy->badgeValue(), 1);
    EXPECT_EQ(w.wc->menuForSourceListNode(w.section(DIVELOGS)), nullptr);

    // Remove: gone at once, the dives stay; undo brings it back with the next refill.
    const int dives = w.context()->executeFetchRequest(THFetchRequest(THDive::entityName())).size();
    // Acts on the selected entry, which has been the copy since it was made.
    w.wc->removePredicate();
    EXPECT_EQ(w.entries(DIVELOGS), (QStringList{QStringLiteral("Old"), QStringLiteral("Deep")}));
    EXPECT_EQ(w.wc->diveLogWithUuid(copy->uuid()), nullptr);
    EXPECT_EQ(w.context()->executeFetchRequest(THFetchRequest(THDive::entityName())).size(), dives);
    EXPECT_EQ(w.wc->selectedNode()->nodeDataType(), THNodeType::AllDives);
    EXPECT_EQ(w.wc->divesController()->arrangedObjects().size(), dives);
    undo->undo();
    settle();
    EXPECT_TRUE(w.wc->diveLogWithUuid(copy->uuid()));
    // The undo brings the stored log back first and the source list follows in a rebuild, so its
    // entries are read once none is pending, after five seconds at the most.
    ASSERT_TRUE(waitFor([&] { return !w.wc->isRebuildPending(); }, 5000));
    EXPECT_EQ(w.entries(DIVELOGS),
              (QStringList{QStringLiteral("Old"), QStringLiteral("Deep"), QStringLiteral("Deep (1)")}));
}

TEST(SmartLogs, HiddenDiveLogsAskForTheName)
{
    EditorMaker maker;
    Window w([](Logbook &book) { book.dive({{QStringLiteral("maxDepth"), 40.0}}); });
    // Set before awake(), so that the source list is built without the section. With no entry
    // whose title could be edited in place, saving asks for the name in a dialog.
    THSettings::shared().setValue(QStringLiteral("sectionVisibleDiveLogs"), false);
    w.awake();
    ASSERT_FALSE(w.section(QStringLiteral("DIVE LOGS")));
    for (const QString &typed : {QStringLiteral("Reefs"), QString()}) {
        w.wc->showPredicatePanel();
        criterion(*static_cast<THPredicateEditor *>(w.wc->predicateEditor()), QStringLiteral("Notes"), CP::Contains,
                  QStringLiteral("reef"));
        // Queued before savePredicate(), because that call does not return until the modal dialog
        // closes; the timer fires in the dialog's own event loop and answers it. The typed name is
        // captured by value, as the function runs later.
        QTimer::singleShot(0, [typed] {
            QWidget *alert = QApplication::activeModalWidget();
            ASSERT_TRUE(alert);
            auto *field = alert->findChild<QLineEdit *>(QStringLiteral("smartLogName"));
            ASSERT_TRUE(field);
            EXPECT_EQ(field->text(), THLocalized(QStringLiteral("NewSmartLog")));
            field->setText(typed);
            static_cast<QDialog *>(alert)->accept();
        });
        w.wc->savePredicate();
        EXPECT_FALSE(w.wc->predicatePanel()->isVisible());
    }
    QStringList names;
    for (THManagedObject *log : w.wc->diveLogs())
        names << log->valueForKey(QStringLiteral("name")).toString();
    // The empty name falls back to the suggested one, so both saves leave a log.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Reefs"), QStringLiteral("New Smart Log")}));
    EXPECT_FALSE(w.context()->hasChanges());
}

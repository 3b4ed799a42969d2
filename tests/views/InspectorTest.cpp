/*
 * Checks the dive inspector panel through a real main window: each test fills a logbook, opens the
 * panel on rows of the dive list, drives its widgets or its controller, and then reads the result
 * from both the widgets and the object store. Selection, edits, undo and menus act on one managed
 * object context that the list, panel and tests share. Part of the work finishes in the event
 * loop, so a call to settle() stands between many actions and the checks on them. Completion, the
 * site menu tree, panel placement, table cells and the text popup are also tested directly,
 * without going through the panel.
 */
#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "views/THContentViews.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorBinding.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/inspector/THSiteMenu.h"
#include "views/inspector/THTokenField.h"
#include "views/inspector/THViewControllerInspector.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QPushButton>
#include <QToolButton>
#include <QMenu>
#include <QStackedWidget>
#include <QKeyEvent>

using THInspectorCompletion::TokenKind;
using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::Window;

namespace {

// Members are built in declaration order and destroyed in reverse. So the settings guard is in
// place before the window is built and is still there while the window is torn down, though the
// constructor names only the window.
struct Inspector {
    // The dives pointer is fetched after awake(), in the body and not in the initialiser list. The
    // static_cast is unchecked, so the window's dives controller has to be a
    // THViewControllerDives.
    explicit Inspector(const std::function<void(Logbook &)> &fill = {}) : window(fill)
    {
        THContentViews::registerContentViews();
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    }
    THArrayController *list() const { return window.wc->divesController(); }
    THManagedObjectContext *context() { return window.context(); }
    // Opens the panel on the given rows.
    THViewControllerInspector *open(const QList<int> &rows)
    {
        // The selection is set before getInfo(), so the panel opens on these dives. Rows are
        // positions in the list as it is arranged, which need not be the order in which the fill
        // function made the dives.
        list()->setSelectionIndexes(rows);
        dives->getInfo();
        settle();
        return dives->inspectorController();
    }
    // Gives null when the field is missing or is another kind of control, such as the combo box
    // behind "gasModel" or the date field. The tests use the result unchecked, so pass names of
    // line edits here.
    QLineEdit *edit(const char *name) const
    {
        return qobject_cast<QLineEdit *>(dives->inspectorController()->field(QString::fromLatin1(name)));
    }
    QList<THManagedObject *> all(const QString &entity)
    {
        return context()->executeFetchRequest(THFetchRequest(entity));
    }
    // Compares the exact text, including case, and returns the first match in fetch order. An
    // absent name reads as an empty string, so passing an empty name finds an object that has
    // none; the site menu test uses this to get its nameless site.
    THManagedObject *named(const QString &entity, const QString &name)
    {
        for (THManagedObject *object : all(entity))
            if (object->valueForKey(QStringLiteral("name")).toString() == name)
                return object;
        return nullptr;
    }
    // Names the settings that these tests write or cause to be written. A test that touches
    // another key needs to add it here or guard it itself, as the units test does.
    THAppTest::SettingsGuard settings{
        {QStringLiteral("THPreferenceAutocomplete"), QStringLiteral("THInspectorGeometry")}};
    Window window;
    THViewControllerDives *dives = nullptr;
};

// Makes dives whose numbers and depths all differ: for n = 3 the numbers are 1, 2, 3 and the
// depths 21, 22, 23 metres. Several dives edited together therefore start with mixed values in
// both fields. With n = 0 the list is empty.
QList<THManagedObject *> numbered(Logbook &l, int n)
{
    QList<THManagedObject *> dives;
    for (int i = 1; i <= n; ++i)
        dives << l.dive({{QStringLiteral("diveNumber"), i}, {QStringLiteral("maxDepth"), 20.0 + i}});
    return dives;
}

// A key press and release as the window system delivers them.
void keyClick(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A line edit inserts the text of the event, not its key code, so a plain digit has to carry
    // its character. Key_0 to Key_9 have the codes of the characters '0' to '9', which makes the
    // direct conversion valid. With Ctrl held, or for other keys, the text stays empty and nothing
    // is typed.
    const QString text =
        modifiers == Qt::NoModifier && key >= Qt::Key_0 && key <= Qt::Key_9 ? QString(QChar(key)) : QString();
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    // sendEvent() returns after the event is handled, so the event can live on the stack. A key
    // that the target ignores goes on to its parent widgets, which lets a key sent to a field
    // reach the panel around it.
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &release);
}

// Imitates a finished edit by the user. Inserting over the full selection replaces the old text.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    edit->insert(text);
    // The modified flag marks the text as typed and not as filled in by the program. It is set
    // before the signal, so that a handler that looks at the flag sees a real edit.
    edit->setModified(true);
    // No Return key is pressed and the focus stays where it is, so the field would not send this
    // signal by itself.
    Q_EMIT edit->editingFinished();
}

}

TEST(Inspector, TabsFollowTheKeyboard)
{
    Inspector d([](Logbook &l) { numbered(l, 2); });
    THViewControllerInspector *inspector = d.open({0});
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->tabs(), QStringList({"General", "Location", "Conditions", "Operator", "Gear", "Gases",
                                              "Photos", "Critters", "Notes", "Samples"}));
    EXPECT_EQ(THViewControllerInspector::iconNameForRow(0), QStringLiteral("inspector_general"));
    EXPECT_EQ(THViewControllerInspector::iconNameForRow(9), QStringLiteral("inspector_samples"));
    EXPECT_TRUE(inspector->isSelectedView(THViewControllerInspector::General)) << "General is shown first";

    // Real key events, sent to a field of the page so that the keys pass through the widgets.
    QWidget *panel = inspector->inspector();
    // A local pair of key and expected row; the row is the tab that must be selected after the
    // key, whether or not the key changed it.
    struct Case {
        int key;
        int row;
    };
    // The cases run in sequence, each from the tab the last one left. Digits count from one, so
    // Ctrl+3 is the third tab and Ctrl+0 the tenth. Ctrl+Minus is pressed on Gear and must land on
    // General, not on Operator just before Gear, so it is no step back. Ctrl+K has no tab and must
    // leave Notes in place.
    const Case cases[] = {
        {Qt::Key_3, THViewControllerInspector::Conditions},  {Qt::Key_0, THViewControllerInspector::Samples},
        {Qt::Key_Equal, THViewControllerInspector::General}, {Qt::Key_5, THViewControllerInspector::Gear},
        {Qt::Key_Minus, THViewControllerInspector::General}, {Qt::Key_9, THViewControllerInspector::Notes},
        {Qt::Key_K, THViewControllerInspector::Notes}};
    for (const Case &c : cases) {
        // A change of tab can move the focus or leave the panel without any, so the target is
        // looked up again for each key, with the dive number field as fallback.
        QWidget *target = panel->focusWidget() ? panel->focusWidget() : d.edit("diveNumber");
        keyClick(target, c.key, Qt::ControlModifier);
        EXPECT_TRUE(inspector->isSelectedView(c.row)) << "key " << c.key;
    }
    // A key typed into a field without Ctrl stays in the field.
    QLineEdit *number = d.edit("diveNumber");
    // The loop ended on Notes. Going back to General gives the next check a known start: if the
    // plain 3 were taken as a shortcut, the tab would change to Conditions.
    inspector->selectRow(THViewControllerInspector::General);
    keyClick(number, Qt::Key_3);
    EXPECT_TRUE(inspector->isSelectedView(THViewControllerInspector::General));
    // Checks the end of the text only, so it holds whether the digit was added to the number or
    // replaced a selected one.
    EXPECT_TRUE(number->text().endsWith(QLatin1Char('3')));
    EXPECT_TRUE(inspector->isShowingPhotosTab() == false && inspector->isShowingNotesTab() == false);
    inspector->selectRow(THViewControllerInspector::Notes);
    EXPECT_TRUE(inspector->isShowingNotesTab());
    inspector->selectRow(-1);
    EXPECT_TRUE(inspector->isShowingNotesTab()) << "no row: nothing changes";
}

TEST(Inspector, EmptyAndSeveralDives)
{
    Inspector d([](Logbook &l) {
        QList<THManagedObject *> dives = numbered(l, 3);
        for (THManagedObject *dive : dives)
            dive->setValueForKey(QStringLiteral("weather"), QStringLiteral("Sunny"));
        // The depths are now 21, 22 and 21. A test for a shared value that compared just the first
        // and last dive would wrongly show 21; the one in the middle has to count too.
        dives[2]->setValueForKey(QStringLiteral("maxDepth"), 21.0); // equals the first dive's
        l.tag(QStringLiteral("Reef"), dives);
        // Night is on one dive of three, so it must be missing from the chips, while Reef, on all
        // three, stays.
        l.tag(QStringLiteral("Night"), {dives[0]});
    });
    THViewControllerInspector *inspector = d.open({0, 1, 2});
    EXPECT_EQ(inspector->dives().size(), 3);
    EXPECT_EQ(d.edit("weather")->text(), QStringLiteral("Sunny")) << "the value all three share";
    // Differing values leave the text empty and put the notice in the placeholder. As placeholder
    // text it is no content of the field, so it cannot be taken for a value and written to the
    // dives.
    EXPECT_EQ(d.edit("maxDepth")->text(), QString());
    EXPECT_EQ(d.edit("maxDepth")->placeholderText(), THInspectorBinding::multipleValuesText());
    EXPECT_EQ(d.edit("diveNumber")->placeholderText(), THInspectorBinding::multipleValuesText());
    THTokenField *tags = inspector->tokenField(TokenKind::Tags);
    EXPECT_EQ(tags->tokenTitles(), QStringList{QStringLiteral("Reef")}) << "only the tags every dive has";
    EXPECT_EQ(tags->lineEdit()->placeholderText(), THInspectorBinding::multipleValuesText());

    // No dive: empty, disabled fields; commands change nothing.
    inspector->setDives({});
    EXPECT_FALSE(d.edit("weather")->isEnabled());
    EXPECT_EQ(d.edit("weather")->text(), QString());
    EXPECT_FALSE(tags->isEnabled());
    // Counted before the call because "Wreck" is a new name: with a dive in the panel, adding it
    // would create a tag. Without one, no tag may be left behind that belongs to nothing.
    const int tagCount = d.all(QStringLiteral("Tag")).size();
    inspector->addToken(TokenKind::Tags, QStringLiteral("Wreck"));
    EXPECT_EQ(d.all(QStringLiteral("Tag")).size(), tagCount);
    // A second Logbook on the window's own context adds the site after the panel is open, so there
    // is a real site to pick even though no dive can take it.
    THManagedObject *site = Logbook(d.context()).site(QStringLiteral("Blue Hole"), QStringLiteral("Belize"));
    inspector->siteMenuSelectedInspector(site);
    EXPECT_EQ(inspector->siteMenuForFirstDive(), nullptr);
}

TEST(Inspector, AnEditOfThreeDivesIsOneUndoStep)
{
    Inspector d([](Logbook &l) { numbered(l, 3); });
    THViewControllerInspector *inspector = d.open({0, 1, 2});
    THUndoManager *undo = d.context()->undoManager();
    ASSERT_NE(undo, nullptr);
    // Changes still pending from the setup are processed first, so that they do not fall into the
    // same undo step as the edit below.
    d.context()->processPendingChanges();
    // A copy of the list is kept because the selection changes at the end of the test. The last
    // loop still has to look at all three dives, not just at the one then shown.
    const QList<THDive *> dives = inspector->dives();

    typeInto(d.edit("boatName"), QStringLiteral("Sea Star"));
    for (THDive *dive : dives)
        EXPECT_EQ(dive->valueForKey(QStringLiteral("boatName")).toString(), QStringLiteral("Sea Star"));
    undo->undo();
    settle();
    // Undo has to bring back an absent value. An empty string would look the same in the field but
    // would be a valid QVariant and fail here.
    for (THDive *dive : dives)
        EXPECT_FALSE(dive->valueForKey(QStringLiteral("boatName")).isValid());

    // A token that makes a new buddy: one step that also takes the buddy away.
    inspector->addToken(TokenKind::Buddies, QStringLiteral("  Ann Lee "));
    // The name was typed with blanks around it and is looked up without them, which also proves
    // that it was trimmed before it was stored.
    THManagedObject *ann = d.named(QStringLiteral("Buddy"), QStringLiteral("Ann Lee"));
    ASSERT_NE(ann, nullptr);
    for (THDive *dive : dives)
        EXPECT_TRUE(dive->containsObjectForKey(QStringLiteral("relationshipBuddies"), ann));
    undo->undo();
    settle();
    EXPECT_EQ(d.named(QStringLiteral("Buddy"), QStringLiteral("Ann Lee")), nullptr);
    for (THDive *dive : dives)
        EXPECT_EQ(dive->countForKey(QStringLiteral("relationshipBuddies")), 0);

    // A number that cannot be read changes nothing and shows the old value again.
    typeInto(d.edit("maxDepth"), QStringLiteral("deep"));
    // 21 is 20 + 1, the depth numbered() gave the first dive. Text read as zero, or stored
    // regardless, would have changed it.
    EXPECT_DOUBLE_EQ(dives[0]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 21.0);
    // A pick list stores its localised text.
    auto *gas = qobject_cast<QComboBox *>(inspector->field(QStringLiteral("gasModel")));
    ASSERT_NE(gas, nullptr);
    // Setting the index in code does not send activated(), which Qt keeps for a choice by the
    // user, so the signal is sent by hand. Entry 4 of the gas list is Nitrox.
    gas->setCurrentIndex(4);
    Q_EMIT gas->activated(4);
    for (THDive *dive : dives)
        EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Nitrox")));
    EXPECT_EQ(THViewControllerInspector::decoModels().size(), 13);
    EXPECT_EQ(THViewControllerInspector::gasModels().size(), 6);

    // The edit in progress is written when the selection moves on.
    QLineEdit *weather = d.edit("weather");
    // setText() clears the modified flag, so the flag has to be set afterwards. No editingFinished
    // follows here: what writes the text has to be the change of selection.
    weather->setText(QStringLiteral("Windy"));
    weather->setModified(true);
    // The new selection holds one dive, but the text was typed while three were shown. It must go
    // to those three, so the pending edit has to be written before the panel takes over the new
    // selection.
    d.list()->setSelectionIndexes({0});
    settle();
    for (THDive *dive : dives)
        EXPECT_EQ(dive->valueForKey(QStringLiteral("weather")).toString(), QStringLiteral("Windy"));
}

TEST(Inspector, FollowsUndoAndRedoOfEveryKindOfField)
{
    Inspector d([](Logbook &l) {
        numbered(l, 2);
        l.diver(QStringLiteral("Ana"), QStringLiteral("Reef"));
        l.diver(QStringLiteral("Ben"), QStringLiteral("Coral"));
    });
    THViewControllerInspector *inspector = d.open({0});
    ASSERT_NE(inspector, nullptr);
    THDive *dive = inspector->dives().first();
    // A date control has no empty state, so the dive gets a known date to which undo can return.
    // It differs from the 2023 date set later, as the check for a real change demands.
    dive->setDate(QDateTime(QDate(2022, 1, 2), QTime(9, 0)));
    d.context()->processPendingChanges();
    settle();

    // What a control shows, and what the store holds for it in the same form.
    const auto shown = [&](const QString &name) {
        QWidget *w = inspector->field(name);
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            return edit->text();
        if (auto *box = qobject_cast<QComboBox *>(w))
            return box->currentText();
        if (auto *date = qobject_cast<QDateTimeEdit *>(w))
            return date->dateTime().toString(Qt::ISODate);
        // Tokens: the chips' texts.
        QStringList chips;
        // The chip's text is cut at the first double space, leaving the part before it, which is
        // compared with the buddy's name.
        for (QToolButton *chip :
             inspector->tokenField(TokenKind::Buddies)->findChildren<QToolButton *>(QStringLiteral("tokenChip")))
            chips << chip->text().section(QStringLiteral("  "), 0, 0);
        return chips.join(QLatin1Char('|'));
    };
    // Both lambdas must give the same form or the comparison fails on format alone. Depth takes
    // two decimals in the display unit: typing 62 gives "62.00" here, so the field has to show
    // "62.00" as well once the edit is done. A dive without a diver gives an empty string.
    const auto stored = [&](const QString &name) {
        if (name == QLatin1String("maxDepth"))
            return QString::number(dive->displayMaxDepth(), 'f', 2);
        if (name == QLatin1String("date"))
            return dive->date().toString(Qt::ISODate);
        if (name == QLatin1String("diver")) {
            const THManagedObject *diver = dive->objectForKey(QStringLiteral("relationshipDiver"));
            return diver ? diver->valueForKey(QStringLiteral("displayName")).toString() : QString();
        }
        if (name == QLatin1String("buddies")) {
            QStringList names;
            for (THManagedObject *buddy : dive->objectsForKey(QStringLiteral("relationshipBuddies")))
                names << buddy->valueForKey(QStringLiteral("name")).toString();
            return names.join(QLatin1Char('|'));
        }
        return dive->valueForKey(name).toString();
    };
    // Each edit is a function that refers to the test's local variables, so it may run only inside
    // this test. A case leaves its edit redone, and the next one starts from there; this works
    // because each changes a different field.
    const struct {
        const char *field;
        std::function<void()> edit;
    } cases[] = {
        {"boatName", [&] { typeInto(d.edit("boatName"), QStringLiteral("Sea Star")); }},
        {"maxDepth", [&] { typeInto(d.edit("maxDepth"), QStringLiteral("62")); }},
        {"gasModel",
         [&] {
             auto *gas = qobject_cast<QComboBox *>(inspector->field(QStringLiteral("gasModel")));
             gas->setCurrentIndex(4);
             Q_EMIT gas->activated(4);
         }},
        {"date",
         [&] {
             auto *date = qobject_cast<QDateTimeEdit *>(inspector->field(QStringLiteral("date")));
             date->setDateTime(QDateTime(QDate(2023, 8, 14), QTime(7, 30)));
             Q_EMIT date->editingFinished();
         }},
        {"diver",
         [&] {
             // The other diver than the one the dive has.
             auto *divers = qobject_cast<QComboBox *>(inspector->field(QStringLiteral("diver")));
             // Takes Ben when Ana is current and Ana in every other case, also when the dive has
             // no diver or a third one. The edit is thus a real change whatever diver the dive
             // started with.
             const int other = divers->findText(QStringLiteral("Ana Reef")) == divers->currentIndex()
                                   ? divers->findText(QStringLiteral("Ben Coral"))
                                   : divers->findText(QStringLiteral("Ana Reef"));
             divers->setCurrentIndex(other);
             Q_EMIT divers->activated(other);
         }},
        {"buddies", [&] { inspector->addToken(TokenKind::Buddies, QStringLiteral("Ann Lee")); }},
    };
    // Undo and redo go through the window's menu actions and not straight to the undo manager, so
    // the way from the menu to the panel is covered too.
    QAction *undo = d.window.wc->menuUndo();
    QAction *redo = d.window.wc->menuRedo();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        const QString name = QString::fromLatin1(c.field);
        const QString before = stored(name);
        c.edit();
        settle();
        const QString edited = stored(name);
        // Ends the test if the edit had no effect. The checks after it would otherwise pass with
        // nothing to undo.
        ASSERT_NE(edited, before);
        EXPECT_EQ(shown(name), edited);
        // Each step needs the event loop to run before the panel is read, because the store and
        // the widgets are compared separately: the store may be right while the control still
        // shows the old value.
        undo->trigger();
        settle();
        EXPECT_EQ(stored(name), before);
        EXPECT_EQ(shown(name), before);
        redo->trigger();
        settle();
        EXPECT_EQ(stored(name), edited);
        EXPECT_EQ(shown(name), edited);
    }

    // An edit made elsewhere (the list's own cells) shows too; text being typed is kept.
    QLineEdit *weather = d.edit("weather");
    weather->setFocus();
    weather->setText(QStringLiteral("Wind"));
    weather->setModified(true);
    // Written straight to the dive, past the panel. Processing the pending changes makes the
    // context report it, and the panel must then refresh the boat name but leave the weather
    // field, which holds unfinished typing.
    dive->setValueForKey(QStringLiteral("boatName"), QStringLiteral("Blue Whale"));
    d.context()->processPendingChanges();
    settle();
    EXPECT_EQ(shown(QStringLiteral("boatName")), QStringLiteral("Blue Whale"));
    EXPECT_EQ(weather->text(), QStringLiteral("Wind"));
}

TEST(Inspector, CompletionsAndTokenObjects)
{
    Inspector d([](Logbook &l) {
        QList<THManagedObject *> dives = numbered(l, 2);
        // Wreck starts without dives, which keeps it out of the offers below until a dive gets it.
        // Night and night are two separate tags whose names differ in case alone.
        l.tag(QStringLiteral("Wreck"), {});
        l.tag(QStringLiteral("wall"), {dives[0]});
        l.tag(QStringLiteral("Night"), {dives[0]});
        l.tag(QStringLiteral("night"), {dives[1]});
        dives[0]->setValueForKey(QStringLiteral("diveOperator"), QStringLiteral("Reef Divers "));
        dives[1]->setValueForKey(QStringLiteral("diveOperator"), QStringLiteral("reef divers"));
    });
    THManagedObjectContext *moc = d.context();
    struct Case {
        const char *typed;
        QStringList offered;
    };
    // Matching looks at the start of the name and ignores case. "w" fits wall and Wreck, but Wreck
    // is unused, so wall alone is offered, and "Wr" gives nothing. "NI" gives both spellings,
    // since they are different tags.
    const Case cases[] = {{"w", {"wall"}}, {"Wr", {}}, {"NI", {"Night", "night"}}, {"x", {}}};
    for (const Case &c : cases) {
        QStringList offered =
            THInspectorCompletion::tokenCompletions(moc, TokenKind::Tags, QString::fromLatin1(c.typed));
        offered.sort(); // names equal but for case may come in either order
        EXPECT_EQ(offered, c.offered) << c.typed;
    }
    // Used by a dive, the tag is offered.
    THManagedObject *wreck = d.named(QStringLiteral("Tag"), QStringLiteral("Wreck"));
    // One dive is enough to make the tag count as used. The same typed letters that gave nothing
    // above now find it.
    d.all(QStringLiteral("Dive")).first()->addObjectForKey(QStringLiteral("relationshipTags"), wreck);
    EXPECT_EQ(THInspectorCompletion::tokenCompletions(moc, TokenKind::Tags, QStringLiteral("wr")),
              QStringList{QStringLiteral("Wreck")});

    // The typed text finds the exact name after trimming; otherwise a new object.
    bool created = true;
    // Unlike completion, this lookup respects case: once trimmed, the text must give Night and not
    // the tag night, which exists as well.
    THManagedObject *night = THInspectorCompletion::representedObjectForEditingString(
        moc, TokenKind::Tags, QStringLiteral(" Night "), &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(night, d.named(QStringLiteral("Tag"), QStringLiteral("Night")));
    // The brackets and the plus sign would have a meaning in a search pattern. They must be taken
    // literally and end up unchanged in the new type's name.
    THManagedObject *fresh = THInspectorCompletion::representedObjectForEditingString(
        moc, TokenKind::Types, QStringLiteral("Cave (deep)+"), &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(fresh->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Cave (deep)+"));
    // Blank text is empty after trimming and gives no object, so no nameless tag comes into being.
    // The flag for a new object is left out here, as it is optional.
    EXPECT_EQ(THInspectorCompletion::representedObjectForEditingString(moc, TokenKind::Tags, QStringLiteral("  ")),
              nullptr);

    // Free text: distinct values, trimmed, unique; nothing when switched off.
    QStringList operators =
        THInspectorCompletion::freeTextCompletions(moc, QStringLiteral("diveOperator"), QStringLiteral("REE"));
    operators.sort();
    EXPECT_EQ(operators, QStringList({"Reef Divers", "reef divers"}));
    EXPECT_TRUE(THInspectorCompletion::freeTextCompletions(moc, QString(), QStringLiteral("r")).isEmpty());
    // The same kind of request gave two values a moment ago, so an empty list now comes from the
    // setting. The key is one of those named in the fixture's guard.
    THSettings::shared().setValue(QStringLiteral("THPreferenceAutocomplete"), false);
    EXPECT_TRUE(
        THInspectorCompletion::freeTextCompletions(moc, QStringLiteral("diveOperator"), QStringLiteral("r")).isEmpty());
}

TEST(Inspector, TokenMenuDeletesAndConverts)
{
    // The tag deep is on the third dive and the type Deep on the first two, so the two sets do not
    // overlap. That makes the count after the conversion tell whether they were joined or one
    // replaced the other.
    Inspector d([](Logbook &l) {
        QList<THManagedObject *> dives = numbered(l, 3);
        l.tag(QStringLiteral("deep"), {dives[2]});
        l.tag(QStringLiteral("Photo"), dives);
        for (const char *name : {"Deep", "Wreck (old)+"}) {
            THManagedObject *type =
                dives[0]->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("DiveType"));
            type->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
            dives[0]->addObjectForKey(QStringLiteral("relationshipDiveTypes"), type);
            dives[1]->addObjectForKey(QStringLiteral("relationshipDiveTypes"), type);
        }
    });
    THViewControllerInspector *inspector = d.open({0});
    THManagedObjectContext *moc = d.context();
    // Fetched before the conversion, so the later count is taken from this very object. A
    // conversion that deleted the tag and made a new one would not pass unseen.
    THManagedObject *deepTag = d.named(QStringLiteral("Tag"), QStringLiteral("deep"));

    // The menu's texts, and none for buddies.
    QMenu *menu = inspector->tokenMenu(TokenKind::Types, d.named(QStringLiteral("DiveType"), QStringLiteral("Deep")));
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    // Separators have no text of their own and are written as "-", so one comparison covers the
    // entries, their order and the line between them.
    for (QAction *item : menu->actions())
        titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
    EXPECT_EQ(titles, QStringList({"Delete this type from all dives", "-", "Convert this Type to a Tag"}));
    // The kind of token decides, not the object: a tag is passed here and there is still no menu
    // for buddies.
    EXPECT_EQ(inspector->tokenMenu(TokenKind::Buddies, deepTag), nullptr);

    // Converting onto the existing "deep" keeps its name; the type goes.
    menu->actions().last()->trigger();
    EXPECT_EQ(d.named(QStringLiteral("DiveType"), QStringLiteral("Deep")), nullptr);
    EXPECT_EQ(deepTag->countForKey(QStringLiteral("relationshipDives")), 3);
    EXPECT_EQ(d.all(QStringLiteral("Tag")).size(), 2) << "no new tag";
    EXPECT_FALSE(moc->hasChanges()) << "saved";
    EXPECT_TRUE(inspector->lastError().isEmpty());

    // A name with pattern characters converts to exactly that name.
    ASSERT_TRUE(THInspectorCompletion::convertTypeToTag(
        moc, d.named(QStringLiteral("DiveType"), QStringLiteral("Wreck (old)+"))));
    THManagedObject *wreck = d.named(QStringLiteral("Tag"), QStringLiteral("Wreck (old)+"));
    ASSERT_NE(wreck, nullptr);
    EXPECT_EQ(wreck->countForKey(QStringLiteral("relationshipDives")), 2);

    // Tag to type, then deleting from all dives (not only the edited one), each one undo step.
    ASSERT_TRUE(THInspectorCompletion::convertTagToType(moc, wreck));
    THManagedObject *type = d.named(QStringLiteral("DiveType"), QStringLiteral("Wreck (old)+"));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->countForKey(QStringLiteral("relationshipTypeToDives")), 2);
    THManagedObject *photo = d.named(QStringLiteral("Tag"), QStringLiteral("Photo"));
    // Delete is the first entry. All three dives carry Photo while the panel shows one, so the
    // loop below would catch a deletion that stops at the edited dive.
    inspector->tokenMenu(TokenKind::Tags, photo)->actions().first()->trigger();
    EXPECT_EQ(d.named(QStringLiteral("Tag"), QStringLiteral("Photo")), nullptr);
    // Besides the relationship, a dive holds its tags as text under "tags". That text must lose
    // the name as well, so it is checked on its own.
    for (THManagedObject *dive : d.all(QStringLiteral("Dive")))
        EXPECT_FALSE(dive->valueForKey(QStringLiteral("tags")).toString().contains(QStringLiteral("Photo")));
    moc->undoManager()->undo();
    settle();
    EXPECT_NE(d.named(QStringLiteral("Tag"), QStringLiteral("Photo")), nullptr) << "the deletion is undone in one step";
}

namespace {

// Places for dives by dive number and a nearest-site answer, in place of the stored fixes.
struct InjectedLocations {
    // The functions capture their values by copy, so they stay usable after the constructor
    // returns. The site itself is held as a plain pointer and must outlive the object.
    explicit InjectedLocations(THManagedObject *nearest, bool withFix = true)
    {
        THSiteMenu::LocationSource source;
        source.locationForDive = [withFix](const THManagedObject *) {
            return withFix ? THLocationCoordinate2D{17.31, -87.53} : THLocationCoordinate2D::invalid();
        };
        // Answers with the same site for whatever place is asked, valid or not. In the case
        // without a fix, a missing suggestion is therefore due to the invalid coordinate and not
        // to an empty answer.
        source.existingSiteForLocation = [nearest](const THLocationCoordinate2D &) { return nearest; };
        THSiteMenu::setLocationSourceOverride(source);
    }
    ~InjectedLocations() { THSiteMenu::setLocationSourceOverride(std::nullopt); }
};

// Flattens the tree to one line per site, with the suggestion first and marked "? ". A country or
// location that holds no site leaves no line, so the numbers of groups have to be checked
// separately.
QStringList describe(const THSiteMenu::Tree &tree)
{
    QStringList lines;
    if (tree.suggestion)
        lines << QStringLiteral("? ") + tree.suggestion->title;
    for (const auto &country : tree.countries)
        for (const auto &location : country.locations)
            for (const auto &site : location.sites)
                lines << QStringLiteral("%1 / %2 / %3").arg(country.title, location.title, site.title);
    return lines;
}

}

TEST(Inspector, SiteMenuTreeAndSuggestion)
{
    Inspector d([](Logbook &l) {
        l.dive({{QStringLiteral("diveNumber"), 1}});
        THManagedObject *a = l.site(QStringLiteral("Blue Hole"), QStringLiteral("Belize"));
        a->setValueForKey(QStringLiteral("location"), QStringLiteral("Lighthouse Reef"));
        THManagedObject *b = l.site(QStringLiteral("Aquarium"), QStringLiteral("Belize"));
        b->setValueForKey(QStringLiteral("location"), QStringLiteral("Lighthouse Reef"));
        l.site(QStringLiteral("Shore"), QStringLiteral("Belize"));
        l.site(QString(), QStringLiteral("Egypt"));
        l.site(QStringLiteral("Quarry"), QString());
    });
    THManagedObjectContext *moc = d.context();
    const QList<THManagedObject *> sites = THSiteMenu::sortedSites(moc);
    THManagedObject *dive = d.list()->arrangedObjects().first();
    THManagedObject *blueHole = d.named(QStringLiteral("DiveSite"), QStringLiteral("Blue Hole"));
    const QString unknownCountry = THLocalized(QStringLiteral("UnknownCountry"));
    const QString unknownLocation = THLocalized(QStringLiteral("UnknownLocation"));

    // An empty location source has no functions to call, so the tree comes without a suggestion
    // and the list below starts directly with the sites.
    THSiteMenu::Tree tree = THSiteMenu::build(sites, dive, THSiteMenu::LocationSource{});
    // In the order of the sites list (absent values first); the nameless site is left out.
    EXPECT_EQ(describe(tree), QStringList({QStringLiteral("%1 / %2 / Quarry").arg(unknownCountry, unknownLocation),
                                           QStringLiteral("Belize / %1 / Shore").arg(unknownLocation),
                                           QStringLiteral("Belize / Lighthouse Reef / Aquarium"),
                                           QStringLiteral("Belize / Lighthouse Reef / Blue Hole")}));
    // The two are the unknown country and Belize. Egypt had just the nameless site, and an empty
    // country left in the tree would not show in the described lines.
    EXPECT_EQ(tree.countries.size(), 2);
    // Belize has an unknown location, with Shore, and Lighthouse Reef, whose two sites share one
    // entry.
    EXPECT_EQ(tree.countries.last().locations.size(), 2) << "one item per location";
    EXPECT_TRUE(THSiteMenu::build({}, dive, THSiteMenu::LocationSource{}).isEmpty());
    EXPECT_EQ(THSiteMenu::makeMenu(THSiteMenu::Tree{}, [](THManagedObject *) {}), nullptr);

    // The suggestion rules.
    THManagedObject *nameless = d.named(QStringLiteral("DiveSite"), QString());
    struct Case {
        const char *what;
        THManagedObject *nearest;
        bool fix;
        bool divesSite;
        bool suggested;
    };
    // Each case after the first breaks one condition and leaves the others met, so a failure
    // points to a single rule. Blue Hole stays the nearest site both without a fix and when the
    // dive already has it.
    const Case cases[] = {{"nearest named site", blueHole, true, false, true},
                          {"no fix", blueHole, false, false, false},
                          {"nothing within 100 m", nullptr, true, false, false},
                          {"already the dive's site", blueHole, true, true, false},
                          {"empty name", nameless, true, false, false}};
    for (const Case &c : cases) {
        // The override has to be in place before the default location source is asked for. It ends
        // with each pass of the loop, so the next case starts from a clean state.
        InjectedLocations locations(c.nearest, c.fix);
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), c.divesSite ? blueHole : nullptr);
        tree = THSiteMenu::build(sites, dive, THSiteMenu::defaultLocationSource(moc));
        EXPECT_EQ(tree.suggestion.has_value(), c.suggested) << c.what;
        if (tree.suggestion) {
            EXPECT_EQ(tree.suggestion->title, QStringLiteral("Is this Blue Hole?"));
        }
    }
    dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), nullptr);

    // The table's menu: blank item first, every site cached by uuid; a pick from the suggestion.
    InjectedLocations locations(blueHole);
    d.dives->popUpSiteMenuForRow(0);
    QMenu *menu = d.dives->siteMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().first()->text().isEmpty()) << "the blank title item";
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("Is this Blue Hole?"));
    // Five sites less the nameless one make four. Blue Hole also stands in the suggestion, but it
    // is counted once because the entries are kept by the site's uuid.
    EXPECT_EQ(d.dives->siteToMenuItem().size(), 4);
    // The blank item, then closing the menu: nothing changes.
    menu->actions().first()->trigger();
    menu->hide();
    settle();
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiveSite")), nullptr);
    d.dives->popUpSiteMenuForRow(0);
    d.dives->siteMenu()->hide();
    settle();
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiveSite")), nullptr);
    // The suggestion assigns its site, as one undo step; the cell shows it.
    d.dives->popUpSiteMenuForRow(0);
    // The menu is fetched again after it pops up, because it is built on opening and an earlier
    // pointer may no longer be the one shown.
    menu = d.dives->siteMenu();
    menu->actions().at(1)->trigger();
    menu->hide();
    settle();
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiveSite")), blueHole);
    THDivesTableModel *model = d.dives->tableModel();
    EXPECT_EQ(model->data(model->index(0, model->columnOf(QStringLiteral("site")))).toString(),
              QStringLiteral("Blue Hole"));
    moc->undoManager()->undo();
    settle();
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiveSite")), nullptr);

    // The inspector's menu: the same entries, no blank item, the table's cache untouched; a pick
    // goes to every edited dive.
    THViewControllerInspector *inspector = d.open({0});
    // A copy taken before the inspector builds its own menu. If that menu used the same cache, its
    // actions would replace the table's and the comparison below would fail.
    const QHash<QString, QAction *> cache = d.dives->siteToMenuItem();
    // The caller owns this menu, unlike the table's, so a smart pointer deletes it at the end of
    // the test.
    std::unique_ptr<QMenu> own(inspector->siteMenuForFirstDive());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->actions().first()->text(), QStringLiteral("Is this Blue Hole?"));
    EXPECT_EQ(d.dives->siteToMenuItem(), cache);
    // With no blank title item, the suggestion is the first entry here, while in the table's menu
    // it is the second.
    own->actions().first()->trigger();
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiveSite")), blueHole);
}

TEST(Inspector, UnitsChangeShowsNewUnits)
{
    // Declared before the window so that metric units are already set when the panel first formats
    // its values, and remain under this guard until the window is gone.
    THTest::UnitsSetting metric(0);
    Inspector d([](Logbook &l) {
        THManagedObject *dive = l.dive({{QStringLiteral("maxDepth"), 30.0}, {QStringLiteral("tempLow"), 25.0}});
        Q_UNUSED(dive);
    });
    d.open({0});
    EXPECT_EQ(d.edit("maxDepth")->text(), QStringLiteral("30.00"));
    EXPECT_EQ(d.edit("tempLow")->text(), QStringLiteral("25.00"));
    THSettings::shared().setValue(QStringLiteral("units"), 1);
    // The setting is written before the notice is posted, because whoever receives the notice
    // reads the new unit. The notice goes out at once and the panel is read after the event loop
    // has run.
    THNotificationCenter::defaultCenter().postNow({QStringLiteral("THNotificationUnitsChanged"), nullptr, {}});
    settle();
    // 30 m × 3.28084 = 98.425, shown as 98.43 feet, and 25 °C × 9/5 + 32 = 77 °F. The stored
    // values are still metric; only the text changes.
    EXPECT_EQ(d.edit("maxDepth")->text(), QStringLiteral("98.43"));
    EXPECT_EQ(d.edit("tempLow")->text(), QStringLiteral("77.00"));
    // An edit in feet is stored in metres.
    typeInto(d.edit("maxDepth"), QStringLiteral("100"));
    // 100 ft × 0.3048 = 30.48 m. Without the conversion back, the dive would hold a depth of 100
    // metres.
    EXPECT_NEAR(d.dives->inspectorController()->dives().first()->valueForKey(QStringLiteral("maxDepth")).toDouble(),
                30.48, 0.01);
}

TEST(Inspector, NextAndPreviousAndThePanel)
{
    Inspector d([](Logbook &l) { numbered(l, 3); });
    THViewControllerInspector *inspector = d.open({0});
    EXPECT_TRUE(inspector->inspector()->isVisible());
    EXPECT_TRUE(inspector->canSelectNext());
    EXPECT_FALSE(inspector->canSelectPrevious());
    // The dive itself is remembered and not its row, so the checks compare objects: the first step
    // must show another one and the step back this same one.
    THDive *first = inspector->dives().first();
    inspector->selectNextDive();
    settle();
    ASSERT_EQ(inspector->dives().size(), 1);
    EXPECT_NE(inspector->dives().first(), first);
    EXPECT_TRUE(inspector->canSelectPrevious());
    inspector->selectPreviousDive();
    settle();
    EXPECT_EQ(inspector->dives().first(), first);
    d.dives->removeGetInfoPanel();
    EXPECT_FALSE(inspector->inspector()->isVisible());

    // A delegate without the optional messages: the edit is ended and nothing else happens.
    struct Minimal : THViewControllerInspectorDelegate {
        QMenu *inspectorNewSiteMenuForDive(THViewControllerInspector *, THManagedObject *,
                                           const std::function<void(THManagedObject *)> &) override
        {
            return nullptr;
        }
        bool inspectorAddImageWithPath(THViewControllerInspector *, const QString &) override { return false; }
    } minimal;
    inspector->setDelegate(&minimal);
    QLineEdit *weather = d.edit("weather");
    weather->setText(QStringLiteral("Calm"));
    weather->setModified(true);
    // The edit is written before the delegate is asked to move on. It must therefore reach the
    // first dive even though the selection stays where it is.
    inspector->selectNextDive();
    EXPECT_EQ(first->valueForKey(QStringLiteral("weather")).toString(), QStringLiteral("Calm"));
    EXPECT_EQ(inspector->dives().first(), first);
}

TEST(Inspector, OpensBesideTheMainWindowThenWhereTheDiverLeftIt)
{
    // Right of the main window, else left of it, else over its right part below its menu and
    // toolbar; always on the screen.
    const QRect screen(0, 0, 1600, 1000);
    const QSize panel(680, 560);
    const struct {
        const char *what;
        QRect main;
        QPoint at;
    } cases[] = {
        {"room on the right", QRect(0, 0, 900, 800), QPoint(908, 0)},
        {"room on the left only", QRect(700, 30, 900, 800), QPoint(12, 30)},
        {"no room beside it", QRect(100, 20, 1400, 900), QPoint(920, 80)},
        {"kept on the screen", QRect(0, 600, 900, 400), QPoint(908, 440)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(THViewControllerInspector::panelPlacement(c.main, c.main.top() + 60, panel, screen), c.at) << c.what;

    // The real panel: first beside the window, then where it was moved, in the next window too.
    QPoint moved;
    QByteArray kept;
    {
        Inspector d([](Logbook &l) { numbered(l, 2); });
        QMainWindow *main = d.window.wc->window();
        main->setGeometry(20, 40, 800, 600);
        main->show();
        QWidget *panelWidget = d.open({0})->inspector();
        ASSERT_TRUE(panelWidget->isVisible());
        // Taken from the central widget in screen coordinates, because the menu and toolbar lie
        // above it and their height depends on the platform's style.
        const int contentTop = main->centralWidget()->mapToGlobal(QPoint(0, 0)).y();
        // The expected place is worked out from the real frames and the real screen, as fixed
        // numbers would hold for just one window system and screen size.
        EXPECT_EQ(panelWidget->pos(), THViewControllerInspector::panelPlacement(main->frameGeometry(), contentTop,
                                                                                panelWidget->frameGeometry().size(),
                                                                                main->screen()->availableGeometry()));
        // Moved off the computed place, so that finding the panel here later can only come from
        // the saved geometry.
        moved = panelWidget->pos() + QPoint(35, 25);
        panelWidget->move(moved);
        settle();
        d.dives->removeGetInfoPanel();
        // Read while the fixture is still alive: its guard covers this key, and the value has to
        // be carried past the end of the block.
        kept = THSettings::shared().value(QStringLiteral("THInspectorGeometry")).toByteArray();
        EXPECT_FALSE(kept.isEmpty());
    }
    // A main window without a frame is no measure of the panel's own: the panel's frame, known
    // once it is on screen, still lands where it belongs.
    {
        Inspector d([](Logbook &l) { numbered(l, 2); });
        QMainWindow *main = d.window.wc->window();
        // Set before the window is shown, since changing a window flag hides a window that is
        // already visible.
        main->setWindowFlag(Qt::FramelessWindowHint);
        main->setGeometry(20, 40, 800, 600);
        main->show();
        QWidget *panelWidget = d.open({0})->inspector();
        // The window system adds the frame after the panel is shown. Before that, frameGeometry()
        // equals geometry(), and the placement would be worked out from a size that is too small.
        settle();
        ASSERT_NE(panelWidget->frameGeometry(), panelWidget->geometry()) << "the panel has a frame";
        const int contentTop = main->centralWidget()->mapToGlobal(QPoint(0, 0)).y();
        EXPECT_EQ(panelWidget->pos(), THViewControllerInspector::panelPlacement(main->frameGeometry(), contentTop,
                                                                                panelWidget->frameGeometry().size(),
                                                                                main->screen()->availableGeometry()));
        d.dives->removeGetInfoPanel();
    }
    // The next launch (its fixture starts from clean settings, so the kept place is put back).
    Inspector again([](Logbook &l) { numbered(l, 1); });
    // Put back after the fixture is built and before the panel opens: earlier, the guard could
    // clear it; later, the panel would already have chosen its place.
    THSettings::shared().setValue(QStringLiteral("THInspectorGeometry"), kept);
    again.window.wc->window()->show();
    QWidget *panelWidget = again.open({0})->inspector();
    EXPECT_EQ(panelWidget->pos(), moved);
}

TEST(Inspector, RowCellAndTextFieldPopup)
{
    // The cells' buttons: remove while selected, create never after reuse.
    THInspectorCell cell(QStringLiteral("InspectorCritterAvailable"));
    // Shown first so that prepareForReuse() has something to hide. The checks ask isHidden(), the
    // button's own flag, because isVisible() is false for every child of a cell that is not on
    // screen.
    cell.buttonCreate()->setVisible(true);
    cell.prepareForReuse();
    EXPECT_TRUE(cell.buttonCreate()->isHidden());
    EXPECT_TRUE(cell.buttonRemove()->isHidden());
    cell.setSelected(true);
    EXPECT_FALSE(cell.buttonRemove()->isHidden());

    // Cells of a table follow its selection (Shift-selecting a second row shows both).
    QListWidget table;
    for (int i = 0; i < 3; ++i) {
        table.addItem(QString());
        // The view takes ownership of the widget set for an index, so the cells are not deleted by
        // hand.
        table.setIndexWidget(table.model()->index(i, 0), new THInspectorCell(QStringLiteral("InspectorGearCell")));
    }
    // With single selection, selecting the third row would clear the first, and there would be no
    // two buttons to check.
    table.setSelectionMode(QAbstractItemView::ExtendedSelection);
    table.item(0)->setSelected(true);
    table.item(2)->setSelected(true);
    // The cells do not follow the table by themselves in this test, so the refresh is called after
    // each change of selection, including the one that clears it.
    refreshSelectionButtonsForTable(&table);
    const auto shown = [&](int row) {
        return !qobject_cast<THInspectorCell *>(table.indexWidget(table.model()->index(row, 0)))
                    ->buttonRemove()
                    ->isHidden();
    };
    EXPECT_TRUE(shown(0));
    EXPECT_FALSE(shown(1));
    EXPECT_TRUE(shown(2));
    table.clearSelection();
    refreshSelectionButtonsForTable(&table);
    EXPECT_FALSE(shown(0) || shown(2));

    // The popup: texts applied when shown; the button reaches the delegate also when empty.
    struct Delegate : THViewControllerTextFieldDelegate {
        QStringList pressed;
        void controllerClickedActionButton(THViewControllerTextField *controller) override
        {
            pressed << controller->textField()->text();
        }
    } delegate;
    THViewControllerTextField popup;
    popup.setDelegate(&delegate);
    popup.setPlaceholderText(QStringLiteral("New group name"));
    popup.setButtonName(QStringLiteral("Create"));
    popup.popup(nullptr);
    EXPECT_EQ(popup.textField()->placeholderText(), QStringLiteral("New group name"));
    EXPECT_EQ(popup.button()->text(), QStringLiteral("Create"));
    popup.button()->click();
    popup.textField()->setText(QStringLiteral("Cold water"));
    // Return must act like the button. The list then has two entries: an empty string from the
    // click and "Cold water" from the key.
    Q_EMIT popup.textField()->returnPressed();
    EXPECT_EQ(delegate.pressed, QStringList({QString(), QStringLiteral("Cold water")}));
    int closed = 0;
    // Counts the signals, so a popup that reported its closing twice would fail as well as one
    // that did not report it.
    QObject::connect(&popup, &THViewControllerTextField::closed, [&] { ++closed; });
    popup.close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(popup.isShown());
}

TEST(Inspector, SitePullDownFromTheKeyboard)
{
    Inspector d([](Logbook &l) {
        numbered(l, 2);
        l.site(QStringLiteral("Blue Hole"), QStringLiteral("Belize"));
    });
    // The pull-down is made when it opens, not with the window (it lists the sites as they are
    // then, with a suggestion for the dive of its row).
    EXPECT_EQ(d.dives->siteMenu(), nullptr);
    THTableView *table = d.dives->tableView();
    // F4 acts on the row of the current index, so the second row is made current before the key is
    // sent to the table.
    table->setCurrentIndex(d.dives->tableModel()->index(1, 0));
    keyClick(table, Qt::Key_F4);
    ASSERT_NE(d.dives->siteMenu(), nullptr);
    EXPECT_TRUE(d.dives->siteMenu()->isVisible());
    // One site was stored, so one entry is cached. The menu is hidden afterwards, and the event
    // loop run, before the window is torn down.
    EXPECT_EQ(d.dives->siteToMenuItem().size(), 1);
    d.dives->siteMenu()->hide();
    settle();
}

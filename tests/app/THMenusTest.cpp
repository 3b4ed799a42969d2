// The main window's commands as the keyboard reaches them, the Edit menu's step names, the sync
// item, the about window, the file rows of the import sheet, and the localisation keys that the
// sources look up.

#include "app/CloudSyncTestSupport.h"
#include "app/THAppTestSupport.h"
#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolButton>

namespace {

using THAppTest::ScriptedInterfaceHost;
using THAppTest::SettingsGuard;
using THAppTest::TemporaryStore;

class Menus : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        // A model list of one file format: no command here downloads from a computer.
        wc->setCachedModelInformation(
            {{QStringLiteral("Interchange"),
              QVariantList{QVariantMap{{QStringLiteral("model"), QStringLiteral("UDDF")},
                                       {QStringLiteral("backend"), QStringLiteral("uddf")}}}}});
        wc->awakeFromNib();
    }
    void TearDown() override { wc.reset(); }

    QMainWindow *showMain()
    {
        wc->showWindow();
        QMainWindow *main = wc->window();
        EXPECT_TRUE(THTest::waitUntil([main] { return QApplication::activeWindow() == main; }));
        return main;
    }

    // Closes whatever a command opened above the main window.
    void closeModalWindows()
    {
        while (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
        wc->cancelImportWindow();
        // The window manager gives the keyboard back to the main window.
        wc->window()->activateWindow();
        THTest::waitUntil([this] { return QApplication::activeWindow() == wc->window(); }, 1000);
    }

    SettingsGuard settings{{QStringLiteral("THFirstLaunch"), QStringLiteral("import.brand"),
                            QStringLiteral("import.model"), QStringLiteral("import.lastBrand"),
                            QStringLiteral("import.lastModel"), QStringLiteral("units"),
                            QStringLiteral("recentSearches")}};
    ScriptedInterfaceHost host;
    TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
};

}

TEST_F(Menus, EveryShortcutOfTheMainWindowRunsItsOneCommand)
{
    THSettings::shared().setValue(QStringLiteral("import.lastBrand"), QStringLiteral("Interchange"));
    THSettings::shared().setValue(QStringLiteral("import.lastModel"), QStringLiteral("UDDF"));
    // Something to undo and something to redo.
    THManagedObjectContext *context = wc->managedObjectContext();
    context->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    context->processPendingChanges();
    context->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    context->processPendingChanges();
    wc->performUndo();
    QMainWindow *main = showMain();

    // The download commands of the File menu and of the download button are the same actions.
    const QList<QAction *> buttonItems = wc->downloadButton()->menu()->actions();
    EXPECT_TRUE(buttonItems.contains(wc->actionDownload()));
    EXPECT_TRUE(buttonItems.contains(wc->menuItemDownloadLast()));
    EXPECT_TRUE(wc->fileMenu()->actions().contains(wc->actionDownload()));
    EXPECT_TRUE(wc->fileMenu()->actions().contains(wc->menuItemDownloadLast()));

    // Each shortcut belongs to one action.
    QList<QAction *> withShortcut;
    QStringList sequences;
    for (QAction *action : wc->menuActions()) {
        if (action->shortcut().isEmpty())
            continue;
        withShortcut.append(action);
        sequences.append(action->shortcut().toString());
    }
    for (const char *expected : {"Ctrl+N", "Ctrl+D", "Ctrl+L", "Ctrl+Q", "Ctrl+Z", "Ctrl+Shift+Z"})
        EXPECT_EQ(sequences.count(QString::fromLatin1(expected)), 1) << expected;

    // Pressing each one runs its command once (an ambiguous shortcut runs none and warns, which
    // fails the test); the command that is off (a new item with no content view) runs none.
    wc->validateMenus();
    QAction *quit = wc->actionQuit();
    for (QAction *action : std::as_const(withShortcut)) {
        if (action == quit)
            continue;
        SCOPED_TRACE(action->text().toStdString());
        int triggered = 0;
        auto connection = QObject::connect(action, &QAction::triggered, [&triggered] { ++triggered; });
        const bool enabled = action->isEnabled();
        QTest::keySequence(main->windowHandle(), action->shortcut());
        QObject::disconnect(connection);
        EXPECT_EQ(triggered, enabled ? 1 : 0);
        closeModalWindows();
    }
    EXPECT_FALSE(wc->menuNewItem()->isEnabled()) << "no content view adds items yet";
    EXPECT_EQ(wc->menuNewItem()->text(), QStringLiteral("New Item"));
    // Download-last repeats only a computer's download: a remembered file format is none, which
    // it says (and offers the sheet) instead of opening that format's chooser.
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].informativeText, THLocalized(QStringLiteral("NoLastDiveComputer")));
    EXPECT_TRUE(host.openPanels.isEmpty());

    // The menus open from the keyboard too.
    for (QMenu *menu : {wc->fileMenu(), wc->editMenu(), wc->helpMenu()}) {
        const QString title = menu->title();
        const qsizetype amp = title.indexOf(QLatin1Char('&'));
        ASSERT_GE(amp, 0) << title.toStdString();
        const QKeySequence letter(title.mid(amp + 1, 1).toUpper());
        QTest::keyClick(main->windowHandle(), Qt::Key(letter[0].key()), Qt::AltModifier);
        EXPECT_TRUE(THTest::waitUntil([menu] { return menu->isVisible(); })) << title.toStdString();
        menu->close();
        THTest::waitUntil([main] { return QApplication::activeWindow() == main; }, 1000);
    }

    // Quit closes the window, saving the logbook.
    QTest::keySequence(main->windowHandle(), quit->shortcut());
    EXPECT_TRUE(THTest::waitUntil([main] { return !main->isVisible(); }));
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(Menus, TheAboutWindowShowsItsWholeTitleAndClosesFromItsButtonAndEscape)
{
    QMainWindow *main = showMain();
    wc->actionAbout()->trigger();
    QDialog *about = wc->aboutWindow();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(THTest::waitUntil([about] { return about->isVisible(); }));
    EXPECT_EQ(about->findChild<QLabel *>(QStringLiteral("aboutWindowVersion"))->text(), wc->aboutVersionString());
    // Sized to its contents, and wide enough for its title beside the title bar's buttons.
    EXPECT_EQ(about->size(), about->sizeHint());
    EXPECT_GE(about->width(),
              QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(about->windowTitle()) + 120);

    // Escape closes it.
    ASSERT_TRUE(THTest::waitUntil([about] { return QApplication::activeWindow() == about; }));
    QTest::keyClick(about->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(THTest::waitUntil([about] { return !about->isVisible(); }));

    // So does its own button.
    wc->showAboutWindow();
    ASSERT_TRUE(THTest::waitUntil([about] { return about->isVisible(); }));
    auto *buttons = about->findChild<QDialogButtonBox *>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Close), nullptr);
    buttons->button(QDialogButtonBox::Close)->click();
    EXPECT_TRUE(THTest::waitUntil([about] { return !about->isVisible(); }));
    EXPECT_TRUE(main->isVisible());
}

TEST_F(Menus, AFileRowOfTheSheetOpensItsChooserOnAClearStatusLine)
{
    wc->updateStatusBarLabelWithString(QStringLiteral("an earlier run's outcome"));
    wc->performImportWithBackend(QStringLiteral("uddf"), QStringLiteral("Interchange"), QStringLiteral("UDDF"));
    EXPECT_TRUE(host.alerts.isEmpty());
    ASSERT_EQ(host.openPanels.size(), 1);
    EXPECT_EQ(host.openPanels[0].title, THLocalized(QStringLiteral("ChooseUDDFTitle")));
    EXPECT_EQ(host.openPanels[0].allowedExtensions, QStringList{QStringLiteral("uddf")});
    // Cancelled: nothing runs.
    EXPECT_TRUE(wc->statusText().isEmpty());
    EXPECT_EQ(wc->importer(), nullptr);
}

// The Edit menu names the step that Undo takes back and Redo does again, after an edit, an undo
// and a redo, and reads plain "Undo" / "Redo" with nothing to do.
TEST_F(Menus, UndoAndRedoNameTheirStep)
{
    THManagedObjectContext *context = wc->managedObjectContext();
    THUndoManager *undo = context->undoManager();
    undo->removeAllActions();
    auto step = [&](const QString &name) {
        context->processPendingChanges();
        undo->beginUndoGrouping();
        undo->setActionName(name);
        context->insertNewObjectForEntityForName(QStringLiteral("Diver"))
            ->setValueForKey(QStringLiteral("firstName"), name);
        undo->endUndoGrouping();
        context->processPendingChanges();
    };
    auto titles = [&] {
        wc->validateMenus();
        return QStringList{wc->menuUndo()->text(), wc->menuRedo()->text()};
    };
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Undo"), QStringLiteral("Redo")}));
    EXPECT_FALSE(wc->menuUndo()->isEnabled());

    step(THLocalized(QStringLiteral("Edit")));
    step(THLocalized(QStringLiteral("JoinDives")));
    const QString join = THLocalized(QStringLiteral("JoinDives"));
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Undo ") + join, QStringLiteral("Redo")}));
    // The titles follow the steps at once, for the shortcuts, not only when the menu opens.
    wc->performUndo();
    EXPECT_EQ(wc->menuUndo()->text(), QStringLiteral("Undo Edit"));
    EXPECT_EQ(wc->menuRedo()->text(), QStringLiteral("Redo ") + join);
    EXPECT_TRUE(wc->menuRedo()->isEnabled());
    wc->performUndo();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Undo"), QStringLiteral("Redo Edit")}));
    EXPECT_FALSE(wc->menuUndo()->isEnabled());
    wc->performRedo();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Undo Edit"), QStringLiteral("Redo ") + join}));
    wc->performRedo();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Undo ") + join, QStringLiteral("Redo")}));
    EXPECT_FALSE(wc->menuRedo()->isEnabled());
}

// The search field's menu offers the searches the diver ended (Return), newest first, each
// once, at most ten; choosing one searches again; Clear Recents forgets them. With none the
// section is not shown.
TEST_F(Menus, TheSearchMenuOffersRecentSearches)
{
    QLineEdit *field = wc->searchField();
    QMenu *menu = wc->searchMenu();
    ASSERT_TRUE(field && menu);
    auto item = [menu](const char *name) { return menu->findChild<QAction *>(QString::fromLatin1(name)); };
    auto offered = [menu] {
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (QAction *action : menu->actions())
            if (action->property("recentSearch").isValid())
                texts << action->text();
        return texts;
    };
    auto search = [field](const QString &text) {
        field->clear();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };
    EXPECT_TRUE(offered().isEmpty());
    EXPECT_FALSE(item("searchRecentsTitle")->isVisible());
    EXPECT_FALSE(item("searchClearRecents")->isVisible());

    search(QStringLiteral("reef"));
    search(QStringLiteral("wreck"));
    search(QStringLiteral("   "));
    search(QStringLiteral("reef"));
    EXPECT_EQ(offered(), (QStringList{QStringLiteral("reef"), QStringLiteral("wreck")}));
    EXPECT_TRUE(item("searchRecentsTitle")->isVisible());
    EXPECT_TRUE(item("searchClearRecents")->isVisible());
    EXPECT_FALSE(item("searchRecentsTitle")->isEnabled()) << "a title, not a command";
    // Kept as a setting, for the next start.
    EXPECT_EQ(THSettings::shared().value(QStringLiteral("recentSearches")).toStringList(),
              (QStringList{QStringLiteral("reef"), QStringLiteral("wreck")}));

    // Chosen, a recent search is searched again and becomes the newest.
    field->clear();
    for (QAction *action : menu->actions())
        if (action->text() == QLatin1String("wreck"))
            action->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("wreck"));
    EXPECT_EQ(offered().first(), QStringLiteral("wreck"));

    for (int i = 0; i < 12; ++i)
        search(QStringLiteral("site %1").arg(i));
    const QStringList ten = offered();
    EXPECT_EQ(ten.size(), 10);
    EXPECT_EQ(ten.first(), QStringLiteral("site 11"));

    item("searchClearRecents")->trigger();
    EXPECT_TRUE(offered().isEmpty());
    EXPECT_FALSE(item("searchRecentsTitle")->isVisible());
    EXPECT_FALSE(THSettings::shared().contains(QStringLiteral("recentSearches")));
}

// The sync item in a namespace of its own (the test programs compile files in batches).
namespace MenuSyncTest {

QAction *syncItem(THWindowController *wc)
{
    for (QAction *action : wc->fileMenu()->actions())
        if (action->objectName() == QLatin1String("menuItemSync"))
            return action;
    return nullptr;
}

TEST(MenuSync, SyncNowFollowsTheSettingAndRunsACycle)
{
    THCloudSyncTest::SyncingWindow w;
    ASSERT_TRUE(w.waitForLog(THCloudSyncTest::complete)) << w.log.lines().join('\n').toStdString();
    QAction *sync = syncItem(w.wc());
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->text(), THLocalized(QStringLiteral("MenuSyncNow")));
    EXPECT_TRUE(sync->isEnabled());

    w.log.clear();
    sync->trigger();
    EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Manually initiating sync")));
    EXPECT_TRUE(w.waitForLog(THCloudSyncTest::complete));

    // Switched off, the item is too, and a stray trigger starts nothing.
    THSettings::shared().setValue(THCloudSyncSettings::enabled, false);
    EXPECT_FALSE(sync->isEnabled());
    w.log.clear();
    sync->trigger();
    EXPECT_FALSE(w.log.contains(QStringLiteral("[CloudSync] Manually initiating sync")));
    THSettings::shared().setValue(THCloudSyncSettings::enabled, true);
    EXPECT_TRUE(sync->isEnabled());
}

} // namespace MenuSyncTest

// Every localisation key the program's sources look up is in the localisation table: a missing
// key would show the diver the key itself ("FileImportUnavailableMsg") instead of a text.
// The localisation check in a namespace of its own (the test programs compile files in batches).
namespace LocalizationKeysTest {

// The table as the program loads it: the JSON files of the strings resource.
QSet<QString> tableKeys()
{
    QSet<QString> keys;
    const QDir dir(QStringLiteral(":/strings"));
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        EXPECT_TRUE(doc.isObject()) << name.toStdString() << " is not a JSON object";
        for (const QString &key : doc.object().keys())
            keys.insert(key);
    }
    return keys;
}

struct Lookup {
    QString text; // the literal's text
    enum Use { Whole, Prefix, Suffix } use = Whole; // the key itself, or its start or end joined to more
    int line = 0;
};

bool isIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char(':');
}

// The wrappers that only make a string of a literal.
bool isLiteralWrapper(const QString &call)
{
    static const QSet<QString> wrappers = {QString(),
                                           QStringLiteral("QStringLiteral"),
                                           QStringLiteral("QLatin1String"),
                                           QStringLiteral("QString::fromLatin1"),
                                           QStringLiteral("QString::fromUtf8"),
                                           QStringLiteral("QString")};
    return wrappers.contains(call);
}

// The string literals that a call THLocalized(...) starting at open (the '(') looks up: those
// that stand as the argument, possibly in a wrapper, a choice (a ? "x" : "y") or a sum with other
// texts. Literals handed to other calls inside the argument are not keys.
QList<Lookup> lookupsAt(const QString &source, qsizetype open, int line)
{
    QList<Lookup> lookups;
    QStringList calls; // the call of each open parenthesis inside the argument
    qsizetype i = open + 1;
    // Where the last expression started that could carry a literal, for the '+' before it.
    auto previousSignificant = [&](qsizetype from) {
        for (qsizetype k = from - 1; k > open; --k)
            if (!source[k].isSpace())
                return source[k];
        return QChar();
    };
    while (i < source.size()) {
        const QChar c = source[i];
        if (c == QLatin1Char('"')) {
            qsizetype end = i + 1;
            QString text;
            while (end < source.size() && source[end] != QLatin1Char('"')) {
                if (source[end] == QLatin1Char('\\') && end + 1 < source.size()) {
                    text += source[end + 1];
                    end += 2;
                    continue;
                }
                text += source[end++];
            }
            bool direct = true;
            for (const QString &call : std::as_const(calls))
                direct = direct && isLiteralWrapper(call);
            if (direct) {
                // The expression around the literal: its wrapper's name and parentheses.
                qsizetype start = i;
                if (!calls.isEmpty() && !calls.last().isEmpty()) {
                    start = source.lastIndexOf(QLatin1Char('('), i);
                    start -= calls.last().size();
                }
                qsizetype after = end + 1;
                while (after < source.size() && source[after].isSpace())
                    ++after;
                if (!calls.isEmpty() && !calls.last().isEmpty() && after < source.size()
                    && source[after] == QLatin1Char(')')) {
                    ++after;
                    while (after < source.size() && source[after].isSpace())
                        ++after;
                }
                Lookup lookup{text, Lookup::Whole, line};
                if (after < source.size() && source[after] == QLatin1Char('+'))
                    lookup.use = Lookup::Prefix;
                else if (previousSignificant(start) == QLatin1Char('+'))
                    lookup.use = Lookup::Suffix;
                lookups << lookup;
            }
            i = end + 1;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            i += source[i + 1] == QLatin1Char('\\') ? 4 : 3;
            continue;
        }
        if (c == QLatin1Char('(')) {
            qsizetype k = i;
            while (k > open + 1 && source[k - 1].isSpace())
                --k;
            qsizetype s = k;
            while (s > open + 1 && isIdentifierChar(source[s - 1]))
                --s;
            calls << source.mid(s, k - s);
        } else if (c == QLatin1Char(')')) {
            if (calls.isEmpty())
                break;
            calls.removeLast();
        }
        ++i;
    }
    return lookups;
}

TEST(LocalizationKeys, EveryKeyTheSourcesLookUpIsInTheTable)
{
    const QSet<QString> keys = tableKeys();
    ASSERT_GT(keys.size(), 100);
    const QString sources = QDir(THTest::testFixture(QString())).filePath(QStringLiteral("../../src"));
    ASSERT_TRUE(QDir(sources).exists()) << sources.toStdString();

    QStringList missing;
    int checked = 0;
    QDirIterator it(sources, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        const QString call = QStringLiteral("THLocalized(");
        for (qsizetype at = source.indexOf(call); at >= 0; at = source.indexOf(call, at + 1)) {
            if (at > 0 && isIdentifierChar(source[at - 1]))
                continue;
            // Not in a line comment.
            const qsizetype lineStart = source.lastIndexOf(QLatin1Char('\n'), at) + 1;
            if (source.mid(lineStart, at - lineStart).contains(QStringLiteral("//")))
                continue;
            const int line = int(source.left(at).count(QLatin1Char('\n'))) + 1;
            for (const Lookup &lookup : lookupsAt(source, at + call.size() - 1, line)) {
                ++checked;
                bool found = false;
                switch (lookup.use) {
                case Lookup::Whole:
                    found = keys.contains(lookup.text);
                    break;
                case Lookup::Prefix:
                    found = std::any_of(keys.begin(), keys.end(),
                                        [&](const QString &k) { return k.startsWith(lookup.text); });
                    break;
                case Lookup::Suffix:
                    found = std::any_of(keys.begin(), keys.end(),
                                        [&](const QString &k) { return k.endsWith(lookup.text); });
                    break;
                }
                if (!found)
                    missing << QStringLiteral("%1:%2 \"%3\"")
                                   .arg(QDir(sources).relativeFilePath(path))
                                   .arg(lookup.line)
                                   .arg(lookup.text);
            }
        }
    }
    EXPECT_GT(checked, 1000) << "the sources' lookups were not found";
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char('\n')).toStdString();
}

// The scanner itself: what counts as a key and what does not.
TEST(LocalizationKeys, TheScannerTellsKeysFromOtherTexts)
{
    struct Case {
        const char *source;
        QStringList keys; // text and use, "text=W/P/S"
    };
    const Case cases[] = {
        {R"(THLocalized(QStringLiteral("Plain")))", {"Plain=W"}},
        {R"(THLocalized(n == 1 ? QStringLiteral("One") : QStringLiteral("Many")))", {"One=W", "Many=W"}},
        {R"(THLocalized(QStringLiteral("Gases.") + QString::fromLatin1(key)))", {"Gases.=P"}},
        {R"(THLocalized(key + QStringLiteral("Title")))", {"Title=S"}},
        {R"(THLocalized(settings().intValue(QStringLiteral("units")) != 0 ? QStringLiteral("Imperial") : QStringLiteral("Metric")))",
         {"Imperial=W", "Metric=W"}},
        {R"(THLocalized(QString::fromLatin1(f.title)))", {}},
        {R"(THLocalized(QStringLiteral("Say \"hi\"")).arg(QStringLiteral("not a key")))", {"Say \"hi\"=W"}},
    };
    for (const Case &c : cases) {
        const QString source = QString::fromUtf8(c.source);
        QStringList found;
        for (const Lookup &l : lookupsAt(source, source.indexOf(QLatin1Char('(')), 1))
            found << l.text + QLatin1Char('=') + QLatin1Char("WPS"[l.use]);
        EXPECT_EQ(found, c.keys) << c.source;
    }
}

} // namespace LocalizationKeysTest

// The main window's commands as the keyboard reaches them, the about window, and the file rows
// of the import sheet.

#include "app/THAppTestSupport.h"
#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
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
        // A remembered device whose backend is a file format, so that the download-last command
        // is on and runs without a device.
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
                            QStringLiteral("import.model"), QStringLiteral("units")}};
    ScriptedInterfaceHost host;
    TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
};

}

TEST_F(Menus, EveryShortcutOfTheMainWindowRunsItsOneCommand)
{
    THSettings::shared().setValue(QStringLiteral("import.brand"), QStringLiteral("Interchange"));
    THSettings::shared().setValue(QStringLiteral("import.model"), QStringLiteral("UDDF"));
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
    // Download-last of a file format opens that format's chooser (cancelled here).
    EXPECT_TRUE(host.alerts.isEmpty());
    ASSERT_EQ(host.openPanels.size(), 1);
    EXPECT_EQ(host.openPanels[0].title, THLocalized(QStringLiteral("ChooseUDDFTitle")));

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

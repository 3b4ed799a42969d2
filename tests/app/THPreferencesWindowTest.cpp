// The preferences window: its toolbar, the remembered pane and the window's size per pane.

#include "THShellTestSupport.h"

#include "app/preferences/PWPreferencesController.h"
#include "app/preferences/PWPreferencesModule.h"

#include <QAction>
#include <QMainWindow>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

const QString rememberedPaneKey = QStringLiteral("PWPreferencesSelection");

// A pane of a given size that counts how often it was about to be shown.
class SizedPane : public PWPreferencesModule {
public:
    SizedPane(QString name, QSize size) : m_name(std::move(name)), m_size(size) {}
    QString title() const override { return m_name + QStringLiteral(" title"); }
    QString identifier() const override { return m_name; }
    QIcon image() const override { return {}; }
    void willBeDisplayed() override { ++shown; }
    int shown = 0;

protected:
    QWidget *makeView() override
    {
        auto *view = new QWidget;
        view->setFixedSize(m_size);
        return view;
    }

private:
    QString m_name;
    QSize m_size;
};

QList<PWPreferencesModule *> panes(QList<SizedPane *> &made)
{
    made = {new SizedPane(QStringLiteral("a"), {400, 500}), new SizedPane(QStringLiteral("b"), {300, 150}),
            new SizedPane(QStringLiteral("c"), {350, 250})};
    return {made[0], made[1], made[2]};
}

}

TEST(PreferencesWindow, ToolbarAndRememberedPane)
{
    THAppTest::prepareApplication();
    THAppTest::SettingsGuard guard({rememberedPaneKey});
    struct Case {
        QString remembered;
        QString shown;
    };
    for (const Case &c : {Case{QString(), QStringLiteral("a")}, Case{QStringLiteral("gone"), QStringLiteral("a")},
                          Case{QStringLiteral("c"), QStringLiteral("c")}}) {
        SCOPED_TRACE(c.remembered.toStdString());
        if (c.remembered.isNull())
            THSettings::shared().remove(rememberedPaneKey);
        else
            THSettings::shared().setValue(rememberedPaneKey, c.remembered);
        PWPreferencesController controller;
        QList<SizedPane *> made;
        controller.setModules(panes(made));

        QStringList items;
        for (QAction *item : controller.toolbar()->actions())
            items << item->data().toString() + (item->isChecked() ? QStringLiteral("*") : QString());
        EXPECT_EQ(items.join(u' '), QStringLiteral("a b c").replace(c.shown, c.shown + QStringLiteral("*")));
        ASSERT_TRUE(controller.currentModule());
        EXPECT_EQ(controller.currentModule()->identifier(), c.shown);
        EXPECT_EQ(controller.window()->windowTitle(), c.shown + QStringLiteral(" title"));
        EXPECT_EQ(THSettings::shared().stringValue(rememberedPaneKey), c.shown);
        EXPECT_EQ(controller.moduleForIdentifier(QStringLiteral("b")), made[1]);
        EXPECT_EQ(controller.moduleForIdentifier(QStringLiteral("x")), nullptr);
    }

    // Choosing a toolbar item shows its pane, announces it first and remembers it.
    PWPreferencesController controller;
    QList<SizedPane *> made;
    controller.setModules(panes(made));
    controller.toolbarItemForIdentifier(QStringLiteral("b"))->trigger();
    EXPECT_EQ(controller.currentModule(), made[1]);
    EXPECT_EQ(made[1]->shown, 1);
    EXPECT_EQ(THSettings::shared().stringValue(rememberedPaneKey), QStringLiteral("b"));
    EXPECT_TRUE(made[1]->view()->isVisibleTo(controller.window()));
    EXPECT_FALSE(made[2]->view()->isVisibleTo(controller.window()));

    // The panes go with the list that replaces them.
    QPointer<PWPreferencesModule> old = made[0];
    controller.setModules({});
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(controller.toolbar()->actions().isEmpty());
    EXPECT_EQ(controller.currentModule(), nullptr);
}

TEST(PreferencesWindow, PaneChangeKeepsTheTopEdge)
{
    THAppTest::prepareApplication();
    THAppTest::SettingsGuard guard({rememberedPaneKey});
    PWPreferencesController controller;
    QList<SizedPane *> made;
    controller.setModules(panes(made));
    controller.showWindow();
    QMainWindow *window = controller.window();
    window->move(120, 90);
    THShellTest::settle();
    const QRect tall = window->geometry();
    const int toolbar = tall.height() - 500;
    EXPECT_GT(toolbar, 0);

    controller.selectModule(made[1]);
    THShellTest::settle();
    const QRect shortRect = window->geometry();
    EXPECT_EQ(shortRect.top(), tall.top());
    EXPECT_EQ(shortRect.left(), tall.left());
    EXPECT_EQ(shortRect.height(), 150 + toolbar);
    EXPECT_EQ(shortRect.width(), 300);

    controller.selectModule(made[2]);
    EXPECT_EQ(window->geometry().top(), tall.top());
    EXPECT_EQ(window->geometry().size(), QSize(350, 250 + toolbar));
    window->close();
}

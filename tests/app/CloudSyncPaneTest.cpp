// The Cloud preferences pane: its derived states and controls, labels, the photo count and
// the alerts of reset and revoke.

#include "app/CloudSyncTestSupport.h"
#include "app/preferences/THPreferencesCloudViewController.h"

#include <QTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

using namespace THCloudSyncTest;

namespace {

// Under a real display, THALVON_SHOTS names a folder for a screenshot of the pane (in the dark
// appearance when THALVON_SHOTS_DARK is set).
void screenshot(QWidget *view, const QString &name)
{
    // An unset variable reads as an empty string, so an ordinary run leaves here before the
    // palette is touched or a window shown. The offscreen platform leaves too, even with a folder
    // named.
    const QString folder = qEnvironmentVariable("THALVON_SHOTS");
    if (folder.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    // The palette belongs to the whole application, so it is kept here and put back at the end;
    // otherwise the dark colours would stay for the tests that run later in the same process.
    const QPalette previous = QApplication::palette();
    const bool dark = qEnvironmentVariableIsSet("THALVON_SHOTS_DARK");
    if (dark) {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(40, 40, 40));
        palette.setColor(QPalette::WindowText, Qt::white);
        palette.setColor(QPalette::Base, QColor(30, 30, 30));
        palette.setColor(QPalette::Text, Qt::white);
        palette.setColor(QPalette::Button, QColor(50, 50, 50));
        palette.setColor(QPalette::ButtonText, Qt::white);
        // Setting a colour without a group sets it for all groups, so the greyed colours must come
        // after the general ones above, which would overwrite them.
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
        QApplication::setPalette(palette);
    }
    view->show();
    // Turns the event loop while the window system shows and paints the view. The grab that
    // follows takes window 0, the whole screen, so the view has to be visible by then and is
    // hidden only afterwards.
    QTest::qWait(500);
    view->screen()->grabWindow(0).save(QDir(folder).filePath(name + (dark ? "-dark.png" : "-light.png")));
    view->hide();
    QApplication::setPalette(previous);
}

}

TEST(CloudSyncPane, DerivedStatesFollowTheSettings)
{
    // One pane lives through all the rows below, so each row also tests the change from the
    // settings of the row before it.
    SyncingWindow w({}, 2, false);
    THPreferencesCloudViewController pane(w.wc());
    EXPECT_EQ(pane.identifier(), QStringLiteral("THPreferencesCloudPane"));
    ASSERT_NE(pane.view(), nullptr);
    EXPECT_EQ(pane.title(), QStringLiteral("Cloud"));
    // The expected columns follow three rules: controls equals enabled, canChange is its opposite,
    // and folderControls needs sync on, backend 0 and a folder. The last row has a folder and sync
    // on, but backend 1 still makes folderControls false.
    const struct {
        bool enabled;
        QVariant backend;
        QString folder;
        bool controls, canChange, folderControls;
    } cases[] = {
        {false, 0, QString(), false, true, false},
        {false, 0, QStringLiteral("/somewhere"), false, true, false},
        {true, 0, QString(), true, false, false},
        {true, 0, QStringLiteral("/somewhere"), true, false, true},
        {true, 1, QStringLiteral("/somewhere"), true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << " " << c.backend.toInt() << " " << c.folder.toStdString());
        THSettings::shared().setValue(THCloudSyncSettings::backend, c.backend);
        // An empty folder in the table means that the setting is absent, so the key is removed
        // instead of being stored as empty text.
        if (c.folder.isEmpty())
            THSettings::shared().remove(THCloudSyncSettings::folder);
        else
            THSettings::shared().setValue(THCloudSyncSettings::folder, c.folder);
        THSettings::shared().setValue(THCloudSyncSettings::enabled, c.enabled);
        EXPECT_EQ(pane.controlsEnabled(), c.controls);
        EXPECT_EQ(pane.canChangeSyncMethod(), c.canChange);
        EXPECT_EQ(pane.dropboxControlsEnabled(), c.folderControls);
        // The controls follow without the pane being asked.
        EXPECT_EQ(pane.enableCheckBox()->isChecked(), c.enabled);
        // Four widgets share the controls column, the backend list follows canChange, and the two
        // folder buttons share folderControls. With sync on and no folder, Sync Now must therefore
        // be usable while Unlink and Revoke are greyed.
        EXPECT_EQ(pane.comboDelay()->isEnabled(), c.controls);
        EXPECT_EQ(pane.photosCheckBox()->isEnabled(), c.controls);
        EXPECT_EQ(pane.syncNowButton()->isEnabled(), c.controls);
        EXPECT_EQ(pane.resetButton()->isEnabled(), c.controls);
        EXPECT_EQ(pane.comboBackends()->isEnabled(), c.canChange);
        EXPECT_EQ(pane.unlinkButton()->isEnabled(), c.folderControls);
        EXPECT_EQ(pane.revokeButton()->isEnabled(), c.folderControls);
    }
}

TEST(CloudSyncPane, LabelsAccountAndPhotoCount)
{
    SyncingWindow w({}, 2, false);
    THPreferencesCloudViewController pane(w.wc());
    pane.view();
    const QStringList times{"Never",      "Every 15 Minutes", "Every 30 Minutes",
                            "Every Hour", "Every 6 Hours",    "Every Day"};
    EXPECT_EQ(THPreferencesCloudViewController::syncTimes(), times);
    ASSERT_EQ(pane.comboDelay()->count(), 6);
    // Index 2 is "Every 30 Minutes", matching the 2 the window was made with.
    EXPECT_EQ(pane.comboDelay()->currentIndex(), 2);
    // Only the folder backend exists in this build.
    EXPECT_EQ(pane.comboBackends()->count(), 1);

    pane.willBeDisplayed();
    // No folder is set in this test, yet the text becomes w.folder once sync is enabled below. The
    // folder is thus already stored here, and None appears because sync is off.
    EXPECT_EQ(pane.textFieldAccount()->text(), QStringLiteral("None"));
    EXPECT_EQ(pane.photosCheckBox()->text(), QStringLiteral("Sync Photos (0)"));
    THSettings::shared().setValue(THCloudSyncSettings::enabled, true);
    pane.updateCloudAccount();
    EXPECT_EQ(pane.textFieldAccount()->text(), QDir::toNativeSeparators(w.folder));

    // Only photos of dives marked for photo sync count.
    THManagedObjectContext *context = w.context();
    // Adds a dive with the given number of pictures, each linked from the picture's side. Nothing
    // is saved here, so the caller decides whether the count is read before or after a save.
    auto dive = [&](bool syncPhotos, int photos) {
        THManagedObject *d = context->insertNewObjectForEntityForName(QStringLiteral("Dive"));
        d->setValueForKey(QStringLiteral("syncPhotos"), syncPhotos);
        for (int i = 0; i < photos; ++i) {
            THManagedObject *image = context->insertNewObjectForEntityForName(QStringLiteral("DiveImage"));
            image->setObjectForKey(QStringLiteral("relationshipDive"), d);
        }
    };
    dive(false, 3);
    pane.willBeDisplayed();
    EXPECT_EQ(pane.photosCheckBox()->text(), QStringLiteral("Sync Photos (0)"));
    // With this dive the context holds five pictures, three of an unmarked dive and two of a
    // marked one. After the save the label must say 2, so the unmarked dive is left out among
    // saved dives as well.
    dive(true, 2);
    THError error;
    ASSERT_TRUE(context->save(&error)) << error.toString().toStdString();
    pane.willBeDisplayed();
    EXPECT_EQ(pane.photosCheckBox()->text(), QStringLiteral("Sync Photos (2)"));
    screenshot(pane.view(), QStringLiteral("cloud-pane"));
}

TEST(CloudSyncPane, ResetAndRevokeAskFirst)
{
    // An answer is a button's position in its alert, and -1 picks none. In the first alert 0 is
    // OK; in the second 0 is Yes, 1 Cancel and 2 No. So {0, 2} confirms the reset but keeps the
    // pictures, giving images=0, and {0, 1} backs out at the second question.
    const struct {
        QList<int> answers;
        int alerts;
        int images; // -1: no reset
    } resets[] = {{{1}, 1, -1}, {{-1}, 1, -1}, {{0, 1}, 2, -1}, {{0, 0}, 2, 1}, {{0, 2}, 2, 0}};
    for (const auto &c : resets) {
        SCOPED_TRACE(testing::Message() << "answers " << c.answers.size() << " images " << c.images);
        SyncingWindow w({}, 2, false);
        THSettings::shared().setValue(THCloudSyncSettings::enabled, true);
        THPreferencesCloudViewController pane(w.wc());
        pane.view();
        // The answers are queued before the call because both alerts are asked and answered inside
        // it; the checks follow with no wait.
        for (int answer : c.answers)
            w.host().answerNext(answer);
        pane.resetCloudData();
        // Must be an ASSERT, as the alerts are indexed below. A count of 1 also shows that the
        // second question is not asked once the first is declined.
        ASSERT_EQ(w.host().alerts.size(), c.alerts);
        EXPECT_EQ(w.host().alerts[0].messageText, QStringLiteral("Confirm Reset"));
        EXPECT_EQ(w.host().alerts[0].buttons, (QStringList{"OK", "Cancel"}));
        if (c.alerts == 2) {
            EXPECT_EQ(w.host().alerts[1].buttons, (QStringList{"Yes", "Cancel", "No"}));
        }
        // The value -1 marks a row without a reset, where sync must still be on, even for {0, 1},
        // whose first alert was confirmed.
        const bool reset = c.images >= 0;
        EXPECT_EQ(THSettings::shared().boolValue(THCloudSyncSettings::enabled), !reset);
        if (reset) {
            EXPECT_TRUE(w.log.contains(QStringLiteral("[CloudSync] Reset Confirmed (images=%1)").arg(c.images)));
            // The pane follows sync being switched off.
            EXPECT_FALSE(pane.enableCheckBox()->isChecked());
            EXPECT_TRUE(pane.comboBackends()->isEnabled());
            // The cloud's copy is removed in the background (and the pictures' folder with it).
            EXPECT_TRUE(w.waitForLog(QStringLiteral("[CloudSync]: Removed cloud with error: (null)")));
        }
        THShellTest::settle();
    }

    // Only button 0 revokes. Both 1 and -1 must leave the folder and the enabled setting as they
    // were.
    for (int answer : {1, -1, 0}) {
        SCOPED_TRACE(answer);
        SyncingWindow w({}, 2, false);
        THSettings::shared().setValue(THCloudSyncSettings::enabled, true);
        THPreferencesCloudViewController pane(w.wc());
        pane.view();
        w.host().answerNext(answer);
        pane.revokeDropboxPermissions();
        ASSERT_EQ(w.host().alerts.size(), 1);
        EXPECT_EQ(w.host().alerts[0].messageText, QStringLiteral("Confirm"));
        const bool revoked = answer == 0;
        // Revoking removes the key itself; a folder merely set to empty text would still be
        // contained.
        EXPECT_EQ(THSettings::shared().contains(THCloudSyncSettings::folder), !revoked);
        EXPECT_EQ(THSettings::shared().boolValue(THCloudSyncSettings::enabled), !revoked);
        if (revoked) {
            EXPECT_EQ(pane.textFieldAccount()->text(), QStringLiteral("None"));
        }
    }
}

TEST(CloudSyncPane, SwitchingOnAsksForAFolderAndOffLetsGo)
{
    SyncingWindow w({}, 2, false);
    // Without a stored folder, switching sync on has to open the chooser, which is answered with
    // the folder set below.
    THSettings::shared().remove(THCloudSyncSettings::folder);
    THPreferencesCloudViewController pane(w.wc());
    pane.view();
    pane.willBeDisplayed();
    QTemporaryDir chosen;
    w.host().openPanelAnswer = QStringList{chosen.path()};

    // A click is used because setting the check state from code would not emit the box's clicked
    // signal.
    pane.enableCheckBox()->click();
    EXPECT_TRUE(THSettings::shared().boolValue(THCloudSyncSettings::enabled));
    EXPECT_FALSE(pane.comboBackends()->isEnabled());
    ASSERT_TRUE(w.waitForLog(QStringLiteral("[CloudSync] Cloud Sync Complete")));
    EXPECT_EQ(w.host().openPanels.size(), 1);
    EXPECT_EQ(pane.textFieldAccount()->text(), QDir::toNativeSeparators(chosen.path()));
    EXPECT_TRUE(pane.unlinkButton()->isEnabled());

    // A new interval takes effect at once.
    pane.comboDelay()->setCurrentIndex(3);
    // Changing the index from code does not emit activated, which Qt sends only for a user's
    // choice, so it is emitted by hand. Index 3 is "Every Hour": 3600 seconds, or 3,600,000
    // milliseconds on the timer.
    Q_EMIT pane.comboDelay()->activated(3);
    ASSERT_NE(w.wc()->cloudSyncTimer(), nullptr);
    EXPECT_EQ(w.wc()->cloudSyncTimer()->interval(), 3600 * 1000);

    pane.enableCheckBox()->click();
    EXPECT_FALSE(THSettings::shared().boolValue(THCloudSyncSettings::enabled));
    EXPECT_EQ(pane.textFieldAccount()->text(), QStringLiteral("None"));
    EXPECT_TRUE(pane.comboBackends()->isEnabled());
    // The ensemble goes some time after the click. The chosen folder is declared after the window
    // and so is deleted before it, which is why the test waits here until sync has let go of it.
    ASSERT_TRUE(THShellTest::waitFor([&] { return w.wc()->ensemble() == nullptr; }));
}

// The preference panes of the main window: their order, the remembered pane across a relaunch,
// every control writing its setting and telling the program, and the ports list.

#include "THShellTestSupport.h"

#include "app/ThalvonAppDelegate.h"
#include "app/preferences/PWPreferencesController.h"
#include "app/preferences/THPreferencesAdvancedViewController.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString selectionKey = QStringLiteral("PWPreferencesSelection");

PWPreferencesController *preferences()
{
    return PWPreferencesController::sharedController();
}

QStringList identifiers()
{
    QStringList ids;
    for (PWPreferencesModule *module : preferences()->modules())
        ids << module->identifier();
    return ids;
}

// Every Boolean and integer setting a pane control writes, so that the tests leave them as
// they found them.
QStringList paneSettingKeys()
{
    QStringList keys{selectionKey, QStringLiteral("units"), QStringLiteral("serialPort")};
    const QVariantMap defaults = ThalvonAppDelegate::defaultSettings();
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (it.value().typeId() == QMetaType::Bool)
            keys << it.key();
    return keys;
}

// Counts the notifications the panes post.
class Posted {
public:
    Posted()
    {
        for (const char *name : {"THNotificationUnitsChanged", "THNotificationAlarmsChanged",
                                 "THNotificationTimeDisplayChanged", "THNotificationColumnsChanged"})
            m_ids << THNotificationCenter::defaultCenter().addObserver(
                QString::fromLatin1(name), [this](const THNotification &n) { names << n.name; });
    }
    ~Posted()
    {
        for (int id : std::as_const(m_ids))
            THNotificationCenter::defaultCenter().removeObserver(id);
    }
    QStringList names;

private:
    QList<int> m_ids;
};

}

TEST(PreferencePanes, RememberedAcrossARelaunch)
{
    THAppTest::SettingsGuard guard({selectionKey});
    {
        THShellTest::Window w;
        w.awake();
        EXPECT_EQ(identifiers(),
                  (QStringList{"THPreferencesGeneralPane", "THPreferencesSidebarPane", "THPreferencesTablePane",
                               "THPreferencesExportPane", "THPreferencesCloudPane", "THPreferencesAdvancedPane"}));
        ASSERT_TRUE(preferences()->currentModule());
        EXPECT_EQ(preferences()->currentModule()->identifier(), QStringLiteral("THPreferencesGeneralPane"));
        preferences()->toolbarItemForIdentifier(QStringLiteral("THPreferencesAdvancedPane"))->trigger();
        EXPECT_EQ(preferences()->window()->windowTitle(), THLocalized(QStringLiteral("PreferencesTitleAdvanced")));
    }
    // The panes went with their window.
    EXPECT_TRUE(preferences()->modules().isEmpty());

    THShellTest::Window again;
    again.awake();
    ASSERT_TRUE(preferences()->currentModule());
    EXPECT_EQ(preferences()->currentModule()->identifier(), QStringLiteral("THPreferencesAdvancedPane"));

    // The menu command shows the window.
    again.wc->actionPreferences()->trigger();
    EXPECT_TRUE(preferences()->window()->isVisible());
    preferences()->window()->close();
}

TEST(PreferencePanes, EveryControlWritesItsSettingAndTellsTheProgram)
{
    THAppTest::SettingsGuard guard(paneSettingKeys());
    THShellTest::Window w;
    w.awake();

    int boxes = 0;
    QSet<QString> keys;
    for (PWPreferencesModule *pane : preferences()->modules()) {
        // The cloud pane's switches belong to cloud sync and are tried with it.
        if (pane->identifier() == QLatin1String("THPreferencesCloudPane"))
            continue;
        for (QCheckBox *box : pane->view()->findChildren<QCheckBox *>()) {
            const QString key = box->objectName();
            SCOPED_TRACE(key.toStdString());
            ++boxes;
            keys.insert(key);
            const bool before = THSettings::shared().boolValue(key);
            EXPECT_EQ(box->isChecked(), before);
            const QStringList sectionsBefore = w.sectionTitles();
            Posted posted;
            box->click();
            THShellTest::settle();
            EXPECT_EQ(THSettings::shared().boolValue(key), !before);

            QStringList expected;
            if (key.startsWith(QLatin1String("column.")))
                expected << QStringLiteral("THNotificationColumnsChanged");
            else if (key == QLatin1String("showAlarms"))
                expected << QStringLiteral("THNotificationAlarmsChanged");
            else if (key == QLatin1String("THPreferencePreferShortTimes"))
                expected << QStringLiteral("THNotificationTimeDisplayChanged");
            EXPECT_EQ(posted.names, expected);
            // A section toggle rebuilds the source list at once.
            if (key.startsWith(QLatin1String("sectionVisible"))) {
                EXPECT_NE(w.sectionTitles(), sectionsBefore);
            }

            // The box follows the setting changed elsewhere.
            THSettings::shared().setValue(key, before);
            EXPECT_EQ(box->isChecked(), before);
        }
    }
    int columns = 0, csv = 0;
    for (const QString &key : ThalvonAppDelegate::defaultSettings().keys()) {
        columns += key.startsWith(QLatin1String("column."));
        csv += key.startsWith(QLatin1String("csv."));
    }
    EXPECT_EQ(columns, 47);
    EXPECT_EQ(csv, 40);
    for (const QString &key : ThalvonAppDelegate::defaultSettings().keys())
        if (key.startsWith(QLatin1String("column.")) || key.startsWith(QLatin1String("csv."))
            || key.startsWith(QLatin1String("sectionVisible"))) {
            EXPECT_TRUE(keys.contains(key)) << key.toStdString();
        }
    // 47 columns, 40 CSV fields, 7 sections, 5 PDF and XML choices, 12 general choices.
    EXPECT_EQ(boxes, 47 + 40 + 7 + 5 + 12);

    // The unit system.
    auto *units = preferences()
                      ->moduleForIdentifier(QStringLiteral("THPreferencesGeneralPane"))
                      ->view()
                      ->findChild<QComboBox *>(QStringLiteral("units"));
    ASSERT_TRUE(units);
    EXPECT_EQ(units->count(), 3);
    Posted posted;
    units->setCurrentIndex(2);
    Q_EMIT units->activated(2);
    THShellTest::settle();
    EXPECT_EQ(THSettings::shared().intValue(QStringLiteral("units")), 2);
    EXPECT_EQ(posted.names, QStringList{QStringLiteral("THNotificationUnitsChanged")});
}

TEST(PreferencePanes, PortsListFromTheDeviceFolder)
{
    THAppTest::SettingsGuard guard({selectionKey, QStringLiteral("serialPort")});
    THShellTest::Window w;
    w.awake();
    auto *advanced = dynamic_cast<THPreferencesAdvancedViewController *>(
        preferences()->moduleForIdentifier(QStringLiteral("THPreferencesAdvancedPane")));
    ASSERT_TRUE(advanced);
    QTemporaryDir dev;
    advanced->setDeviceFolder(dev.path());
    THSettings::shared().setValue(QStringLiteral("serialPort"), QStringLiteral("/dev/ttyUSB9"));

    const QString choose = THLocalized(QStringLiteral("ChoosePort"));
    auto items = [&] {
        QStringList list;
        for (int i = 0; i < advanced->portsPopup()->count(); ++i)
            list << QDir(dev.path()).relativeFilePath(advanced->portsPopup()->itemText(i));
        return list;
    };
    auto choose_ = [&](int index) {
        advanced->portsPopup()->setCurrentIndex(index);
        Q_EMIT advanced->portsPopup()->activated(index);
    };

    // No ports: only the "none" entry, whose choice is ignored.
    preferences()->selectModule(advanced);
    EXPECT_EQ(items(), QStringList{THLocalized(QStringLiteral("NoPorts"))});
    choose_(0);
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("serialPort")), QStringLiteral("/dev/ttyUSB9"));

    // Every showing looks again.
    for (const char *node : {"ttyUSB10", "ttyUSB2", "ttyS0"})
        QFile(dev.filePath(QString::fromLatin1(node))).open(QIODevice::WriteOnly);
    preferences()->selectModule(preferences()->modules().first());
    preferences()->selectModule(advanced);
    EXPECT_EQ(items(), (QStringList{choose, "ttyUSB2", "ttyUSB10"}));

    choose_(0);
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("serialPort")), QStringLiteral("/dev/ttyUSB9"));
    choose_(2);
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("serialPort")), dev.filePath(QStringLiteral("ttyUSB10")));
    EXPECT_EQ(advanced->chosenPortField()->text(), dev.filePath(QStringLiteral("ttyUSB10")));
}

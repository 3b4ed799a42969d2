// The sync button clicked with Alt held: instead of the sync, a logbook file the diver chooses
// goes to the phone as it is.

#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "sync/phone/THPhoneLogbookWriter.h"
#include "sync/phone/THPhoneSyncSettings.h"
#include "sync/phone/THPhoneSyncTestSupport.h"
#include "sync/phone/THSimulatedPhone.h"
#include "views/THContentViews.h"
#include "views/phone/THViewControllerPhoneSync.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using THShellTest::settle;
using THShellTest::waitFor;

namespace phonesyncchosen {

const QString folderKey = QStringLiteral("defaultDiveLogImportDirectory");

// An empty logbook as the phone keeps it.
QByteArray emptyPhoneLogbook(const QString &folder)
{
    THAppTest::TemporaryStore store;
    THPhoneLogbookWriter writer(store.coordinator);
    writer.setOutputFolder(folder);
    if (!writer.writeNewDatabase())
        return {};
    QFile file(writer.outputPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The main window's phone sync view paired with the simulated phone, its logbook read.
struct PairedPhone {
    PairedPhone() : settings({THPhoneSyncSettings::deviceLastSync, THPhoneSyncSettings::defaultPairingCode, folderKey})
    {
        THSettings::shared().setValue(THPhoneSyncSettings::defaultPairingCode, QStringLiteral("1234"));
        THViewControllerPhoneSync::setServices({[this] {
                                                    auto b = std::make_unique<THPhoneSyncTest::FakeBrowser>();
                                                    browser = b.get();
                                                    return b;
                                                },
                                                [] { return std::make_unique<THPhoneSyncTest::FakeCodeStore>(); }});
        THContentViews::registerContentViews();
        phone.script().logbook = emptyPhoneLogbook(dir.path());
        phone.script().acceptedCode = QStringLiteral("1234");
        phone.listen();
        window.awake();
        window.wc->window()->show();
        window.wc->loadPhoneSyncView();
        sync =
            dynamic_cast<THViewControllerPhoneSync *>(window.wc->contentController(THViewController::Kind::PhoneSync));
        settle();
        // The first sync with a phone asks whether to replace its logbook: yes.
        window.host.answerNext(1);
        browser->announce(QStringLiteral("Ann's iPhone"), phone.address(), phone.port());
        settle();
        sync->phoneList()->setFocus();
        QTest::keyClick(sync->phoneList(), Qt::Key_Return);
        waitFor([this] { return !sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); });
    }
    ~PairedPhone()
    {
        window.wc->window()->hide();
        THViewControllerPhoneSync::setServices({});
    }

    QTemporaryDir dir;
    THAppTest::SettingsGuard settings;
    THShellTest::Window window;
    THSimulatedPhone phone;
    THPhoneSyncTest::FakeBrowser *browser = nullptr;
    THViewControllerPhoneSync *sync = nullptr;
};

}

using namespace phonesyncchosen;

// The chooser asks for a Diving Log logbook (.sql) where the last one was chosen; the file chosen
// reaches the phone byte for byte and its folder is remembered; none chosen sends nothing and
// leaves the remembered folder alone.
TEST(PhoneSyncChosenLogbook, AltClickSendsTheChosenFileUnchangedOrNothing)
{
    PairedPhone p;
    ASSERT_FALSE(p.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty()) << "the logbook was not read";
    ASSERT_TRUE(p.sync->syncButton()->isEnabled());
    QTemporaryDir start, elsewhere;
    THSettings::shared().setValue(folderKey, start.path());
    const QString chosen = QDir(elsewhere.path()).filePath(QStringLiteral("Logbook.sql"));
    // Not even a logbook: the file goes as it is, nothing reads or rewrites it.
    const QByteArray bytes = QByteArray("SQLite format 3") + QByteArray(1, '\0') + QByteArray(3000, '\x5a');
    {
        QFile file(chosen);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    auto altClick = [&p] {
        QTest::mouseClick(p.sync->syncButton(), Qt::LeftButton, Qt::AltModifier);
        settle();
    };

    // None chosen.
    p.window.host.openPanelAnswer = std::nullopt;
    altClick();
    ASSERT_EQ(p.window.host.openPanels.size(), 1);
    const THInterfaceHost::OpenPanel &panel = p.window.host.openPanels.first();
    EXPECT_EQ(panel.title, THLocalized(QStringLiteral("ChooseDiveLogSQLFile")));
    EXPECT_EQ(panel.message, THLocalized(QStringLiteral("ChooseDiveLogSQL")));
    EXPECT_FALSE(panel.message.isEmpty());
    EXPECT_EQ(panel.startingFolder, start.path());
    EXPECT_EQ(panel.allowedExtensions, QStringList{QStringLiteral("sql")});
    EXPECT_EQ(THSettings::shared().stringValue(folderKey), start.path());
    settle();
    EXPECT_EQ(p.phone.storedCount(), 0);

    // One chosen.
    p.window.host.openPanelAnswer = QStringList{chosen};
    altClick();
    ASSERT_EQ(p.window.host.openPanels.size(), 2);
    EXPECT_EQ(THSettings::shared().stringValue(folderKey), elsewhere.path());
    ASSERT_TRUE(waitFor([&p] { return p.phone.storedCount() == 1; }, 10000));
    EXPECT_EQ(p.phone.storedUpload(), bytes);
}

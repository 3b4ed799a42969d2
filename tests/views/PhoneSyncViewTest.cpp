// The phone sync view in the main window, against the simulated phone on loopback.

#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "foreign/divinglog/THDiveLog_Logbook.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "sync/phone/THPhoneLogbookLoader.h"
#include "sync/phone/THPhoneLogbookWriter.h"
#include "sync/phone/THPhoneSyncProtocol.h"
#include "sync/phone/THPhoneSyncSettings.h"
#include "sync/phone/THPhoneSyncTestSupport.h"
#include "sync/phone/THSimulatedPhone.h"
#include "sync/THBoundsTestSupport.h"
#include "views/THContentViews.h"
#include "views/phone/THPhoneSyncPlaylists.h"
#include "views/phone/THViewControllerPhoneSync.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <cmath>
#include <vector>

using THBoundsTest::peakMemoryKiB;
using THBoundsTest::processCpuMs;
using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;

namespace {

const QString phoneName = QStringLiteral("Ann's iPhone");

void typeKey(QWidget *target, int key, const QString &text = QString())
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}

// Under a real display with THALVON_SHOTS set, saves the window as <name>.png there.
void shot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("THALVON_SHOTS");
    if (folder.isEmpty())
        return;
    settle();
    window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// The phone's logbook: two dives (or as many as asked for) written by the writer from a store of
// their own. With cards, also a diver with one certification and a copy of the desktop's first
// dive with other notes.
QByteArray phoneLogbook(const QString &folder, bool withCards = false, int dives = 2)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    for (int i = 0; i < dives; ++i) {
        auto *dive = context.insertNewObject<THDive>(THDive::entityName());
        dive->setDate(QDateTime(QDate(2023, 3, 1), QTime(10, 0)).addDays(i));
        dive->setValueForKey(QStringLiteral("divelogUuid"), QStringLiteral("PHONE-%1").arg(i));
        dive->setValueForKey(QStringLiteral("computer"), QStringLiteral("Phone"));
    }
    if (withCards) {
        auto *copy = context.insertNewObject<THDive>(THDive::entityName());
        copy->setDate(QDateTime(QDate(2024, 4, 1), QTime(9, 0, 30)));
        copy->setValueForKey(QStringLiteral("notes"), QStringLiteral("Written on the boat"));
        THManagedObject *diver = context.insertNewObjectForEntityForName(QStringLiteral("Diver"));
        diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Ann"));
        diver->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Lee"));
        THManagedObject *card = context.insertNewObjectForEntityForName(QStringLiteral("Certification"));
        card->setValueForKey(QStringLiteral("name"), QStringLiteral("Rescue Diver"));
        card->setValueForKey(QStringLiteral("agency"), QStringLiteral("PADI"));
        card->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
    }
    // A logbook that fails to save or write is empty, which the tests then see as unreadable.
    if (!context.save())
        return {};
    THPhoneLogbookWriter writer(store.coordinator);
    writer.setOutputFolder(folder);
    if (!writer.writeNewDatabase())
        return {};
    QFile file(writer.outputPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct PhoneWindow {
    PhoneWindow()
        : settings({THPhoneSyncSettings::deviceLastSync, THPhoneSyncSettings::defaultPairingCode,
                    QStringLiteral("THPreferenceDeviceOptionPlaylist"), QStringLiteral("THPreferenceDevicePlaylists")}),
          window([](Logbook &l) {
              THManagedObject *site = l.site(QStringLiteral("Reef [North]"), QStringLiteral("Malta"));
              for (int i = 0; i < 3; ++i) {
                  THManagedObject *d = l.dive({{"computer", i == 0 ? "Perdix (AI)" : "Teric"}});
                  static_cast<THDive *>(d)->setDate(QDateTime(QDate(2024, 4, 1 + i), QTime(9, 0)));
                  if (i < 2)
                      d->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
              }
          })
    {
        THSettings::shared().setValue(THPhoneSyncSettings::defaultPairingCode, QStringLiteral("1234"));
        THViewControllerPhoneSync::setServices({[this] {
                                                    auto b = std::make_unique<THPhoneSyncTest::FakeBrowser>();
                                                    browser = b.get();
                                                    return b;
                                                },
                                                [this] {
                                                    auto c = std::make_unique<THPhoneSyncTest::FakeCodeStore>();
                                                    codes = c.get();
                                                    return c;
                                                }});
        THContentViews::registerContentViews();
        phone.script().logbook = phoneLogbook(dir.path());
        phone.script().acceptedCode = QStringLiteral("7QX2");
        phone.listen();
        window.awake();
        window.wc->window()->resize(1100, 750);
        window.wc->window()->show();
        window.wc->loadPhoneSyncView();
        sync =
            dynamic_cast<THViewControllerPhoneSync *>(window.wc->contentController(THViewController::Kind::PhoneSync));
        settle();
    }
    ~PhoneWindow()
    {
        window.wc->window()->hide();
        THViewControllerPhoneSync::setServices({});
    }
    // Announces the phone, picks it with the keyboard and waits for the pairing or the logbook.
    void pickPhone()
    {
        browser->announce(phoneName, phone.address(), phone.port());
        settle();
        sync->phoneList()->setFocus();
        typeKey(sync->phoneList(), Qt::Key_Return);
        waitFor([&] { return sync->stage() != THPhoneSyncStage::Waiting; });
    }
    void typeCode(const QString &code)
    {
        for (const QChar c : code) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            typeKey(focus, Qt::Key_A, QString(c));
        }
    }

    QTemporaryDir dir;
    THAppTest::SettingsGuard settings;
    THShellTest::Window window;
    THSimulatedPhone phone;
    THPhoneSyncTest::FakeBrowser *browser = nullptr;
    THPhoneSyncTest::FakeCodeStore *codes = nullptr;
    THViewControllerPhoneSync *sync = nullptr;
};

}

// The three stages driven from the keyboard: pick the phone, type the code, review and sync.
// First sync: "Yes" turns the replace option on and the original is kept; the sync replaces the
// phone's logbook; a second arrival shows the last sync and asks nothing.
TEST(PhoneSyncView, FirstSyncAndSecondArrival)
{
    // Screenshots in the dark appearance when asked for.
    const QPalette previous = QApplication::palette();
    if (qEnvironmentVariableIsSet("THALVON_SHOTS_DARK")) {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(40, 40, 40));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Button, QColor(50, 50, 50));
        dark.setColor(QPalette::ButtonText, Qt::white);
        QApplication::setPalette(dark);
    }
    PhoneWindow w;
    QWidget *window = w.window.wc->window();
    ASSERT_TRUE(w.sync);
    EXPECT_EQ(w.sync->stageWidget()->currentWidget()->objectName(), QStringLiteral("viewWaiting"));
    EXPECT_EQ(w.browser->searches, QStringList{THPhoneSyncProtocol::serviceType});
    w.browser->announce(phoneName, w.phone.address(), w.phone.port());
    settle();
    ASSERT_EQ(w.sync->phoneList()->count(), 1);
    EXPECT_TRUE(w.sync->phoneList()->item(0)->text().contains(QLatin1String("127.0.0.1")));
    shot(window,
         QStringLiteral("phonesync-waiting") + (qEnvironmentVariableIsSet("THALVON_SHOTS_DARK") ? "-dark" : ""));

    w.sync->phoneList()->setFocus();
    typeKey(w.sync->phoneList(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return w.sync->stage() == THPhoneSyncStage::PairingCode; }));
    EXPECT_EQ(QApplication::focusWidget(), w.sync->pairingField(0));
    shot(window, QStringLiteral("phonesync-code") + (qEnvironmentVariableIsSet("THALVON_SHOTS_DARK") ? "-dark" : ""));

    w.window.host.answerNext(0); // "Yes" to the first-sync question
    w.typeCode(QStringLiteral("7QX2"));
    ASSERT_TRUE(waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
    EXPECT_EQ(w.sync->stage(), THPhoneSyncStage::Connected);
    EXPECT_EQ(w.codes->codes.value(phoneName), QStringLiteral("7QX2"));
    EXPECT_EQ(w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text(), QStringLiteral("2 Dives"));
    EXPECT_EQ(w.sync->summaryLabel(QStringLiteral("dbVersion"))->text(), QStringLiteral("4.1.0"));
    EXPECT_EQ(w.sync->summaryLabel(QStringLiteral("dbLastSync"))->text(), QStringLiteral("Never"));
    ASSERT_EQ(w.window.host.alerts.size(), 1);
    EXPECT_EQ(w.window.host.alerts.first().messageText, QStringLiteral("First sync with this phone"));
    EXPECT_TRUE(w.sync->replaceOption());
    const QString original = THViewControllerPhoneSync::originalLogbookPath(phoneName);
    ASSERT_TRUE(QFile::exists(original));
    EXPECT_EQ(QFile(original).size(), w.phone.script().logbook.size());
    EXPECT_TRUE(w.sync->summaryTabs()->isTabEnabled(1)); // the phone's two dives are new here
    EXPECT_FALSE(w.sync->summaryTabs()->isTabEnabled(2));
    shot(window,
         QStringLiteral("phonesync-connected") + (qEnvironmentVariableIsSet("THALVON_SHOTS_DARK") ? "-dark" : ""));

    w.sync->syncButton()->click();
    ASSERT_TRUE(waitFor([&] { return w.phone.storedCount() == 1; }, 10000));
    ASSERT_TRUE(waitFor([&] { return w.sync->stage() == THPhoneSyncStage::Waiting; }));
    EXPECT_FALSE(w.sync->replaceOption());
    EXPECT_TRUE(THPhoneSyncSettings::devicePreference(THPhoneSyncSettings::deviceLastSync, phoneName).isValid());
    // What the phone stored is the desktop's logbook: its three dives.
    const QString back = w.dir.filePath(QStringLiteral("stored.sql"));
    {
        QFile f(back);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(w.phone.storedUpload());
    }
    THDiveLog_Logbook reader;
    ASSERT_TRUE(reader.readFile(back));
    EXPECT_EQ(reader.dives()->size(), 3);

    // Second arrival: the stored code goes first, the last sync shows, nothing is asked.
    QFile(original).remove();
    w.pickPhone();
    ASSERT_TRUE(waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
    EXPECT_EQ(w.phone.codesOffered().last(), QStringLiteral("7QX2"));
    EXPECT_EQ(w.window.host.alerts.size(), 1);
    EXPECT_NE(w.sync->summaryLabel(QStringLiteral("dbLastSync"))->text(), QStringLiteral("Never"));
    EXPECT_FALSE(w.sync->summaryLabel(QStringLiteral("dbLastSync"))->text().isEmpty());
    EXPECT_FALSE(QFile::exists(original));
    QApplication::setPalette(previous);
}

TEST(PhoneSyncView, AnswerNoKeepsTheOriginalAndMergesThePhonesDives)
{
    PhoneWindow w;
    w.phone.script().acceptedCode = QStringLiteral("1234");
    const QString original = THViewControllerPhoneSync::originalLogbookPath(phoneName);
    QDir().mkpath(QFileInfo(original).absolutePath());
    {
        QFile f(original);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    w.window.host.answerNext(1); // "No"
    w.pickPhone();
    ASSERT_TRUE(waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
    EXPECT_FALSE(w.sync->replaceOption());
    QFile f(original);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("kept"));
    // Without the replace option the phone's two new dives are merged first, in one undo step,
    // and the phone then gets all five.
    const int before = int(w.window.context()->countForFetchRequest(THFetchRequest(THDive::entityName())));
    w.sync->syncButton()->click();
    ASSERT_TRUE(waitFor([&] { return w.phone.storedCount() == 1; }, 10000));
    EXPECT_EQ(w.window.context()->countForFetchRequest(THFetchRequest(THDive::entityName())), before + 2);
    const QString back = w.dir.filePath(QStringLiteral("stored.sql"));
    {
        QFile stored(back);
        ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
        stored.write(w.phone.storedUpload());
    }
    THDiveLog_Logbook reader;
    ASSERT_TRUE(reader.readFile(back));
    const auto dives = reader.dives();
    ASSERT_TRUE(dives);
    EXPECT_EQ(dives->size(), before + 2);
    QStringList uuids;
    for (const auto &d : *dives)
        uuids << d.uuid;
    EXPECT_TRUE(uuids.contains(QStringLiteral("PHONE-0")) && uuids.contains(QStringLiteral("PHONE-1")));
    w.window.context()->undoManager()->undo();
    EXPECT_EQ(w.window.context()->countForFetchRequest(THFetchRequest(THDive::entityName())), before);
}

// The phone's logbook is read off the window's thread: the window answers all the while, shows how
// far the read is, and the read can be stopped; a stopped read leaves nothing to sync.
TEST(PhoneSyncView, ALongReadLeavesTheWindowAnsweringAndCanBeStopped)
{
    PhoneWindow w;
    w.phone.script().acceptedCode = QStringLiteral("1234");
    w.phone.script().logbook = phoneLogbook(w.dir.path(), false, 4000);
    ASSERT_FALSE(w.phone.script().logbook.isEmpty());
    // The read is held after it has reported some progress until the test has stopped it, so
    // that it is under way however fast this machine reads.
    std::atomic<bool> released{false};
    THPhoneLogbookLoader::setHoldForTesting([&released] {
        for (int i = 0; i < 30000 && !released; ++i)
            QThread::msleep(1);
    });
    const auto release = qScopeGuard([&released] {
        released = true;
        THPhoneLogbookLoader::setHoldForTesting({});
    });
    int ticks = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start(5);
    w.pickPhone();
    ASSERT_TRUE(waitFor([&] { return w.sync->isReadingLogbook(); }, 10000));
    QProgressBar *progress = w.sync->readProgress();
    QPushButton *stop = w.sync->stopReadingButton();
    ASSERT_TRUE(progress && stop);
    EXPECT_TRUE(stop->isVisible());
    EXPECT_FALSE(w.sync->syncButton()->isEnabled());
    // The window's own timers run and the read reports how far it is, while it goes on.
    const int ticksAtStart = ticks;
    ASSERT_TRUE(waitFor(
        [&] { return (ticks >= ticksAtStart + 3 && progress->value() > 0) || !w.sync->isReadingLogbook(); }, 10000));
    ASSERT_TRUE(w.sync->isReadingLogbook()) << "the read ended before it could be stopped";
    shot(w.window.wc->window(), QStringLiteral("phonesync-reading"));
    stop->click();
    released = true;
    EXPECT_FALSE(w.sync->isReadingLogbook());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_EQ(w.window.wc->statusText(), QStringLiteral("Reading the phone's logbook was stopped."));
    settle();
    THShellTest::waitFor([] { return false; }, 300);
    EXPECT_FALSE(w.sync->syncButton()->isEnabled());
    EXPECT_TRUE(w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty());
    EXPECT_TRUE(w.window.host.alerts.isEmpty());
}

// Stop ends the exchange at any point, within a second: while a phone trickles a 1 GiB logbook,
// while the phone takes none of the upload, and while it waits for its code. The connection is
// closed, the waiting view is back, nothing is reported as an error, and the next sync runs.
TEST(PhoneSyncView, StopEndsAnyExchangeWithinASecond)
{
    const struct {
        const char *when;
        std::function<void(THSimulatedPhone::Script &)> setUp;
        bool sync; // the sync button is pressed once the logbook was read
        std::function<bool(THViewControllerPhoneSync *, THSimulatedPhone &)> underWay;
        bool phoneReads = true; // a phone that reads sees the close
    } cases[] = {
        {"the logbook trickles in",
         [](auto &s) {
             s.announcedLength = qint64(1) << 30;
             s.trickleLogbookEveryMs = 50;
         },
         false,
         [](THViewControllerPhoneSync *sync, THSimulatedPhone &phone) {
             return sync->protocol()->state() == THPhoneSyncProtocol::State::Downloading
                    && phone.logbookBytesSent() > 2;
         }},
        {"the phone takes none of the upload", [](auto &s) { s.stopReadingUploadAfter = 16; }, true,
         [](THViewControllerPhoneSync *, THSimulatedPhone &phone) { return phone.uploadBytesTaken() >= 16; }, false},
        {"the phone waits for its code", [](auto &s) { s.acceptedCode = QStringLiteral("9999"); }, false,
         [](THViewControllerPhoneSync *sync, THSimulatedPhone &) {
             return sync->stage() == THPhoneSyncStage::PairingCode;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.when);
        PhoneWindow w;
        w.phone.script().acceptedCode = QStringLiteral("1234");
        c.setUp(w.phone.script());
        QPushButton *stop = w.sync->stopSyncButton();
        ASSERT_TRUE(stop);
        EXPECT_FALSE(stop->isVisible());
        w.window.host.answerNext(1); // a first sync merges
        w.pickPhone();
        EXPECT_TRUE(stop->isVisible());
        if (c.sync) {
            ASSERT_TRUE(
                waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
            w.sync->syncButton()->click();
        }
        ASSERT_TRUE(waitFor([&] { return c.underWay(w.sync, w.phone); }, 10000));
        if (&c == &cases[0])
            shot(w.window.wc->window(), QStringLiteral("phonesync-stop"));
        const qsizetype alerts = w.window.host.alerts.size();
        stop->click();
        // The desktop lets go at once; the phone sees the connection close within a second.
        EXPECT_EQ(w.sync->protocol()->state(), THPhoneSyncProtocol::State::Browsing);
        EXPECT_EQ(w.sync->stage(), THPhoneSyncStage::Waiting);
        EXPECT_FALSE(w.sync->protocol()->isConnected());
        if (c.phoneReads) {
            EXPECT_TRUE(waitFor([&] { return !w.phone.clientConnected(); }, 1000));
        }
        EXPECT_FALSE(stop->isVisible());
        EXPECT_FALSE(w.sync->syncButton()->isEnabled());
        EXPECT_EQ(w.window.wc->statusText(), QStringLiteral("The sync with the phone was stopped."));
        THShellTest::waitFor([] { return false; }, 300);
        EXPECT_EQ(w.window.host.alerts.size(), alerts);
        EXPECT_EQ(w.phone.storedCount(), 0);

        // The next sync, with a phone that behaves, goes through.
        w.phone.script() = THSimulatedPhone::Script();
        w.phone.script().acceptedCode = QStringLiteral("1234");
        w.phone.script().logbook = phoneLogbook(w.dir.path());
        w.window.host.answerNext(1);
        w.pickPhone();
        ASSERT_TRUE(waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
        w.sync->syncButton()->click();
        EXPECT_TRUE(waitFor([&] { return w.phone.storedCount() == 1; }, 10000));
        EXPECT_TRUE(waitFor([&] { return w.sync->stage() == THPhoneSyncStage::Waiting; }));
    }
}

// Hostile phone logbooks (files of the shared fixtures): a dive table that is a view over an
// endless query, over 20,000 made-up dives or over one profile of 60 million characters is
// refused at once; a logbook holding a tank of 1e308 litres is read, and the sync keeps no such
// number. Each within a second of processor time and 200 MB, the window answering throughout.
TEST(PhoneSyncView, HostileLogbooksAreRefusedOrReadWithinBounds)
{
    const struct {
        const char *file;
        bool refused;
    } cases[] = {
        {"divinglog-view-endless.sql", true},
        {"divinglog-view-20000-dives.sql", true},
        {"divinglog-view-hugeprofile.sql", true},
        {"divinglog-ub-tanksize.sql", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = THTest::sharedFixture(QStringLiteral("hostile/readers/") + QLatin1String(c.file));
        if (file.isEmpty())
            GTEST_SKIP() << "the shared fixture hostile/readers/" << c.file << " is absent";
        PhoneWindow w;
        w.phone.script().acceptedCode = QStringLiteral("1234");
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        w.phone.script().logbook = in.readAll();
        int ticks = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
        beat.start(5);
        if (!c.refused)
            w.window.host.answerNext(1); // "No" to replacing the phone's logbook: merge it
        const long memoryBefore = peakMemoryKiB();
        const qint64 cpuBefore = processCpuMs();
        w.pickPhone();
        ASSERT_TRUE(waitFor(
            [&] {
                return c.refused ? !w.window.host.alerts.isEmpty()
                                 : !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty();
            },
            10000));
        EXPECT_LE(processCpuMs() - cpuBefore, 1000 * THTest::timeoutScale());
        EXPECT_LE(peakMemoryKiB() - memoryBefore, 200 * 1024);
        EXPECT_GT(ticks, 0);
        EXPECT_FALSE(w.sync->isReadingLogbook());
        if (c.refused) {
            ASSERT_FALSE(w.window.host.alerts.isEmpty());
            EXPECT_EQ(w.window.host.alerts.first().messageText, QStringLiteral("Sync Error"));
            EXPECT_FALSE(w.sync->syncButton()->isEnabled());
            continue;
        }
        EXPECT_FALSE(w.sync->replaceOption());
        ASSERT_TRUE(w.sync->syncButton()->isEnabled());
        const qint64 before = w.window.context()->countForFetchRequest(THFetchRequest(THDive::entityName()));
        w.sync->syncButton()->click();
        ASSERT_TRUE(waitFor([&] { return w.phone.storedCount() == 1; }, 10000));
        EXPECT_EQ(w.window.context()->countForFetchRequest(THFetchRequest(THDive::entityName())), before + 1);
        for (THManagedObject *tank : w.window.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Tank"))))
            for (const char *key : {"size", "workingPressure"}) {
                const double value = tank->valueForKey(QString::fromLatin1(key)).toDouble();
                EXPECT_TRUE(std::isfinite(value) && std::abs(value) <= 1e6) << key << " " << value;
            }
    }
}

TEST(PhoneSyncView, AnUnreadableLogbookShowsTheErrorAndDisablesTheSync)
{
    PhoneWindow w;
    w.phone.script().acceptedCode = QStringLiteral("1234");
    w.phone.script().logbook = "this is not SQLite at all, just text";
    w.pickPhone();
    ASSERT_TRUE(waitFor([&] { return !w.window.host.alerts.isEmpty(); }));
    EXPECT_EQ(w.window.host.alerts.first().messageText, QStringLiteral("Sync Error"));
    EXPECT_FALSE(w.sync->syncButton()->isEnabled());
    EXPECT_EQ(w.sync->summaryLabel(QStringLiteral("changesUpToDate"))->text(), QStringLiteral("Sync Error"));
}

TEST(PhoneSyncView, BackupOverAnExistingFile)
{
    PhoneWindow w;
    w.phone.script().acceptedCode = QStringLiteral("1234");
    w.window.host.answerNext(1);
    w.pickPhone();
    ASSERT_TRUE(waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
    const QString target = w.dir.filePath(QStringLiteral("backup.sql"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older");
    }
    struct SaveHost : THAppTest::ScriptedInterfaceHost {
        std::optional<QString> runSavePanel(const SavePanel &) override { return answer; }
        QString answer;
    } host;
    host.answer = target;
    w.sync->backupDevice();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), w.phone.script().logbook);
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("defaultDiveLogImportDirectory")), w.dir.path());
}

// The playlists and the dives they choose, and the choice kept per phone.
TEST(PhoneSyncView, Selection)
{
    PhoneWindow w;
    w.phone.script().acceptedCode = QStringLiteral("1234");
    w.window.host.answerNext(1);
    w.pickPhone();
    ASSERT_TRUE(waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
    // No stored option: every dive, the list disabled.
    EXPECT_EQ(w.sync->playlistOption()->currentIndex(), 0);
    EXPECT_FALSE(w.sync->playlistView()->isEnabled());
    EXPECT_EQ(w.sync->divesToSync().size(), 3);
    QStringList names;
    for (const THPhoneSyncPlaylist &p : w.sync->playlists())
        names << p.name;
    EXPECT_EQ(names, (QStringList{"Perdix (AI)", "Teric", "Malta"}));

    struct Case {
        const char *what;
        QList<int> ticked;
        int dives;
    };
    w.sync->setPlaylistOption(false);
    const QList<Case> cases = {
        {"nothing ticked", {}, 0},
        {"a name with pattern characters", {0}, 1},
        {"a computer and a country sharing dives, each once", {0, 2}, 2},
        {"two computers", {0, 1}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < w.sync->playlists().size(); ++i)
            w.sync->setPlaylistChecked(i, c.ticked.contains(i));
        EXPECT_EQ(w.sync->divesToSync().size(), c.dives);
    }
    const QVariantMap stored = THSettings::shared().value(QStringLiteral("THPreferenceDevicePlaylists")).toMap();
    EXPECT_EQ(stored.value(phoneName).toStringList(), (QStringList{"Perdix (AI)", "Teric"}));
    // Another phone's ticks live under its own name.
    EXPECT_FALSE(stored.contains(QStringLiteral("Bob's iPad")));
    EXPECT_EQ(THSettings::shared().value(QStringLiteral("THPreferenceDeviceOptionPlaylist")).toMap().value(phoneName),
              QVariant(QStringLiteral("Selected Divelogs")));
}

TEST(PhoneSyncPlaylists, NamesAndComputers)
{
    EXPECT_TRUE(THPhoneSyncPlaylists::sameName(QStringLiteral("Curaçao"), QStringLiteral("curacao")));
    EXPECT_FALSE(THPhoneSyncPlaylists::sameName(QStringLiteral("Perdix (AI)"), QStringLiteral("Perdix")));
    EXPECT_TRUE(THPhoneSyncPlaylists::sameName(QStringLiteral("[a-z]*"), QStringLiteral("[A-Z]*")));
}

// The phone's dives that the desktop lacks show in the dives tab with their rows; deleting a group
// takes it out of the tree; the equipment tab stays disabled without gear.
TEST(PhoneSyncView, ReviewTabsAndDeletingItems)
{
    PhoneWindow w;
    w.phone.script().acceptedCode = QStringLiteral("1234");
    w.window.host.answerNext(1);
    w.pickPhone();
    ASSERT_TRUE(waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
    ASSERT_TRUE(w.sync->changes());
    EXPECT_EQ(w.sync->changes()->syncArray.size(), 2);
    EXPECT_EQ(w.sync->summaryLabel(QStringLiteral("dbNewItems"))->text(), QStringLiteral("2"));
    EXPECT_TRUE(w.sync->summaryTabs()->isTabEnabled(1));
    EXPECT_FALSE(w.sync->summaryTabs()->isTabEnabled(2));
    w.sync->summaryTabs()->setCurrentIndex(1);
    ASSERT_EQ(w.sync->syncTable()->topLevelItemCount(), 2);
    w.sync->syncTable()->setCurrentItem(w.sync->syncTable()->topLevelItem(0));
    EXPECT_EQ(w.sync->syncTableDetail()->rowCount(), 38);
    shot(w.window.wc->window(), QStringLiteral("phonesync-dives"));
    w.sync->deleteSelectedItems();
    EXPECT_EQ(w.sync->syncTable()->topLevelItemCount(), 1);
    EXPECT_EQ(w.sync->changes()->syncArray.size(), 1);
    EXPECT_EQ(w.sync->summaryLabel(QStringLiteral("dbNewItems"))->text(), QStringLiteral("2"));
}

// The diver and certification groups have their own tab, with rows and the delete command; a
// double-click on a dive group shows its desktop dive in the dive list, a new phone dive none.
TEST(PhoneSyncView, DiverTabAndShowingTheClickedDive)
{
    PhoneWindow w;
    w.phone.script().acceptedCode = QStringLiteral("1234");
    w.phone.script().logbook = phoneLogbook(w.dir.path(), true);
    // The desktop's first dive was last changed well before the phone's copy of it.
    for (THManagedObject *d : w.window.context()->executeFetchRequest(THFetchRequest(THDive::entityName())))
        if (static_cast<THDive *>(d)->date().date() == QDate(2024, 4, 1))
            d->setPrimitiveValueForKey(QStringLiteral("modified"), QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
    w.window.host.answerNext(1);
    w.pickPhone();
    ASSERT_TRUE(waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
    ASSERT_TRUE(w.sync->changes());
    ASSERT_TRUE(w.sync->summaryTabs()->isTabEnabled(3));
    w.sync->summaryTabs()->setCurrentIndex(3);
    QTreeWidget *cards = w.sync->syncTableCertifications();
    ASSERT_EQ(cards->topLevelItemCount(), 2);
    EXPECT_TRUE(cards->topLevelItem(0)->text(0).startsWith(QLatin1String("Ann Lee")));
    EXPECT_TRUE(cards->topLevelItem(1)->text(0).startsWith(QLatin1String("Rescue Diver\nPADI")));
    cards->setCurrentItem(cards->topLevelItem(1));
    EXPECT_EQ(w.sync->syncTableCertificationsDetail()->rowCount(), 8);
    shot(w.window.wc->window(), QStringLiteral("phonesync-diver"));
    w.sync->deleteSelectedItems();
    EXPECT_TRUE(w.sync->changes()->syncArrayCertifications.isEmpty());
    ASSERT_EQ(cards->topLevelItemCount(), 1);
    cards->setCurrentItem(cards->topLevelItem(0));
    w.sync->deleteSelectedItems();
    EXPECT_FALSE(w.sync->changes()->mergeItemDiver);
    EXPECT_EQ(cards->topLevelItemCount(), 0);

    // The changed copy of the first desktop dive and the two new phone dives.
    QTreeWidget *dives = w.sync->syncTable();
    ASSERT_EQ(dives->topLevelItemCount(), 3);
    THMergeItem::Ptr changed;
    int changedRow = -1, newRow = -1;
    for (int i = 0; i < 3; ++i) {
        const THMergeItem::Ptr group = w.sync->changes()->syncArray[i];
        if (group->thalvonDive) {
            changed = group;
            changedRow = i;
        } else {
            newRow = i;
        }
    }
    ASSERT_TRUE(changed);
    struct Case {
        const char *what;
        int row;
        QList<THManagedObject *> shown;
    };
    const QList<Case> cases = {{"a matched dive shows its desktop dive", changedRow, {changed->thalvonDive}},
                               {"a new phone dive shows none", newRow, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        w.window.wc->loadPhoneSyncView();
        w.sync->summaryTabs()->setCurrentIndex(1);
        dives->clearSelection();
        dives->setCurrentItem(dives->topLevelItem(c.row));
        const QRect place = dives->visualItemRect(dives->topLevelItem(c.row));
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            QMouseEvent click(type, QPointF(place.center()), dives->viewport()->mapToGlobal(place.center()),
                              Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(dives->viewport(), &click);
        }
        settle();
        // As vectors: Qt's comparison of two empty lists hands memcmp a null pointer.
        const QList<THManagedObject *> arranged = w.window.wc->divesController()->arrangedObjects();
        EXPECT_EQ(std::vector(arranged.begin(), arranged.end()), std::vector(c.shown.begin(), c.shown.end()));
        EXPECT_EQ(w.window.wc->bottomStatisticsLabel()->text(), QStringLiteral("Showing dive details"));
    }
}

namespace {

// The answer of PRAGMA integrity_check on the store file ("ok" for a sound file).
QString integrityOf(const QString &path)
{
    sqlite3 *db = nullptr;
    QString answer = QStringLiteral("<not opened>");
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            answer = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return answer;
}

qint64 storedDives(const QString &path)
{
    sqlite3 *db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ZDIVE", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return n;
}

}

// The exchange cut at each point: the store stays sound and is as before (cut while the phone's
// logbook arrives) or wholly merged (cut after the merge's save), the phone keeps its old logbook
// or the whole new one, the last sync is recorded only when the phone confirms, and the next sync
// adds no second copy of the phone's dives.
TEST(PhoneSyncView, AnExchangeCutAtEachPointLeavesBothLogbooksWhole)
{
    struct Case {
        const char *what;
        std::function<void(THSimulatedPhone::Script &)> cut;
        bool merged; // the phone's two new dives are in the store after the cut
        bool phoneHasUpload; // the phone kept the whole new logbook
    };
    const QList<Case> cases = {
        {"while the phone's logbook arrives", [](auto &s) { s.closeAfterLogbookBytes = 3000; }, false, false},
        {"after the upload is announced", [](auto &s) { s.closeOnUploadAnnounce = true; }, true, false},
        {"in the middle of the upload", [](auto &s) { s.closeAfterUploadBytes = 4000; }, true, false},
        {"before the phone confirms", [](auto &s) { s.closeBeforeResult = true; }, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PhoneWindow w;
        w.phone.script().acceptedCode = QStringLiteral("1234");
        const QString store = w.window.store.path;
        const qint64 before = storedDives(store);
        ASSERT_EQ(before, 3);
        c.cut(w.phone.script());
        w.window.host.answerNext(1); // merge rather than replace
        w.pickPhone();
        if (c.merged) {
            ASSERT_TRUE(
                waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
            w.sync->syncButton()->click();
        }
        ASSERT_TRUE(waitFor([&] { return w.sync->stage() == THPhoneSyncStage::Waiting; }, 10000));
        settle();
        EXPECT_EQ(integrityOf(store), QStringLiteral("ok"));
        EXPECT_EQ(storedDives(store), c.merged ? before + 2 : before);
        EXPECT_EQ(w.phone.storedCount(), c.phoneHasUpload ? 1 : 0);
        EXPECT_FALSE(THPhoneSyncSettings::devicePreference(THPhoneSyncSettings::deviceLastSync, phoneName).isValid());

        // The next sync, uncut, from whatever the phone now holds.
        w.phone.script() = THSimulatedPhone::Script();
        w.phone.script().acceptedCode = QStringLiteral("1234");
        w.phone.script().logbook = c.phoneHasUpload ? w.phone.storedUpload() : phoneLogbook(w.dir.path());
        w.window.host.answerNext(1);
        w.pickPhone();
        ASSERT_TRUE(waitFor([&] { return !w.sync->summaryLabel(QStringLiteral("dbDiveCount"))->text().isEmpty(); }));
        const int stored = w.phone.storedCount();
        w.sync->syncButton()->click();
        ASSERT_TRUE(waitFor([&] { return w.phone.storedCount() == stored + 1; }, 10000));
        ASSERT_TRUE(waitFor([&] { return w.sync->stage() == THPhoneSyncStage::Waiting; }));
        EXPECT_EQ(integrityOf(store), QStringLiteral("ok"));
        EXPECT_EQ(storedDives(store), before + 2);
        EXPECT_TRUE(THPhoneSyncSettings::devicePreference(THPhoneSyncSettings::deviceLastSync, phoneName).isValid());
    }
}

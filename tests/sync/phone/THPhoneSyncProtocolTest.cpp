// The phone sync exchange against the simulated phone on 127.0.0.1.

#include "THPhoneSyncTestSupport.h"
#include "THSimulatedPhone.h"

#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "support/THTestSupport.h"
#include "sync/THBoundsTestSupport.h"
#include "sync/phone/THAvahiServiceBrowser.h"
#include "sync/phone/THPhoneSyncProtocol.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

using namespace THPhoneSyncTest;

namespace {

// The name is the key for the code store and for the last-sync preference, and one test expects
// it, apostrophe included, inside an error message.
const QString phoneName = QStringLiteral("Ann's iPhone");

// The fixture joins one protocol object to a scripted phone on a real local socket, and to fakes
// for discovery, the code store and the user interface. A test changes phone.script(), runs the
// exchange until it rests, then compares what the phone received with the calls the host recorded.
// Table tests that need a fresh phone build their own objects for each row and leave most of these
// members idle.
class PhoneSyncProtocolTest : public ::testing::Test {
protected:
    // The settings come before the protocol, and the phone listens before a test announces it,
    // because its port is read at that moment.
    void SetUp() override
    {
        THPhoneSyncSettings::registerDefaults();
        // The settings object is shared by the whole process, so each test starts from a known
        // default code and with no last sync.
        THSettings::shared().setValue(THPhoneSyncSettings::defaultPairingCode, QStringLiteral("1234"));
        THSettings::shared().remove(THPhoneSyncSettings::deviceLastSync);
        // The header is 15 characters, which makes a logbook of 1015 bytes; the test for an
        // oversized logbook looks for that number in the error.
        phone.script().logbook = QByteArray("SQLite format 3") + QByteArray(1000, 'L');
        ASSERT_TRUE(phone.listen());
        makeProtocol();
    }
    // The protocol goes first, while the settings are still in place; then the keys are removed so
    // that the next test does not inherit them.
    void TearDown() override
    {
        protocol.reset();
        THSettings::shared().remove(THPhoneSyncSettings::defaultPairingCode);
        THSettings::shared().remove(THPhoneSyncSettings::deviceLastSync);
    }
    // A test may call this again to replace the protocol from SetUp with one under other limits.
    // The new object is built before the assignment destroys the old one, so for a moment both
    // hold the same host, browser and code store.
    void makeProtocol(THPhoneSyncProtocol::Limits limits = fastLimits())
    {
        protocol = std::make_unique<THPhoneSyncProtocol>(&host, &browser, &codes);
        protocol->setLimits(limits);
        protocol->startBrowsing();
    }
    // Limits not set here keep their defaults. A silent phone is given up within a few hundred
    // milliseconds in mid-file and after two seconds when an answer is due, both inside the five
    // seconds that waitForPause allows.
    static THPhoneSyncProtocol::Limits fastLimits()
    {
        THPhoneSyncProtocol::Limits limits;
        limits.stallMs = 300;
        limits.answerMs = 2000;
        return limits;
    }
    // Finds the phone, connects and waits until the exchange stops for the user or ends.
    void connectAndRun()
    {
        // connectToPhone looks the phone up by name, so it has to be announced first.
        browser.announce(phoneName, phone.address(), phone.port());
        // A failed ASSERT returns only from this helper and the calling test goes on, which is why
        // callers check the state themselves.
        ASSERT_TRUE(protocol->connectToPhone(phoneName));
        waitForPause();
    }
    // The result of the wait is dropped, so a timeout looks like a normal return. Browsing counts
    // as the end of an exchange, which relies on connectToPhone having already left that state.
    void waitForPause(int timeoutMs = 5000)
    {
        THTest::waitUntil(
            [&] {
                const auto s = protocol->state();
                return s == THPhoneSyncProtocol::State::Reviewing || s == THPhoneSyncProtocol::State::CodeEntry
                       || s == THPhoneSyncProtocol::State::Browsing;
            },
            timeoutMs);
        // The predicate is never true, so this runs for its full time and lets events that trail
        // the state change arrive before the test looks at the results.
        THTest::waitUntil([] { return false; }, 30);
    }
    // Browsing is reached after a failed upload as well as a completed one, so the caller has to
    // check which it was.
    void uploadAndWait(const QString &path)
    {
        protocol->sendDatabaseToDevice(path);
        THTest::waitUntil([&] { return protocol->state() == THPhoneSyncProtocol::State::Browsing; });
        THTest::waitUntil([] { return false; }, 30);
    }
    QString writeTemp(const QByteArray &bytes)
    {
        // The counter gives each call its own name (upload1.sql, then upload2.sql), so a later
        // upload does not overwrite an earlier one. The file is flushed and closed when QFile
        // leaves scope, before the path is used.
        const QString path = dir.filePath(QStringLiteral("upload%1.sql").arg(++files));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    static QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        // An unreadable file gives an empty array, so comparing it with a logbook that has content
        // fails instead of passing by accident.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    int files = 0;
    THSimulatedPhone phone;
    FakeBrowser browser;
    FakeCodeStore codes;
    THPhoneSyncTest::RecordingHost host;
    // Declared last and so destroyed first: it holds plain pointers to the host, the browser and
    // the code store above.
    std::unique_ptr<THPhoneSyncProtocol> protocol;
};

}

// The handshake, the pairing and the download, one script per row.
TEST_F(PhoneSyncProtocolTest, ScriptedExchanges)
{
    struct Case {
        const char *name;
        // Runs after the default logbook is set and before the phone is announced, so a row can
        // override any part of the script and fill the code store in advance.
        std::function<void(THSimulatedPhone::Script &, FakeCodeStore &)> setUp;
        // When empty, the request for a code stays unanswered and the exchange rests there.
        QString typed; // typed into the code fields when the phone asks (once)
        // One letter per request, in order: v for the version, k for the device class, m for a
        // pairing code, g for the logbook. The comparison is exact, so a request too many fails
        // the row as surely as a missing one.
        QStringList received; // what the phone got
        // Holds one entry for each m above, in the order the codes were tried.
        QStringList codesOffered;
        bool downloaded;
        QString deviceClass;
        QString storedCode; // the secret store afterwards ("" none)
        QString error; // a fragment of the error shown ("" none)
    };
    // The first rows fix the version threshold: 1.00 goes from v straight to m, while 1.01 and
    // 2.00 put k in between. A version that can't be read takes the same path as 1.00.
    const QList<Case> cases = {
        {"version 1.00 skips the class",
         [](auto &s, auto &) { s.versionText = "divelogsync 1.00"; },
         {},
         {"v", "m", "g"},
         {"1234"},
         true,
         {},
         {},
         {}},
        {"version 1.01 asks the class",
         [](auto &, auto &) {},
         {},
         {"v", "k", "m", "g"},
         {"1234"},
         true,
         "phone",
         {},
         {}},
        {"version 2.00 asks the class",
         [](auto &s, auto &) { s.versionText = "some text   2.00"; },
         {},
         {"v", "k", "m", "g"},
         {"1234"},
         true,
         "phone",
         {},
         {}},
        {"an unreadable version counts as 0",
         [](auto &s, auto &) { s.versionText = QByteArray(16, '\xff'); },
         {},
         {"v", "m", "g"},
         {"1234"},
         true,
         {},
         {},
         {}},
        {"a tablet by prefix",
         [](auto &s, auto &) { s.classText = "ios padXYZ"; },
         {},
         {"v", "k", "m", "g"},
         {"1234"},
         true,
         "pad",
         {},
         {}},
        {"an unknown class ends it",
         [](auto &s, auto &) { s.classText = "android"; },
         {},
         {"v", "k"},
         {},
         false,
         {},
         {},
         {}},
        {"the stored code goes first",
         [](auto &s, auto &c) {
             // The stored code is offered in place of the default, so 1234 does not appear among
             // the codes offered.
             s.acceptedCode = "4711";
             c.codes.insert(phoneName, "4711");
         },
         {},
         {"v", "k", "m", "g"},
         {"4711"},
         true,
         "phone",
         "4711",
         {}},
        {"a typed code accepted is remembered",
         [](auto &s, auto &) { s.acceptedCode = "9876"; },
         "9876",
         {"v", "k", "m", "m", "g"},
         {"1234", "9876"},
         true,
         "phone",
         "9876",
         {}},
        {"a typed code refused is not",
         [](auto &s, auto &) { s.acceptedCode = "9876"; },
         "5555",
         {"v", "k", "m", "m"},
         {"1234", "5555"},
         false,
         "phone",
         {},
         {}},
        {"three characters send the default",
         [](auto &s, auto &) { s.acceptedCode = "9876"; },
         "987",
         {"v", "k", "m", "m"},
         {"1234", "1234"},
         false,
         "phone",
         {},
         {}},
        {"without a secret store nothing is remembered",
         [](auto &s, auto &c) {
             // The typed code still completes the download; only remembering it is given up, so
             // the store stays empty afterwards.
             s.acceptedCode = "9876";
             c.available = false;
         },
         "9876",
         {"v", "k", "m", "m", "g"},
         {"1234", "9876"},
         true,
         "phone",
         {},
         {}},
        {"a short file",
         [](auto &s, auto &) {
             // The phone announces 1000 bytes, sends 600 and closes. The error must give the count
             // that arrived, not the count announced, and the partial file must not reach the
             // host.
             s.logbook = QByteArray(600, 'L');
             s.announcedLength = 1000;
             s.closeAfterLogbookBytes = 600;
         },
         {},
         {"v", "k", "m", "g"},
         {"1234"},
         false,
         "phone",
         {},
         "Transfer interrupted after 600 bytes."},
        {"a stalled file",
         [](auto &s, auto &) { s.stallAfterLogbookBytes = 100; },
         {},
         {"v", "k", "m", "g"},
         {"1234"},
         false,
         "phone",
         {},
         "Transfer interrupted after 100 bytes."},
        {"closed at byte 0 of the file",
         [](auto &s, auto &) { s.closeAfterLogbookBytes = 0; },
         {},
         {"v", "k", "m", "g"},
         {"1234"},
         false,
         "phone",
         {},
         "Transfer interrupted after 0 bytes."},
        {"a flood of unknown bytes",
         [](auto &s, auto &) { s.floodBytes = 5000; },
         {},
         {"v"},
         {},
         false,
         {},
         {},
         "does not understand"},
        {"unknown bytes between answers are ignored",
         [](auto &s, auto &) { s.beforeAnswers = "XXX"; },
         {},
         {"v", "k", "m", "g"},
         {"1234"},
         true,
         "phone",
         {},
         {}},
        {"a zero length hands nothing on",
         [](auto &s, auto &) { s.logbook.clear(); },
         {},
         {"v", "k", "m", "g"},
         {"1234"},
         false,
         "phone",
         {},
         {}},
    };
    // Each row has its own phone, host, browser and code store, so a code remembered in one row
    // can't be offered in the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THSimulatedPhone phone2;
        phone2.script().logbook = QByteArray("SQLite format 3") + QByteArray(1000, 'L');
        ASSERT_TRUE(phone2.listen());
        THPhoneSyncTest::RecordingHost host2;
        FakeBrowser browser2;
        FakeCodeStore codes2;
        // Has to follow the default logbook above, or the rows that shorten or clear it would be
        // overwritten.
        c.setUp(phone2.script(), codes2);
        bool typedOnce = false;
        // Declared after the objects it points to, so it is destroyed before them.
        THPhoneSyncProtocol p(&host2, &browser2, &codes2);
        p.setLimits(fastLimits());
        // A refused code brings another request. Without the flag the same code would go out again
        // and again: the row that types 5555 would show more than its two m requests.
        host2.onCodeRequest = [&](bool) {
            if (typedOnce || c.typed.isEmpty())
                return;
            typedOnce = true;
            // Queued, so the code is sent from the event loop after the protocol's own callback
            // has returned, not from inside it. With p as the context object, the call is dropped
            // if p is gone by then.
            QMetaObject::invokeMethod(
                &p, [&] { p.sendPairingCode(c.typed); }, Qt::QueuedConnection);
        };
        p.startBrowsing();
        browser2.announce(phoneName, phone2.address(), phone2.port());
        ASSERT_TRUE(p.connectToPhone(phoneName));
        // The state alone is not enough. In the row that types 9876, the exchange already rests in
        // CodeEntry after v, k, m, but five requests are expected, so the count keeps the wait
        // going. Downloading ends the wait only once an error has been shown.
        THTest::waitUntil(
            [&] {
                return phone2.received().size() >= c.received.size()
                       && p.state() != THPhoneSyncProtocol::State::Handshake
                       && p.state() != THPhoneSyncProtocol::State::Connecting
                       && (p.state() != THPhoneSyncProtocol::State::Downloading || !host2.of("error").isEmpty());
            },
            5000);
        // Extra time for a request that should not come; without it the exact comparison below
        // could pass too early.
        THTest::waitUntil([] { return false; }, 150);
        EXPECT_EQ(phone2.received(), c.received);
        EXPECT_EQ(phone2.codesOffered(), c.codesOffered);
        EXPECT_EQ(!host2.downloaded.isEmpty(), c.downloaded);
        if (c.downloaded) {
            EXPECT_EQ(fileBytes(host2.downloaded), phone2.script().logbook);
        }
        // value(0) gives an empty string when no class was reported, which matches the rows that
        // leave the class empty.
        EXPECT_EQ(host2.of("class").value(0), c.deviceClass);
        EXPECT_EQ(codes2.codes.value(phoneName), c.storedCode);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(host2.of("error").isEmpty()) << host2.of("error").join(" | ").toStdString();
        } else {
            EXPECT_TRUE(host2.of("error").join(" | ").contains(c.error)) << host2.calls.join(" | ").toStdString();
        }
    }
}

// With no stored code and an empty default there is nothing to offer, so the user is asked before
// any m is sent: the phone has seen only v and k.
TEST_F(PhoneSyncProtocolTest, AnEmptyDefaultCodeAsksAtOnce)
{
    THSettings::shared().setValue(THPhoneSyncSettings::defaultPairingCode, QString());
    connectAndRun();
    EXPECT_EQ(protocol->state(), THPhoneSyncProtocol::State::CodeEntry);
    EXPECT_EQ(host.of("askCode"), QStringList{"first"});
    EXPECT_EQ(phone.received(), (QStringList{"v", "k"}));
}

TEST_F(PhoneSyncProtocolTest, AFileOfExactLengthLeavesWhatFollowsUnread)
{
    // The same letter completes an upload when it comes after the data, so here it tests that the
    // timing counts and not just the byte.
    phone.script().afterLogbook = "D";
    connectAndRun();
    ASSERT_EQ(protocol->state(), THPhoneSyncProtocol::State::Reviewing);
    EXPECT_EQ(fileBytes(host.downloaded), phone.script().logbook);
    EXPECT_TRUE(host.downloaded.endsWith(QLatin1String("Thalvon2.DiveLogIncoming.sql")));
    // The `D` after the file is read only once an upload is announced: it then counts as an
    // answer before the upload was sent, which completes nothing.
    THTest::waitUntil([] { return false; }, 100);
    EXPECT_TRUE(host.of("preference").isEmpty());
    uploadAndWait(writeTemp("new logbook"));
    EXPECT_TRUE(host.of("preference").isEmpty());
    // The early answer ended the exchange before the phone had stored anything.
    EXPECT_EQ(phone.storedCount(), 0);
}

TEST_F(PhoneSyncProtocolTest, UploadAnswers)
{
    struct Case {
        const char *name;
        char uploadAnswer;
        // Only reached when the announcement was accepted with P and the connection stayed open;
        // the D in the last two rows is never used.
        char resultAnswer;
        bool closeOnAnnounce;
        bool lastSyncSet;
        // The last status shown. The rows for N and for the early close expect the sending text to
        // remain, because no later message replaces it.
        QString status;
        bool stored;
    };
    const QList<Case> cases = {
        {"D sets the last sync", 'P', 'D', false, true, "Sync completed.", true},
        {"E fails", 'P', 'E', false, false, "Sync failed.", false},
        {"N ends without a message", 'N', 'D', false, false, "Sending data to the device...", false},
        {"closed after p", 'P', 'D', true, false, "Sending data to the device...", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows use the same phone name, so the last sync set by the first row would otherwise
        // make the later ones fail.
        THSettings::shared().remove(THPhoneSyncSettings::deviceLastSync);
        THSimulatedPhone phone2;
        phone2.script().logbook = "SQLite format 3 and more";
        phone2.script().uploadAnswer = c.uploadAnswer;
        phone2.script().resultAnswer = c.resultAnswer;
        phone2.script().closeOnUploadAnnounce = c.closeOnAnnounce;
        ASSERT_TRUE(phone2.listen());
        THPhoneSyncTest::RecordingHost host2;
        THPhoneSyncProtocol p(&host2, &browser, &codes);
        p.setLimits(fastLimits());
        p.startBrowsing();
        browser.announce(phoneName, phone2.address(), phone2.port());
        ASSERT_TRUE(p.connectToPhone(phoneName));
        // The upload needs the connection that stays open after the download, so the row stops
        // here if that point was not reached.
        ASSERT_TRUE(THTest::waitUntil([&] { return p.state() == THPhoneSyncProtocol::State::Reviewing; }));
        // 300003 bytes, too long to be handled as one small packet; the different tail makes a cut
        // or misplaced end show up in the comparison below.
        const QByteArray upload = QByteArray(300000, 'U') + "end";
        p.sendDatabaseToDevice(writeTemp(upload));
        ASSERT_TRUE(THTest::waitUntil([&] { return p.state() == THPhoneSyncProtocol::State::Browsing; }));
        EXPECT_EQ(host2.of("status").last(), c.status);
        EXPECT_TRUE(host2.of("error").isEmpty());
        EXPECT_EQ(THPhoneSyncSettings::devicePreference(THPhoneSyncSettings::deviceLastSync, phoneName).isValid(),
                  c.lastSyncSet);
        EXPECT_EQ(phone2.storedCount(), c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(phone2.storedUpload(), upload);
        }
        EXPECT_EQ(host2.of("view").last(), QStringLiteral("waiting"));
        // The announcement is reported once in every row, including those where the phone then
        // refuses or closes.
        EXPECT_EQ(host2.of("uploadAnnounced").size(), 1);
    }
}

TEST_F(PhoneSyncProtocolTest, EndOfExchangeAndStrayBytes)
{
    // `B` ends at once; an `X` before it is ignored.
    phone.script().versionText = "divelogsync 1.00";
    phone.script().acceptedCode = "zzzz"; // the default code is refused: the exchange waits for the user
    connectAndRun();
    ASSERT_EQ(protocol->state(), THPhoneSyncProtocol::State::CodeEntry);
    phone.sendRaw("XB");
    EXPECT_TRUE(THTest::waitUntil([&] { return protocol->state() == THPhoneSyncProtocol::State::Browsing; }));
    // An exact count, so an end reported twice, once for the byte and once for the closed
    // connection, would fail.
    EXPECT_EQ(host.ended, 1);
    EXPECT_TRUE(host.of("error").isEmpty());
}

// No phone was connected, so the call must fail at once: nothing is waited for here. The stop at
// the end makes sure no progress display is left running.
TEST_F(PhoneSyncProtocolTest, UploadWithoutConnection)
{
    protocol->sendDatabaseToDevice(writeTemp("x"));
    EXPECT_EQ(host.of("showError"), QStringList{"There is no connection to a device."});
    EXPECT_EQ(host.of("status").last(), QStringLiteral("Sync failed."));
    EXPECT_EQ(host.of("progress").last(), QStringLiteral("stop"));
}

TEST_F(PhoneSyncProtocolTest, OversizedLogbookIsRefusedUnread)
{
    THPhoneSyncProtocol::Limits limits = fastLimits();
    // The logbook of 1015 bytes is over this limit, and the announced length is enough to refuse
    // it.
    limits.maxLogbookBytes = 500;
    // Replaces the protocol from SetUp, which was already browsing under the wider limits.
    makeProtocol(limits);
    connectAndRun();
    EXPECT_TRUE(host.downloaded.isEmpty());
    ASSERT_EQ(host.of("error").size(), 1);
    EXPECT_TRUE(host.of("error").first().contains(QLatin1String("1015 bytes")));
    EXPECT_EQ(protocol->state(), THPhoneSyncProtocol::State::Browsing);
}

TEST_F(PhoneSyncProtocolTest, NoAnswerEndsTheExchange)
{
    THPhoneSyncProtocol::Limits limits = fastLimits();
    // Shortened only to keep the test quick; the download before it is answered at once and isn't
    // affected.
    limits.answerMs = 200;
    makeProtocol(limits);
    phone.script().uploadAnswer = 'Q'; // never answers the announcement properly
    connectAndRun();
    ASSERT_EQ(protocol->state(), THPhoneSyncProtocol::State::Reviewing);
    protocol->sendDatabaseToDevice(writeTemp("x"));
    EXPECT_TRUE(THTest::waitUntil([&] { return protocol->state() == THPhoneSyncProtocol::State::Browsing; }));
    EXPECT_EQ(host.of("error").size(), 1);
}

// A phone that keeps talking without answering what was asked, or stops taking the upload, is
// no answer: each exchange ends with the error after the answer time, within a second of
// processor time and 200 MB.
TEST_F(PhoneSyncProtocolTest, APhoneThatKeepsAliveWithoutAnsweringIsLetGo)
{
    // A complete version answer of 17 bytes: the letter V and a text field of 16, which this text
    // fills exactly.
    const QByteArray handshake = QByteArray("V") + QByteArray("divelogsync 1.01").leftJustified(16, ' ');
    const struct {
        const char *name;
        // The request after which the phone starts repeating keepAlive; 0 for none.
        char on;
        QByteArray keepAlive;
        bool upload;
        // Bytes of the upload the phone takes before it stops reading; -1 lets it read everything.
        qint64 stopReadingAfter;
    } cases[] = {
        {"pairing answers while the logbook is awaited", 'g', "M", false, -1},
        {"handshakes while the logbook is awaited", 'g', handshake, false, -1},
        {"pairing answers after the upload is announced", 'p', "M", true, -1},
        {"upload answers after the upload arrived", 'd', "P", true, -1},
        {"the upload is no longer taken", 0, {}, true, 64 * 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        THPhoneSyncProtocol::Limits limits = fastLimits();
        limits.answerMs = 300;
        makeProtocol(limits);
        // The host and the phone are shared by all rows here, so calls from the row before must go
        // or the count of one error would be wrong. Clearing after makeProtocol also drops what
        // the new protocol reported while starting.
        host.calls.clear();
        host.downloaded.clear();
        phone.script().keepAliveOn = c.on;
        phone.script().keepAlive = c.keepAlive;
        phone.script().stopReadingUploadAfter = c.stopReadingAfter;
        // Large enough to fill the connection's buffers when the phone stops taking it.
        const QString upload =
            c.upload ? writeTemp(QByteArray(c.stopReadingAfter >= 0 ? 64 << 20 : 100, 'u')) : QString();
        // Both readings are taken after the upload file is written, so building its 64 MiB does
        // not count against the bounds.
        const long memoryBefore = THBoundsTest::peakMemoryKiB();
        const qint64 cpuBefore = THBoundsTest::processCpuMs();
        // In the rows without an upload the whole failure happens in here: the answer time runs
        // out while the logbook is awaited and the state returns to Browsing.
        connectAndRun();
        if (c.upload) {
            ASSERT_EQ(protocol->state(), THPhoneSyncProtocol::State::Reviewing);
            protocol->sendDatabaseToDevice(upload);
        }
        // Without an answer the exchange ends after the answer time, however long the phone talks.
        EXPECT_TRUE(
            THTest::waitUntil([&] { return protocol->state() == THPhoneSyncProtocol::State::Browsing; }, 10000));
        EXPECT_EQ(host.of("error").size(), 1);
        // Rows with an upload downloaded a logbook first, as they should; only the others must
        // have handed nothing on.
        EXPECT_TRUE(host.downloaded.isEmpty() || c.upload);
        EXPECT_LE(THBoundsTest::processCpuMs() - cpuBefore, 1000 * THTest::timeoutScale());
        EXPECT_LE(THBoundsTest::peakMemoryKiB() - memoryBefore, 200 * 1024);
        // The old connection should be gone before the script is replaced, since the phone would
        // otherwise go on serving it with the next row's settings.
        THTest::waitUntil([&] { return !phone.clientConnected(); });
        // A fresh script drops the keep-alive and the reading limit, but also the logbook from
        // SetUp, which is why that is set again.
        phone.script() = THSimulatedPhone::Script();
        phone.script().logbook = QByteArray("SQLite format 3") + QByteArray(1000, 'L');
    }
}

// A phone that trickles its logbook (or takes ours a little at a time) keeps every byte within
// the stall time, so only the pace lets it go: each row ends with "stopped answering" long before
// the transfer's whole deadline, with nothing handed on. The first row runs under the default
// limits on a clock that moves 29 s with each byte the phone sends (the default deadline of its
// 1 GiB is over nine hours); the others run in real time with small limits, where the pace's own
// timer must end them.
TEST_F(PhoneSyncProtocolTest, ATricklingPhoneIsLetGoOnceItFallsBehind)
{
    const THPhoneSyncProtocol::Limits defaults;
    THPhoneSyncProtocol::Limits quick = defaults;
    // The trickle rows tick every 50 ms and 20 ms, well inside this, so the stall limit can't be
    // what ends them.
    quick.stallMs = 300;
    quick.transferGraceMs = 200;
    // One byte every 50 ms is 20 bytes a second, against the 1048576 asked for here.
    quick.minBytesPerSecond = 1 << 20;
    THPhoneSyncProtocol::Limits quickUpload = quick;
    // What the connection's buffers take at once (a few MB) counts as moved: this rate makes
    // them worth a fraction of a second.
    quickUpload.minBytesPerSecond = 16 << 20;
    const struct {
        const char *name;
        THPhoneSyncProtocol::Limits limits;
        bool slowClock; // 29 s a tick
        bool upload;
        int tickMs;
        // Counted in ticks and not in time, so it also holds for the simulated clock. For the
        // second row, 40 ticks of 50 ms are two seconds.
        int maxTicks; // ticks of the trickle by which it must have been let go
    } cases[] = {
        {"a 1 GiB announcement, one byte every 29 s", defaults, true, false, 10, 20},
        {"one byte every 50 ms against 1 MiB/s", quick, false, false, 50, 40},
        {"an upload taken 1 KiB every 20 ms against 16 MiB/s", quickUpload, false, true, 20, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        THSimulatedPhone phone2;
        // 4015 bytes sent one at a time take at least 40 seconds even at 10 ms a tick, longer than
        // the wait below, so the trickle can't run dry before the phone is let go.
        phone2.script().logbook = QByteArray("SQLite format 3") + QByteArray(4000, 'L');
        if (c.upload) {
            phone2.script().trickleUploadEveryMs = c.tickMs;
            phone2.script().trickleUploadBytes = 1024;
        } else {
            // Only the download rows announce 1 GiB. In the upload row the logbook arrives whole
            // and at full speed, so that the exchange gets as far as the upload.
            phone2.script().announcedLength = qint64(1) << 30;
            phone2.script().trickleLogbookEveryMs = c.tickMs;
        }
        ASSERT_TRUE(phone2.listen());
        THPhoneSyncTest::RecordingHost host2;
        FakeBrowser browser2;
        THPhoneSyncProtocol p(&host2, &browser2, &codes);
        p.setLimits(c.limits);
        // Time moves only when the phone sends: after three ticks the clock reads 87000 ms. The
        // lambda refers to phone2, which is declared before p and so outlives it.
        if (c.slowClock)
            p.setClock([&phone2] { return qint64(phone2.trickleTicks()) * 29000; });
        p.startBrowsing();
        browser2.announce(phoneName, phone2.address(), phone2.port());
        ASSERT_TRUE(p.connectToPhone(phoneName));
        if (c.upload) {
            ASSERT_TRUE(THTest::waitUntil([&] { return p.state() == THPhoneSyncProtocol::State::Reviewing; }));
            // Larger than what the connection's buffers hold, so that the phone's pace counts.
            p.sendDatabaseToDevice(writeTemp(QByteArray(64 << 20, 'u')));
        }
        EXPECT_TRUE(THTest::waitUntil([&] { return p.state() == THPhoneSyncProtocol::State::Browsing; }, 20000));
        // An ASSERT, because first() below needs a list that isn't empty.
        ASSERT_EQ(host2.of("error").size(), 1) << host2.calls.join(" | ").toStdString();
        EXPECT_TRUE(host2.of("error").first().contains(QLatin1String("stopped answering")))
            << host2.of("error").first().toStdString();
        EXPECT_LE(phone2.trickleTicks(), c.maxTicks);
        EXPECT_TRUE(host2.downloaded.isEmpty() || c.upload);
        EXPECT_EQ(phone2.storedCount(), 0);
        // A phone that no longer reads learns of the close only when it reads.
        if (!c.upload) {
            EXPECT_TRUE(THTest::waitUntil([&] { return !phone2.clientConnected(); }));
        }
    }
}

TEST_F(PhoneSyncProtocolTest, DiscoveryConnectsOnlyToThePhoneChosen)
{
    // Found and resolved phones are listed; nothing is connected on its own.
    browser.announce(phoneName, phone.address(), phone.port());
    // Checked without waiting, because the fake browser reports to the protocol within the
    // announce call itself.
    ASSERT_EQ(host.phones.size(), 1);
    EXPECT_EQ(host.phones.first().address, phone.address());
    // Time for a connection started by mistake to reach the phone before it is counted.
    THTest::waitUntil([] { return false; }, 50);
    EXPECT_EQ(phone.connectionCount(), 0);
    EXPECT_EQ(browser.searches, QStringList{"_divelogsync._tcp."});

    // IPv6 only, and an address outside the interface's subnet: listed without an address, never
    // connected.
    browser.announce(QStringLiteral("v6"), QHostAddress(QStringLiteral("::1")), phone.port());
    browser.announce(QStringLiteral("elsewhere"), QHostAddress(QStringLiteral("127.0.0.1")), phone.port(),
                     QHostAddress(QStringLiteral("192.168.1.0")), 24);
    EXPECT_FALSE(protocol->connectToPhone(QStringLiteral("v6")));
    EXPECT_FALSE(protocol->connectToPhone(QStringLiteral("elsewhere")));
    EXPECT_FALSE(protocol->connectToPhone(QStringLiteral("nobody")));
    // A phone that can't be connected to is still listed, so all three announced ones are here.
    EXPECT_EQ(host.phones.size(), 3);

    // A resolve failure is shown and the phone leaves the list; a removed phone too.
    browser.delegate()->didFindService(FakeBrowser::service(QStringLiteral("lost")));
    browser.delegate()->didNotResolveService(FakeBrowser::service(QStringLiteral("lost")), QStringLiteral("timeout"));
    EXPECT_EQ(host.of("error"), QStringList{"The address of lost could not be found."});
    browser.delegate()->didRemoveService(FakeBrowser::service(QStringLiteral("v6")));
    // The three listed before, plus lost, which was found and then dropped, minus v6.
    EXPECT_EQ(host.phones.size(), 2);
    THTest::waitUntil([] { return false; }, 50);
    EXPECT_EQ(phone.connectionCount(), 0);
}

TEST_F(PhoneSyncProtocolTest, ConnectFailureIsShown)
{
    // The test counts on nothing listening on port 1. connectToPhone still returns true, since it
    // only starts the attempt; the refusal comes later through the event loop.
    browser.announce(phoneName, QHostAddress(QHostAddress::LocalHost), 1);
    ASSERT_TRUE(protocol->connectToPhone(phoneName));
    EXPECT_TRUE(THTest::waitUntil([&] { return !host.of("error").isEmpty(); }));
    EXPECT_EQ(host.of("error").first(), QStringLiteral("Could not connect to Ann's iPhone on port 1."));
    EXPECT_EQ(protocol->state(), THPhoneSyncProtocol::State::Browsing);
}

TEST_F(PhoneSyncProtocolTest, NoCodeInLogsStatusOrSettings)
{
    // Created before the exchange starts, so that it sees every line logged while the code is in
    // use.
    THTest::LogCapture log;
    // Different from the default, so the exchange has to ask and the code passes through the typed
    // path and into the store.
    phone.script().acceptedCode = "8642";
    // Answers the first request only; a refused code would otherwise be sent again without end.
    host.onCodeRequest = [&](bool retry) {
        if (!retry)
            QMetaObject::invokeMethod(
                protocol.get(), [&] { protocol->sendPairingCode(QStringLiteral("8642")); }, Qt::QueuedConnection);
    };
    // The wait may already stop at CodeEntry, before the queued code has gone out. The short wait
    // at its end then lets the code and the download through, and the ASSERT below confirms it.
    connectAndRun();
    ASSERT_EQ(protocol->state(), THPhoneSyncProtocol::State::Reviewing);
    uploadAndWait(writeTemp("new logbook"));
    // Shows that the code really was used and remembered; without this the searches below could
    // pass because nothing had happened.
    EXPECT_EQ(codes.codes.value(phoneName), QStringLiteral("8642"));
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QLatin1String("8642"))) << line.toStdString();
    for (const QString &call : host.calls)
        EXPECT_FALSE(call.contains(QLatin1String("8642"))) << call.toStdString();
    // Writes pending changes to disk, so that the file read below holds what the exchange stored.
    THSettings::shared().sync();
    const QString settingsFile =
        QDir::cleanPath(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/../settings.ini"));
    QFile file(settingsFile);
    // An ASSERT, because a file that can't be read would contain no code and the check would prove
    // nothing.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("8642"));
    EXPECT_FALSE(THSettings::shared().contains(THPhoneSyncSettings::pairingCodes));
}

// Bytes from the phone chosen by a seeded generator, in every state the exchange reaches: the
// desktop ends cleanly (no crash, no hang) whatever comes.
TEST_F(PhoneSyncProtocolTest, RandomBytesEndCleanly)
{
    // A fixed seed makes every run produce the same numbers. It must not be 0: shifts and
    // exclusive ors of 0 stay 0, and the noise would be nothing but zero bytes.
    quint32 state = 20261214;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    THPhoneSyncProtocol::Limits limits = fastLimits();
    limits.stallMs = 100;
    limits.answerMs = 200;
    // Eight rounds for each of the three stages.
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        THSimulatedPhone phone2;
        phone2.script().logbook = "tiny logbook";
        // Where the noise starts: 0 instead of the version, 1 after the pairing, 2 after the file.
        const int stage = round % 3;
        if (stage == 0) {
            phone2.script().floodBytes = 0;
            phone2.script().versionText = QByteArray();
        }
        ASSERT_TRUE(phone2.listen());
        THPhoneSyncTest::RecordingHost host2;
        FakeBrowser browser2;
        THPhoneSyncProtocol p(&host2, &browser2, &codes);
        p.setLimits(limits);
        p.startBrowsing();
        browser2.announce(phoneName, phone2.address(), phone2.port());
        ASSERT_TRUE(p.connectToPhone(phoneName));
        // Waits for the first request only, so outside stage 2 the noise can land at any later
        // point of the exchange.
        THTest::waitUntil([&] { return phone2.received().size() >= 1; });
        if (stage == 2) {
            // The upload starts just before the noise, so the random bytes meet the protocol while
            // it waits for the upload's answers.
            THTest::waitUntil([&] { return p.state() == THPhoneSyncProtocol::State::Reviewing; });
            p.sendDatabaseToDevice(writeTemp("upload"));
        }
        QByteArray noise;
        // From 0 to 2999 bytes, so a round without any noise is possible. The length and each byte
        // come from the one generator, so changing one round shifts all that follow.
        const int length = int(next() % 3000);
        for (int i = 0; i < length; ++i)
            noise.append(char(next() & 0xff));
        phone2.sendRaw(noise);
        // In about half the rounds the phone also closes. In the others the connection stays open,
        // and the time limits have to end a wait that the noise leaves unanswered.
        if (next() % 2)
            phone2.closeClient();
        EXPECT_TRUE(THTest::waitUntil(
            [&] {
                // Reviewing and CodeEntry count too: there the exchange waits for the user, and no
                // time limit is expected to end it.
                return p.state() == THPhoneSyncProtocol::State::Browsing
                       || p.state() == THPhoneSyncProtocol::State::Reviewing
                       || p.state() == THPhoneSyncProtocol::State::CodeEntry;
            },
            5000));
        // Disconnecting must lead back to Browsing from whichever state the noise left, and at
        // once, since the check below does not wait.
        p.disconnectFromDevice();
        EXPECT_EQ(p.state(), THPhoneSyncProtocol::State::Browsing);
    }
}

// Needs no phone and no settings, so it runs outside the fixture.
TEST(PhoneSyncAvahi, WithoutADaemonBrowsingIsReported)
{
    struct Delegate : THPhoneServiceBrowserDelegate {
        void didFindService(const THPhoneService &) override {}
        void didRemoveService(const THPhoneService &) override {}
        void didResolveService(const THPhoneService &, const THResolvedPhoneService &) override {}
        void didNotResolveService(const THPhoneService &, const QString &) override {}
        // Keeps the reason, so that the test can tell a reported failure from a bare false return.
        void browsingFailed(const QString &reason) override { failure = reason; }
        QString failure;
    } delegate;
    if (QFile::exists(QStringLiteral("/run/avahi-daemon/socket")))
        GTEST_SKIP() << "an Avahi daemon runs here; browsing would reach the network";
    THAvahiServiceBrowser browser;
    // The delegate has to be set before the search, because the failure is expected during that
    // call: it is checked right after, with no wait.
    browser.setDelegate(&delegate);
    EXPECT_FALSE(browser.searchForServicesOfType(THPhoneSyncProtocol::serviceType));
    EXPECT_FALSE(delegate.failure.isEmpty());
}

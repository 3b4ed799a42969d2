// Phone sync frames: everything a phone sends during one exchange, as the desktop's protocol reads
// it off a loopback connection. The phone sends the whole input at once and keeps the connection
// open; the desktop goes through its handshake, pairing, download and (once a logbook arrived) an
// upload, answering a request for a code and reviewing at once, until the exchange ends or
// waits for nothing more. Short answer and stall times keep one input to a fraction of a second.

#include "THFuzzReaders.h"

#include "sync/phone/THPhoneSyncProtocol.h"
#include "sync/phone/THPhoneSyncTestSupport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// A window that hears the exchange out and asks nothing of anyone.
class QuietHost : public THPhoneSyncHost {
public:
    void downloadCompletedWithFilename(const QString &) override { downloaded = true; }
    void setCurrentView(THPhoneSyncStage) override {}
    void setDevicePreference(const QString &, const QVariant &) override {}
    void logErrorWithMessage(const QString &) override {}
    void showError(const QString &) override {}
    void updateStatusBarLabelWithString(const QString &) override {}
    void startProgressIndicator() override {}
    void stopProgressIndicator() override {}
    void postNotification(const QString &, const QString &) override {}
    void requestPairingCode(bool) override { ++asked; }
    bool downloaded = false;
    int asked = 0;
};

void readPhoneFrames(const QByteArray &input)
{
    QTcpServer phone;
    if (!phone.listen(QHostAddress::LocalHost))
        return;
    QTcpSocket *client = nullptr;
    QObject::connect(&phone, &QTcpServer::newConnection, [&] {
        client = phone.nextPendingConnection();
        client->write(input);
    });

    THPhoneSyncTest::FakeBrowser browser;
    THPhoneSyncTest::FakeCodeStore codes;
    codes.available = false; // no stored code: the desktop asks, and the code is typed
    QuietHost host;
    THPhoneSyncProtocol protocol(&host, &browser, &codes);
    THPhoneSyncProtocol::Limits limits;
    limits.answerMs = 30;
    limits.stallMs = 30;
    limits.maxLogbookBytes = 1 << 20;
    protocol.setLimits(limits);
    protocol.startBrowsing();
    browser.announce(QStringLiteral("Fuzz Phone"), QHostAddress::LocalHost, phone.serverPort());
    if (!protocol.connectToPhone(QStringLiteral("Fuzz Phone")))
        return;

    const QString upload = THFuzzReaders::inputFile(QByteArray("SQLite format 3\0", 16), QStringLiteral(".upload"));
    int typed = 0;
    bool uploaded = false;
    QDeadlineTimer deadline(500);
    using State = THPhoneSyncProtocol::State;
    while (!deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
        const State state = protocol.state();
        if (state == State::Browsing)
            break;
        if (state == State::CodeEntry && host.asked > typed) {
            if (typed == 3)
                break; // the desktop waits for the user now: nothing more is read
            ++typed;
            protocol.sendPairingCode(QStringLiteral("1234"));
        } else if (state == State::Reviewing) {
            if (uploaded)
                break;
            uploaded = true;
            protocol.sendDatabaseToDevice(upload);
        }
    }
    protocol.disconnectFromDevice();
    delete client;
}

}

TH_FUZZ_READER("phoneframes", readPhoneFrames);

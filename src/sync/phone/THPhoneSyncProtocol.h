#pragma once

#include "sync/phone/THPhoneServiceBrowser.h"
#include "sync/phone/THPhoneSyncHost.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QFile;
class QSaveFile;
class QTcpSocket;
class QTemporaryDir;
class THPairingCodeStore;

// One phone sync exchange with the phone logbook app: finding the phones on the network, the
// one-byte command protocol over a TCP connection to the phone the user picks, pairing by a
// four-character code, receiving the phone's logbook and sending back the rebuilt one.
//
// Commands from the desktop are lower-case letters, the phone's upper-case; lengths are 4-byte
// big-endian; handshake texts are 16 bytes of UTF-8. The socket is non-blocking and payloads
// are taken as they arrive: a received logbook streams into a file and is never held whole.
//
// The phone cannot prove itself to the desktop (the code only goes the other way), so nothing
// happens on discovery alone: phones are listed with their address, and only the one the user
// picks is connected to; its address must lie in a subnet of the interface it was found on.
// Codes never appear in a log line, a status text or the settings: an accepted code goes to the
// secret store. Limits guard against a peer that misbehaves (see Limits). Lives on the GUI
// thread; reports through THPhoneSyncHost.
class THPhoneSyncProtocol : public QObject, private THPhoneServiceBrowserDelegate {
    Q_OBJECT
public:
    enum class State {
        NotBrowsing,
        Browsing, // no connection
        Connecting,
        Handshake, // `v` (and `k`) sent
        Pairing, // code sent
        CodeEntry, // the phone asked for a code; waiting for the user
        Downloading, // `g` sent
        Reviewing, // the logbook arrived; the user reviews it
        Uploading, // `p` sent, or `d` being sent
        AwaitingResult, // the upload is sent whole
    };

    struct Limits {
        qint64 maxLogbookBytes = qint64(1) << 30; // also never more than the free space
        int stallMs = 30000; // a payload that stops arriving
        // A logbook on its way (either direction) must keep this average pace once the grace
        // has passed: each byte moved buys 1/minBytesPerSecond of a second, so a transfer of
        // n bytes ends at the latest graceMs + n / minBytesPerSecond after it began, and a
        // phone that only trickles is let go as soon as it falls behind, however much it
        // announced.
        qint64 minBytesPerSecond = 32 * 1024;
        int transferGraceMs = 30000;
        int answerMs = 60000; // an answer that never comes
        int maxUnknownBytes = 1024; // unknown bytes in a row
        qint64 idleReadBufferBytes = 64 * 1024; // what is buffered while no read is armed
        int resolveTimeoutMs = 10000;
        qint64 maxUploadBytes = 0xFFFFFFFFLL; // what a 4-byte length can announce
    };

    static const QString serviceType; // "_divelogsync._tcp."

    // The browser and the code store stay owned by the caller and must outlive the protocol.
    THPhoneSyncProtocol(THPhoneSyncHost *host, THPhoneServiceBrowser *browser, THPairingCodeStore *codes,
                        QObject *parent = nullptr);
    ~THPhoneSyncProtocol() override;

    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }
    // The clock the transfer pace is measured by, in milliseconds from any fixed start (a
    // monotonic clock unless set; tests set their own to play hours of a slow phone at once).
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);

    // Starts browsing once (the view calls it each time it is raised).
    void startBrowsing();
    bool isSearching() const { return m_isSearching; }
    // The phones found, in the order found.
    QList<THPhoneListing> phones() const;
    // Connects to a listed, resolved phone: false when there is no such phone, it has no
    // address in its interface's subnet, or an exchange is under way.
    bool connectToPhone(const QString &serviceName);

    // The code typed in the four fields, joined in order: four characters are sent and, once
    // accepted, remembered; anything else sends the default code.
    void sendPairingCode(const QString &typedCode);
    void downloadDataFromDevice();
    // Announces an upload of the file; the phone's `P` sends it.
    void sendDatabaseToDevice(const QString &path);
    void disconnectFromDevice();

    State state() const { return m_state; }
    bool isConnected() const;
    const QString &resolvedServiceName() const { return m_resolvedServiceName; }
    const QString &ip() const { return m_ip; }
    const QString &port() const { return m_port; }
    bool isPhoneVersion() const { return m_isPhoneVersion; }
    // The last logbook received whole (empty when none).
    const QString &temporaryDatabaseFile() const { return m_temporaryDatabaseFile; }

private:
    enum class Payload { None, Text16, FileLength, FileBody };
    struct Found {
        THPhoneService service;
        THPhoneListing listing;
        THResolvedPhoneService resolved;
    };

    // Browser delegate.
    void didFindService(const THPhoneService &service) override;
    void didRemoveService(const THPhoneService &service) override;
    void didResolveService(const THPhoneService &service, const THResolvedPhoneService &resolved) override;
    void didNotResolveService(const THPhoneService &service, const QString &reason) override;
    void browsingFailed(const QString &reason) override;
    void publishPhones();

    void connected();
    void socketError();
    void socketClosed();
    void serverDataAvailable();
    void processIncoming();
    bool dispatch(char command);
    bool awaits(char command) const;
    void armRead(bool armed);
    void restartAnswerTimer();
    void stalled();
    void noAnswer();
    // The pace of a logbook transfer: started when its length is known, checked as its bytes
    // move and when the moment the next byte is due passes.
    void startTransferPace();
    bool keepsTransferPace();
    void transferPaceDue();
    qint64 transferredBytes() const;

    void readProtocolVersion(const QByteArray &text);
    void readDeviceClass(const QByteArray &text);
    void readPairingResult(bool codeRequired);
    void readGetFileLength(quint32 length);
    void readGetFileBody();
    void readSendFile(bool okayToSend);
    void readSendFileResult(bool arrivedOkay);
    void sendStoredPairingCode();
    void sendCode(const QString &code);
    void writeUploadChunks();
    void interrupted();
    void write(const QByteArray &bytes);
    void endWithError(const QString &message);

    THPhoneSyncHost *m_host;
    THPhoneServiceBrowser *m_browser;
    THPairingCodeStore *m_codes;
    Limits m_limits;
    State m_state = State::NotBrowsing;
    bool m_isSearching = false;
    QList<Found> m_found;

    QTcpSocket *m_socket = nullptr;
    quint64 m_exchange = 0; // counts exchanges, so late answers of the code store are dropped
    QString m_resolvedServiceName;
    QString m_ip;
    QString m_port;
    QString m_pairingCode; // a typed code until the phone accepts it
    bool m_typedCodeSent = false;
    bool m_isPhoneVersion = true;
    QString m_temporaryDatabaseFile;

    bool m_readArmed = false;
    Payload m_payload = Payload::None;
    char m_payloadCommand = 0;
    int m_unknownInARow = 0;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    std::unique_ptr<QSaveFile> m_incoming;
    qint64 m_incomingLength = 0;
    qint64 m_incomingReceived = 0;
    std::unique_ptr<QFile> m_upload;
    qint64 m_uploadLength = 0;
    qint64 m_uploadSent = 0;
    bool m_uploadStreaming = false;

    QTimer m_stallTimer;
    QTimer m_answerTimer;
    Clock m_clock;
    QTimer m_paceTimer;
    qint64 m_transferStartMs = -1; // -1: no transfer under way
};

#pragma once

// The phone side of the phone sync protocol on 127.0.0.1, played from a script: its handshake
// texts, the code it accepts, its answers and its logbook, and the faults it can put in (a short
// file, a stall, a flood of unknown bytes, closing at a byte). It compares codes in constant time
// and stores an upload only when it arrived whole.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QFile;
class QTimer;
class QTcpServer;
class QTcpSocket;

class THSimulatedPhone : public QObject {
    Q_OBJECT
public:
    struct Script {
        QByteArray versionText = "divelogsync 1.01"; // padded or cut to 16 bytes
        QByteArray classText = "ios phone 17.0";
        QString acceptedCode = QStringLiteral("1234");
        // The logbook sent on `g`: bytes, or a file streamed from disk (for large ones).
        QByteArray logbook;
        QString logbookFile;
        qint64 announcedLength = -1; // -1: the real length
        qint64 closeAfterLogbookBytes = -1; // closes the connection after this many file bytes
        qint64 stallAfterLogbookBytes = -1; // stops sending (keeps the connection) after this many
        QByteArray afterLogbook; // bytes sent right after the logbook
        QByteArray beforeAnswers; // sent in front of every answer (unknown bytes, say)
        int floodBytes = 0; // unknown bytes sent instead of answering `v`
        char uploadAnswer = 'P'; // answer to `p`: 'P' or 'N'
        char resultAnswer = 'D'; // answer to a whole upload: 'D' or 'E'
        bool closeOnUploadAnnounce = false;
        qint64 closeAfterUploadBytes = -1; // closes while the upload arrives
        bool closeBeforeResult = false; // keeps a whole upload but closes instead of answering
        // Instead of answering this command ('g', 'p' or the end of an upload 'd'), sends
        // keepAlive every keepAliveMs for as long as the connection lasts.
        char keepAliveOn = 0;
        QByteArray keepAlive;
        int keepAliveMs = 50;
        // Stops reading the upload after this many bytes (the connection stays open).
        qint64 stopReadingUploadAfter = -1;
        // A phone that trickles: after the logbook's length, one byte of it every this many ms;
        // and while an upload arrives, takes at most trickleUploadBytes of it every this many ms.
        int trickleLogbookEveryMs = 0;
        int trickleUploadEveryMs = 0;
        qint64 trickleUploadBytes = 1024;
    };

    explicit THSimulatedPhone(QObject *parent = nullptr);
    ~THSimulatedPhone() override;

    Script &script() { return m_script; }
    bool listen();
    QHostAddress address() const;
    quint16 port() const;

    // What the desktop sent, one entry per command: "v", "k", "m" (never the code), "g", "p:<len>",
    // "d:<len>".
    const QStringList &received() const { return m_received; }
    // Codes offered, for the tests that check which code was sent.
    const QStringList &codesOffered() const { return m_codes; }
    // The last upload stored whole (empty when none), and how many were stored.
    const QByteArray &storedUpload() const { return m_stored; }
    int storedCount() const { return m_storedCount; }
    bool clientConnected() const { return m_client != nullptr; }
    // Bytes of the logbook sent so far, and of the upload taken so far.
    qint64 logbookBytesSent() const { return m_logbookSent; }
    qint64 uploadBytesTaken() const { return m_upload.size(); }
    // Ticks of the trickle so far.
    int trickleTicks() const { return m_trickleTicks; }
    int connectionCount() const { return m_connections; }
    // Sends raw bytes to the desktop now.
    void sendRaw(const QByteArray &bytes);
    void closeClient();

private:
    void accept();
    void readClient();
    bool handleOne();
    void answer(const QByteArray &bytes);
    void sendLogbook();
    void pumpLogbook();
    static QByteArray padded(const QByteArray &text);
    // Starts the keep-alive in place of the answer to command; true when it did.
    bool keepsAliveOn(char command);
    // Starts the trickle's ticks (sending the logbook, or taking the upload).
    void startTrickle(int everyMs);

    Script m_script;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_client = nullptr;
    QByteArray m_in;
    QStringList m_received;
    QStringList m_codes;
    QByteArray m_stored;
    int m_storedCount = 0;
    int m_connections = 0;
    qint64 m_uploadExpected = -1;
    QByteArray m_upload;
    bool m_receivingUpload = false;
    // Logbook streaming.
    QFile *m_logbookFile = nullptr;
    qint64 m_logbookSent = 0;
    qint64 m_logbookLimit = 0;
    bool m_streaming = false;
    QTimer *m_keepAlive = nullptr;
    QTimer *m_trickle = nullptr;
    bool m_stoppedReading = false;
    bool m_trickleTick = false; // within a tick of the trickle
    int m_trickleTicks = 0;
};

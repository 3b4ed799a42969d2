/*
 * Answers a desktop client over a loopback socket, one connection at a time, as the script
 * dictates. Incoming bytes gather in m_in, and readClient() calls handleOne() until a command is
 * incomplete or the script stops the exchange. The logbook goes out through pumpLogbook(), which
 * is called again whenever the socket has written something, or by a timer when the script
 * trickles. An upload takes two commands: `p` announces its length, then `d` switches the input
 * from commands to raw bytes until that length is reached.
 */
#include "THSimulatedPhone.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace {

// Compares two codes without leaving the time taken to depend on where they differ.
bool sameCode(const QByteArray &a, const QByteArray &b)
{
    // A length difference is noted up front, since a missing byte counts as 0 in the loop and "12"
    // would otherwise equal "12" followed by two zero bytes. The loop has no early exit.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? uchar(a[i]) : 0;
        const unsigned char y = i < b.size() ? uchar(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

QByteArray bigEndian(quint32 value)
{
    // The most significant byte comes first: 300 becomes 00 00 01 2C.
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

}

THSimulatedPhone::THSimulatedPhone(QObject *parent) : QObject(parent), m_server(new QTcpServer(this)) {}

THSimulatedPhone::~THSimulatedPhone()
{
    // The file has no QObject parent, unlike the server and the timers, so it must be deleted by
    // hand.
    delete m_logbookFile;
}

bool THSimulatedPhone::listen()
{
    connect(m_server, &QTcpServer::newConnection, this, &THSimulatedPhone::accept);
    // Port 0 lets the system pick a free port, so port() is meaningful only after this call
    // succeeds.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QHostAddress THSimulatedPhone::address() const
{
    return QHostAddress(QHostAddress::LocalHost);
}

quint16 THSimulatedPhone::port() const
{
    return m_server->serverPort();
}

QByteArray THSimulatedPhone::padded(const QByteArray &text)
{
    // "ios phone 17.0" has 14 characters and gains two spaces; a longer text loses its tail.
    QByteArray out = text.left(16);
    while (out.size() < 16)
        out.append(' ');
    return out;
}

void THSimulatedPhone::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // A second client is dropped at once while the first is connected, and does not count as a
        // connection.
        if (m_client) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        m_client = socket;
        // Input left by the previous client must not be read as commands of the new one. The
        // record of commands, the codes and the counters run on across connections.
        m_in.clear();
        m_receivingUpload = false;
        m_stoppedReading = false;
        connect(socket, &QTcpSocket::readyRead, this, &THSimulatedPhone::readClient);
        connect(socket, &QTcpSocket::bytesWritten, this, &THSimulatedPhone::pumpLogbook);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_client == socket)
                m_client = nullptr;
            // Streaming and both timers end with the connection, so a later client does not
            // receive a leftover logbook or keep-alive bytes.
            m_streaming = false;
            if (m_keepAlive)
                m_keepAlive->stop();
            if (m_trickle)
                m_trickle->stop();
            socket->deleteLater();
        });
    }
}

void THSimulatedPhone::sendRaw(const QByteArray &bytes)
{
    if (m_client)
        m_client->write(bytes);
}

void THSimulatedPhone::closeClient()
{
    if (m_client) {
        // Bytes already queued still go out, because disconnectFromHost() waits for pending
        // writes. m_client is cleared by the disconnected handler, not here.
        m_client->flush();
        m_client->disconnectFromHost();
    }
}

void THSimulatedPhone::answer(const QByteArray &bytes)
{
    sendRaw(m_script.beforeAnswers + bytes);
}

void THSimulatedPhone::readClient()
{
    if (!m_client || m_stoppedReading)
        return;
    if (m_receivingUpload && m_script.trickleUploadEveryMs > 0) {
        // Takes the upload only on the trickle's ticks, a little at a time; the rest waits in
        // the connection.
        if (!m_trickleTick)
            return;
        // Bytes still waiting in m_in count against the allowance; the lower bound of 0 keeps the
        // read size from going negative.
        m_in.append(m_client->read(std::max<qint64>(0, m_script.trickleUploadBytes - m_in.size())));
    } else {
        m_in.append(m_client->readAll());
    }
    // One read may hold several commands, or only part of one, which then stays in m_in for the
    // next read. m_client is tested each round because a handler can close the connection.
    while (m_client && !m_in.isEmpty() && handleOne()) {}
    if (m_receivingUpload && m_script.trickleUploadEveryMs > 0)
        startTrickle(m_script.trickleUploadEveryMs);
}

void THSimulatedPhone::startTrickle(int everyMs)
{
    if (!m_client)
        return;
    if (!m_trickle) {
        m_trickle = new QTimer(this);
        connect(m_trickle, &QTimer::timeout, this, [this] {
            if (!m_client)
                return;
            // The flag is set only during the call below, which is how readClient() and
            // pumpLogbook() tell a tick from an ordinary socket signal.
            m_trickleTick = true;
            ++m_trickleTicks;
            if (m_streaming)
                pumpLogbook();
            else
                readClient();
            m_trickleTick = false;
        });
    }
    // A bounded read buffer makes Qt leave the rest in the system's socket, so the sender feels
    // the slowness. The minimum is 1 because Qt takes 0 to mean unlimited.
    if (m_receivingUpload)
        m_client->setReadBufferSize(std::max<qint64>(1, m_script.trickleUploadBytes));
    // readClient() comes here after each read of a trickled upload; restarting a running timer
    // would keep pushing its next tick back.
    if (!m_trickle->isActive())
        m_trickle->start(everyMs);
}

// Handles one whole command at the front of the input; false when more bytes are needed.
bool THSimulatedPhone::handleOne()
{
    if (m_receivingUpload) {
        if (m_script.stopReadingUploadAfter >= 0 && m_upload.size() >= m_script.stopReadingUploadAfter) {
            // Takes nothing more: the desktop's data piles up in the connection.
            m_stoppedReading = true;
            m_client->setReadBufferSize(1);
            return false;
        }
        // With 5000 bytes expected, 3000 taken and a stop at 4000, this takes at most 1000 more.
        // Anything beyond the upload's end stays in m_in as the next command.
        qint64 want = m_uploadExpected - m_upload.size();
        if (m_script.stopReadingUploadAfter >= 0)
            want = std::min(want, m_script.stopReadingUploadAfter - m_upload.size());
        const QByteArray part = m_in.left(want);
        m_in.remove(0, part.size());
        m_upload.append(part);
        // Tested before completeness, so a close set at exactly the full length leaves the upload
        // neither recorded nor stored.
        if (m_script.closeAfterUploadBytes >= 0 && m_upload.size() >= m_script.closeAfterUploadBytes) {
            closeClient();
            return false;
        }
        if (m_upload.size() < m_uploadExpected)
            return false;
        m_receivingUpload = false;
        m_received.append(QStringLiteral("d:%1").arg(m_upload.size()));
        if (keepsAliveOn('d'))
            return false;
        // Storing comes before the close below, which lets a test have an upload that was kept
        // although the desktop got no result.
        if (m_script.resultAnswer == 'D') {
            m_stored = m_upload;
            ++m_storedCount;
        }
        m_upload.clear();
        if (m_script.closeBeforeResult) {
            closeClient();
            return false;
        }
        answer(QByteArray(1, m_script.resultAnswer));
        return true;
    }
    const char command = m_in.at(0);
    switch (command) {
    case 'v':
        m_in.remove(0, 1);
        m_received.append(QStringLiteral("v"));
        if (m_script.floodBytes > 0)
            sendRaw(QByteArray(m_script.floodBytes, 'x'));
        else
            answer("V" + padded(m_script.versionText));
        return true;
    case 'k':
        m_in.remove(0, 1);
        m_received.append(QStringLiteral("k"));
        answer("K" + padded(m_script.classText));
        return true;
    case 'm': {
        // Nothing is removed until the command byte and its four code bytes are all there, so a
        // split command is parsed afresh on the next read.
        if (m_in.size() < 5)
            return false;
        const QByteArray code = m_in.mid(1, 4);
        m_in.remove(0, 5);
        m_received.append(QStringLiteral("m"));
        m_codes.append(QString::fromUtf8(code));
        answer(sameCode(code, m_script.acceptedCode.toUtf8()) ? "M" : "C");
        return true;
    }
    case 'g':
        m_in.remove(0, 1);
        m_received.append(QStringLiteral("g"));
        if (!keepsAliveOn('g'))
            sendLogbook();
        return true;
    case 'p': {
        if (m_in.size() < 5)
            return false;
        // The bytes 00 00 10 00 after the `p` give 4096, recorded as "p:4096".
        const quint32 length = qFromBigEndian<quint32>(m_in.constData() + 1);
        m_in.remove(0, 5);
        m_received.append(QStringLiteral("p:%1").arg(length));
        if (m_script.closeOnUploadAnnounce) {
            closeClient();
            return false;
        }
        m_uploadExpected = length;
        if (!keepsAliveOn('p'))
            answer(QByteArray(1, m_script.uploadAnswer));
        return true;
    }
    case 'd':
        m_in.remove(0, 1);
        m_receivingUpload = true;
        m_upload.clear();
        // An empty upload must finish here: handleOne() runs only when there is input, and no
        // further byte would come to trigger the answer.
        if (m_uploadExpected == 0) {
            m_receivingUpload = false;
            m_received.append(QStringLiteral("d:0"));
            answer(QByteArray(1, m_script.resultAnswer));
        }
        return true;
    default:
        m_in.remove(0, 1); // not a command the phone knows
        return true;
    }
}

void THSimulatedPhone::sendLogbook()
{
    qint64 size = m_script.logbook.size();
    if (!m_script.logbookFile.isEmpty()) {
        // A fresh QFile starts at the beginning again when the logbook is requested a second time.
        delete m_logbookFile;
        m_logbookFile = new QFile(m_script.logbookFile);
        if (!m_logbookFile->open(QIODevice::ReadOnly))
            return;
        size = m_logbookFile->size();
    }
    // The announced length is independent of what is sent: announcing 1000 with a 600-byte logbook
    // gives a file that falls short.
    const qint64 announced = m_script.announcedLength >= 0 ? m_script.announcedLength : size;
    sendRaw("G" + bigEndian(quint32(announced)));
    m_logbookSent = 0;
    m_logbookLimit = size;
    // The smallest bound wins: 1000 bytes with a close at 400 and a stall at 700 stop at 400.
    if (m_script.closeAfterLogbookBytes >= 0)
        m_logbookLimit = std::min(m_logbookLimit, m_script.closeAfterLogbookBytes);
    if (m_script.stallAfterLogbookBytes >= 0)
        m_logbookLimit = std::min(m_logbookLimit, m_script.stallAfterLogbookBytes);
    m_streaming = true;
    if (m_script.trickleLogbookEveryMs > 0) {
        startTrickle(m_script.trickleLogbookEveryMs);
        return;
    }
    pumpLogbook();
}

void THSimulatedPhone::pumpLogbook()
{
    if (!m_streaming || !m_client)
        return;
    const bool trickling = m_script.trickleLogbookEveryMs > 0;
    if (trickling && !m_trickleTick)
        return; // only the trickle's ticks send, one byte each
    const qint64 chunk = trickling ? 1 : 256 * 1024;
    // Tops up the socket until about 256 KiB is queued, then waits for bytesWritten, so a large
    // file is not held in memory whole. When trickling, a tick sends nothing if the previous byte
    // is still queued.
    while (m_logbookSent < m_logbookLimit && m_client->bytesToWrite() < chunk) {
        const qint64 n = std::min(chunk, m_logbookLimit - m_logbookSent);
        const QByteArray part = m_logbookFile ? m_logbookFile->read(n) : m_script.logbook.mid(m_logbookSent, n);
        if (part.isEmpty())
            break;
        m_client->write(part);
        m_logbookSent += part.size();
        if (trickling)
            break;
    }
    if (m_logbookSent < m_logbookLimit)
        return;
    // Cleared before anything else is written, because those writes also raise bytesWritten and
    // would otherwise run this ending again.
    m_streaming = false;
    if (m_script.closeAfterLogbookBytes >= 0 && m_logbookSent >= m_script.closeAfterLogbookBytes) {
        closeClient();
        return;
    }
    if (m_script.stallAfterLogbookBytes >= 0)
        return; // keeps the connection and sends nothing more
    if (!m_script.afterLogbook.isEmpty())
        sendRaw(m_script.afterLogbook);
}

bool THSimulatedPhone::keepsAliveOn(char command)
{
    // The default of 0 matches no command, so the keep-alive is off unless the script names one.
    if (m_script.keepAliveOn != command)
        return false;
    if (!m_keepAlive) {
        m_keepAlive = new QTimer(this);
        connect(m_keepAlive, &QTimer::timeout, this, [this] { sendRaw(m_script.keepAlive); });
    }
    m_keepAlive->start(m_script.keepAliveMs);
    return true;
}

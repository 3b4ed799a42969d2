/*
 * Moves a log image in or a firmware image out over the serial link, driven by the bytes that
 * arrive. sendCommand starts a transfer, dataReceived passes each block to the handler that
 * m_transportState selects, and end closes the transfer. A firmware send goes step by step:
 * m_sendFirmwareState tells which answer is awaited, sendFirmwareDataReceived collects it and
 * answerComplete chooses the next step. One single-shot timer serves both kinds of transfer and is
 * restarted as they move on.
 */
#include "ShearwaterTransport2.h"

#include "bluetooth/DeviceConnection.h"
#include "bluetooth/DeviceTransportDelegate.h"
#include "bluetooth/ShearwaterStatusCodes.h"
#include "platform/THLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <climits>

namespace {

const QByteArray kOK("OK");

}

ShearwaterTransport2::ShearwaterTransport2(QObject *parent) : DeviceTransport(parent)
{
    m_replyTimer.setSingleShot(true);
    QObject::connect(&m_replyTimer, &QTimer::timeout, this, &ShearwaterTransport2::replyTimedOut);
}

void ShearwaterTransport2::sendCommand(const QString &line)
{
    THLog(QStringLiteral("ShearwaterTransport2 SendCommand %1").arg(line));
    // Empty parts are kept by split, so joining the rest with spaces restores a path that contains
    // spaces, double ones included. Only the command word is lower-cased; the path keeps its case.
    const QStringList tokens = line.split(QLatin1Char(' '));
    const QString word = tokens.at(0).toLower();
    if (tokens.size() >= 2 && word == QLatin1String("receivelog")) {
        receiveLog(tokens.mid(1).join(QLatin1Char(' ')));
        return;
    }
    if (tokens.size() >= 2 && word == QLatin1String("sendfirmware")) {
        sendFirmware(tokens.mid(1).join(QLatin1Char(' ')));
        return;
    }
    THLog(QStringLiteral("[ShearwaterTransport2] SendCommand Format Error"));
    linkStatusError(ShearwaterStatusCodes::commandFormat);
    // No transfer was started, so the link stays up and completion is reported here instead of
    // through end.
    if (m_delegate)
        m_delegate->commandComplete();
}

void ShearwaterTransport2::send(const QByteArray &bytes)
{
    if (m_connection)
        m_connection->send(bytes);
}

void ShearwaterTransport2::sendMessage(const QString &text)
{
    send(text.toUtf8());
}

void ShearwaterTransport2::end(const QString &status, bool isError)
{
    // The timer and the flag are cleared before the report, because observers run inside it and
    // must find the transfer over. The link is dropped last, so the status is out before the
    // disconnection can be noticed.
    m_replyTimer.stop();
    m_transferRunning = false;
    if (isError)
        linkStatusError(status);
    else
        linkStatusInfo(status);
    if (m_connection)
        m_connection->disconnect();
}

void ShearwaterTransport2::replyTimedOut()
{
    if (!m_transferRunning)
        return;
    THLog(QStringLiteral("[ShearwaterTransport2] No reply from the dive computer within %1 ms.").arg(m_replyTimeout));
    end(ShearwaterStatusCodes::downloadTimedOut, true);
}

void ShearwaterTransport2::dataReceived(const QByteArray &bytes)
{
    THLog(QStringLiteral("DR A"));
    if (m_transportState == 1)
        receiveLogDataReceived(bytes);
    else if (m_transportState == 0)
        sendFirmwareDataReceived(bytes);
}

// ---- The log image --------------------------------------------------------------------------

void ShearwaterTransport2::receiveLog(const QString &path)
{
    if (!m_connection)
        return;
    // State, path and buffer are set before "DL1" goes out, so the first block of the answer
    // already finds its handler and an empty buffer.
    m_transportState = 1;
    m_transferRunning = true;
    m_receiveLogFilePath = path;
    m_receivedLogData.clear();
    m_receivedLogData.reserve(logSize);
    linkStatusInfo(ShearwaterStatusCodes::downloading);
    sendMessage(QStringLiteral("DL1"));
    m_replyTimer.start(m_replyTimeout);
}

void ShearwaterTransport2::receiveLogDataReceived(const QByteArray &bytes)
{
    // Once end has run, late blocks are dropped here and can neither restart the timer nor write
    // the file again.
    if (!m_transferRunning)
        return;
    // The image must fill logSize exactly. With 131,000 bytes held, a block of 200 completes it,
    // while one of 201 fails the whole download; the surplus is not cut off.
    if (m_receivedLogData.size() + bytes.size() > logSize) {
        end(ShearwaterStatusCodes::downloadFailed, true);
        return;
    }
    m_receivedLogData.append(bytes);
    // Each block restarts the wait, so the time-out limits the silence between blocks, not the
    // length of the download.
    m_replyTimer.start(m_replyTimeout);
    if (m_delegate)
        m_delegate->transferProgress(0, int(m_receivedLogData.size()), int(logSize));
    if (m_receivedLogData.size() < logSize)
        return;

    // The file is touched only once the whole image is in memory, so a broken transfer leaves no
    // partial file. A missing folder is created; an empty path, a failed open or a short write
    // ends in writeFileFailed.
    bool written = false;
    if (!m_receiveLogFilePath.isEmpty() && QDir().mkpath(QFileInfo(m_receiveLogFilePath).absolutePath())) {
        QFile file(m_receiveLogFilePath);
        written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                  && file.write(m_receivedLogData) == m_receivedLogData.size();
    }
    if (written)
        end(ShearwaterStatusCodes::downloadComplete, false);
    else
        end(ShearwaterStatusCodes::writeFileFailed, true);
}

// ---- Firmware ---------------------------------------------------------------------------------

void ShearwaterTransport2::sendFirmware(const QString &path)
{
    if (!m_connection)
        return;
    QFile file(path);
    // Progress is reported in int, so a larger file is refused. Nothing has been sent at this
    // point, but end still drops the link.
    if (!file.open(QIODevice::ReadOnly) || file.size() > INT_MAX) {
        m_transferRunning = true;
        end(ShearwaterStatusCodes::sendFailed, true);
        return;
    }
    m_firmwareData = file.readAll();
    m_transportState = 0;
    m_sendFirmwareState = 0;
    m_firmwareDataPos = 0;
    m_sendFirmwareResult = QByteArray(2, '\0');
    m_sendFirmwareResultPos = 0;
    m_transferRunning = true;
    linkStatusInfo(ShearwaterStatusCodes::sending);
    sendMessage(QStringLiteral("DF1"));
    m_replyTimer.start(m_replyTimeout);
}

void ShearwaterTransport2::sendFirmwareDataReceived(const QByteArray &bytes)
{
    // Bytes while no firmware goes out count as a refusal of one.
    if (m_sendFirmwareResult.isEmpty())
        m_sendFirmwareResult = QByteArray(2, '\0');
    // An answer may come in pieces: "O" and then "K" fill the two bytes in turn. Bytes beyond the
    // awaited length are dropped and do not count towards the next answer.
    const qsizetype taken = qMin(bytes.size(), m_sendFirmwareResult.size() - m_sendFirmwareResultPos);
    m_sendFirmwareResult.replace(m_sendFirmwareResultPos, taken, bytes.left(taken));
    m_sendFirmwareResultPos += taken;
    THLog(QStringLiteral("[ShearwaterTransport2] Result Length: %1 Text: %2/%3")
              .arg(taken)
              .arg(QString::fromLatin1(m_sendFirmwareResult), QStringLiteral("OK")));
    if (m_sendFirmwareResultPos < m_sendFirmwareResult.size())
        return;
    answerComplete();
}

void ShearwaterTransport2::answerComplete()
{
    const QByteArray answer = m_sendFirmwareResult;
    // The next answer is collected from the start of the buffer again.
    m_sendFirmwareResultPos = 0;
    const bool ok = answer.left(2) == kOK;
    switch (m_sendFirmwareState) {
    case 0:
        // An empty image is turned down here even when the computer answered "OK", so
        // sendNextChunk has at least one byte to send.
        if (!ok || m_firmwareData.isEmpty()) {
            m_transferRunning = true;
            end(ShearwaterStatusCodes::sendRejected, true);
            return;
        }
        THLog(QStringLiteral("[ShearwaterTransport2] Sending firmware size: %1 B").arg(m_firmwareData.size()));
        if (m_delegate)
            m_delegate->transferProgress(1, 0, 0);
        m_sendFirmwareState = 1;
        m_sendFirmwareResult = QByteArray(2, '\0');
        {
            // The length goes out least significant byte first, followed by four zero bytes: 5000
            // (0x1388) is sent as 88 13 00 00 00 00 00 00.
            const quint32 length = quint32(m_firmwareData.size());
            QByteArray word;
            for (int i = 0; i < 4; ++i)
                word.append(char((length >> (8 * i)) & 0xFF));
            send(word);
            send(QByteArray(4, '\0'));
        }
        m_replyTimer.start(m_replyTimeout);
        return;
    case 1:
    case 2:
        if (!ok) {
            // State 1 holds the answer to the length, state 2 the answer to a chunk with more to
            // follow, so the same refusal gets a different status.
            end(m_sendFirmwareState == 1 ? ShearwaterStatusCodes::sendSizeRejected : ShearwaterStatusCodes::sendFailed,
                true);
            return;
        }
        sendNextChunk();
        return;
    default:
        // The answer to the last chunk has two halves: "OKOK" is success, "OK" followed by
        // anything else is a failed CRC check, and any other start is a failed send.
        if (!ok)
            end(ShearwaterStatusCodes::sendFailed, true);
        else if (answer.mid(2, 2) == kOK)
            end(ShearwaterStatusCodes::sendComplete, false);
        else
            end(ShearwaterStatusCodes::sendCRC, true);
        return;
    }
}

void ShearwaterTransport2::sendNextChunk()
{
    const QByteArray chunk = m_firmwareData.mid(m_firmwareDataPos, firmwareChunk);
    THLog(QStringLiteral("[BluetoothConnection] Writing: %1 B").arg(chunk.size()));
    m_firmwareDataPos += chunk.size();
    // An image of 5000 bytes leaves as 2048, 2048 and 904; the third chunk brings the position to
    // 5000 and makes the next answer the four-byte one. State and buffer change before the chunk
    // is sent, so its answer meets the right length.
    if (m_firmwareDataPos < m_firmwareData.size()) {
        m_sendFirmwareState = 2;
        m_sendFirmwareResult = QByteArray(2, '\0');
    } else {
        m_sendFirmwareState = 3;
        m_sendFirmwareResult = QByteArray(4, '\0');
    }
    send(chunk);
    if (m_delegate)
        m_delegate->transferProgress(1, int(m_firmwareDataPos), int(m_firmwareData.size()));
    m_replyTimer.start(m_replyTimeout);
}

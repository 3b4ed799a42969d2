#pragma once

#include "bluetooth/DeviceConnection.h"
#include "bluetooth/DeviceTransport.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTimer>

// The transport of Shearwater computers that do not speak DiveCAN on their classic Bluetooth
// serial link. Two commands: "receivelog PATH" sends "DL1" and writes the 131,200-byte log image
// that comes back into the file; "sendfirmware PATH" sends "DF1", the image's length and the
// image in chunks of at most 2048 bytes, each step answered by the computer with "OK". Every
// transfer ends by disconnecting the link, success or failure; the computer's silence for the
// reply time-out ends it too ("275").
class ShearwaterTransport2 : public DeviceTransport {
    Q_OBJECT
public:
    static constexpr qsizetype logSize = 0x20080;
    static constexpr qsizetype firmwareChunk = 2048;

    explicit ShearwaterTransport2(QObject *parent = nullptr);

    void sendCommand(const QString &line) override;
    void dataReceived(const QByteArray &bytes) override;

    void receiveLog(const QString &path);
    void sendFirmware(const QString &path);
    // Sends the text's UTF-8 bytes on the link.
    void sendMessage(const QString &text);

    // 1 while a log is read, else 0 (also during a firmware send).
    int transportState() const { return m_transportState; }
    int sendFirmwareState() const { return m_sendFirmwareState; }
    // Bytes of the computer's current answer awaited: 2, or 4 for the final verdict.
    qsizetype answerLength() const { return m_sendFirmwareResult.size(); }

    int replyTimeout() const { return m_replyTimeout; }
    void setReplyTimeout(int milliseconds) { m_replyTimeout = milliseconds; }

private:
    void receiveLogDataReceived(const QByteArray &bytes);
    void sendFirmwareDataReceived(const QByteArray &bytes);
    void answerComplete();
    void sendNextChunk();
    // Reports the status (an error when isError) and ends the transfer by disconnecting.
    void end(const QString &status, bool isError);
    void send(const QByteArray &bytes);
    void replyTimedOut();

    int m_transportState = 0;
    int m_sendFirmwareState = 0;
    bool m_transferRunning = false;
    QByteArray m_firmwareData;
    qsizetype m_firmwareDataPos = 0;
    QByteArray m_sendFirmwareResult;
    qsizetype m_sendFirmwareResultPos = 0;
    QString m_receiveLogFilePath;
    QByteArray m_receivedLogData;
    QTimer m_replyTimer;
    int m_replyTimeout = 10000;
};

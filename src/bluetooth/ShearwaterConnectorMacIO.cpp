/*
 * Runs one complete memory copy over classic Bluetooth as a blocking call. connect opens the link
 * and spins a local event loop; once the link is up, deviceConnected picks the transport for its
 * protocol and readCommandLine sends the single copy command. commandComplete then closes the
 * link, and the loop ends when the link reports that it is disconnected or stopped. Along the way
 * progress and statuses go to the status line or the log, and the latest error is kept in the
 * error members.
 */
#include "ShearwaterConnectorMacIO.h"

#include "bluetooth/BluetoothConnectionIO.h"
#include "bluetooth/DiveCANTransportIO.h"
#include "bluetooth/ShearwaterStatusCodes.h"
#include "bluetooth/ShearwaterTransport2.h"
#include "platform/THLog.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// The code part of a status, as it is written.
QString codeText(const QString &status)
{
    // The code stays text, exactly as written: "275,text" gives "275", and a status without a
    // comma gives "0".
    const qsizetype comma = status.indexOf(QLatin1Char(','));
    return comma < 0 ? QStringLiteral("0") : status.left(comma);
}

}

ShearwaterConnectorMacIO::ShearwaterConnectorMacIO(QObject *parent) : QObject(parent)
{
    m_link = new BluetoothConnectionIO(this);
}

ShearwaterConnectorMacIO::~ShearwaterConnectorMacIO()
{
    // Link and transport are children, destroyed only by the QObject base destructor. By then this
    // class's callbacks are gone, so both must forget their delegate here.
    if (m_link) {
        QObject::disconnect(m_link, nullptr, this, nullptr);
        m_link->setDelegate(nullptr);
        m_link->setDataDelegate(nullptr);
    }
    if (m_transport) {
        QObject::disconnect(m_transport, nullptr, this, nullptr);
        m_transport->setDelegate(nullptr);
    }
}

void ShearwaterConnectorMacIO::showStatus(const QString &text)
{
    if (m_statusLine)
        m_statusLine(text);
}

void ShearwaterConnectorMacIO::connect()
{
    if (!m_link)
        return;
    ShearwaterStatusReporter::observe(m_link, this, &ShearwaterConnectorMacIO::linkStatusInfo,
                                      &ShearwaterConnectorMacIO::linkStatusError);
    m_link->setDelegate(this);
    QObject::connect(m_link, &BluetoothConnectionIO::stopped, this, &ShearwaterConnectorMacIO::stop);
    // Reset before the link starts, because stop may already be called from within
    // m_link->connect().
    m_stopped = false;
    QEventLoop loop;
    m_quit = [&loop] { loop.quit(); };
    QTimer stopPoll;
    if (m_stopRequested) {
        // A stop request only closes the link; the loop keeps running until the link's own report
        // reaches stop, so the closing can still be processed. The poll runs five times a second
        // on this thread.
        QObject::connect(&stopPoll, &QTimer::timeout, &loop, [this] {
            if (m_link && m_stopRequested())
                m_link->disconnect();
        });
        stopPoll.start(200);
    }
    m_link->connect();
    // Everything the link and the transport do arrives through this loop.
    if (!m_stopped)
        loop.exec();
    // The function refers to the local loop and must not outlive it; a later stop then only sets
    // the flag.
    m_quit = nullptr;
}

void ShearwaterConnectorMacIO::stop()
{
    m_stopped = true;
    if (m_quit)
        m_quit();
}

void ShearwaterConnectorMacIO::deviceConnected()
{
    const int protocol = m_link ? m_link->deviceTransportProtocol() : 0;
    if (protocol == DeviceConnection::ProtocolShearwater)
        m_transport = new ShearwaterTransport2(this);
    else if (protocol == DeviceConnection::ProtocolDiveCAN)
        m_transport = new DiveCANTransportIO(this);
    if (!m_transport) {
        THLog(QStringLiteral("[Error] Connection transport protocol could not be detected."));
        if (m_link)
            m_link->disconnect();
        return;
    }
    // Statuses and delegate are wired before the link is attached, and the command goes last,
    // since it needs the attached link to travel over.
    ShearwaterStatusReporter::observe(m_transport, this, &ShearwaterConnectorMacIO::linkStatusInfo,
                                      &ShearwaterConnectorMacIO::linkStatusError);
    m_transport->setDelegate(this);
    m_transport->setDeviceConnection(m_link);
    readCommandLine();
}

void ShearwaterConnectorMacIO::readCommandLine()
{
    if (!m_transport)
        return;
    // A folder of this run's own, removed with the connector: nobody else can put a file in its
    // place.
    if (!m_folder.isValid()) {
        // No command runs in this case, so commandComplete will not come; the error is set by hand
        // and the link closed here to end the run.
        m_errorCode = QStringLiteral("265");
        m_errorMessage = ShearwaterStatusCodes::split(ShearwaterStatusCodes::writeFileFailed).message;
        if (m_link)
            m_link->disconnect();
        return;
    }
    const QString path = m_folder.filePath(QStringLiteral("predator.bin"));
    THLog(QStringLiteral("Requesting Memory To: %1").arg(path));
    m_dumpFile = path;
    // Each protocol has its own word for copying the memory into a file.
    if (qobject_cast<ShearwaterTransport2 *>(m_transport))
        m_transport->sendCommand(QStringLiteral("receivelog %1").arg(path));
    else
        m_transport->sendCommand(QStringLiteral("upload 1 dd000000 20080 %1").arg(path));
}

void ShearwaterConnectorMacIO::commandComplete()
{
    // Also reached after a failed command, so completion alone does not mean the file is whole;
    // the error members tell.
    if (m_link)
        m_link->disconnect();
}

void ShearwaterConnectorMacIO::deviceDisconnected()
{
    stop();
}

void ShearwaterConnectorMacIO::transferProgress(int direction, int complete, int total)
{
    if (direction == 1) {
        THLog(QStringLiteral("[Send] %1/%2").arg(complete).arg(total));
        return;
    }
    if (direction != 0)
        return;
    // Rounds down, so 999 of 1000 shows 99 and 100 appears only when all has arrived. A total
    // below 1 shows 0 instead of dividing by zero.
    const int percent = total < 1 ? 0 : int(double(complete) / double(total) * 100.0);
    showStatus(QStringLiteral("Downloading, %1% Complete...").arg(percent));
}

void ShearwaterConnectorMacIO::linkStatusInfo(const QString &status)
{
    const ShearwaterStatusCodes::Status s = ShearwaterStatusCodes::split(status);
    // Passing both texts in one arg call fills them in a single pass, so a percent sign and digit
    // inside the message are not taken for a placeholder.
    THLog(QStringLiteral("[Info #%1] %2\n").arg(codeText(status), s.message));
    showStatus(s.message);
}

void ShearwaterConnectorMacIO::linkStatusError(const QString &status)
{
    const ShearwaterStatusCodes::Status s = ShearwaterStatusCodes::split(status);
    // A later error replaces an earlier one. The run is not ended here; that is left to
    // commandComplete or the link.
    m_errorCode = codeText(status);
    m_errorMessage = s.message;
    THLog(QStringLiteral("[Error #%1] %2\n").arg(m_errorCode, s.message));
}

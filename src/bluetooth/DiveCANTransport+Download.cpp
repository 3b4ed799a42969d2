// The download: a file goes from the host to the computer in numbered blocks, and the computer
// gives its verdict at the end. Only the classic transport's command language starts one.

#include "DiveCANTransport.h"

#include "bluetooth/DeviceTransportDelegate.h"
#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/NegativeResponse.h"
#include "bluetooth/RequestDownloadMessage.h"
#include "bluetooth/RequestDownloadResponse.h"
#include "bluetooth/RequestTransferExitMessage.h"
#include "bluetooth/RequestTransferExitResponse.h"
#include "bluetooth/ShearwaterStatusCodes.h"
#include "bluetooth/TransferDataMessage.h"
#include "bluetooth/TransferDataResponse.h"
#include "platform/THLog.h"

#include <QFile>
#include <climits>

// The whole file is read before the request goes out, because the request announces its size. The
// command is started before the file is opened, so a file that can't be read ends a command that
// has properly begun.
void DiveCANTransport::beginDownloadTransfer(int target, std::uint32_t address, const QString &filePath)
{
    startCommand(StateDownload);
    m_transferState = TransferRequested;
    QFile file(filePath);
    // The size travels as a 32-bit number and progress as ints.
    if (!file.open(QIODevice::ReadOnly) || file.size() > INT_MAX) {
        THLog(QStringLiteral("[DiveCANTransport] Cannot read the file to send: %1").arg(filePath));
        endCommandWithError(ShearwaterStatusCodes::readSendFile);
        return;
    }
    m_transferData = file.readAll();
    m_transferDataPos = 0;
    linkStatusInfo(ShearwaterStatusCodes::sending);
    sendRequest(target, RequestDownloadMessage(0, address, std::uint32_t(m_transferData.size())).dataGram());
}

// The replies drive the transfer: the answer to the request fixes the block size and sends the
// first block, each block's answer sends the next one, and the answer to the exit request carries
// the verdict.
void DiveCANTransport::downloadTransferDataReceived(const DiveCANLinkMessage &message)
{
    const QByteArray &data = message.data();
    const int first = data.isEmpty() ? -1 : quint8(data.at(0));
    if (first == RequestDownloadResponse::serviceId) {
        const auto reply = RequestDownloadResponse::parse(data);
        // A reply that can't be parsed counts as a block length of 0 and so fails the check below.
        const std::uint32_t maxBlockLength = reply ? reply->maxBlockLength() : 0;
        THLog(QStringLiteral("[DiveCANTransport] Received UDS Request Download Response (Max Block Length: %1)")
                  .arg(maxBlockLength));
        // A block carries the service identifier and the counter besides its data, and a
        // whole frame holds at most 254 bytes.
        if (maxBlockLength < 3) {
            endCommandWithError(ShearwaterStatusCodes::sendFailed);
            return;
        }
        if (m_delegate)
            m_delegate->transferProgress(1, 0, 0);
        // A maximum of 130 leaves 128 bytes of data, unless maxBlockData is smaller. The check
        // above guarantees at least 1; with 0, nextDownloadTransferData would take the first call
        // for the end of the file.
        m_downloadBlockSize = qsizetype(qMin<std::uint32_t>(maxBlockLength - 2, maxBlockData));
        // The counter is raised before a block is sent, so the first block carries 1.
        m_transferBlockCounter = 0;
        m_transferState = TransferFlowing;
        nextDownloadTransferData(m_computerAddress);
        return;
    }
    if (first == TransferDataResponse::serviceId) {
        // The position already moved when the block was sent, so this figure counts bytes the
        // computer has now answered for. The casts fit because larger files were refused at the
        // start.
        if (m_delegate)
            m_delegate->transferProgress(1, int(m_transferDataPos), int(m_transferData.size()));
        nextDownloadTransferData(m_computerAddress);
        return;
    }
    if (first == RequestTransferExitResponse::serviceId) {
        THLog(QStringLiteral("[DiveCANTransport] Received UDS Request Transfer Exit Response"));
        const auto reply = RequestTransferExitResponse::parse(data);
        // The first parameter byte is the verdict. A reply that is malformed or has no parameters
        // gives -1 and ends as the general failure, never as success.
        const int verdict = reply && !reply->paramRecords().isEmpty() ? quint8(reply->paramRecords().at(0)) : -1;
        if (verdict == 0)
            endCommand(ShearwaterStatusCodes::sendComplete, false);
        else if (verdict == 1)
            endCommandWithError(ShearwaterStatusCodes::sendCRC);
        else if (verdict == 2)
            endCommandWithError(ShearwaterStatusCodes::sendVersionRejected);
        else
            endCommandWithError(ShearwaterStatusCodes::sendFailed);
        return;
    }
    if (first == NegativeResponse::serviceId) {
        logNegativeResponse(data);
        endCommandWithError(ShearwaterStatusCodes::sendFailed);
    }
    // Anything else is not an answer of the download; the reply time-out still runs.
}

// Sends the next block, or the exit request once no data is left. With 128-byte blocks a file of
// 300 bytes goes out as 128, 128 and 44, and the fourth call sends the exit. An empty file goes
// straight to the exit.
void DiveCANTransport::nextDownloadTransferData(int target)
{
    // The counter is one byte on the wire: block 255 is followed by 0, not by 1.
    m_transferBlockCounter = m_transferBlockCounter == 255 ? 0 : m_transferBlockCounter + 1;
    const qsizetype length = qMin(m_downloadBlockSize, m_transferData.size() - m_transferDataPos);
    if (length > 0) {
        const QByteArray block = m_transferData.mid(m_transferDataPos, length);
        m_transferDataPos += length;
        sendRequest(target, TransferDataMessage(m_transferBlockCounter, block).dataGram());
        return;
    }
    THLog(QStringLiteral("[DiveCANTransport] Sent UDS Request Transfer Exit"));
    m_transferState = TransferExitSent;
    sendRequest(target, RequestTransferExitMessage().dataGram());
}

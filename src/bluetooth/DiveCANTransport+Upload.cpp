// Uploads: the computer's memory comes to the host in numbered blocks, into a buffer that is
// handed over (Bluetooth LE) or written to a file.

#include "DiveCANTransport.h"

#include "bluetooth/DeviceConnection.h"
#include "bluetooth/DeviceTransportDelegate.h"
#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/NegativeResponse.h"
#include "bluetooth/RequestTransferExitMessage.h"
#include "bluetooth/RequestTransferExitResponse.h"
#include "bluetooth/RequestUploadMessage.h"
#include "bluetooth/RequestUploadResponse.h"
#include "bluetooth/ShearwaterStatusCodes.h"
#include "bluetooth/TransferDataMessage.h"
#include "bluetooth/TransferDataResponse.h"
#include "platform/THLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <climits>

namespace {

// Progress figures are ints; sizes this program asks for stay far below the limit.
int progressValue(qsizetype value)
{
    // A size token may be as large as FFFFFFFF, which is 4294967295 and would not fit; it is shown
    // as 2147483647.
    return int(qMin<qsizetype>(value, INT_MAX));
}

// The buffer is grown as blocks come, up to this much at once.
constexpr qsizetype kInitialReserve = 1024 * 1024;

}

// A data format other than 0 selects the packed state, in which the end is found in the stream and
// the size is merely an upper limit. An empty path means that nothing is written to disk. Over
// Bluetooth LE, m_isManifest must be set before this call, since it decides which delegate method
// gets the data.
void DiveCANTransport::beginUploadTransfer(int target, std::uint32_t address, std::uint32_t size,
                                           const QString &filePath, int dataFormat)
{
    startCommand(dataFormat != 0 ? StateUploadCompressed : StateUpload);
    m_transferState = TransferRequested;
    m_transferFilePath = filePath;
    m_transferSize = qsizetype(size);
    m_transferData.clear();
    // The size comes from the command line, so reserving it in full could ask for up to 4 GiB
    // before a single byte has arrived.
    m_transferData.reserve(qMin(m_transferSize, kInitialReserve));
    m_transferDataPos = 0;
    m_emptyBlocks = 0;
    // The end detector carries state from block to block, so what is left of an earlier stream
    // must not reach this one.
    m_streamEnd.reset();
    linkStatusInfo(ShearwaterStatusCodes::downloading);
    sendRequest(target, RequestUploadMessage(dataFormat, address, size).dataGram());
}

void DiveCANTransport::beginManifestTransfer(int target, std::uint32_t address, const QString &filePath)
{
    if (!m_connection)
        return;
    beginUploadTransfer(target, address, manifestSize, filePath, 0);
    // Has to follow beginUploadTransfer, whose startCommand sets StateUpload. The manifest then
    // runs like a plain upload: it is complete when manifestSize bytes have come.
    m_transportState = StateUploadFile;
}

// Sorts a reply by its service identifier. Unlike the download, an upload doesn't wait on after a
// strange reply: a refusal, an unknown service or an empty payload ends it as failed.
void DiveCANTransport::uploadTransferDataReceived(const DiveCANLinkMessage &message)
{
    const QByteArray &data = message.data();
    const int first = data.isEmpty() ? -1 : quint8(data.at(0));
    switch (first) {
    case RequestUploadResponse::serviceId:
        uploadResponse(message);
        return;
    case TransferDataResponse::serviceId:
        uploadBlock(message);
        return;
    case RequestTransferExitResponse::serviceId:
        uploadExit(message);
        return;
    case NegativeResponse::serviceId:
        logNegativeResponse(data);
        break;
    default:
        break;
    }
    endCommandWithError(ShearwaterStatusCodes::downloadFailed);
}

void DiveCANTransport::uploadResponse(const DiveCANLinkMessage &message)
{
    const auto reply = RequestUploadResponse::parse(message.data());
    if (!reply) {
        THLog(QStringLiteral("[DiveCANTransport] RequestUploadResponseMessage format incorrect."));
        endCommandWithError(ShearwaterStatusCodes::downloadFailed);
        return;
    }
    // Accepted once per upload. A second response in mid-transfer would set the block counter back
    // to 0 while the buffer already holds data.
    if (m_transferState != TransferRequested) {
        endCommandWithError(ShearwaterStatusCodes::downloadFailed);
        return;
    }
    if (!m_lowEnergy)
        THLog(QStringLiteral("[DiveCANTransport] Received UDS Request Upload Response (Max Block Length: %1)")
                  .arg(reply->maxBlockLength()));
    if (m_delegate)
        m_delegate->transferProgress(0, 0, 0);
    m_transferState = TransferFlowing;
    // Kept as the limit that uploadBlock holds the data of every block to.
    m_transferMaxBlockLength = reply->maxBlockLength();
    m_transferBlockCounter = 0;
    nextUploadTransferData(m_computerAddress);
}

// Asks for a block by number; uploadBlock then accepts that number alone. The first block is 1,
// and 255 is followed by 0.
void DiveCANTransport::nextUploadTransferData(int target)
{
    m_transferBlockCounter = m_transferBlockCounter == 255 ? 0 : m_transferBlockCounter + 1;
    sendRequest(target, TransferDataMessage(m_transferBlockCounter).dataGram());
}

// The refusal goes out before the command ends, because sendRequest starts the reply timer. In the
// other order the timer would be left running with no command to wait for.
void DiveCANTransport::refuseBlock(int code)
{
    sendRequest(m_computerAddress, NegativeResponse(TransferDataResponse::serviceId, code).dataGram());
    THLog(QStringLiteral("[DiveCANTransport] Sent UDS Transfer Data Negative Response"));
    endCommandWithError(ShearwaterStatusCodes::downloadFailed);
}

// The checks come before any change, so a refused block leaves the buffer and the position as they
// were. Their order decides which code the computer gets when a block breaks more than one rule.
void DiveCANTransport::uploadBlock(const DiveCANLinkMessage &message)
{
    const auto block = TransferDataResponse::parse(message.data());
    if (!block || std::uint64_t(block->data().size()) > m_transferMaxBlockLength
        || m_transferState != TransferFlowing) {
        refuseBlock(NegativeResponse::requestSequenceError);
        return;
    }
    const QByteArray &bytes = block->data();
    // Compares with the room that is left: at 900 of 1000 bytes, a block of 128 is refused because
    // 100 remain. This keeps the position from ever passing the announced size.
    if (bytes.size() > m_transferSize - m_transferDataPos) {
        refuseBlock(NegativeResponse::transferDataSuspended);
        return;
    }
    // Catches a block that was repeated or skipped, which would otherwise shift the data after it.
    if (block->blockCounter() != m_transferBlockCounter) {
        refuseBlock(NegativeResponse::wrongBlockSequenceCounter);
        return;
    }

    m_transferData.append(bytes);
    m_transferDataPos += bytes.size();
    if (m_delegate)
        m_delegate->transferProgress(0, progressValue(m_transferDataPos), progressValue(m_transferSize));

    // A computer that keeps sending empty blocks would keep the upload going for ever.
    m_emptyBlocks = bytes.isEmpty() ? m_emptyBlocks + 1 : 0;
    // Counts empty blocks in a row; one block with data sets the count back to 0.
    if (m_emptyBlocks >= maxEmptyBlocks) {
        THLog(QStringLiteral("[DiveCANTransport] Error: %1 empty blocks in a row.").arg(m_emptyBlocks));
        endCommandWithError(ShearwaterStatusCodes::downloadFailed);
        return;
    }

    // A packed upload is over when the packed stream's end code has come; the others when the
    // buffer is full.
    const bool complete =
        m_transportState == StateUploadCompressed ? m_streamEnd.feed(bytes) : m_transferDataPos == m_transferSize;
    // The detector is fed just the new bytes, so each block must pass through it once and in
    // order. A packed upload that fills its buffer without an end code is not complete: a further
    // block with data is refused for lack of room, and empty ones run into the limit above.
    if (!complete) {
        nextUploadTransferData(m_computerAddress);
        return;
    }
    // From here on uploadBlock refuses further blocks, and uploadExit accepts the reply it would
    // reject in any other state.
    m_transferState = TransferExitSent;
    if (!m_lowEnergy)
        THLog(QStringLiteral("[DiveCANTransport] Sent UDS Request Transfer Exit"));
    sendRequest(m_computerAddress, RequestTransferExitMessage().dataGram());
}

// The atomic way writes a temporary file and puts it in place on commit, so a failure leaves an
// existing file untouched. The other way truncates the target first, so a failure can leave it cut
// short. Missing parent folders are created in both cases.
bool DiveCANTransport::writeTransferFile(bool atomic)
{
    const QFileInfo info(m_transferFilePath);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    if (atomic) {
        QSaveFile file(m_transferFilePath);
        // A short write counts as a failure; without the commit, QSaveFile discards what was
        // written.
        if (!file.open(QIODevice::WriteOnly) || file.write(m_transferData) != m_transferData.size() || !file.commit()) {
            THLog(QStringLiteral("Write to File Error: %1").arg(file.errorString()));
            return false;
        }
        return true;
    }
    QFile file(m_transferFilePath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(m_transferData) == m_transferData.size();
}

void DiveCANTransport::uploadExit(const DiveCANLinkMessage &message)
{
    const auto reply = RequestTransferExitResponse::parse(message.data());
    if (!reply) {
        THLog(QStringLiteral("[DiveCANTransport] RequestTransferExitResponseMessage format incorrect."));
        endCommandWithError(ShearwaterStatusCodes::downloadFailed);
        return;
    }
    if (m_transferState != TransferExitSent) {
        endCommandWithError(ShearwaterStatusCodes::downloadFailed);
        return;
    }
    if (!m_lowEnergy)
        THLog(QStringLiteral("[DiveCANTransport] Received UDS Request Transfer Exit Response"));
    // Comes before the delegate calls, so that a handler may start another command; finishing
    // afterwards would stop that command's timer.
    finishCommand();

    // What a plain upload hands over is always its whole buffer.
    if (m_transportState != StateUploadCompressed && m_transferData.size() < m_transferSize)
        m_transferData.append(QByteArray(m_transferSize - m_transferData.size(), '\0'));
    // Of the Bluetooth LE command lines, manifest alone passes a path. A failed write there
    // changes just the status: the data is still handed over below.
    if (!m_transferFilePath.isEmpty()) {
        if (writeTransferFile(m_lowEnergy))
            linkStatusInfo(ShearwaterStatusCodes::downloadComplete);
        else
            linkStatusError(ShearwaterStatusCodes::writeFileFailed);
    }
    if (m_lowEnergy) {
        if (m_isManifest) {
            if (m_delegate)
                m_delegate->manifestReceived(m_transferData);
        } else {
            THLog(QStringLiteral("[DiveCAN] Dive complete, transfer data %1 => %2")
                      .arg(m_transferSize)
                      .arg(m_transferDataPos));
            // Passes on the bytes that really came. For a packed dive the announced size is an
            // upper limit, so the position is usually the smaller figure.
            if (m_delegate)
                m_delegate->diveReceived(m_transferData.left(m_transferDataPos));
        }
    } else {
        // On the classic link the file is the result, so the buffer is released. Over Bluetooth LE
        // it stays until the next transfer replaces it.
        m_transferData = QByteArray();
        m_transferFilePath.clear();
    }
    // Comes last, when the file is written and the data delivered, so whoever waits for it finds
    // the result ready.
    if (m_delegate)
        m_delegate->commandComplete();
}

#pragma once

#include "bluetooth/DeviceConnection.h"
#include "bluetooth/DeviceTransport.h"
#include "bluetooth/DiveCANDeviceVO.h"
#include "bluetooth/ShearwaterPackedStreamEnd.h"

#include <QByteArray>
#include <QPointer>
#include <QList>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>

class DiveCANLinkMessage;

// The DiveCAN transport shared by the Bluetooth LE (DiveCANTransportCB) and the classic
// (DiveCANTransportIO) paths: command lines become diagnostic-service exchanges in DiveCAN
// link frames over the link. It runs reads and writes of data identifiers, raw messages, uploads
// of computer memory in numbered blocks (plain, packed, into a file), the download of a file to
// the computer and the listing of the devices on the bus, and reports every step as a status.
//
// One command at a time: a command ends with exactly one commandComplete to the delegate, also
// when the computer does not answer within the reply time-out ("275"). Frames that arrive while
// no command runs are dropped. Everything the computer sends is checked before it is used:
// frames are bounded by the 1024-byte receive buffer, blocks by the transfer buffer and the
// announced block length, and a transfer that makes no progress ends.
class DiveCANTransport : public DeviceTransport {
    Q_OBJECT
public:
    // What the running command routes replies to.
    enum TransportState {
        StateDeviceList = 0,
        StateDownload = 1,
        StateUpload = 2,
        StateUploadCompressed = 3,
        StateUploadFile = 4,
        StateReadIdentifier = 5,
        StateWriteIdentifier = 6,
        StateRawMessage = 7,
    };
    // Where an upload or download stands.
    enum TransferState { TransferRequested = 0, TransferFlowing = 1, TransferExitSent = 2 };

    static constexpr qsizetype receiveBufferCapacity = 1024;
    static constexpr int defaultReplyTimeout = 10000; // milliseconds
    // A data block of a TransferData message must fit a link frame with the service identifier
    // and the counter.
    static constexpr qsizetype maxBlockData = 252;
    // Empty upload blocks in a row after which an upload counts as stuck.
    static constexpr int maxEmptyBlocks = 16;
    // The size of a manifest upload into a file.
    static constexpr std::uint32_t manifestSize = 1536;

    void sendCommand(const QString &line) override;
    void dataReceived(const QByteArray &bytes) override;

    // Milliseconds a command waits for each reply.
    int replyTimeout() const { return m_replyTimeout; }
    void setReplyTimeout(int milliseconds) { m_replyTimeout = milliseconds; }

    int transportState() const { return m_transportState; }
    int transferState() const { return m_transferState; }
    int deviceListState() const { return m_deviceListState; }
    bool isCommandRunning() const { return m_commandRunning; }
    const QList<DiveCANDeviceVO> &deviceList() const { return m_deviceList; }

    // ---- Commands (also reached through sendCommand) ---------------------------------------
    void beginDeviceList(int gatewayAddress);
    void beginUploadTransfer(int target, std::uint32_t address, std::uint32_t size, const QString &filePath,
                             int dataFormat);
    void beginManifestTransfer(int target, std::uint32_t address, const QString &filePath);
    void beginDownloadTransfer(int target, std::uint32_t address, const QString &filePath);
    void sendReadDataByIdentifier(int target, int dataIdentifier);
    void sendWriteDataByIdentifier(int target, int dataIdentifier, const QByteArray &data);
    void sendRawUDSData(int target, const QByteArray &data);

protected:
    explicit DiveCANTransport(bool lowEnergy, QObject *parent = nullptr);

    bool isLowEnergy() const { return m_lowEnergy; }

private:
    // ---- Command lines -------------------------------------------------------------------------
    // Runs a command line; false when it is not one of this transport's commands.
    bool runCommand(const QStringList &tokens);

    // ---- Sending and ending ----------------------------------------------------------------
    // Sends bytes to target in a frame from this program, and waits for the reply.
    void sendDiveCANLinkMessage(int source, int target, int messageType, const QByteArray &data);
    void sendRequest(int target, const QByteArray &message);
    void startCommand(int state);
    // Ends the running command: the state first, then the status, then commandComplete, so
    // that whatever the status or the completion starts finds this command over.
    void endCommand(const QString &status, bool isError);
    // The two halves of endCommand, for endings that hand data over in between.
    void finishCommand();
    void reportEnd(const QString &status, bool isError);
    void endCommandWithError(const QString &status) { endCommand(status, true); }
    void replyTimedOut();
    void logNegativeResponse(const QByteArray &data);

    // ---- Replies ---------------------------------------------------------------------------
    void route(const DiveCANLinkMessage &message);
    void readDataByIdentifierDataReceived(const DiveCANLinkMessage &message);
    void writeDataByIdentifierDataReceived(const DiveCANLinkMessage &message);
    void rawUDSDataReceived(const DiveCANLinkMessage &message);

    // ---- Uploads (DiveCANTransport+Upload.cpp) -----------------------------------------------
    void uploadTransferDataReceived(const DiveCANLinkMessage &message);
    void uploadResponse(const DiveCANLinkMessage &message);
    void uploadBlock(const DiveCANLinkMessage &message);
    void uploadExit(const DiveCANLinkMessage &message);
    void refuseBlock(int code);
    void nextUploadTransferData(int target);
    bool writeTransferFile(bool atomic);

    // ---- Downloads (DiveCANTransport+Download.cpp) -------------------------------------------
    void downloadTransferDataReceived(const DiveCANLinkMessage &message);
    void nextDownloadTransferData(int target);

    // ---- Device listing (DiveCANTransport+DeviceList.cpp) -----------------------------------
    void deviceListDataReceived(const DiveCANLinkMessage &message);
    void nextDeviceList();
    void requestDeviceListStep();
    void reportDevice(const DiveCANDeviceVO &device);

    const bool m_lowEnergy;

    int m_transportState = StateDeviceList;
    int m_transferState = TransferRequested;
    bool m_commandRunning = false;
    QTimer m_replyTimer;
    int m_replyTimeout = defaultReplyTimeout;

    QByteArray m_receiveBuffer;

    // The running transfer.
    QByteArray m_transferData; // the bytes so far (an upload) or the file (a download)
    qsizetype m_transferSize = 0; // bytes the upload asked for
    qsizetype m_transferDataPos = 0;
    int m_transferBlockCounter = 0;
    std::uint32_t m_transferMaxBlockLength = 0;
    qsizetype m_downloadBlockSize = 0;
    QString m_transferFilePath;
    int m_computerAddress = 1; // source of the computer's last frame
    int m_emptyBlocks = 0;
    bool m_isManifest = false;
    ShearwaterPackedStreamEnd m_streamEnd;

    // The device listing.
    int m_deviceListState = 0;
    QList<DiveCANDeviceVO> m_deviceList;
    int m_deviceListPos = 0;
    int m_deviceListGatewayAddress = 0;
};

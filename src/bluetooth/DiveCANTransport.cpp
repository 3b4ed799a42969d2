/*
 * Turns text command lines into diagnostic requests to a dive computer and brings the replies back
 * as status messages and delegate calls. A request is wrapped in a DiveCAN link message,
 * SLIP-encoded and sent, which also starts the reply timer. Incoming bytes take the reverse path
 * through a buffer, and the decoded message goes to the handler that m_transportState selects. One
 * command runs at a time: startCommand must come before its first request, and finishCommand stops
 * the timer before the end is reported. The low-energy flag decides which commands exist and how
 * partial frames are treated.
 */
#include "DiveCANTransport.h"

#include "bluetooth/DeviceConnection.h"
#include "bluetooth/DeviceTransportDelegate.h"
#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/NegativeResponse.h"
#include "bluetooth/ReadDataByIdentifierMessage.h"
#include "bluetooth/ReadDataByIdentifierResponse.h"
#include "bluetooth/SLIPUtil.h"
#include "bluetooth/ShearwaterStatusCodes.h"
#include "bluetooth/WriteDataByIdentifierMessage.h"
#include "bluetooth/WriteDataByIdentifierResponse.h"
#include "platform/THLog.h"

#include <QStringList>

namespace {

// A number token: one to eight hexadecimal digits, nothing else.
std::optional<std::uint32_t> hexNumber(const QString &token)
{
    // Eight digits are exactly 32 bits, so the sum below can't overflow. An empty token arises
    // from two spaces in a row and is refused.
    if (token.isEmpty() || token.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QChar c : token) {
        // A prefix is not understood: the x of 0x10 isn't in the digit list, so the token is
        // refused. Plain 1F gives 1 * 16 + 15 = 31.
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + std::uint32_t(digit);
    }
    return value;
}

// The low bytes of tokens [from, end), or nothing when one is not a number.
std::optional<QByteArray> byteTokens(const QStringList &tokens, qsizetype from)
{
    QByteArray bytes;
    for (qsizetype i = from; i < tokens.size(); ++i) {
        const auto value = hexNumber(tokens.at(i));
        if (!value)
            return std::nullopt;
        // Larger numbers are cut rather than refused: 1FF becomes the byte FF.
        bytes.append(char(*value & 0xFF));
    }
    return bytes;
}

// Two capital digits per byte, separated by spaces, such as 0A FF. Empty input gives empty text.
QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

}

// The timer is single-shot, so one wait yields at most one time-out; sending the next request
// starts it afresh.
DiveCANTransport::DiveCANTransport(bool lowEnergy, QObject *parent) : DeviceTransport(parent), m_lowEnergy(lowEnergy)
{
    m_receiveBuffer.reserve(receiveBufferCapacity);
    m_replyTimer.setSingleShot(true);
    QObject::connect(&m_replyTimer, &QTimer::timeout, this, &DiveCANTransport::replyTimedOut);
}

// ---- Command lines ----------------------------------------------------------------------------

void DiveCANTransport::sendCommand(const QString &line)
{
    // Empty parts are kept. Two spaces between numbers therefore make the line malformed, while in
    // a path they survive, because joining the tokens restores the text exactly.
    const QStringList tokens = line.split(QLatin1Char(' '));
    if (tokens.size() >= 2 && runCommand(tokens))
        return;
    THLog(QStringLiteral("[DiveCANTransport] SendCommand Format Error"));
    // A malformed line starts nothing, so a command already running keeps its state.
    linkStatusError(ShearwaterStatusCodes::commandFormat);
    if (m_delegate)
        m_delegate->commandComplete();
}

// Returns false when the line is no valid command for this kind of link. The tokens are checked
// before a command is begun and before m_isManifest is touched, so a refused line leaves the
// transfer state unchanged.
bool DiveCANTransport::runCommand(const QStringList &tokens)
{
    const QString word = tokens.at(0).toLower();
    const auto target = hexNumber(tokens.at(1));
    if (!target)
        return false;
    // Bus addresses are one byte, so a target such as 10A is cut to 0A.
    const int t = int(*target & 0xFF);
    // The index must exist. That is why the callers below test the token count first and ask for a
    // number only when it is high enough.
    auto number = [&tokens](qsizetype i) { return hexNumber(tokens.at(i)); };
    auto pathFrom = [&tokens](qsizetype i) { return tokens.mid(i).join(QLatin1Char(' ')); };

    if (word == QLatin1String("devicelist")) {
        if (tokens.size() != 2)
            return false;
        beginDeviceList(t);
        return true;
    }
    if (word == QLatin1String("rdbi")) {
        const auto id = tokens.size() == 3 ? number(2) : std::nullopt;
        if (!id)
            return false;
        sendReadDataByIdentifier(t, int(*id & 0xFFFF));
        return true;
    }
    if (word == QLatin1String("wdbi")) {
        // Needs at least one data byte after the identifier.
        const auto id = tokens.size() >= 4 ? number(2) : std::nullopt;
        const auto data = id ? byteTokens(tokens, 3) : std::nullopt;
        // Identifier and records must fit one frame with the service identifier.
        if (!data || data->size() + 3 > DiveCANLinkMessage::maxDataLength)
            return false;
        sendWriteDataByIdentifier(t, int(*id & 0xFFFF), *data);
        return true;
    }
    if (word == QLatin1String("uds")) {
        // The tokens are the complete message, service identifier first: uds 0A 22 80 10 sends the
        // three bytes 22 80 10 to address 0A. For that reason the length check adds nothing,
        // unlike the one for wdbi.
        const auto data = tokens.size() >= 4 ? byteTokens(tokens, 2) : std::nullopt;
        if (!data || data->size() > DiveCANLinkMessage::maxDataLength)
            return false;
        sendRawUDSData(t, *data);
        return true;
    }
    if (word == QLatin1String("upload")) {
        // The Bluetooth LE transport hands the data over; the classic one writes it to a file.
        const qsizetype needed = m_lowEnergy ? 4 : 5;
        // Each number is read only if the one before it was valid, so the single test of the last
        // one covers the count and all earlier tokens.
        const auto address = tokens.size() >= needed ? number(2) : std::nullopt;
        const auto size = address ? number(3) : std::nullopt;
        if (!size)
            return false;
        m_isManifest = true;
        beginUploadTransfer(t, *address, *size, m_lowEnergy ? QString() : pathFrom(4), 0);
        return true;
    }
    // A format whose low byte is 0, such as 100, starts a plain upload that must fill the whole
    // size, though it is still handed over as a dive.
    if (m_lowEnergy && word == QLatin1String("uploadcompressed")) {
        const auto address = tokens.size() >= 5 ? number(2) : std::nullopt;
        const auto size = address ? number(3) : std::nullopt;
        const auto format = size ? number(4) : std::nullopt;
        if (!format)
            return false;
        m_isManifest = false;
        beginUploadTransfer(t, *address, *size, QString(), int(*format & 0xFF));
        return true;
    }
    if (m_lowEnergy && word == QLatin1String("manifest")) {
        // There is no size token here, so the path begins one place earlier than in the upload
        // command.
        const auto address = tokens.size() >= 4 ? number(2) : std::nullopt;
        if (!address)
            return false;
        // A manifest is handed over as one, whatever the previous upload was.
        m_isManifest = true;
        beginManifestTransfer(t, *address, pathFrom(3));
        return true;
    }
    // Exists on the classic link alone; over Bluetooth LE the word falls through and is reported
    // as a format error.
    if (!m_lowEnergy && word == QLatin1String("download")) {
        const auto address = tokens.size() >= 4 ? number(2) : std::nullopt;
        if (!address)
            return false;
        beginDownloadTransfer(t, *address, pathFrom(3));
        return true;
    }
    return false;
}

// ---- Sending and ending -----------------------------------------------------------------------

void DiveCANTransport::sendDiveCANLinkMessage(int source, int target, int messageType, const QByteArray &data)
{
    const DiveCANLinkMessage message(source, target, messageType, data);
    const QByteArray frame = message.dataGram();
    if (frame.isEmpty()) {
        THLog(QStringLiteral("[DiveCANTransport] Error: message of %1 bytes does not fit a frame.").arg(data.size()));
        return;
    }
    // With no connection the request goes nowhere, and the timer started below ends the command as
    // timed out instead of leaving it open.
    if (m_connection)
        m_connection->send(SLIPUtil::encode(frame));
    // Whatever happened to the bytes, the command now waits for the reply.
    m_replyTimer.start(m_replyTimeout);
}

void DiveCANTransport::sendRequest(int target, const QByteArray &message)
{
    sendDiveCANLinkMessage(DiveCANLinkMessage::hostAddress, target, DiveCANLinkMessage::typeDiagnostic, message);
}

// Must run before the first request of a command. Frames are dropped while m_commandRunning is
// false, and route reads the state to find the handler.
void DiveCANTransport::startCommand(int state)
{
    m_transportState = state;
    m_commandRunning = true;
    // Bytes left over from before are no part of this command's reply.
    m_receiveBuffer.clear();
}

// Leaves m_transportState as it is, because uploadExit still reads it after this call.
void DiveCANTransport::finishCommand()
{
    m_replyTimer.stop();
    m_commandRunning = false;
}

// The command is finished first, since commandComplete may lead straight to the next command. In
// the other order, finishing would stop the new command's timer and mark it as not running.
void DiveCANTransport::endCommand(const QString &status, bool isError)
{
    finishCommand();
    reportEnd(status, isError);
}

// Separate from endCommand so that a handler can deliver data between finishing the command and
// reporting its end, as the identifier read does.
void DiveCANTransport::reportEnd(const QString &status, bool isError)
{
    if (isError)
        linkStatusError(status);
    else
        linkStatusInfo(status);
    if (m_delegate)
        m_delegate->commandComplete();
}

void DiveCANTransport::replyTimedOut()
{
    // Without a running command there is no end to report, and commandComplete must not be called
    // a second time.
    if (!m_commandRunning)
        return;
    THLog(QStringLiteral("[DiveCANTransport] No reply from the dive computer within %1 ms.").arg(m_replyTimeout));
    // The same status serves every kind of command, not just transfers.
    endCommandWithError(ShearwaterStatusCodes::downloadTimedOut);
}

// Does no more than log; whether the command ends is up to the caller, as the device listing goes
// on after a refused hardware type.
void DiveCANTransport::logNegativeResponse(const QByteArray &data)
{
    if (const auto negative = NegativeResponse::parse(data)) {
        THLog(QStringLiteral("[DiveCANTransport] Received UDS Negative Response (Request Service ID: %1, Negative "
                             "Response Code: %2)")
                  .arg(QString::number(negative->requestServiceId(), 16).toUpper(),
                       QString::number(negative->responseCode(), 16).toUpper()));
    } else {
        THLog(QStringLiteral("[DiveCANTransport] Error: NegativeResponseMessage format incorrect."));
    }
}

// ---- Single-message commands --------------------------------------------------------------------

void DiveCANTransport::sendReadDataByIdentifier(int target, int dataIdentifier)
{
    startCommand(StateReadIdentifier);
    linkStatusInfo(ShearwaterStatusCodes::rdbiSent);
    sendRequest(target, ReadDataByIdentifierMessage(dataIdentifier).dataGram());
}

void DiveCANTransport::sendWriteDataByIdentifier(int target, int dataIdentifier, const QByteArray &data)
{
    startCommand(StateWriteIdentifier);
    linkStatusInfo(ShearwaterStatusCodes::wdbiSent);
    sendRequest(target, WriteDataByIdentifierMessage(dataIdentifier, data).dataGram());
}

// The bytes go out unchanged. Since the request's meaning isn't known here, rawUDSDataReceived
// can't check that a reply fits it.
void DiveCANTransport::sendRawUDSData(int target, const QByteArray &data)
{
    startCommand(StateRawMessage);
    linkStatusInfo(ShearwaterStatusCodes::udsSent);
    sendRequest(target, data);
}

// ---- Receiving --------------------------------------------------------------------------------

void DiveCANTransport::dataReceived(const QByteArray &bytes)
{
    // A full buffer loses both the old bytes and the new ones. The command isn't ended by this:
    // its timer keeps running, and a later whole frame can still answer it.
    if (m_receiveBuffer.size() + bytes.size() > receiveBufferCapacity) {
        THLog(QStringLiteral("[DiveCANTransport] Error: Receive buffer length reached, dumping."));
        m_receiveBuffer.clear();
        return;
    }
    m_receiveBuffer.append(bytes);
    const auto frame = SLIPUtil::decode(m_receiveBuffer);
    if (!frame) {
        // A Bluetooth LE link delivers whole frames, so a part is garbage there; the classic
        // link delivers what the serial channel brought, so a part waits for the rest.
        if (m_lowEnergy) {
            THLog(QStringLiteral("[DiveCANTransport] Error: SLIP Packet Error"));
            m_receiveBuffer.clear();
        }
        return;
    }
    // Emptied before routing, because the handler may send the next request, and its reply has to
    // start with an empty buffer.
    m_receiveBuffer.clear();

    const auto message = DiveCANLinkMessage::parse(*frame);
    if (!message) {
        THLog(QStringLiteral("[DiveCANTransport] Error: DC Link Message Error"));
        return;
    }
    if (message->messageType() != DiveCANLinkMessage::typeDiagnostic) {
        THLog(QStringLiteral("[DiveCANTransport] Error: DC Link Message format not UDS"));
        return;
    }
    // Stops late replies. After a time-out m_transportState still names the old command, so a late
    // frame would otherwise reach its handler and end it a second time.
    if (!m_commandRunning) {
        THLog(QStringLiteral("[DiveCANTransport] Dropped a frame that answers no running command: %1")
                  .arg(hexText(message->data())));
        return;
    }
    // Set before routing, since the transfer handlers send their next block or request to this
    // address.
    m_computerAddress = message->sourceAddress();
    route(*message);
}

// The three upload states share one handler; uploadBlock and uploadExit look at the state again
// where packed uploads differ.
void DiveCANTransport::route(const DiveCANLinkMessage &message)
{
    switch (m_transportState) {
    case StateDeviceList:
        deviceListDataReceived(message);
        break;
    case StateDownload:
        downloadTransferDataReceived(message);
        break;
    case StateUpload:
    case StateUploadCompressed:
    case StateUploadFile:
        uploadTransferDataReceived(message);
        break;
    case StateReadIdentifier:
        readDataByIdentifierDataReceived(message);
        break;
    case StateWriteIdentifier:
        writeDataByIdentifierDataReceived(message);
        break;
    case StateRawMessage:
        rawUDSDataReceived(message);
        break;
    default:
        break;
    }
}

void DiveCANTransport::readDataByIdentifierDataReceived(const DiveCANLinkMessage &message)
{
    const QByteArray &data = message.data();
    const int first = data.isEmpty() ? -1 : quint8(data.at(0));
    if (first == ReadDataByIdentifierResponse::serviceId) {
        const auto reply = ReadDataByIdentifierResponse::parse(data);
        if (!reply) {
            THLog(QStringLiteral("[DiveCANTransport] Error: Read Data By Identifier Response format incorrect."));
            endCommandWithError(ShearwaterStatusCodes::rdbiError);
            return;
        }
        // The order is finish, raw data, status, commandComplete. The delegate gets the whole
        // message with service identifier and data identifier, while the status text shows just
        // the records.
        finishCommand();
        if (m_lowEnergy && m_delegate)
            m_delegate->rawDataReceived(data);
        reportEnd(ShearwaterStatusCodes::format(ShearwaterStatusCodes::rdbiReply, {hexText(reply->dataRecords())}),
                  false);
        return;
    }
    if (first == NegativeResponse::serviceId)
        logNegativeResponse(data);
    endCommandWithError(ShearwaterStatusCodes::rdbiError);
}

void DiveCANTransport::writeDataByIdentifierDataReceived(const DiveCANLinkMessage &message)
{
    const QByteArray &data = message.data();
    const int first = data.isEmpty() ? -1 : quint8(data.at(0));
    if (first == WriteDataByIdentifierResponse::serviceId) {
        // Only the form of the reply matters here; a malformed one is logged and ends in the same
        // error as a refusal.
        if (WriteDataByIdentifierResponse::parse(data)) {
            endCommand(ShearwaterStatusCodes::wdbiSuccess, false);
            return;
        }
        THLog(QStringLiteral("[DiveCANTransport] Error: Write Data By Identifier Response format incorrect."));
    } else if (first == NegativeResponse::serviceId) {
        logNegativeResponse(data);
    }
    endCommandWithError(ShearwaterStatusCodes::wdbiError);
}

void DiveCANTransport::rawUDSDataReceived(const DiveCANLinkMessage &message)
{
    const QByteArray &data = message.data();
    if (m_lowEnergy)
        THLog(QStringLiteral("Receive Complete: %1").arg(hexText(data)));
    // The test for emptiness must come first, as there is no byte 0 to read otherwise. Apart from
    // a negative response, whatever comes counts as success, and an empty reply is reported as
    // empty text.
    if (!data.isEmpty() && quint8(data.at(0)) == NegativeResponse::serviceId) {
        logNegativeResponse(data);
        endCommandWithError(ShearwaterStatusCodes::udsError);
        return;
    }
    endCommand(ShearwaterStatusCodes::format(ShearwaterStatusCodes::udsReply, {hexText(data)}), false);
}

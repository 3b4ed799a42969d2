/*
 * Carries out one logbook exchange with a phone over TCP, driven by single command bytes and a
 * state that says which answer counts now. A found service is resolved to an address, then the
 * talk runs v/V, for newer versions k/K, m with a pairing code answered by C or M, g/G with the
 * phone's logbook, a pause for review, p with the size to send answered by P or N, d with the
 * file, then D or E. processIncoming splits arriving bytes into commands and payloads. Endings go
 * through disconnectFromDevice, which resets the shared fields and tells the host.
 */
#include "sync/phone/THPhoneSyncProtocol.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "sync/phone/THPairingCodeStore.h"
#include "sync/phone/THPhoneSyncSettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <limits>

const QString THPhoneSyncProtocol::serviceType = QStringLiteral("_divelogsync._tcp.");

namespace {

// Serves both directions: the largest piece read or written at once, and the queue level below
// which the upload hands the socket more.
constexpr qint64 kChunk = 256 * 1024;
// The name is fixed, so a later logbook received into the same temporary directory replaces the
// earlier one.
const QString incomingName = QStringLiteral("Thalvon2.DiveLogIncoming.sql");

QString localizedFormat(const char *key)
{
    return THLocalized(QString::fromLatin1(key));
}

}

// The browser is called again in the destructor without a null check, so it must outlive this
// object.
THPhoneSyncProtocol::THPhoneSyncProtocol(THPhoneSyncHost *host, THPhoneServiceBrowser *browser,
                                         THPairingCodeStore *codes, QObject *parent)
    : QObject(parent), m_host(host), m_browser(browser), m_codes(codes)
{
    m_browser->setDelegate(this);
    m_stallTimer.setSingleShot(true);
    m_answerTimer.setSingleShot(true);
    m_paceTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &THPhoneSyncProtocol::stalled);
    connect(&m_answerTimer, &QTimer::timeout, this, &THPhoneSyncProtocol::noAnswer);
    connect(&m_paceTimer, &QTimer::timeout, this, &THPhoneSyncProtocol::transferPaceDue);
    setClock({});
}

void THPhoneSyncProtocol::setClock(Clock clock)
{
    // The default counts milliseconds on a monotonic clock, so a change of the system time during
    // a transfer cannot make it look late or early.
    m_clock = clock ? std::move(clock) : Clock([] { return QDeadlineTimer::current().deadline(); });
}

THPhoneSyncProtocol::~THPhoneSyncProtocol()
{
    // Another object may have become the delegate since; its registration is left alone.
    if (m_browser->delegate() == this)
        m_browser->setDelegate(nullptr);
    if (m_socket) {
        // Signals are cut first because abort() can emit them, and the handlers would then run on
        // an object that is being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

// ---- Discovery -------------------------------------------------------------------------------

void THPhoneSyncProtocol::startBrowsing()
{
    if (m_isSearching)
        return;
    m_isSearching = true;
    // Browsing may start while an exchange is under way; its state is then kept, and m_isSearching
    // makes disconnectFromDevice return to Browsing afterwards.
    if (m_state == State::NotBrowsing)
        m_state = State::Browsing;
    m_browser->searchForServicesOfType(serviceType);
}

QList<THPhoneListing> THPhoneSyncProtocol::phones() const
{
    QList<THPhoneListing> list;
    for (const Found &found : m_found)
        list.append(found.listing);
    return list;
}

void THPhoneSyncProtocol::publishPhones()
{
    m_host->phonesChanged(phones());
}

void THPhoneSyncProtocol::didFindService(const THPhoneService &service)
{
    // The same service reported twice keeps its first entry, together with an address it may
    // already have.
    for (const Found &found : std::as_const(m_found)) {
        if (found.service == service)
            return;
    }
    Found found;
    found.service = service;
    found.listing.name = service.name;
    m_found.append(found);
    m_host->updateStatusBarLabelWithString(THLocalized(QStringLiteral("Device found...")));
    publishPhones();
    // Resolving starts after the entry is in the list, because didResolveService and
    // didNotResolveService look it up there.
    m_browser->resolve(service, m_limits.resolveTimeoutMs);
}

void THPhoneSyncProtocol::didRemoveService(const THPhoneService &service)
{
    for (int i = 0; i < m_found.size(); ++i) {
        if (m_found[i].service == service) {
            if (m_found[i].listing.resolving)
                m_browser->stopResolving(service);
            // An exchange already running with this phone goes on: connectToPhone copied the name,
            // address and port it needs.
            m_found.removeAt(i);
            publishPhones();
            return;
        }
    }
}

void THPhoneSyncProtocol::didResolveService(const THPhoneService &service, const THResolvedPhoneService &resolved)
{
    for (Found &found : m_found) {
        if (!(found.service == service))
            continue;
        found.listing.resolving = false;
        found.resolved = resolved;
        // Cleared before the search, so a service resolved again without a usable address does not
        // keep an old one; connectToPhone refuses a null address.
        found.listing.address = QHostAddress();
        found.listing.port = resolved.port;
        // The first IPv4 address that lies in a subnet of the interface the service was seen on;
        // a service with IPv6 addresses only, or none there, is listed without an address.
        for (const QHostAddress &address : resolved.addresses) {
            if (address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            bool inSubnet = false;
            for (const auto &subnet : resolved.interfaceSubnets)
                inSubnet = inSubnet || address.isInSubnet(subnet.first, subnet.second);
            if (inSubnet) {
                found.listing.address = address;
                break;
            }
            THLog(QStringLiteral("[PhoneSync] %1 gave the address %2, which is outside the network it was found on")
                      .arg(service.name, address.toString()));
        }
        publishPhones();
        return;
    }
}

void THPhoneSyncProtocol::didNotResolveService(const THPhoneService &service, const QString &reason)
{
    for (int i = 0; i < m_found.size(); ++i) {
        if (m_found[i].service == service) {
            // A service that cannot be resolved leaves the list altogether, since it could not be
            // connected to. The error is reported even if the entry has gone already.
            m_found.removeAt(i);
            publishPhones();
            break;
        }
    }
    THLog(QStringLiteral("[PhoneSync] Resolving %1 failed: %2").arg(service.name, reason));
    m_host->logErrorWithMessage(localizedFormat("SyncErrorCouldNotResolve").arg(service.name));
}

void THPhoneSyncProtocol::browsingFailed(const QString &reason)
{
    m_host->logErrorWithMessage(localizedFormat("SyncErrorCannotBrowse").arg(reason));
}

// ---- Connection ------------------------------------------------------------------------------

bool THPhoneSyncProtocol::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool THPhoneSyncProtocol::connectToPhone(const QString &serviceName)
{
    // One exchange at a time: the socket pointer doubles as the busy flag until
    // disconnectFromDevice clears it.
    if (m_socket)
        return false;
    const Found *chosen = nullptr;
    for (const Found &found : std::as_const(m_found)) {
        // The search does not stop at a match, so of several usable entries with the same name the
        // last one is taken.
        if (found.service.name == serviceName && !found.listing.resolving && !found.listing.address.isNull())
            chosen = &found;
    }
    if (!chosen)
        return false;
    // Numbers the exchange, so that a late reply from the code store or a loop still on the stack
    // can tell that its own exchange is over.
    ++m_exchange;
    m_resolvedServiceName = chosen->service.name;
    m_ip = chosen->listing.address.toString();
    m_port = QString::number(chosen->listing.port);
    m_isPhoneVersion = true;
    m_typedCodeSent = false;
    m_pairingCode.clear();
    m_unknownInARow = 0;
    m_payload = Payload::None;
    m_host->updateStatusBarLabelWithString(localizedFormat("Connecting to %1...").arg(m_resolvedServiceName));

    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &THPhoneSyncProtocol::connected);
    connect(m_socket, &QTcpSocket::readyRead, this, &THPhoneSyncProtocol::serverDataAvailable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &THPhoneSyncProtocol::socketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &THPhoneSyncProtocol::socketClosed);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &THPhoneSyncProtocol::writeUploadChunks);
    // Set before the connection attempt, because socketError uses this state to tell a failed
    // connect from a later break.
    m_state = State::Connecting;
    m_socket->connectToHost(chosen->listing.address, chosen->listing.port);
    // The answer time also limits connecting; connected() starts it afresh for the version reply.
    m_answerTimer.start(m_limits.answerMs);
    return true;
}

void THPhoneSyncProtocol::connected()
{
    m_state = State::Handshake;
    armRead(true);
    write(QByteArrayLiteral("v"));
    restartAnswerTimer();
}

void THPhoneSyncProtocol::socketError()
{
    if (!m_socket)
        return;
    if (m_state == State::Connecting) {
        // Name and port are copied because disconnectFromDevice clears both before the message is
        // built.
        const QString name = m_resolvedServiceName;
        const QString port = m_port;
        THLog(QStringLiteral("[PhoneSync] Connecting failed: %1").arg(m_socket->errorString()));
        disconnectFromDevice();
        m_host->logErrorWithMessage(localizedFormat("SyncErrorCouldNotConnect").arg(name, port));
        return;
    }
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return; // socketClosed follows
    // Other errors are handled like a close. If a disconnected signal follows, it finds no socket
    // or is no longer connected to this object.
    socketClosed();
}

void THPhoneSyncProtocol::socketClosed()
{
    if (!m_socket)
        return;
    // What arrived before the close is still read.
    if (m_readArmed)
        processIncoming();
    // Reading the last bytes can itself finish or fail the exchange, for instance on a final 'D';
    // the teardown must not then run twice.
    if (!m_socket)
        return;
    // A close while the phone's logbook is arriving is reported with the bytes received; at other
    // points the exchange ends without an error message from here.
    if (m_payload == Payload::FileLength || m_payload == Payload::FileBody) {
        interrupted();
        return;
    }
    disconnectFromDevice();
}

// The single teardown, for success and failure alike. It clears the phone's name, so callers build
// messages that need it beforehand. The host is told at the end, when the fields are already back
// to idle.
void THPhoneSyncProtocol::disconnectFromDevice()
{
    m_stallTimer.stop();
    m_answerTimer.stop();
    m_paceTimer.stop();
    m_transferStartMs = -1;
    if (m_socket) {
        QTcpSocket *socket = m_socket;
        // The pointer is cleared before abort(), so handlers see no socket. Deletion is deferred
        // because this often runs inside one of the socket's own signals.
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_incoming) {
        // Without a commit the partial logbook never appears under its final name.
        m_incoming->cancelWriting();
        m_incoming.reset();
    }
    m_upload.reset();
    m_uploadStreaming = false;
    m_payload = Payload::None;
    m_readArmed = false;
    m_pairingCode.clear();
    m_resolvedServiceName.clear();
    m_ip.clear();
    m_port.clear();
    // Discovery is independent of the exchange, so the idle state depends on whether a search is
    // still running.
    m_state = m_isSearching ? State::Browsing : State::NotBrowsing;
    m_host->setCurrentView(THPhoneSyncStage::Waiting);
    m_host->exchangeEnded();
}

void THPhoneSyncProtocol::write(const QByteArray &bytes)
{
    if (m_socket)
        m_socket->write(bytes);
}

void THPhoneSyncProtocol::endWithError(const QString &message)
{
    disconnectFromDevice();
    m_host->stopProgressIndicator();
    m_host->logErrorWithMessage(message);
}

void THPhoneSyncProtocol::restartAnswerTimer()
{
    m_answerTimer.start(m_limits.answerMs);
}

void THPhoneSyncProtocol::noAnswer()
{
    if (!m_socket)
        return;
    THLog(QStringLiteral("[PhoneSync] The phone did not answer in time"));
    endWithError(localizedFormat("SyncErrorNoAnswer").arg(m_resolvedServiceName));
}

// Fires when a message has begun but its remaining bytes stay away; noAnswer covers the case where
// no awaited command came at all.
void THPhoneSyncProtocol::stalled()
{
    if (!m_socket)
        return;
    if (m_payload == Payload::FileLength || m_payload == Payload::FileBody) {
        interrupted();
        return;
    }
    THLog(QStringLiteral("[PhoneSync] The phone stopped in the middle of a message"));
    endWithError(localizedFormat("SyncErrorNoAnswer").arg(m_resolvedServiceName));
}

void THPhoneSyncProtocol::startTransferPace()
{
    m_transferStartMs = m_clock();
    keepsTransferPace();
}

// Bytes of the transfer under way that have moved: received, or taken by the connection.
qint64 THPhoneSyncProtocol::transferredBytes() const
{
    // Bytes still queued on the socket do not count as moved: 1,048,576 handed over with 262,144
    // waiting gives 786,432. The 'd' command may be queued before any file byte is, which would
    // give -1, hence the floor of 0.
    if (m_uploadStreaming)
        return std::max<qint64>(0, m_uploadSent - (m_socket ? m_socket->bytesToWrite() : 0));
    return m_incomingReceived;
}

// Whether the transfer is on time; a transfer that fell behind is ended here. An on-time one has
// the pace timer set for the moment its next byte is due.
bool THPhoneSyncProtocol::keepsTransferPace()
{
    if (m_transferStartMs < 0 || !m_socket)
        return true;
    // At least 1, so the division below cannot be by zero.
    const qint64 rate = std::max<qint64>(1, m_limits.minBytesPerSecond);
    const qint64 moved = transferredBytes();
    // moved is at most 4 GiB (a 4-byte length): the product cannot overflow.
    const qint64 due = m_transferStartMs + m_limits.transferGraceMs + moved * 1000 / rate;
    const qint64 now = m_clock();
    if (now < due) {
        // The timer takes an int, so a longer wait is cut to about 24 days; when it fires, the
        // deadline is worked out again and the timer set for the rest.
        m_paceTimer.start(int(std::min<qint64>(due - now, std::numeric_limits<int>::max())));
        return true;
    }
    const qint64 total = m_uploadStreaming ? m_uploadLength : m_incomingLength;
    THLog(QStringLiteral("[PhoneSync] The transfer fell behind the slowest pace taken: %1 of %2 bytes in %3 ms")
              .arg(moved)
              .arg(total)
              .arg(now - m_transferStartMs));
    endWithError(localizedFormat("SyncErrorTooSlow").arg(m_resolvedServiceName).arg(moved).arg(total));
    return false;
}

void THPhoneSyncProtocol::transferPaceDue()
{
    keepsTransferPace();
}

void THPhoneSyncProtocol::interrupted()
{
    // A break before the length has arrived reports 0 bytes, as dispatch resets the count on 'G'.
    const qint64 received = m_incomingReceived;
    disconnectFromDevice();
    m_host->stopProgressIndicator();
    m_host->logErrorWithMessage(QStringLiteral("Transfer interrupted after %1 bytes.").arg(received));
}

// ---- Reading ---------------------------------------------------------------------------------

void THPhoneSyncProtocol::armRead(bool armed)
{
    m_readArmed = armed;
    if (!m_socket)
        return;
    // While nothing is read, the socket buffers only a little; the phone is held back by TCP.
    m_socket->setReadBufferSize(armed ? 0 : m_limits.idleReadBufferBytes);
    // Bytes already buffered cause no new readyRead, so a read is requested here. It is queued
    // because armRead can be called from inside processIncoming, which must not be entered a
    // second time.
    if (armed && m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &THPhoneSyncProtocol::serverDataAvailable, Qt::QueuedConnection);
}

void THPhoneSyncProtocol::serverDataAvailable()
{
    if (!m_socket || !m_readArmed)
        return;
    processIncoming();
}

void THPhoneSyncProtocol::processIncoming()
{
    const quint64 exchange = m_exchange;
    // Handling a command may end the exchange, stop reading or, through the host, start another
    // exchange. Each pass checks all three before touching the socket again.
    auto alive = [&] { return m_socket && m_exchange == exchange && m_readArmed; };
    while (alive()) {
        const qint64 available = m_socket->bytesAvailable();
        if (m_payload == Payload::None) {
            if (available < 1)
                break;
            char command = 0;
            m_socket->getChar(&command);
            if (!dispatch(command))
                continue;
            continue;
        }
        if (m_payload == Payload::Text16) {
            // Nothing is taken until the whole text is there; the bytes wait in the socket and the
            // next readyRead tries again.
            if (available < 16)
                break;
            const QByteArray text = m_socket->read(16);
            m_payload = Payload::None;
            m_stallTimer.stop();
            // Handshake texts count only during the handshake; elsewhere they are read and dropped.
            if (m_state != State::Handshake)
                continue;
            if (m_payloadCommand == 'V')
                readProtocolVersion(text);
            else
                readDeviceClass(text);
            continue;
        }
        if (m_payload == Payload::FileLength) {
            if (available < 4)
                break;
            const QByteArray bytes = m_socket->read(4);
            // The length is big-endian: the bytes 00 01 00 00 mean 65,536.
            readGetFileLength(qFromBigEndian<quint32>(bytes.constData()));
            continue;
        }
        if (m_payload == Payload::FileBody) {
            if (available < 1)
                break;
            readGetFileBody();
            continue;
        }
    }
    // Part of a message is still to come: a short one must arrive whole within the stall time
    // of its command byte, however its bytes are spread (a logbook's body restarts the time
    // with each chunk and is held to its pace besides).
    if (m_socket && m_exchange == exchange && m_payload != Payload::None && !m_stallTimer.isActive())
        m_stallTimer.start(m_limits.stallMs);
}

// Whether the command is the answer the exchange waits for now. Only such an answer stops the
// answer timer: a phone that repeats other commands (a pairing answer while the desktop waits for
// the logbook, say) cannot keep the desktop waiting for ever.
bool THPhoneSyncProtocol::awaits(char command) const
{
    switch (m_state) {
    case State::Handshake:
        return command == 'V' || command == 'K';
    case State::Pairing:
        return command == 'C' || command == 'M';
    case State::Downloading:
        return command == 'G';
    case State::Uploading:
        // Once the file is streaming, a repeated 'P' or 'N' is no longer an answer and leaves the
        // timer running.
        return (command == 'P' || command == 'N') && !m_uploadStreaming;
    case State::AwaitingResult:
        return command == 'D' || command == 'E';
    default:
        return false;
    }
}

// Handles one command byte; answers whether it was one of the phone's commands.
bool THPhoneSyncProtocol::dispatch(char command)
{
    static const QByteArray phoneCommands = QByteArrayLiteral("VKCMGPNDEB");
    if (!phoneCommands.contains(command)) {
        // Stray bytes are skipped up to the limit, and a known command resets the count. With a
        // limit of 3, the fourth unknown byte in a row ends the exchange.
        if (++m_unknownInARow > m_limits.maxUnknownBytes) {
            THLog(QStringLiteral("[PhoneSync] The phone sent more than %1 unknown bytes in a row")
                      .arg(m_limits.maxUnknownBytes));
            endWithError(localizedFormat("SyncErrorUnexpectedData").arg(m_resolvedServiceName));
        }
        return false;
    }
    m_unknownInARow = 0;
    // For a command that brings a payload, the stall timer takes over from here.
    if (awaits(command))
        m_answerTimer.stop();
    switch (command) {
    case 'V':
    case 'K':
        m_payload = Payload::Text16;
        m_payloadCommand = command;
        break;
    case 'C':
    case 'M':
        // 'C' means the phone wants a code, 'M' that it accepts the pairing.
        readPairingResult(command == 'C');
        break;
    case 'G':
        m_payload = Payload::FileLength;
        m_incomingReceived = 0;
        break;
    case 'P':
    case 'N':
        readSendFile(command == 'P');
        break;
    case 'D':
    case 'E':
        readSendFileResult(command == 'D');
        break;
    default: // 'B'
        disconnectFromDevice();
        break;
    }
    return true;
}

void THPhoneSyncProtocol::readProtocolVersion(const QByteArray &text)
{
    // Stateless decoding makes a character cut off at the end of the 16 bytes an error instead of
    // holding it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(text);
    double version = 0;
    if (!decoder.hasError() && decoded.size() >= 4) {
        bool ok = false;
        // The number is read from the last four characters: a text ending in "1.01" gives 1.01.
        // Text that cannot be read leaves 0, which is treated as an old version.
        version = decoded.right(4).toDouble(&ok);
        if (!ok || !std::isfinite(version))
            version = 0;
    }
    // Compared in rounded hundredths, so that 1.01, which has no exact binary form, counts as 101.
    // Below that the device class is not asked for and pairing starts directly.
    if (std::lround(version * 100) >= 101) {
        write(QByteArrayLiteral("k"));
        restartAnswerTimer();
    } else {
        sendStoredPairingCode();
    }
}

void THPhoneSyncProtocol::readDeviceClass(const QByteArray &text)
{
    const QString decoded = QString::fromUtf8(text);
    // Only the beginning is compared, so whatever fills the rest of the 16 bytes does not matter.
    if (decoded.startsWith(QLatin1String("ios phone"))) {
        m_isPhoneVersion = true;
    } else if (decoded.startsWith(QLatin1String("ios pad"))) {
        m_isPhoneVersion = false;
    } else {
        THLog(QStringLiteral("[PhoneSync] ERROR: Unrecognised Device."));
        // Nothing more goes to a device of unknown kind.
        disconnectFromDevice();
        return;
    }
    m_host->setDeviceClass(m_isPhoneVersion);
    sendStoredPairingCode();
}

void THPhoneSyncProtocol::sendStoredPairingCode()
{
    m_state = State::Pairing;
    // Cleared so that acceptance of a stored or default code is not taken for a typed one and
    // written to the store again.
    m_pairingCode.clear();
    m_typedCodeSent = false;
    const quint64 exchange = m_exchange;
    const QString name = m_resolvedServiceName;
    // Reading stops until the code is sent: the phone has nothing to say before it.
    armRead(false);
    m_codes->readCode(name, [this, exchange](std::optional<QString> stored) {
        // The code store may reply after this exchange has ended or another has begun; the code
        // must not then go to the wrong phone.
        if (!m_socket || m_exchange != exchange || m_state != State::Pairing)
            return;
        armRead(true);
        // The default steps in when nothing is stored. A stored but empty code is not replaced by
        // it and leads to asking the user.
        const QString code =
            stored ? *stored : THSettings::shared().stringValue(THPhoneSyncSettings::defaultPairingCode);
        if (code.isEmpty()) {
            // No code to try: ask the user at once.
            m_state = State::CodeEntry;
            m_host->updateStatusBarLabelWithString(localizedFormat("Pairing with %1...").arg(m_resolvedServiceName));
            m_host->setCurrentView(THPhoneSyncStage::PairingCode);
            m_host->requestPairingCode(false);
            return;
        }
        sendCode(code);
    });
}

void THPhoneSyncProtocol::sendCode(const QString &code)
{
    m_state = State::Pairing;
    // The code follows the command byte with no length or terminator.
    write(QByteArrayLiteral("m") + code.toUtf8());
    restartAnswerTimer();
}

void THPhoneSyncProtocol::sendPairingCode(const QString &typedCode)
{
    if (!m_socket || m_state != State::CodeEntry)
        return;
    // Four characters count as a typed code, to be remembered if accepted. Other input, such as
    // "123", sends the default code instead, or asks again when there is none.
    if (typedCode.size() == 4) {
        m_pairingCode = typedCode;
        // Remembered so that a further 'C' makes the host ask again with the flag set, telling a
        // refused entry from a first request.
        m_typedCodeSent = true;
        sendCode(typedCode);
        return;
    }
    m_pairingCode.clear();
    m_typedCodeSent = false;
    const QString fallback = THSettings::shared().stringValue(THPhoneSyncSettings::defaultPairingCode);
    if (fallback.isEmpty()) {
        m_host->requestPairingCode(true);
        return;
    }
    sendCode(fallback);
}

void THPhoneSyncProtocol::readPairingResult(bool codeRequired)
{
    if (m_state != State::Pairing)
        return; // an answer to nothing asked
    m_host->updateStatusBarLabelWithString(localizedFormat("Pairing with %1...").arg(m_resolvedServiceName));
    if (codeRequired) {
        // No timer runs while the user types, since the 'C' stopped it; sendCode starts it again.
        m_state = State::CodeEntry;
        m_host->setCurrentView(THPhoneSyncStage::PairingCode);
        m_host->requestPairingCode(m_typedCodeSent);
        return;
    }
    m_host->setCurrentView(THPhoneSyncStage::Connected);
    // A typed code is stored after the phone has accepted it, so a mistyped one is never kept. The
    // field is empty when a stored or default code was used.
    if (!m_pairingCode.isEmpty()) {
        m_codes->storeCode(m_resolvedServiceName, m_pairingCode, {});
        m_pairingCode.clear();
    }
    m_host->startProgressIndicator();
    m_host->updateStatusBarLabelWithString(localizedFormat("Transferring data from %1...").arg(m_resolvedServiceName));
    downloadDataFromDevice();
}

void THPhoneSyncProtocol::downloadDataFromDevice()
{
    if (!m_socket)
        return;
    m_state = State::Downloading;
    write(QByteArrayLiteral("g"));
    restartAnswerTimer();
}

void THPhoneSyncProtocol::readGetFileLength(quint32 length)
{
    m_temporaryDatabaseFile.clear();
    // An unrequested logbook cannot be skipped like other stray answers: its body would be read as
    // command bytes.
    if (m_state != State::Downloading) {
        endWithError(localizedFormat("SyncErrorUnexpectedData").arg(m_resolvedServiceName));
        return;
    }
    if (length == 0) {
        // Nothing to write and no further read: the exchange waits for the upload.
        m_payload = Payload::None;
        m_stallTimer.stop();
        armRead(false);
        m_state = State::Reviewing;
        m_host->stopProgressIndicator();
        return;
    }
    if (!m_tempDir) {
        // Created on first need and kept for later exchanges. It is dropped again if invalid, so
        // the next attempt makes a new one.
        m_tempDir = std::make_unique<QTemporaryDir>();
        if (!m_tempDir->isValid()) {
            m_tempDir.reset();
            endWithError(localizedFormat("SyncErrorCannotStore"));
            return;
        }
    }
    const qint64 free = QStorageInfo(m_tempDir->path()).bytesAvailable();
    // Checked before a file is opened or a body byte read. When the free space is unknown it is
    // reported as negative, and the size limit alone decides.
    if (qint64(length) > m_limits.maxLogbookBytes || (free >= 0 && qint64(length) > free)) {
        THLog(QStringLiteral("[PhoneSync] A logbook of %1 bytes was refused unread").arg(length));
        endWithError(localizedFormat("SyncErrorLogbookTooLarge").arg(length));
        return;
    }
    m_incoming = std::make_unique<QSaveFile>(m_tempDir->filePath(incomingName));
    if (!m_incoming->open(QIODevice::WriteOnly)) {
        m_incoming.reset();
        endWithError(localizedFormat("SyncErrorCannotStore"));
        return;
    }
    m_incomingLength = length;
    m_incomingReceived = 0;
    m_payload = Payload::FileBody;
    m_stallTimer.start(m_limits.stallMs);
    m_host->transferProgress(0, m_incomingLength);
    // Comes last because it can end the exchange and release the file just opened.
    startTransferPace();
}

void THPhoneSyncProtocol::readGetFileBody()
{
    // Never reads past the logbook: 600,000 bytes come as at most 262,144, 262,144 and 75,712, and
    // whatever follows stays in the socket.
    const qint64 want = std::min<qint64>(kChunk, m_incomingLength - m_incomingReceived);
    const QByteArray chunk = m_socket->read(want);
    if (chunk.isEmpty())
        return;
    m_stallTimer.start(m_limits.stallMs);
    // A short write, as on a full disk, ends the exchange at once, since the file could no longer
    // be whole.
    if (m_incoming->write(chunk) != chunk.size()) {
        endWithError(localizedFormat("SyncErrorCannotStore"));
        return;
    }
    m_incomingReceived += chunk.size();
    m_host->transferProgress(m_incomingReceived, m_incomingLength);
    // Completion is tested before pace, so a last chunk that arrives late still completes the
    // logbook.
    if (m_incomingReceived < m_incomingLength) {
        keepsTransferPace();
        return;
    }

    // Whole: no further read is armed until the upload is announced; what follows stays unread.
    m_payload = Payload::None;
    m_stallTimer.stop();
    // With the timers stopped, the user can review the changes for any length of time without the
    // exchange being ended for slowness.
    m_paceTimer.stop();
    m_transferStartMs = -1;
    armRead(false);
    const QString path = m_incoming->fileName();
    // The file takes its final name only here, so the path handed on never holds part of a
    // logbook.
    const bool committed = m_incoming->commit();
    m_incoming.reset();
    m_state = State::Reviewing;
    m_host->stopProgressIndicator();
    if (!committed) {
        THLog(QStringLiteral("[PhoneSync] The received logbook could not be written"));
        return;
    }
    m_temporaryDatabaseFile = path;
    // Left to the end, with state and file already settled, because the host may call straight
    // back into this object.
    m_host->downloadCompletedWithFilename(path);
}

// ---- Upload ----------------------------------------------------------------------------------

void THPhoneSyncProtocol::sendDatabaseToDevice(const QString &path)
{
    m_host->updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncSendingData")));
    if (!isConnected()) {
        m_host->showError(THLocalized(QStringLiteral("SyncNoConnection")));
        m_host->stopProgressIndicator();
        m_host->updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncCompletedFail")));
        return;
    }
    // Reviewing is entered once the phone's logbook has been taken in, even an empty one, and left
    // when an upload is announced.
    if (m_state != State::Reviewing)
        return; // an upload is under way, or nothing has been received yet
    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::ReadOnly)) {
        const qint64 size = file->size();
        if (size > m_limits.maxUploadBytes) {
            m_host->uploadAnnounced();
            endWithError(localizedFormat("SyncErrorUploadTooLarge"));
            return;
        }
        m_upload = std::move(file);
        m_uploadLength = size;
        m_uploadSent = 0;
        QByteArray announce(5, '\0');
        announce[0] = 'p';
        // Five bytes go out: a size of 65,536 is sent as 'p' 00 01 00 00. The cast keeps 32 bits,
        // so maxUploadBytes must stay below 4 GiB.
        qToBigEndian<quint32>(quint32(size), announce.data() + 1);
        m_state = State::Uploading;
        write(announce);
        m_payload = Payload::None;
        m_unknownInARow = 0;
        // Reading was stopped when the download ended; without this the phone's 'P' or 'N' would
        // not be heard.
        armRead(true);
        restartAnswerTimer();
    } else {
        THLog(QStringLiteral("[PhoneSync] The logbook to send could not be read: %1").arg(file->errorString()));
    }
    // Also reached when the file could not be opened. The state is then still Reviewing, so
    // another call can try again.
    m_host->uploadAnnounced();
}

void THPhoneSyncProtocol::readSendFile(bool okayToSend)
{
    if (m_state != State::Uploading || !m_upload || m_uploadStreaming)
        return;
    if (!okayToSend) {
        m_upload.reset();
        m_host->stopProgressIndicator();
        disconnectFromDevice();
        return;
    }
    write(QByteArrayLiteral("d"));
    // Set before the pace starts, because transferredBytes uses it to choose between counting the
    // upload and the download.
    m_uploadStreaming = true;
    m_host->transferProgress(0, m_uploadLength);
    startTransferPace();
    writeUploadChunks();
}

// Runs once from readSendFile and then on each bytesWritten, so the socket's own progress draws
// the next chunk from the file.
void THPhoneSyncProtocol::writeUploadChunks()
{
    if (!m_socket || !m_uploadStreaming || !m_upload)
        return;
    // Keeps about one chunk queued on the socket, so memory stays flat however large the file.
    while (m_uploadSent < m_uploadLength && m_socket->bytesToWrite() < kChunk) {
        const QByteArray chunk = m_upload->read(std::min<qint64>(kChunk, m_uploadLength - m_uploadSent));
        // The phone was promised m_uploadLength bytes. If the file yields no more before that, the
        // promise cannot be kept and the exchange ends.
        if (chunk.isEmpty()) {
            endWithError(localizedFormat("SyncErrorUploadRead"));
            return;
        }
        m_socket->write(chunk);
        // Counts what was handed to the socket, so the progress shown can run about a chunk ahead
        // of what the connection has taken.
        m_uploadSent += chunk.size();
        m_host->transferProgress(m_uploadSent, m_uploadLength);
    }
    // The upload moves on only while the phone takes it: one that stops reading is no answer,
    // and one that takes it slower than the slowest pace is let go.
    if (m_uploadSent >= m_uploadLength) {
        // The last bytes may still be queued. With streaming off, their bytesWritten signals do
        // nothing here, and the answer time covers both their delivery and the phone's verdict.
        m_uploadStreaming = false;
        m_upload.reset();
        m_paceTimer.stop();
        m_transferStartMs = -1;
        m_state = State::AwaitingResult;
        restartAnswerTimer();
        return;
    }
    // On false the exchange has already been torn down, and the answer timer must stay stopped.
    if (keepsTransferPace())
        restartAnswerTimer();
}

void THPhoneSyncProtocol::readSendFileResult(bool arrivedOkay)
{
    // A 'D' counts as success only after the whole file was handed over; one that comes earlier,
    // say halfway through the upload, is reported as a failure. In either case the exchange ends.
    const bool whole = m_state == State::AwaitingResult;
    if (arrivedOkay && whole) {
        m_host->updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncCompletedSuccess")));
        m_host->postNotification(THLocalized(QStringLiteral("IOSSyncComplete")),
                                 THLocalized(QStringLiteral("IOSSyncCompleteDesc")));
        // Written on success alone, so a failed sync leaves the previous time in place.
        m_host->setDevicePreference(THPhoneSyncSettings::deviceLastSync, QDateTime::currentDateTime());
    } else {
        m_host->updateStatusBarLabelWithString(THLocalized(QStringLiteral("SyncCompletedFail")));
    }
    m_host->stopProgressIndicator();
    disconnectFromDevice();
}

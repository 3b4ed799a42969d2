/*
 * Opens the dive computer over USB and exchanges requests and replies with it. connect() polls
 * until the device is attached, then setUp() configures it, claims its first interface and keeps
 * the endpoint list that pipeAddress() answers from. The caller then sends a request with
 * sendRequest(), fetches the answer with readReply() and can test it with checksumValid(). Both
 * transfers need the open device, so connect() has to succeed first.
 */
#include "THCobaltLink.h"

#include "platform/THLog.h"

#include <chrono>
#include <thread>

namespace {

const char *directionName(const THUSBTransport::Endpoint &endpoint)
{
    return endpoint.isInput() ? "in" : "out";
}

const char *transferTypeName(const THUSBTransport::Endpoint &endpoint)
{
    switch (endpoint.transferType()) {
    case THUSBTransport::Control:
        return "control";
    case THUSBTransport::Isochronous:
        return "isoc";
    case THUSBTransport::Bulk:
        return "bulk";
    case THUSBTransport::Interrupt:
        return "interrupt";
    }
    return "???";
}

}

// sendRequest() takes a negative code as unknown and casts the rest to one byte, so a code added
// here must lie between 0 and 255.
int THCobaltLink::requestCode(int type)
{
    switch (type) {
    case Version:
        return 1;
    case FirstDive:
        return 9;
    case NextDive:
        return 10;
    default:
        return -1;
    }
}

THCobaltLink::THCobaltLink(std::shared_ptr<THUSBTransport> transport, Pause pause, Cancel cancel)
    : m_transport(std::move(transport)), m_pause(std::move(pause)), m_cancel(std::move(cancel))
{
    // Calling an empty std::function throws, and both waiting loops call m_pause without a test.
    // m_cancel may stay empty, as connect() tests it first.
    if (!m_pause)
        m_pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

THCobaltLink::Connection THCobaltLink::connect()
{
    if (!m_transport)
        return {Stage::StartFailed, THUSBTransport::ErrorOther};
    if (const int status = m_transport->initialise(); status < 0)
        return {Stage::StartFailed, status};
    for (;;) {
        const int status = openDevice();
        if (status == THUSBTransport::Success)
            return setUp();
        // These two statuses mean that the computer is not attached yet and keep the wait going.
        // Others, such as busy after the last attempt, end connect().
        if (status != THUSBTransport::ErrorNotFound && status != THUSBTransport::ErrorNoDevice) {
            THLog(QStringLiteral("[Cobalt] Failed to open device."));
            return {Stage::OpenFailed, status};
        }
        if (m_cancel && m_cancel())
            return {Stage::Cancelled, 0};
        m_pause(kPollIntervalMs);
    }
}

int THCobaltLink::openDevice()
{
    for (;;) {
        const int status = m_transport->open(kVendor, kProduct, m_device);
        if (status != THUSBTransport::ErrorBusy)
            return status;
        // Another program holds the computer: try again a second later, five attempts in all
        // (counted over the whole run).
        ++m_openAttempts;
        THLog(QStringLiteral("[Cobalt] Exclusive access err, sleeping on it %1").arg(m_openAttempts));
        // The fifth busy answer returns without a pause, so five attempts cost four pauses, 4000
        // ms. The counter survives the return: after three busy answers and an unplugging, two
        // more are allowed.
        if (m_openAttempts >= kOpenAttempts)
            return status;
        m_pause(1000);
    }
}

// Needs m_device open. Each failing step closes it again, so later requests answer ErrorNoDevice.
// An interface belongs to a configuration, which is why the configuration is set before the
// interface is claimed.
THCobaltLink::Connection THCobaltLink::setUp()
{
    const int configurations = m_device->configurationCount();
    if (configurations <= 0) {
        close();
        return {Stage::ConfigureFailed, -1};
    }
    THUSBTransport::Configuration configuration;
    if (const int status = m_device->configuration(0, configuration); status < 0) {
        // The cast prints a negative status as its two's complement bits, -4 as fffffffc. The
        // caller gets a plain -1 for configuration failures, so only the log has the real status.
        THLog(QString::asprintf("[Cobalt] Couldn't get configuration descriptor for index %d (err = %08x)", 0,
                                static_cast<unsigned int>(status)));
        close();
        return {Stage::ConfigureFailed, -1};
    }
    if (const int status = m_device->setConfiguration(configuration.value); status < 0) {
        THLog(QString::asprintf("[Cobalt] Couldn't set configuration to value %d (err = %08x)", configuration.value,
                                static_cast<unsigned int>(status)));
        close();
        return {Stage::ConfigureFailed, -1};
    }
    if (configuration.interfaces.empty()) {
        THLog(QStringLiteral("[Cobalt] unable to find interfaces on device"));
        close();
        return {Stage::InterfaceFailed, THUSBTransport::ErrorNotFound};
    }
    m_interface = configuration.interfaces.front();
    if (const int status = m_device->claimInterface(m_interface.number); status < 0) {
        THLog(QString::asprintf("[Cobalt] unable to open interface (%08x)", static_cast<unsigned int>(status)));
        close();
        return {Stage::InterfaceFailed, status};
    }
    const int pipes = static_cast<int>(m_interface.endpoints.size());
    for (int pipe = 1; pipe <= pipes; ++pipe) {
        const THUSBTransport::Endpoint &endpoint = m_interface.endpoints[size_t(pipe - 1)];
        THLog(QStringLiteral("[Cobalt] Ref: %1, MPS: %2").arg(pipe).arg(endpoint.maxPacketSize));
        THLog(QStringLiteral("[Cobalt] Direction: %1").arg(QLatin1String(directionName(endpoint))));
        THLog(QStringLiteral("[Cobalt] Transfer Type: %1").arg(QLatin1String(transferTypeName(endpoint))));
    }
    // Tested after the listing, so the log shows a refused interface's endpoints too. With three
    // or more, pipes 1 and 3, the ones used for clearing a halt and for reading, both have an
    // address.
    if (pipes < 3) {
        THLog(QStringLiteral("[Cobalt] The interface has %1 endpoints; replies come on the third").arg(pipes));
        close();
        return {Stage::InterfaceFailed, THUSBTransport::ErrorNotFound};
    }
    return {Stage::Connected, 0};
}

std::uint8_t THCobaltLink::pipeAddress(int pipe) const
{
    if (pipe < 1 || pipe > static_cast<int>(m_interface.endpoints.size()))
        return 0;
    return m_interface.endpoints[size_t(pipe - 1)].address;
}

int THCobaltLink::sendRequest(int type)
{
    const int code = requestCode(type);
    if (code < 0) {
        THLog(QStringLiteral("[Cobalt] Bad Request: %1").arg(type));
        // The top bit of this value is set, so as a 32-bit int it is negative and a caller's test
        // for status < 0 catches it.
        return static_cast<int>(kBadRequest);
    }
    if (!m_device)
        return THUSBTransport::ErrorNoDevice;
    THLog(QStringLiteral("[Cobalt] Sending Request: %1").arg(type));
    int status = THUSBTransport::ErrorOther;
    // Attempt 0 is the first send, so three retries make at most four transfers. The result of
    // clearing the halt is not looked at; the next transfer's status decides.
    for (int attempt = 0; attempt <= kRequestRetries; ++attempt) {
        if (attempt > 0) {
            THLog(QStringLiteral("[Cobalt] Request failed, retrying.."));
            m_device->clearHalt(pipeAddress(1));
        }
        status = m_device->controlTransfer(0x40, static_cast<std::uint8_t>(code), 0, 0, nullptr, 0, kRequestTimeoutMs);
        if (status >= 0)
            return THUSBTransport::Success;
    }
    return status;
}

int THCobaltLink::readReply(QByteArray &reply)
{
    reply.clear();
    if (!m_device)
        return THUSBTransport::ErrorNoDevice;
    // One buffer for every reply, zeroed before each read.
    if (m_buffer.size() != kBufferSize)
        m_buffer = QByteArray(kBufferSize, '\0');
    else
        m_buffer.fill('\0');
    int received = 0;
    const int status = m_device->bulkTransfer(pipeAddress(3), reinterpret_cast<unsigned char *>(m_buffer.data()),
                                              kBufferSize, &received, kReadTimeoutMs);
    if (status < 0)
        return status;
    if (received < 0 || received > kBufferSize)
        return THUSBTransport::ErrorOverflow;
    // QByteArray shares its data until one side writes, so zeroing m_buffer for the next read
    // leaves this reply unchanged.
    reply = m_buffer.left(received);
    return THUSBTransport::Success;
}

void THCobaltLink::close()
{
    m_device.reset();
}

bool THCobaltLink::checksumValid(const QByteArray &reply)
{
    const qsizetype size = reply.size();
    if (size < 2)
        return false;
    // char may be signed, and without the cast 0xFF would count as -1. For 01 02 FF 02 01 the sum
    // is 0x102, and the last two bytes give 0x02 + 0x100 = 0x102, a match. Two bytes alone pass
    // only when both are zero.
    unsigned int sum = 0;
    for (qsizetype i = 0; i < size - 2; ++i)
        sum += static_cast<unsigned char>(reply[i]);
    const unsigned int stored = static_cast<unsigned char>(reply[size - 2])
                                | (static_cast<unsigned int>(static_cast<unsigned char>(reply[size - 1])) << 8);
    return (sum & 0xFFFF) == stored;
}

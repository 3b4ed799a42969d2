#pragma once

#include "platform/dc/THUSBTransport.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

// The Atomic Aquatics Cobalt's USB link: the computer (0471:0888) is waited for, opened (a busy
// device is tried again a second later, five attempts in all), configured with its first
// configuration, and its first interface claimed. Requests are vendor control transfers without
// data; every reply is one bulk read into a 115,000-byte buffer on "pipe 3", pipe n being the
// interface's n-th endpoint; a failed request clears the stall of pipe 1 and is sent again, at
// most three more times.
//
// Runs synchronously on the calling (import) thread. The pause between polls for the computer and
// between busy attempts is the caller's, and so is the cancel request, looked at while waiting.
class THCobaltLink {
public:
    static constexpr std::uint16_t kVendor = 0x0471;
    static constexpr std::uint16_t kProduct = 0x0888;
    static constexpr int kBufferSize = 115000;
    static constexpr unsigned int kReadTimeoutMs = 10000;
    static constexpr unsigned int kRequestTimeoutMs = 1000;
    static constexpr int kOpenAttempts = 5;
    static constexpr int kRequestRetries = 3;
    static constexpr int kPollIntervalMs = 250;
    // The request type of a request not in the table (the bad-argument status of the design).
    static constexpr std::uint32_t kBadRequest = 0xE00002C2;

    // The program's request types; requestCode gives what goes on the wire.
    enum RequestType {
        Version = 1,
        NextDive = 4,
        FirstDive = 5,
    };
    // 1 → 1, 5 → 9, 4 → 10; -1 for any other type.
    static int requestCode(int type);

    enum class Stage {
        Connected,
        Cancelled, // the cancel request came while waiting
        StartFailed, // the USB library did not start
        OpenFailed, // attached but not opened
        ConfigureFailed, // no configuration, or it could not be set
        InterfaceFailed, // no interface with three endpoints, or it could not be claimed
    };
    struct Connection {
        Stage stage = Stage::Connected;
        int status = 0;
    };

    using Pause = std::function<void(int milliseconds)>;
    using Cancel = std::function<bool()>;

    THCobaltLink(std::shared_ptr<THUSBTransport> transport, Pause pause, Cancel cancel);

    // Waits until the computer is attached (or the cancel request comes) and sets it up.
    Connection connect();
    // Sends a request: 0, kBadRequest for a type not in the table, or the transfer's status
    // once the retries are used up.
    int sendRequest(int type);
    // One reply, read on pipe 3 into the receive buffer: the transfer's status (ErrorOverflow
    // for a reply that does not fit), the bytes in reply.
    int readReply(QByteArray &reply);
    // Closes the computer (releasing its interface).
    void close();

    // The additive checksum: the little-endian 16-bit value of the last two bytes equals the sum
    // of all bytes before them, modulo 65536. False for fewer than 2 bytes.
    static bool checksumValid(const QByteArray &reply);

    // The pipe's endpoint address (pipe 1 is the first endpoint); 0 when there is no such pipe.
    std::uint8_t pipeAddress(int pipe) const;

private:
    int openDevice();
    Connection setUp();

    std::shared_ptr<THUSBTransport> m_transport;
    Pause m_pause;
    Cancel m_cancel;
    std::unique_ptr<THUSBTransport::Device> m_device;
    THUSBTransport::Interface m_interface;
    int m_openAttempts = 0;
    QByteArray m_buffer;
};

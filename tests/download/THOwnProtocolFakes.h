#pragma once

// Simulated computers behind the HID and USB transports: an AV1 answering feature reports from a
// memory image, and a Cobalt answering control and bulk transfers from a script. Both inject the
// faults a real computer or cable shows and record what the importer sent.

#include "platform/dc/THHIDTransport.h"
#include "platform/dc/THUSBTransport.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace THDownloadTest {

// ---- AV1 ----------------------------------------------------------------------------------------

struct FakeAV1Script {
    // Memory: bytes at their addresses; unlisted memory reads as zeros.
    std::map<std::uint32_t, QByteArray> memory;
    // Opens answering "not attached" before the computer appears.
    int absentOpens = 0;
    // The computer is attached but cannot be opened.
    bool openFails = false;
    // Polls after each request whose reply starts with another byte, then with another address,
    // before the right reply.
    int wrongFirstBytePolls = 0;
    int wrongAddressPolls = 0;
    // The request at this address is never answered (every poll gets a stale reply).
    std::int64_t silentAddress = -1;
    // The n-th request (from 0) fails to send; the n-th poll fails to read.
    int failSendAt = -1;
    int failPollAt = -1;
    // After this many requests every call fails, as an unplugged computer's would.
    int unplugAfterRequests = -1;
    // Real milliseconds between a request and its reply (the bench's slow computer).
    double replyDelayMs = 0;
    // When set, a poll gets the reply only once this says so (a computer whose answer waits for
    // an event of the test); asked on the importer's thread.
    std::function<bool()> answerWhen;
    // Called on each request with its address (a test requests a cancel at a chosen point).
    std::function<void(std::uint32_t address)> onRequest;
};

class FakeAV1 : public THHIDTransport {
public:
    explicit FakeAV1(FakeAV1Script script) : m_script(std::move(script)) {}
    OpenResult openWithManufacturer(const std::string &manufacturer, std::unique_ptr<Device> &device) override;

    // What the computer saw.
    int opens() const { return m_opens.load(); }
    int requests() const;
    int polls() const;
    std::vector<std::uint32_t> requestedAddresses() const;
    std::string lastManufacturer() const;
    bool deviceOpen() const { return m_openDevices.load() > 0; }
    int closes() const { return m_closes.load(); }

    // The image's bytes (zeros where nothing is listed).
    QByteArray read(std::uint32_t address, std::uint32_t length) const;

private:
    friend class FakeAV1Device;
    FakeAV1Script m_script;
    mutable std::mutex m_mutex;
    std::atomic<int> m_opens{0};
    std::atomic<int> m_openDevices{0};
    std::atomic<int> m_closes{0};
    int m_requests = 0;
    int m_polls = 0;
    std::vector<std::uint32_t> m_addresses;
    std::string m_manufacturer;
};

// An AV1 memory image: identifier words, log entries and profiles.
struct AV1Image {
    std::uint32_t w0 = 0x12345678, w1 = 0xABCD0000, w2 = 0x00000001;
    struct Entry {
        std::uint32_t number;
        std::uint32_t start; // second count
        QByteArray profile; // empty with explicit offsets below
        float cns = 0;
        std::uint16_t duration = 0;
        std::uint16_t maxDepth = 0;
        // Offsets from the log address; when both are 0 the profile is placed after the table.
        std::uint32_t profileStart = 0, profileEnd = 0;
    };
    std::vector<Entry> entries; // in table order (slot 0 first)
    // Slots after the entries hold 0xFF.
    FakeAV1Script script() const;
};

// ---- Cobalt -------------------------------------------------------------------------------------

struct FakeCobaltReply {
    QByteArray bytes;
    int status = 0; // a failing read (THUSBTransport status)
    int length = -1; // a claimed length other than the bytes' (an oversized reply)
};

struct FakeCobaltScript {
    int initialiseStatus = 0;
    int absentOpens = 0; // opens answering "not found" before the computer appears
    int busyOpens = 0; // then opens answering "busy"
    int openStatus = 0; // then the open's answer
    int configurations = 1;
    int configurationStatus = 0;
    int setConfigurationStatus = 0;
    int claimStatus = 0;
    int endpoints = 3;
    // Control transfers that fail (stalled) before one succeeds, for every request.
    int failingRequests = 0;
    // Replies to the bulk reads, in order; reads beyond the list time out.
    std::deque<FakeCobaltReply> replies;
    // Real bytes per second the computer delivers (the bench's link); 0 for at once.
    double bytesPerSecond = 0;
    // Called on each control request with its code (a test requests a cancel at a chosen point).
    std::function<void(int code)> onRequest;
};

class FakeCobalt : public THUSBTransport {
public:
    explicit FakeCobalt(FakeCobaltScript script) : m_script(std::move(script)) {}
    int initialise() override { return m_script.initialiseStatus; }
    int open(std::uint16_t vendor, std::uint16_t product, std::unique_ptr<Device> &device) override;

    // What the computer saw, in order: "open", "configure <v>", "claim <n>", "request <code>",
    // "clear <endpoint hex>", "read <endpoint hex>", "close".
    QStringList events() const;
    int opens() const;
    bool deviceOpen() const { return m_openDevices.load() > 0; }

private:
    friend class FakeCobaltDevice;
    void note(const QString &event);
    FakeCobaltScript m_script;
    mutable std::mutex m_mutex;
    QStringList m_events;
    int m_opens = 0;
    int m_failedRequests = 0;
    std::atomic<int> m_openDevices{0};
};

// A reply with its checksum appended (the sum of its bytes, little-endian).
QByteArray withChecksum(QByteArray bytes);

}

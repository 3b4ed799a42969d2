/*
 * Answers an importer's HID and USB calls from scripts, so download code can be exercised against
 * chosen replies and faults. Each successful open hands out a short-lived device that keeps only a
 * reference to its fake, so the fake must outlive it. Script, counters and recorded traffic live
 * in the fake and carry over from one open to the next. An AV1 device remembers the address of the
 * last accepted request and answers polls from the memory image, while a Cobalt device takes bulk
 * replies from a queue and logs its calls as events. One mutex per fake guards the records, and
 * the request callbacks run with it released.
 */
#include "THOwnProtocolFakes.h"

#include "download/THAV1Log.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace THDownloadTest {

namespace {

// Stores the value little-endian: 0x12345678 becomes 78 56 34 12. The array must already reach
// offset + 4.
void putU32(QByteArray &bytes, qsizetype offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

void putU16(QByteArray &bytes, qsizetype offset, std::uint16_t value)
{
    bytes[offset] = char(value & 0xFF);
    bytes[offset + 1] = char(value >> 8);
}

using Clock = std::chrono::steady_clock;

}

// ---- AV1 ----------------------------------------------------------------------------------------

class FakeAV1Device : public THHIDTransport::Device {
public:
    explicit FakeAV1Device(FakeAV1 &computer) : m_computer(computer) { ++m_computer.m_openDevices; }
    ~FakeAV1Device() override
    {
        // Closes count destroyed devices, so an open that was refused adds nothing here.
        --m_computer.m_openDevices;
        ++m_computer.m_closes;
    }

    // Accepts only a 7-byte request: 0, 0x02, the address little-endian, then 0x80. A refused
    // request still uses up an index, but is not recorded and leaves the previous address in
    // force.
    int sendFeatureReport(const unsigned char *data, std::size_t size) override
    {
        std::uint32_t address = 0;
        {
            // The lock ends before the callback below, so a test may call requests() or polls()
            // from it; the mutex is not recursive.
            std::lock_guard<std::mutex> lock(m_computer.m_mutex);
            const FakeAV1Script &script = m_computer.m_script;
            const int index = m_computer.m_requests++;
            // With a limit of 2, requests 0 and 1 pass and request 2 cuts the device off. The flag
            // stays set, so later polls fail as well.
            if (script.unplugAfterRequests >= 0 && index >= script.unplugAfterRequests)
                m_unplugged = true;
            if (m_unplugged || index == script.failSendAt || size != 7 || data[0] != 0 || data[1] != 0x02
                || data[6] != 0x80)
                return -1;
            address = data[2] | (std::uint32_t(data[3]) << 8) | (std::uint32_t(data[4]) << 16)
                      | (std::uint32_t(data[5]) << 24);
            m_computer.m_addresses.push_back(address);
            m_address = address;
            // Wrong replies and the reply delay are counted afresh for each accepted request.
            m_pollsSinceRequest = 0;
            m_requestTime = Clock::now();
        }
        if (m_computer.m_script.onRequest)
            m_computer.m_script.onRequest(address);
        return int(size);
    }

    int getFeatureReport(unsigned char *data, std::size_t size) override
    {
        // Held for the whole poll, including the answerWhen call, so that function must not call
        // an accessor that takes this mutex.
        std::lock_guard<std::mutex> lock(m_computer.m_mutex);
        const FakeAV1Script &script = m_computer.m_script;
        const int index = m_computer.m_polls++;
        if (m_unplugged || index == script.failPollAt || size < 137 || data[0] != 0)
            return -1;
        // Counts only polls that get a reply. With 2 wrong first bytes and 1 wrong address, polls
        // 0 and 1 start with 0xF1, poll 2 carries a shifted address and poll 3 is right.
        const int poll = m_pollsSinceRequest++;
        std::memset(data, 0, size);
        data[1] = 0xF2;
        std::uint32_t address = m_address;
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - m_requestTime).count();
        // Not being ready outranks a wrong address, so even the silent address gives 0xF1 first.
        // Polls made during the delay still advance the count and can use up the wrong-address
        // polls.
        if (poll < script.wrongFirstBytePolls || waited < script.replyDelayMs
            || (script.answerWhen && !script.answerWhen()))
            data[1] = 0xF1;
        else if (poll < script.wrongFirstBytePolls + script.wrongAddressPolls
                 || (script.silentAddress >= 0 && address == std::uint32_t(script.silentAddress)))
            address += 0x80;
        for (int i = 0; i < 4; ++i)
            data[2 + i] = (address >> (8 * i)) & 0xFF;
        data[6] = 0x5A; // not read
        // Reads at the requested address even when the reply names a shifted one, so a stale reply
        // differs only in its address field. The data ends at byte 134, and the last two of the
        // 137 bytes stay zero.
        const QByteArray bytes = readLocked(m_address, 128);
        std::memcpy(data + 7, bytes.constData(), 128);
        return 137;
    }

    std::string lastError() const override { return m_unplugged ? "device disconnected" : "refused"; }

private:
    // The caller must hold the mutex. Where blocks overlap, the one with the higher start address
    // wins, because the map is walked in address order.
    QByteArray readLocked(std::uint32_t address, std::uint32_t length) const
    {
        QByteArray out(qsizetype(length), '\0');
        for (const auto &[start, bytes] : m_computer.m_script.memory) {
            for (std::uint32_t i = 0; i < length; ++i) {
                // Widened to 64 bits so that a read near the top of the address range does not
                // wrap round to 0.
                const std::uint64_t at = std::uint64_t(address) + i;
                if (at >= start && at < std::uint64_t(start) + std::uint64_t(bytes.size()))
                    out[i] = bytes[qsizetype(at - start)];
            }
        }
        return out;
    }

    FakeAV1 &m_computer;
    std::uint32_t m_address = 0;
    int m_pollsSinceRequest = 0;
    bool m_unplugged = false;
    Clock::time_point m_requestTime;
};

THHIDTransport::OpenResult FakeAV1::openWithManufacturer(const std::string &manufacturer,
                                                         std::unique_ptr<Device> &device)
{
    // Opens for another manufacturer count too, so they use up the absent opens. With 2 absent
    // opens, attempts 0 and 1 find nothing and attempt 2 is the first that can succeed.
    const int attempt = m_opens++;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manufacturer = manufacturer;
    }
    if (manufacturer != "VolgaTEC comp" || attempt < m_script.absentOpens)
        return OpenResult::NotFound;
    if (m_script.openFails)
        return OpenResult::Failed;
    device = std::make_unique<FakeAV1Device>(*this);
    return OpenResult::Opened;
}

int FakeAV1::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int FakeAV1::polls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_polls;
}

std::vector<std::uint32_t> FakeAV1::requestedAddresses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_addresses;
}

std::string FakeAV1::lastManufacturer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_manufacturer;
}

// Gives a test the bytes a poll would deliver, to compare with what was imported. It takes no
// lock, as the image is set by the constructor and not changed afterwards here.
QByteArray FakeAV1::read(std::uint32_t address, std::uint32_t length) const
{
    QByteArray out(qsizetype(length), '\0');
    for (const auto &[start, bytes] : m_script.memory)
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint64_t at = std::uint64_t(address) + i;
            if (at >= start && at < std::uint64_t(start) + std::uint64_t(bytes.size()))
                out[i] = bytes[qsizetype(at - start)];
        }
    return out;
}

FakeAV1Script AV1Image::script() const
{
    FakeAV1Script script;
    QByteArray id(12, '\0');
    putU32(id, 0, w0);
    putU32(id, 4, w1);
    putU32(id, 8, w2);
    script.memory[THAV1::kIdentifierAddress] = id;

    // Bytes not written below keep 0xFF, both in unused slots and between the fields of a used
    // one.
    QByteArray log(THAV1::kLogSize, char(0xFF));
    QByteArray profiles;
    // Entries beyond the table's capacity are dropped along with their profiles.
    for (size_t slot = 0; slot < entries.size() && slot < THAV1::kLogEntryCount; ++slot) {
        const Entry &entry = entries[slot];
        const qsizetype base = qsizetype(slot) * THAV1::kLogEntrySize;
        std::uint32_t start = entry.profileStart, end = entry.profileEnd;
        // Profiles are packed in entry order with an exclusive end: sizes 100 and 50 give offsets
        // kLogSize to kLogSize + 100, then kLogSize + 100 to kLogSize + 150. With explicit offsets
        // the entry's profile bytes are not added to the image.
        if (start == 0 && end == 0) {
            start = THAV1::kLogSize + std::uint32_t(profiles.size());
            end = start + std::uint32_t(entry.profile.size());
            profiles.append(entry.profile);
        }
        putU32(log, base, entry.number);
        putU32(log, base + 4, entry.start);
        putU32(log, base + 8, 0);
        putU32(log, base + 12, start);
        putU32(log, base + 16, end);
        std::uint32_t cnsBits = 0;
        // Copies the float's bit pattern; a cast would store 1.0 as 1 instead of 0x3F800000.
        std::memcpy(&cnsBits, &entry.cns, 4);
        putU32(log, base + 152, cnsBits);
        putU16(log, base + 156, entry.duration);
        putU16(log, base + 160, entry.maxDepth);
    }
    // Profiles must follow the table directly, since the offsets above start at kLogSize.
    script.memory[THAV1::kLogAddress] = log + profiles;
    return script;
}

// ---- Cobalt -------------------------------------------------------------------------------------

class FakeCobaltDevice : public THUSBTransport::Device {
public:
    explicit FakeCobaltDevice(FakeCobalt &computer) : m_computer(computer) { ++m_computer.m_openDevices; }
    ~FakeCobaltDevice() override
    {
        --m_computer.m_openDevices;
        // Takes the fake's mutex, so a device must not be destroyed by a thread that already holds
        // it.
        m_computer.note(QStringLiteral("close"));
    }

    int configurationCount() override { return m_computer.m_script.configurations; }

    int configuration(int index, THUSBTransport::Configuration &out) override
    {
        const FakeCobaltScript &script = m_computer.m_script;
        // A scripted failure comes before the index check, so it is returned for every index.
        if (script.configurationStatus < 0)
            return script.configurationStatus;
        if (index != 0)
            return THUSBTransport::ErrorNotFound;
        out = {};
        out.value = 1;
        THUSBTransport::Interface interface;
        interface.number = 0;
        interface.interfaceClass = 0xFF;
        // The high bit marks an IN endpoint, so the default count of 3 gives one OUT and two IN
        // endpoints. A larger count adds a second OUT, and anything above 4 is capped.
        const std::uint8_t addresses[] = {0x01, 0x82, 0x83, 0x04};
        for (int e = 0; e < script.endpoints && e < 4; ++e)
            interface.endpoints.push_back({addresses[e], THUSBTransport::Bulk, 64});
        out.interfaces.push_back(interface);
        return 0;
    }

    int setConfiguration(int value) override
    {
        // Logged before the status is returned, so failed attempts show up in the events too.
        m_computer.note(QStringLiteral("configure %1").arg(value));
        return m_computer.m_script.setConfigurationStatus;
    }

    int claimInterface(int number) override
    {
        m_computer.note(QStringLiteral("claim %1").arg(number));
        return m_computer.m_script.claimStatus;
    }

    int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        unsigned char *, std::uint16_t length, unsigned int) override
    {
        m_computer.note(QStringLiteral("request %1").arg(request));
        if (requestType != 0x40 || value != 0 || index != 0 || length != 0)
            return THUSBTransport::ErrorInvalidParam;
        {
            std::lock_guard<std::mutex> lock(m_computer.m_mutex);
            // With 2 failing requests, two calls stall and the third succeeds and resets the
            // count, so the next request stalls twice again. Malformed requests are turned away
            // earlier and do not count.
            if (m_computer.m_failedRequests < m_computer.m_script.failingRequests) {
                ++m_computer.m_failedRequests;
                return THUSBTransport::ErrorPipe;
            }
            m_computer.m_failedRequests = 0;
        }
        if (m_computer.m_script.onRequest)
            m_computer.m_script.onRequest(request);
        return 0;
    }

    int bulkTransfer(std::uint8_t endpoint, unsigned char *data, int length, int *transferred, unsigned int) override
    {
        m_computer.note(QStringLiteral("read %1").arg(endpoint, 2, 16, QLatin1Char('0')));
        *transferred = 0;
        FakeCobaltReply reply;
        {
            std::lock_guard<std::mutex> lock(m_computer.m_mutex);
            // Reports the timeout at once, without waiting out the caller's limit.
            if (m_computer.m_script.replies.empty())
                return THUSBTransport::ErrorTimeout;
            // The reply leaves the queue even if it then fails or overflows, so a retry gets the
            // next one.
            reply = m_computer.m_script.replies.front();
            m_computer.m_script.replies.pop_front();
        }
        if (reply.status < 0)
            return reply.status;
        const int size = reply.length >= 0 ? reply.length : int(reply.bytes.size());
        // On overflow the count is the full buffer length, but nothing is written to the buffer.
        if (size > length) {
            *transferred = length;
            return THUSBTransport::ErrorOverflow;
        }
        const double rate = m_computer.m_script.bytesPerSecond;
        // Sleeps with the mutex released, so other threads can read the events meanwhile. At 500
        // bytes per second, 1000 bytes take 2 seconds.
        if (rate > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(double(size) / rate));
        // A claimed length may exceed the real bytes: with 4 bytes and a length of 10, 4 are
        // copied and 10 reported, leaving the rest of the buffer as it was.
        std::memcpy(data, reply.bytes.constData(), size_t(std::min<qsizetype>(size, reply.bytes.size())));
        *transferred = size;
        return 0;
    }

    int clearHalt(std::uint8_t endpoint) override
    {
        m_computer.note(QStringLiteral("clear %1").arg(endpoint, 2, 16, QLatin1Char('0')));
        return 0;
    }

private:
    FakeCobalt &m_computer;
};

int FakeCobalt::open(std::uint16_t vendor, std::uint16_t product, std::unique_ptr<Device> &device)
{
    int attempt = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        attempt = m_opens++;
    }
    // With 2 absent and 1 busy opens, attempts 0 and 1 find nothing, attempt 2 is busy, and from
    // attempt 3 on openStatus decides. Attempts with other ids count as well.
    if (vendor != 0x0471 || product != 0x0888 || attempt < m_script.absentOpens)
        return ErrorNotFound;
    if (attempt < m_script.absentOpens + m_script.busyOpens)
        return ErrorBusy;
    if (m_script.openStatus < 0)
        return m_script.openStatus;
    note(QStringLiteral("open"));
    device = std::make_unique<FakeCobaltDevice>(*this);
    return Success;
}

// Locks the mutex itself, so callers must have released it first.
void FakeCobalt::note(const QString &event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.append(event);
}

QStringList FakeCobalt::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

int FakeCobalt::opens() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
}

QByteArray withChecksum(QByteArray bytes)
{
    unsigned int sum = 0;
    // The cast keeps bytes from 0x80 up positive where char is signed. FF 03 sums to 0x102 and
    // appends 02 01; empty input appends two zeros.
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    bytes.append(char(sum & 0xFF));
    bytes.append(char((sum >> 8) & 0xFF));
    return bytes;
}

}

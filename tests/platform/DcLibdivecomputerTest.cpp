// The driver that reads every family through libdivecomputer, against computers that speak their
// protocols on a pseudo-terminal: the walk with its events and fingerprints, a known fingerprint,
// a memory dump, a cancel, a line that goes silent, a build without the library, and opens that
// fail. Then the Vyper family's stream, between a walk as the family's protocol reads it and a
// computer on a line whose time is counted, not waited: which dives reach the program when the
// computer pauses after a whole packet for shorter or longer than the stream waits, and what
// counts as left out.

#include "DcTestSupport.h"
#include "platform/dc/THDc.h"
#include "platform/dc/THDcVyperStream.h"
#include "platform/dc/THLibdivecomputer.h"
#include "simulators/device/SimulatedDevice.h"
#include "simulators/computers/ComputerDives.h"
#include "simulators/computers/SimulatedAtom2.h"
#include "simulators/computers/SimulatedOSTC.h"
#include "simulators/computers/SimulatedSuuntoD9.h"
#include "simulators/computers/SimulatedVyper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

using DriverBytes = std::vector<unsigned char>;

// What a walk saw: the dives with their fingerprints, the events, the errors logged.
struct DriverWalk {
    std::vector<DriverBytes> dives;
    std::vector<DriverBytes> fingerprints;
    std::vector<thdc::event_devinfo_t> devinfo;
    std::vector<thdc::event_progress_t> progress;
    std::vector<DriverBytes> vendor;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    int cancelAfterDives = -1;
    int cancelPolls = 0;

    bool logged(const std::string &fragment) const
    {
        for (const std::string &line : errors) {
            if (line.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }
    bool warned(const std::string &line) const
    {
        return std::find(warnings.begin(), warnings.end(), line) != warnings.end();
    }
};

void driverOnEvent(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    auto *seen = static_cast<DriverWalk *>(userdata);
    if (event == thdc::EVENT_DEVINFO)
        seen->devinfo.push_back(*static_cast<const thdc::event_devinfo_t *>(data));
    else if (event == thdc::EVENT_PROGRESS)
        seen->progress.push_back(*static_cast<const thdc::event_progress_t *>(data));
    else if (event == thdc::EVENT_VENDOR) {
        const auto *vendor = static_cast<const thdc::event_vendor_t *>(data);
        seen->vendor.emplace_back(vendor->data, vendor->data + vendor->size);
    }
}

int driverOnDive(const unsigned char *data, unsigned int size, const unsigned char *fingerprint, unsigned int fsize,
                 void *userdata)
{
    auto *seen = static_cast<DriverWalk *>(userdata);
    seen->dives.emplace_back(data, data + size);
    seen->fingerprints.emplace_back(fingerprint, fingerprint + fsize);
    return 1;
}

int driverOnCancel(void *userdata)
{
    auto *seen = static_cast<DriverWalk *>(userdata);
    ++seen->cancelPolls;
    return seen->cancelAfterDives >= 0 && int(seen->dives.size()) >= seen->cancelAfterDives ? 1 : 0;
}

class LibdivecomputerDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!thdc::libdivecomputer_available())
            GTEST_SKIP() << "built without libdivecomputer";
        ASSERT_EQ(thdc::context_new(&m_context), thdc::STATUS_SUCCESS);
        thdc::context_set_loglevel(m_context, thdc::LOGLEVEL_WARNING);
        thdc::context_set_logfunc(
            m_context,
            [](thdc::context_t *, thdc::loglevel_t level, const char *, unsigned int, const char *, const char *message,
               void *userdata) {
                auto *walk = static_cast<DriverWalk *>(userdata);
                if (level == thdc::LOGLEVEL_ERROR)
                    walk->errors.emplace_back(message);
                else if (level == thdc::LOGLEVEL_WARNING)
                    walk->warnings.emplace_back(message);
            },
            &m_seen);
    }
    void TearDown() override
    {
        thdc::device_close(m_device);
        thdc::iostream_close(m_stream);
        thdc::descriptor_free(m_descriptor);
        thdc::context_free(m_context);
    }

    // Opens the computer of that name on the line; the status of the open comes back.
    thdc::status_t open(const SimulatedLine &line, const std::string &vendor, const std::string &product)
    {
        m_descriptor = DcTest::descriptorOf(vendor, product);
        EXPECT_NE(m_descriptor, nullptr) << product;
        EXPECT_EQ(thdc::serial_open(&m_stream, m_context, line.path().c_str()), thdc::STATUS_SUCCESS);
        const thdc::status_t status = thdc::device_open(&m_device, m_context, m_descriptor, m_stream);
        if (status == thdc::STATUS_SUCCESS) {
            EXPECT_EQ(thdc::device_set_events(m_device, thdc::EVENT_DEVINFO | thdc::EVENT_PROGRESS | thdc::EVENT_VENDOR,
                                              driverOnEvent, &m_seen),
                      thdc::STATUS_SUCCESS);
            EXPECT_EQ(thdc::device_set_cancel(m_device, driverOnCancel, &m_seen), thdc::STATUS_SUCCESS);
        }
        return status;
    }

    static SimulatedSuuntoD9::Config d9(std::vector<DriverBytes> dives)
    {
        SimulatedSuuntoD9::Config config;
        config.serial = 20304050;
        config.dives = std::move(dives);
        return config;
    }

    static std::vector<DriverBytes> d9Dives(int count)
    {
        std::vector<DriverBytes> dives;
        for (int i = 0; i < count; ++i) // newest first: later days first
            dives.push_back(ComputerDives::suuntoDive(false, {2024, 3, 20 - i, 9 + i, 15, 0}, 20,
                                                      ComputerDives::profile(30 + 7 * i, 1800)));
        return dives;
    }

    DriverWalk m_seen;
    thdc::context_t *m_context = nullptr;
    thdc::descriptor_t *m_descriptor = nullptr;
    thdc::iostream_t *m_stream = nullptr;
    thdc::device_t *m_device = nullptr;
};

}

// The computer's dives arrive newest first, each with the fingerprint its protocol gives (the
// start time in the dive); the device information, the vendor's version bytes and a progress
// that never passes its maximum and ends on it come as events.
TEST_F(LibdivecomputerDriverTest, TheWalkHandsOverEveryDiveWithItsEvents)
{
    SimulatedSuuntoD9 computer(d9(d9Dives(3)));
    ASSERT_EQ(open(computer, "Suunto", "D9"), thdc::STATUS_SUCCESS);

    ASSERT_EQ(thdc::device_foreach(m_device, driverOnDive, &m_seen), thdc::STATUS_SUCCESS);

    EXPECT_EQ(m_seen.dives, d9Dives(3));
    const unsigned int at = SimulatedSuuntoD9::fingerprintOffset(0x0E);
    for (size_t i = 0; i < m_seen.dives.size(); ++i)
        EXPECT_EQ(m_seen.fingerprints[i], DriverBytes(m_seen.dives[i].begin() + at, m_seen.dives[i].begin() + at + 7))
            << i;
    ASSERT_EQ(m_seen.devinfo.size(), 1u);
    EXPECT_EQ(m_seen.devinfo[0].model, 0x0Eu);
    EXPECT_EQ(m_seen.devinfo[0].firmware, 0x010203u);
    EXPECT_EQ(m_seen.devinfo[0].serial, 20304050u);
    ASSERT_FALSE(m_seen.vendor.empty());
    EXPECT_EQ(m_seen.vendor[0], (DriverBytes{0x0E, 0x01, 0x02, 0x03}));
    ASSERT_FALSE(m_seen.progress.empty());
    for (const thdc::event_progress_t &p : m_seen.progress)
        EXPECT_LE(p.current, p.maximum);
    EXPECT_EQ(m_seen.progress.back().current, m_seen.progress.back().maximum);
    EXPECT_GT(m_seen.cancelPolls, 0) << "the protocol asks the cancel callback between its packets";
    // The program spoke the computer's protocol on the line: its first packet asks for the version.
    const std::vector<std::uint8_t> written = computer.written();
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + 4),
              (std::vector<std::uint8_t>{0x0F, 0x00, 0x00, 0x0F}));
}

// Given the fingerprint of a dive it already has, the walk ends before that dive; a fingerprint
// of the wrong size is refused.
TEST_F(LibdivecomputerDriverTest, AKnownFingerprintEndsTheWalkBeforeThatDive)
{
    const std::vector<DriverBytes> dives = d9Dives(4);
    SimulatedSuuntoD9 computer(d9(dives));
    ASSERT_EQ(open(computer, "Suunto", "D9"), thdc::STATUS_SUCCESS);
    const unsigned int at = SimulatedSuuntoD9::fingerprintOffset(0x0E);
    const DriverBytes known(dives[2].begin() + at, dives[2].begin() + at + 7);

    EXPECT_EQ(thdc::device_set_fingerprint(m_device, known.data(), 3), thdc::STATUS_INVALIDARGS);
    ASSERT_EQ(thdc::device_set_fingerprint(m_device, known.data(), unsigned(known.size())), thdc::STATUS_SUCCESS);
    ASSERT_EQ(thdc::device_foreach(m_device, driverOnDive, &m_seen), thdc::STATUS_SUCCESS);
    EXPECT_EQ(m_seen.dives, std::vector<DriverBytes>(dives.begin(), dives.begin() + 2));
}

// Given no fingerprint, the walk hands over a dive with zeros where libdivecomputer compares the
// fingerprint (a date of zeros, as a damaged or cleared dive may hold) and the dives after it:
// the library's own default, zeros, would end the walk there as if that dive were known.
TEST_F(LibdivecomputerDriverTest, ADiveOfZerosWhereTheFingerprintLiesDoesNotEndTheWalk)
{
    std::vector<DriverBytes> d9Walk = d9Dives(3);
    const unsigned int d9At = SimulatedSuuntoD9::fingerprintOffset(0x0E);
    std::fill(d9Walk[1].begin() + d9At, d9Walk[1].begin() + d9At + 7, 0);
    std::vector<DriverBytes> ostcWalk;
    for (int i = 0; i < 3; ++i)
        ostcWalk.push_back(ComputerDives::ostcDive({2024, 3, 20 - i, 9, 15, 0}, 10, ComputerDives::profile(30, 1500)));
    std::fill(ostcWalk[1].begin() + 3, ostcWalk[1].begin() + 3 + 5, 0); // its start
    {
        SCOPED_TRACE("D9");
        SimulatedSuuntoD9 computer(d9(d9Walk));
        ASSERT_EQ(open(computer, "Suunto", "D9"), thdc::STATUS_SUCCESS);
        ASSERT_EQ(thdc::device_foreach(m_device, driverOnDive, &m_seen), thdc::STATUS_SUCCESS);
        EXPECT_EQ(m_seen.dives, d9Walk);
    }
    thdc::device_close(std::exchange(m_device, nullptr));
    thdc::iostream_close(std::exchange(m_stream, nullptr));
    thdc::descriptor_free(std::exchange(m_descriptor, nullptr));
    m_seen.dives.clear();
    {
        SCOPED_TRACE("OSTC");
        SimulatedOSTC computer(SimulatedOSTC::Config{1234, 0x0160, ostcWalk});
        ASSERT_EQ(open(computer, "Heinrichs Weikamp", "OSTC Mk2"), thdc::STATUS_SUCCESS);
        ASSERT_EQ(thdc::device_foreach(m_device, driverOnDive, &m_seen), thdc::STATUS_SUCCESS);
        EXPECT_EQ(m_seen.dives, ostcWalk);
    }
}

// A dump delivers the computer's whole memory; a read, the bytes at its address.
TEST_F(LibdivecomputerDriverTest, TheDumpAndAReadGiveTheComputersMemory)
{
    SimulatedSuuntoD9 computer(d9(d9Dives(2)));
    ASSERT_EQ(open(computer, "Suunto", "D9"), thdc::STATUS_SUCCESS);
    thdc::buffer_t *buffer = thdc::buffer_new(0);
    ASSERT_EQ(thdc::device_dump(m_device, buffer), thdc::STATUS_SUCCESS);
    const std::vector<std::uint8_t> &memory = computer.memory();
    EXPECT_EQ(DriverBytes(thdc::buffer_get_data(buffer), thdc::buffer_get_data(buffer) + thdc::buffer_get_size(buffer)),
              DriverBytes(memory.begin(), memory.end()));
    thdc::buffer_free(buffer);
    unsigned char header[8] = {};
    ASSERT_EQ(thdc::device_read(m_device, 0x0190, header, sizeof header), thdc::STATUS_SUCCESS);
    EXPECT_EQ(DriverBytes(header, header + 8), DriverBytes(memory.begin() + 0x0190, memory.begin() + 0x0198));
}

// A cancel asked for during the walk stops it: no dive after the cancel reaches the program, and
// the walk answers "cancelled".
TEST_F(LibdivecomputerDriverTest, ACancelStopsTheWalk)
{
    SimulatedSuuntoD9 computer(d9(d9Dives(4)));
    ASSERT_EQ(open(computer, "Suunto", "D9"), thdc::STATUS_SUCCESS);
    m_seen.cancelAfterDives = 1;
    EXPECT_EQ(thdc::device_foreach(m_device, driverOnDive, &m_seen), thdc::STATUS_CANCELLED);
    EXPECT_EQ(m_seen.dives, std::vector<DriverBytes>(1, d9Dives(4)[0]));
    EXPECT_TRUE(m_seen.errors.empty() || !m_seen.logged("status -10")) << "a cancel is no failure";
}

// A computer that stops answering midway ends the walk with libdivecomputer's time-out: the log
// says the computer did not answer, with the status, and names libdivecomputer's computer; the
// dives read before stay delivered.
TEST_F(LibdivecomputerDriverTest, ALineThatGoesSilentEndsWithTheComputersStatus)
{
    std::vector<DriverBytes> dives;
    for (int i = 0; i < 3; ++i) {
        DriverBytes dive(8 + 16 * 6, 0);
        dive[0] = std::uint8_t(i);
        dives.push_back(dive);
    }
    SimulatedAtom2::Config config;
    config.dives = dives;
    SimulatedAtom2 computer(config);
    ASSERT_EQ(open(computer, "Oceanic", "VT4"), thdc::STATUS_SUCCESS);
    computer.goSilentAfter(computer.bytesSent() + 18 * 20); // the pointers, the logbook and a little more

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(thdc::device_foreach(m_device, driverOnDive, &m_seen), thdc::STATUS_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_TRUE(m_seen.logged("did not answer in time")) << (m_seen.errors.empty() ? "" : m_seen.errors.back());
    EXPECT_TRUE(m_seen.logged("status -7")) << (m_seen.errors.empty() ? "" : m_seen.errors.back());
    EXPECT_TRUE(m_seen.warned("libdivecomputer's Oceanic VT4 (family 0x40002, model 0x4447) answered -7 (timeout)"));
    ASSERT_FALSE(m_seen.dives.empty());
    EXPECT_EQ(m_seen.dives[0], computer.storedDives()[0]);
}

// Without libdivecomputer (a build without it, or the library taken out of use), opening any
// family says the library is missing and how to get it, and nothing is opened.
TEST(LibdivecomputerMissingTest, OpeningSaysTheLibraryIsMissing)
{
    struct OutOfUse {
        OutOfUse() { thdc::libdivecomputer_set_in_use(false); }
        ~OutOfUse() { thdc::libdivecomputer_set_in_use(true); }
    } outOfUse;
    ASSERT_FALSE(thdc::libdivecomputer_available());
    std::string logged;
    thdc::context_t *context = nullptr;
    ASSERT_EQ(thdc::context_new(&context), thdc::STATUS_SUCCESS);
    thdc::context_set_logfunc(
        context,
        [](thdc::context_t *, thdc::loglevel_t, const char *, unsigned int, const char *, const char *message,
           void *out) { *static_cast<std::string *>(out) += message; },
        &logged);
    SimulatedSuuntoD9 computer(SimulatedSuuntoD9::Config{});
    thdc::iostream_t *stream = nullptr;
    ASSERT_EQ(thdc::serial_open(&stream, context, computer.path().c_str()), thdc::STATUS_SUCCESS);
    thdc::descriptor_t *descriptor = DcTest::descriptorOf("Suunto", "D9");
    thdc::device_t *device = nullptr;
    EXPECT_EQ(thdc::device_open(&device, context, descriptor, stream), thdc::STATUS_UNSUPPORTED);
    EXPECT_EQ(device, nullptr);
    EXPECT_NE(logged.find("without libdivecomputer"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Suunto D9"), std::string::npos) << logged;
    EXPECT_NE(logged.find("scripts/deps.sh"), std::string::npos) << logged;
    EXPECT_TRUE(computer.written().empty()) << "nothing was said to the computer";
    thdc::iostream_close(stream);
    thdc::descriptor_free(descriptor);
    thdc::context_free(context);
}

namespace {

// The program's side of a computer that never answers: settings succeed, writes are taken and
// reads time out at once.
struct SilentPeer : THLibdivecomputer::Peer {
    int setTimeout(int) override { return 0; }
    int setBreak(unsigned int) override { return 0; }
    int setDtr(unsigned int) override { return 0; }
    int setRts(unsigned int) override { return 0; }
    int getLines(unsigned int *) override { return -1; }
    int getAvailable(size_t *) override { return -1; }
    int configure(unsigned int, unsigned int, int, int, int) override { return 0; }
    int poll(int) override { return -7; }
    int read(void *, size_t, size_t *actual) override
    {
        if (actual)
            *actual = 0;
        return -7;
    }
    int write(const void *, size_t size, size_t *actual) override
    {
        if (actual)
            *actual = size;
        return 0;
    }
    int ioctl(unsigned int, void *, size_t) override { return -1; }
    int flush() override { return 0; }
    int purge(int) override { return 0; }
    int sleep(unsigned int) override { return 0; }
    void log(int, const char *, unsigned int, const char *, const char *message) override
    {
        lines += message ? message : "";
        lines += '\n';
    }
    void event(const THLibdivecomputer::Event &) override {}
    bool cancelled() override { return false; }
    int dive(const unsigned char *, unsigned int, const unsigned char *, unsigned int) override { return 1; }

    std::string lines;
};

}

// An open that fails hands back no device, whichever step failed: no descriptor for the family,
// or a computer that does not answer once the library's context, descriptor and stream are
// made. What was made is let go on the way out (a run under valgrind's leak check shows it).
TEST(LibdivecomputerBridgeTest, AFailedOpenHandsBackNoDevice)
{
    if (!THLibdivecomputer::isAvailable())
        GTEST_SKIP() << "built without libdivecomputer";
    thdc::descriptor_t *d4i = DcTest::descriptorOf("Suunto", "D4i");
    ASSERT_NE(d4i, nullptr);
    struct Case {
        const char *name;
        THLibdivecomputer::Computer computer;
        const char *logged;
    };
    const Case cases[] = {
        {"a family the library does not list",
         {0x7FFF0000u, 1, "Nobody", "Nothing"},
         "knows no computer of the family"},
        {"a computer that does not answer",
         {unsigned(thdc::descriptor_get_type(d4i)), thdc::descriptor_get_model(d4i), "Suunto", "D4i"},
         nullptr},
    };
    thdc::descriptor_free(d4i);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SilentPeer peer;
        // Not a device: shows that a failed open clears what the caller's pointer held.
        auto *device = reinterpret_cast<THLibdivecomputer::Device *>(&peer);
        EXPECT_NE(THLibdivecomputer::open(&device, c.computer, unsigned(thdc::TRANSPORT_SERIAL), &peer,
                                          int(thdc::LOGLEVEL_ERROR)),
                  0);
        EXPECT_EQ(device, nullptr);
        if (c.logged) {
            EXPECT_NE(peer.lines.find(c.logged), std::string::npos) << peer.lines;
        }
    }
}

namespace {

using Bytes = std::vector<unsigned char>;

std::uint8_t checkOf(const Bytes &bytes)
{
    std::uint8_t check = 0;
    for (unsigned char byte : bytes)
        check ^= byte;
    return check;
}

// A Vyper dive of exactly `size` bytes (a day apart by index), its depth going down and up.
Bytes diveOfSize(size_t size, int index)
{
    std::vector<int> feet;
    const size_t samples = size - 14 - 5;
    for (size_t s = 0; s < samples; ++s)
        feet.push_back(int(40 * (s < samples / 2 ? s : samples - 1 - s) / (samples / 2)));
    Bytes dive = SimulatedVyper::dive(2024, 5, 20 - index, 10, 0, 20, feet);
    EXPECT_EQ(dive.size(), size);
    return dive;
}

// A Vyper computer on a line whose clock moves only when the program waits. Every byte carries
// the time it arrives; the program's reads take what has arrived by their deadline. The computer
// answers a request once the program purged after it, and not before it finished what it was
// sending; it may pause once, after some bytes of the answer that carries one dive.
class CountedLine : public thdc::THDcLine {
public:
    explicit CountedLine(std::vector<Bytes> dives) : m_dives(std::move(dives)) {}

    void pauseIn(size_t dive, size_t afterBytes, long long milliseconds)
    {
        m_pauseDive = dive;
        m_pauseAfter = afterBytes;
        m_pauseMs = milliseconds;
    }
    void echoRequests() { m_echo = true; }
    void sleep(long long milliseconds) { m_now += milliseconds; }

    int read(void *data, size_t size, size_t *actual, int timeout) override
    {
        const long long deadline = timeout < 0 ? m_now + 3600000 : m_now + timeout;
        auto *out = static_cast<unsigned char *>(data);
        size_t got = 0;
        while (got < size && !m_incoming.empty() && m_incoming.front().first <= deadline) {
            m_now = std::max(m_now, m_incoming.front().first);
            out[got++] = m_incoming.front().second;
            m_incoming.pop_front();
        }
        if (actual)
            *actual = got;
        if (got == size)
            return thdc::STATUS_SUCCESS;
        m_now = std::max(m_now, deadline);
        return thdc::STATUS_TIMEOUT;
    }
    int write(const void *data, size_t size, size_t *actual) override
    {
        const auto *bytes = static_cast<const unsigned char *>(data);
        m_request.assign(bytes, bytes + size);
        if (m_echo)
            arrive(m_request, m_now);
        if (actual)
            *actual = size;
        return thdc::STATUS_SUCCESS;
    }
    int available(size_t *count) override
    {
        *count = size_t(std::count_if(m_incoming.begin(), m_incoming.end(),
                                      [this](const auto &byte) { return byte.first <= m_now; }));
        return thdc::STATUS_SUCCESS;
    }
    int purge(int direction) override
    {
        if (direction & thdc::DIRECTION_INPUT) {
            while (!m_incoming.empty() && m_incoming.front().first <= m_now)
                m_incoming.pop_front();
            answer();
        }
        return thdc::STATUS_SUCCESS;
    }
    int timeout() const override { return 1000; }
    thdc::context_t *logContext() const override { return nullptr; }

private:
    void arrive(const Bytes &bytes, long long at)
    {
        for (unsigned char byte : bytes)
            m_incoming.emplace_back(at, byte);
        m_busyUntil = std::max(m_busyUntil, at);
    }
    void answer()
    {
        if (m_request.size() != 3 || (m_request[0] != 0x08 && m_request[0] != 0x09))
            return;
        if (m_request[0] == 0x08)
            m_next = 0;
        const unsigned char kind = m_request[0];
        m_request.clear();
        const long long start = std::max(m_now, m_busyUntil);
        const size_t index = m_next++;
        if (index >= m_dives.size()) {
            arrive({kind, 0x00, kind}, start);
            return;
        }
        // From the dive's last byte to its first, in packets of 32.
        const Bytes backwards(m_dives[index].rbegin(), m_dives[index].rend());
        Bytes packets;
        for (size_t at = 0; at < backwards.size(); at += 32) {
            const size_t count = std::min<size_t>(32, backwards.size() - at);
            Bytes packet = {kind, static_cast<unsigned char>(count)};
            packet.insert(packet.end(), backwards.begin() + long(at), backwards.begin() + long(at + count));
            packet.push_back(checkOf(packet));
            packets.insert(packets.end(), packet.begin(), packet.end());
        }
        if (index == m_pauseDive && m_pauseAfter < packets.size()) {
            arrive(Bytes(packets.begin(), packets.begin() + long(m_pauseAfter)), start);
            arrive(Bytes(packets.begin() + long(m_pauseAfter), packets.end()), start + m_pauseMs);
        } else {
            arrive(packets, start);
        }
    }

    std::vector<Bytes> m_dives;
    std::deque<std::pair<long long, unsigned char>> m_incoming;
    Bytes m_request;
    long long m_now = 0;
    long long m_busyUntil = 0;
    size_t m_next = 0;
    size_t m_pauseDive = size_t(-1);
    size_t m_pauseAfter = 0;
    long long m_pauseMs = 0;
    bool m_echo = false;
};

// A walk as the family's protocol reads it, through the stream: for each dive a request (08 A5
// for the newest, 09 A5 then), a wait, the purge, then packets until the line stays silent after
// one (an empty packet ends the walk), the bytes turned round into the dive. A dive whose bytes
// 9 to 13 equal the fingerprint ends the walk well before it is handed over.
struct WalkResult {
    thdc::status_t status = thdc::STATUS_SUCCESS;
    std::vector<Bytes> delivered;
    unsigned int leftOut = 0;
};

WalkResult walk(thdc::THDcVyperStream &stream, CountedLine &line, const Bytes &fingerprint)
{
    WalkResult result;
    const thdc::THDcWalkStream::Deliver deliver = [&result](const thdc::THDcWalkDive &dive) {
        result.delivered.emplace_back(dive.data, dive.data + dive.size);
        return 1;
    };
    stream.begin();
    auto read = [&]() -> thdc::status_t {
        for (int n = 0;; ++n) {
            const Bytes request = {static_cast<unsigned char>(n == 0 ? 0x08 : 0x09), 0xA5,
                                   static_cast<unsigned char>((n == 0 ? 0x08 : 0x09) ^ 0xA5)};
            line.sleep(500);
            stream.write(line, request.data(), request.size(), nullptr);
            line.sleep(200);
            stream.purge(line, thdc::DIRECTION_INPUT);
            Bytes dive;
            for (unsigned int packets = 0;; ++packets) {
                unsigned char header[2] = {};
                size_t got = 0;
                const int status = stream.read(line, header, 2, &got);
                if (status != thdc::STATUS_SUCCESS) {
                    if (got == 0 && packets > 0)
                        break;
                    return thdc::status_t(status);
                }
                if (header[0] != request[0] || header[1] > 32)
                    return thdc::STATUS_PROTOCOL;
                Bytes body(header[1] + 1u);
                if (stream.read(line, body.data(), body.size(), nullptr) != thdc::STATUS_SUCCESS)
                    return thdc::STATUS_TIMEOUT;
                if (header[1] == 0)
                    return thdc::STATUS_SUCCESS;
                dive.insert(dive.end(), body.begin(), body.end() - 1);
            }
            std::reverse(dive.begin(), dive.end());
            if (dive.size() >= 14 && std::equal(fingerprint.begin(), fingerprint.end(), dive.begin() + 9))
                return thdc::STATUS_SUCCESS;
            if (stream.dive(line, thdc::THDcWalkDive{dive.data(), unsigned(dive.size()), dive.data() + 9, 5}, deliver)
                == 0)
                return thdc::STATUS_SUCCESS;
        }
    };
    result.status = stream.end(line, read(), deliver);
    result.leftOut = stream.divesLeftOut();
    return result;
}

// The bytes of a Vyper answer up to the end of its nth packet (all whole before it).
size_t afterPackets(size_t packets)
{
    return packets * (2 + 32 + 1);
}

}

// The computer pauses once, right after a whole packet of one dive. A pause the stream waits
// out changes nothing. A longer one ends that dive early: its rest comes before the next
// request's purge (the dive is left out and the walk goes on), or into the next answer (a
// dive's rest with the next dive's bytes, left out with the dive; or a packet after a short
// one, which fails the walk), or not before the next answer should have begun (the walk fails).
// No part of a dive reaches the program; each dive that does is whole.
TEST(DcVyperStreamTest, APauseAfterAWholePacketNeverHandsOverAPartOfADive)
{
    // Newest first: 161, 128, 161, 64 (whole packets only) and 90 bytes.
    const std::vector<Bytes> dives = {diveOfSize(161, 0), diveOfSize(128, 1), diveOfSize(161, 2), diveOfSize(64, 3),
                                      diveOfSize(90, 4)};
    struct Case {
        const char *what;
        size_t dive; // the dive whose answer pauses
        size_t packets; // whole packets sent before the pause
        long long milliseconds;
        std::vector<size_t> delivered; // the dives that reach the program, in order
        unsigned int leftOut;
        thdc::status_t status;
    };
    const Case cases[] = {
        {"no pause", 99, 0, 0, {0, 1, 2, 3, 4}, 0, thdc::STATUS_SUCCESS},
        {"1.5 s, waited out", 2, 1, 1500, {0, 1, 2, 3, 4}, 0, thdc::STATUS_SUCCESS},
        {"3.5 s in a dive of 161 bytes: its rest comes before the purge",
         2,
         1,
         3500,
         {0, 1, 3, 4},
         1,
         thdc::STATUS_SUCCESS},
        {"3.5 s in the newest dive", 0, 2, 3500, {1, 2, 3, 4}, 1, thdc::STATUS_SUCCESS},
        {"4 s in a dive of 128 bytes: its rest runs into the next dive",
         1,
         1,
         4000,
         {0, 3, 4},
         2,
         thdc::STATUS_SUCCESS},
        {"4 s in a dive of 161 bytes: a packet after the short one", 2, 1, 4000, {0, 1}, 0, thdc::STATUS_PROTOCOL},
        {"4 s in the dive of whole packets: its rest before the next dive",
         3,
         1,
         4000,
         {0, 1, 2},
         2,
         thdc::STATUS_SUCCESS},
        {"6 s in the newest dive", 0, 1, 6000, {}, 0, thdc::STATUS_TIMEOUT},
        {"6 s in a dive of 128 bytes", 1, 2, 6000, {0}, 0, thdc::STATUS_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CountedLine line(dives);
        line.pauseIn(c.dive, afterPackets(c.packets), c.milliseconds);
        thdc::THDcVyperStream stream;
        const WalkResult result = walk(stream, line, Bytes(5, *stream.unmatchedFingerprintByte()));
        std::vector<Bytes> expected;
        for (size_t index : c.delivered)
            expected.push_back(dives[index]);
        EXPECT_EQ(result.delivered, expected);
        EXPECT_EQ(result.leftOut, c.leftOut);
        EXPECT_EQ(result.status, c.status);
    }
}

// A dive that ends after a whole packet is handed over once the line showed nothing of it was
// still coming: the next dive came whole, or the bare packet that says there is no older one; a
// line that echoes the program's requests shows nothing. A part of the oldest dive whose rest
// comes in the last answer is left out.
TEST(DcVyperStreamTest, ADiveOfWholePacketsIsHandedOverOnceTheLineShowedItWhole)
{
    const std::vector<Bytes> dives = {diveOfSize(64, 0), diveOfSize(90, 1), diveOfSize(128, 2)};
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "echoing line" : "plain line");
        CountedLine line(dives);
        if (echo)
            line.echoRequests();
        thdc::THDcVyperStream stream;
        const WalkResult result = walk(stream, line, Bytes(5, 0x80));
        EXPECT_EQ(result.delivered, dives);
        EXPECT_EQ(result.leftOut, 0u);
        EXPECT_EQ(result.status, thdc::STATUS_SUCCESS);
    }
    CountedLine line(dives);
    line.pauseIn(2, afterPackets(3), 4000);
    thdc::THDcVyperStream stream;
    const WalkResult result = walk(stream, line, Bytes(5, 0x80));
    EXPECT_EQ(result.delivered, std::vector<Bytes>(dives.begin(), dives.begin() + 2));
    EXPECT_EQ(result.leftOut, 1u);
    EXPECT_EQ(result.status, thdc::STATUS_SUCCESS);
}

// A part of a dive whose bytes 9 to 13 are zero (five samples at one depth) equals
// libdivecomputer's default fingerprint, where the walk would end, well, with the older dives
// unread. The stream's fingerprint matches no part, so the walk reads on (and fails when the
// part's rest runs into the next answer); a walk that ends well at the part the silence ended
// fails all the same.
TEST(DcVyperStreamTest, AWalkNeverEndsWellAtAPartOfADive)
{
    std::vector<Bytes> dives = {diveOfSize(161, 0), diveOfSize(90, 1), diveOfSize(161, 2), diveOfSize(90, 3)};
    // Two whole packets of the third dive are its last 64 bytes.
    std::fill(dives[2].end() - 64 + 9, dives[2].end() - 64 + 14, 0);
    thdc::THDcVyperStream stream;
    struct Case {
        const char *what;
        Bytes fingerprint;
        thdc::status_t status;
    };
    const Case cases[] = {
        {"the stream's fingerprint", Bytes(5, *stream.unmatchedFingerprintByte()), thdc::STATUS_PROTOCOL},
        {"the library's default fingerprint", Bytes(5, 0x00), thdc::STATUS_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CountedLine line(dives);
        line.pauseIn(2, afterPackets(2), 4000);
        const WalkResult result = walk(stream, line, c.fingerprint);
        EXPECT_EQ(result.delivered, std::vector<Bytes>(dives.begin(), dives.begin() + 2));
        EXPECT_EQ(result.status, c.status);
    }
}

// A dive closes when its samples end in the end mark followed by the layout's trailer: the
// Vyper's (header of 14 bytes, gas changes with a byte of their own, 4 bytes after the mark)
// or the Spyder's (11 and 2). A part of a dive, or parts of two, do not.
TEST(DcVyperStreamTest, ADiveClosesAtItsEndMark)
{
    const Bytes vyper = diveOfSize(90, 0);
    Bytes withGas = vyper;
    withGas.insert(withGas.begin() + 20, {0x87, 0x80}); // a change to a gas of 128 % oxygen
    Bytes spyder(11, 0);
    spyder.insert(spyder.end(), {4, 8, 0x7E, 0xF4, 0x80, 20, 0});
    Bytes merged = vyper;
    merged.insert(merged.end(), vyper.begin(), vyper.begin() + 40);
    struct Case {
        const char *what;
        Bytes dive;
        unsigned int fingerprintAt;
        bool closes;
    };
    const Case cases[] = {
        {"Vyper", vyper, 9, true},
        {"Vyper with a gas change", withGas, 9, true},
        {"Spyder", spyder, 6, true},
        {"Spyder read as a Vyper", spyder, 9, false},
        {"Vyper's first bytes", Bytes(vyper.begin(), vyper.begin() + 64), 9, false},
        {"a dive and the first bytes of another", merged, 9, false},
        {"a mark with a short trailer", Bytes(vyper.begin(), vyper.end() - 1), 9, false},
        {"too short for a header", Bytes(vyper.end() - 12, vyper.end()), 9, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thdc::THDcVyperStream::closes(c.dive.data(), unsigned(c.dive.size()), c.fingerprintAt), c.closes);
    }
}

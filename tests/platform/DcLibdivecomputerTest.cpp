// The driver that reads every family through libdivecomputer, against computers that speak their
// protocols on a pseudo-terminal: the walk with its events and fingerprints, a known fingerprint,
// a memory dump, a cancel, a line that goes silent, a build without the library, and opens that
// fail.

#include "DcTestSupport.h"
#include "platform/dc/THDc.h"
#include "platform/dc/THLibdivecomputer.h"
#include "simulators/device/SimulatedDevice.h"
#include "simulators/computers/ComputerDives.h"
#include "simulators/computers/SimulatedAtom2.h"
#include "simulators/computers/SimulatedSuuntoD9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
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

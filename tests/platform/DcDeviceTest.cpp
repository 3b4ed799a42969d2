// Devices of the device layer: opening by family, the simulated device's walk, events, cancel,
// fingerprint, memory read and dump, streams made of callbacks, and the context's log.

#include "DcTestSupport.h"
#include "platform/dc/THDc.h"
#include "platform/dc/THDcDriver.h"
#include "platform/dc/THDcHooks.h"
#include "platform/dc/THDcUsbhidBackend.h"
#include "platform/dc/THLibdivecomputer.h"
#include "simulators/device/PacedLine.h"
#include "simulators/device/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> bytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

// A stream that accepts everything and remembers what was written.
struct Sink {
    std::string written;
    int closes = 0;
};

thdc::iostream_t *sinkStream(Sink &sink)
{
    static const thdc::custom_cbs_t callbacks = {
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        [](void *userdata, const void *data, size_t size, size_t *actual) {
            static_cast<Sink *>(userdata)->written.append(static_cast<const char *>(data), size);
            *actual = size;
            return thdc::STATUS_SUCCESS;
        },
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        [](void *userdata) {
            ++static_cast<Sink *>(userdata)->closes;
            return thdc::STATUS_SUCCESS;
        },
    };
    thdc::iostream_t *stream = nullptr;
    EXPECT_EQ(thdc::custom_open(&stream, nullptr, thdc::TRANSPORT_SERIAL, &callbacks, &sink), thdc::STATUS_SUCCESS);
    return stream;
}

struct Walk {
    std::vector<std::string> dives;
    std::vector<std::string> events;
    int stopAfter = -1;
    bool cancelNow = false;
};

void onEvent(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    auto *walk = static_cast<Walk *>(userdata);
    if (event == thdc::EVENT_PROGRESS) {
        const auto *p = static_cast<const thdc::event_progress_t *>(data);
        walk->events.push_back("progress " + std::to_string(p->current) + "/" + std::to_string(p->maximum));
    } else if (event == thdc::EVENT_DEVINFO) {
        const auto *d = static_cast<const thdc::event_devinfo_t *>(data);
        walk->events.push_back("devinfo " + std::to_string(d->model) + " " + std::to_string(d->serial));
    } else if (event == thdc::EVENT_CLOCK) {
        walk->events.push_back("clock");
    }
}

int onDive(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int, void *userdata)
{
    auto *walk = static_cast<Walk *>(userdata);
    walk->dives.emplace_back(reinterpret_cast<const char *>(data), size);
    return static_cast<int>(walk->dives.size()) == walk->stopAfter ? 0 : 1;
}

int onCancel(void *userdata)
{
    return static_cast<Walk *>(userdata)->cancelNow ? 1 : 0;
}

class SimulatedDeviceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        thdc::device_close(m_device);
        thdc::iostream_close(m_stream);
        thdc::simulation_uninstall_all();
    }

    std::shared_ptr<thdc::simulation> open(thdc::simulation_config config, thdc::family_t family = thdc::FAMILY_NULL,
                                           const char *vendor = "Cressi", const char *product = "Goa")
    {
        auto simulation = std::make_shared<thdc::simulation>(std::move(config));
        thdc::simulation_install(family, simulation);
        m_stream = sinkStream(m_sink);
        EXPECT_EQ(thdc::device_open(&m_device, nullptr, DcTest::descriptorOf(vendor, product), m_stream),
                  thdc::STATUS_SUCCESS);
        return simulation;
    }

    thdc::simulation_config threeDives()
    {
        thdc::simulation_config config;
        config.devinfo = {2, 7, 1234};
        config.dives = {{bytes("third"), bytes("F3")}, {bytes("second"), bytes("F2")}, {bytes("first"), bytes("F1")}};
        return config;
    }

    Sink m_sink;
    thdc::iostream_t *m_stream = nullptr;
    thdc::device_t *m_device = nullptr;
};

}

TEST_F(SimulatedDeviceTest, AFamilyWithoutDriverOrSimulationIsUnsupported)
{
    std::string logged;
    thdc::context_t *context = nullptr;
    ASSERT_EQ(thdc::context_new(&context), thdc::STATUS_SUCCESS);
    thdc::context_set_logfunc(
        context,
        [](thdc::context_t *, thdc::loglevel_t, const char *, unsigned int, const char *, const char *message,
           void *out) { *static_cast<std::string *>(out) += message; },
        &logged);
    m_stream = sinkStream(m_sink);
    // Every known family has a driver; a computer of no family has none.
    thdc::descriptor_t nowhere{"Nobody", "Nothing", thdc::FAMILY_NULL, 0, thdc::TRANSPORT_SERIAL, {}, {}};
    EXPECT_EQ(thdc::device_open(&m_device, context, &nowhere, m_stream), thdc::STATUS_UNSUPPORTED);
    EXPECT_EQ(m_device, nullptr);
    EXPECT_NE(logged.find("No transfer protocol is available for Nobody Nothing"), std::string::npos) << logged;
    EXPECT_EQ(thdc::device_open(&m_device, context, nullptr, m_stream), thdc::STATUS_INVALIDARGS);
    thdc::context_free(context);

    // A simulation for one family serves that family only: another family goes to its own
    // driver, which finds no computer answering on this stream.
    auto simulation = std::make_shared<thdc::simulation>(thdc::simulation_config{});
    thdc::simulation_install(thdc::FAMILY_CRESSI_GOA, simulation);
    thdc::descriptor_t *d4i = DcTest::descriptorOf("Suunto", "D4i");
    EXPECT_NE(thdc::device_open(&m_device, nullptr, d4i, m_stream), thdc::STATUS_SUCCESS);
    thdc::descriptor_free(d4i);
    EXPECT_EQ(simulation->observations().opens, 0u);
    EXPECT_EQ(thdc::device_open(&m_device, nullptr, DcTest::descriptorOf("Cressi", "Neon"), m_stream),
              thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::device_get_type(m_device), thdc::FAMILY_CRESSI_GOA);
    EXPECT_EQ(simulation->observations().opens, 1u);
}

// The program installs no hooks, and without them only its own drivers answer: a simulation
// installed for every family serves none, its computer is not listed over USB-HID, and
// libdivecomputer taken out of use is back wherever the build has it. Hooks whose slots are
// empty are the same as none; installing a simulation installs the hooks again.
TEST_F(SimulatedDeviceTest, WithoutTheHooksOnlyTheProgramsOwnDriversAnswer)
{
    struct NoHidDevices : thdc::usbhid_backend {
        std::vector<thdc::usbhid_listing> list() override { return {}; }
        std::unique_ptr<thdc::usbhid_port> open(const std::string &) override { return nullptr; }
    };
    thdc::usbhid_set_backend(std::make_shared<NoHidDevices>());
    thdc::simulation_config config;
    config.usbhidAttached = true;
    auto simulation = std::make_shared<thdc::simulation>(config);
    thdc::simulation_install(thdc::FAMILY_NULL, simulation);
    thdc::libdivecomputer_set_in_use(false);
    ASSERT_NE(thdc::installed_hooks(), nullptr);
    m_stream = sinkStream(m_sink);
    thdc::descriptor_t *g2 = DcTest::descriptorOf("Scubapro", "G2");
    ASSERT_NE(g2, nullptr);
    auto hidListed = [&] {
        thdc::iterator_t *iterator = nullptr;
        EXPECT_EQ(thdc::usbhid_iterator_new(&iterator, nullptr, g2), thdc::STATUS_SUCCESS);
        thdc::usbhid_device_t *device = nullptr;
        const bool listed = thdc::iterator_next(iterator, &device) == thdc::STATUS_SUCCESS;
        thdc::usbhid_device_free(device);
        thdc::iterator_free(iterator);
        return listed;
    };
    EXPECT_TRUE(hidListed());

    const thdc::hooks empty{};
    for (const thdc::hooks *hooks : {static_cast<const thdc::hooks *>(nullptr), &empty}) {
        SCOPED_TRACE(hooks ? "empty hooks" : "no hooks");
        thdc::set_hooks(hooks);
        // The family's own driver (libdivecomputer, or the report that it is missing) finds no
        // computer answering on this stream.
        EXPECT_NE(thdc::device_open(&m_device, nullptr, g2, m_stream), thdc::STATUS_SUCCESS);
        EXPECT_EQ(m_device, nullptr);
        EXPECT_EQ(simulation->observations().opens, 0u);
        EXPECT_FALSE(hidListed());
        EXPECT_EQ(thdc::libdivecomputer_available(), THLibdivecomputer::isAvailable());
    }

    thdc::simulation_install(thdc::FAMILY_NULL, simulation);
    EXPECT_FALSE(thdc::libdivecomputer_available());
    thdc::libdivecomputer_set_in_use(true);
    EXPECT_EQ(thdc::device_open(&m_device, nullptr, g2, m_stream), thdc::STATUS_SUCCESS);
    EXPECT_EQ(simulation->observations().opens, 1u);
    EXPECT_TRUE(hidListed());
    thdc::descriptor_free(g2);
    thdc::usbhid_set_backend(nullptr);
}

TEST_F(SimulatedDeviceTest, TheWalkHandsOverDivesNewestFirstWithTheEventsAskedFor)
{
    thdc::simulation_config config = threeDives();
    config.sendClock = true;
    config.greeting = bytes("hello");
    auto simulation = open(config);
    EXPECT_EQ(m_sink.written, "hello");

    Walk walk;
    ASSERT_EQ(thdc::device_set_events(m_device, thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO, onEvent, &walk),
              thdc::STATUS_SUCCESS);
    ASSERT_EQ(thdc::device_foreach(m_device, onDive, &walk), thdc::STATUS_SUCCESS);
    EXPECT_EQ(walk.dives, (std::vector<std::string>{"third", "second", "first"}));
    // No clock event: it was not asked for.
    EXPECT_EQ(walk.events, (std::vector<std::string>{"devinfo 2 1234", "progress 0/16", "progress 5/16",
                                                     "progress 11/16", "progress 16/16"}));
    EXPECT_EQ(simulation->observations().divesDelivered, 3u);
    EXPECT_EQ(simulation->observations().transport, thdc::TRANSPORT_SERIAL);
}

TEST_F(SimulatedDeviceTest, TheWalkStopsAtTheFingerprintOrWhenTheCallbackSaysSo)
{
    struct Case {
        const char *name;
        std::string fingerprint;
        int stopAfter;
        std::vector<std::string> dives;
    };
    const std::vector<Case> cases = {
        {"fingerprint of the second dive", "F2", -1, {"third"}},
        {"fingerprint of the newest dive", "F3", -1, {}},
        {"unknown fingerprint", "F9", -1, {"third", "second", "first"}},
        {"callback stops after one", "", 1, {"third"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        open(threeDives());
        const auto print = bytes(c.fingerprint);
        ASSERT_EQ(thdc::device_set_fingerprint(m_device, print.data(), static_cast<unsigned int>(print.size())),
                  thdc::STATUS_SUCCESS);
        Walk walk;
        walk.stopAfter = c.stopAfter;
        EXPECT_EQ(thdc::device_foreach(m_device, onDive, &walk), thdc::STATUS_SUCCESS);
        EXPECT_EQ(walk.dives, c.dives);
        m_device = (thdc::device_close(m_device), nullptr);
        m_stream = (thdc::iostream_close(m_stream), nullptr);
    }
}

TEST_F(SimulatedDeviceTest, CancelAndInjectedFailuresEndTheWalkWithTheirStatus)
{
    struct Case {
        const char *name;
        int cancelBefore; // index of the dive before which the cancel callback says yes
        int failBefore;
        thdc::status_t status;
        std::vector<std::string> dives;
    };
    const std::vector<Case> cases = {
        {"cancel before the second dive", 1, -1, thdc::STATUS_CANCELLED, {"third"}},
        {"failure before the first dive", -1, 0, thdc::STATUS_IO, {}},
        {"failure before the last dive", -1, 2, thdc::STATUS_IO, {"third", "second"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        Walk walk;
        thdc::simulation_config config = threeDives();
        config.failBeforeDive = c.failBefore;
        config.beforeDive = [&](unsigned int index) { walk.cancelNow = static_cast<int>(index) == c.cancelBefore; };
        auto simulation = open(config);
        ASSERT_EQ(thdc::device_set_cancel(m_device, onCancel, &walk), thdc::STATUS_SUCCESS);
        EXPECT_EQ(thdc::device_foreach(m_device, onDive, &walk), c.status);
        EXPECT_EQ(walk.dives, c.dives);
        EXPECT_EQ(simulation->observations().cancelled, c.status == thdc::STATUS_CANCELLED);
        m_device = (thdc::device_close(m_device), nullptr);
        m_stream = (thdc::iostream_close(m_stream), nullptr);
    }
}

TEST_F(SimulatedDeviceTest, MemoryIsReadWithinItsBoundsAndDumpedWhole)
{
    thdc::simulation_config config;
    for (int i = 0; i < 10; ++i)
        config.memory.push_back(static_cast<unsigned char>(0xA0 + i));
    config.dumpChunk = 4;
    config.sendDevinfo = false;
    open(config);

    unsigned char part[3] = {};
    ASSERT_EQ(thdc::device_read(m_device, 7, part, 3), thdc::STATUS_SUCCESS);
    EXPECT_EQ(std::vector<unsigned char>(part, part + 3), (std::vector<unsigned char>{0xA7, 0xA8, 0xA9}));
    EXPECT_EQ(thdc::device_read(m_device, 8, part, 3), thdc::STATUS_INVALIDARGS);
    EXPECT_EQ(thdc::device_read(m_device, 0xFFFFFFFF, part, 2), thdc::STATUS_INVALIDARGS);

    Walk walk;
    thdc::device_set_events(m_device, thdc::EVENT_PROGRESS, onEvent, &walk);
    thdc::buffer_t *buffer = thdc::buffer_new(0);
    ASSERT_EQ(thdc::device_dump(m_device, buffer), thdc::STATUS_SUCCESS);
    EXPECT_EQ(std::vector<unsigned char>(thdc::buffer_get_data(buffer),
                                         thdc::buffer_get_data(buffer) + thdc::buffer_get_size(buffer)),
              config.memory);
    EXPECT_EQ(walk.events,
              (std::vector<std::string>{"progress 0/10", "progress 4/10", "progress 8/10", "progress 10/10"}));
    thdc::buffer_free(buffer);
}

TEST_F(SimulatedDeviceTest, OperationsOfOneFamilyRefuseOtherFamilies)
{
    thdc::simulation_config config;
    config.handshake = {1, 2, 3, 4};
    auto simulation = open(config, thdc::FAMILY_NULL, "Heinrichs Weikamp", "Frog");
    EXPECT_EQ(thdc::hw_frog_device_display(m_device, "Thalvoning..."), thdc::STATUS_SUCCESS);
    EXPECT_EQ(simulation->observations().display, "Thalvoning...");
    unsigned char handshake[24] = {};
    EXPECT_EQ(thdc::reefnet_sensusultra_device_get_handshake(m_device, handshake, sizeof handshake),
              thdc::STATUS_INVALIDARGS);

    TearDown();
    simulation = open(config, thdc::FAMILY_NULL, "Reefnet", "Sensus Ultra");
    EXPECT_EQ(thdc::reefnet_sensusultra_device_get_handshake(m_device, handshake, sizeof handshake),
              thdc::STATUS_SUCCESS);
    EXPECT_EQ(handshake[3], 4);
    EXPECT_EQ(thdc::hw_frog_device_display(m_device, "x"), thdc::STATUS_INVALIDARGS);
}

TEST(CustomStreamTest, EmptySlotsSucceedForSettingsAndAreUnsupportedForTransfers)
{
    struct State {
        int timeout = 0;
        int closes = 0;
    } state;
    thdc::custom_cbs_t callbacks = {};
    callbacks.set_timeout = [](void *userdata, int timeout) {
        static_cast<State *>(userdata)->timeout = timeout;
        return thdc::STATUS_SUCCESS;
    };
    callbacks.close = [](void *userdata) {
        ++static_cast<State *>(userdata)->closes;
        return thdc::STATUS_IO;
    };
    thdc::iostream_t *stream = nullptr;
    ASSERT_EQ(thdc::custom_open(&stream, nullptr, thdc::TRANSPORT_BLE, &callbacks, &state), thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::iostream_get_transport(stream), thdc::TRANSPORT_BLE);
    EXPECT_EQ(thdc::iostream_set_timeout(stream, 1500), thdc::STATUS_SUCCESS);
    EXPECT_EQ(state.timeout, 1500);

    EXPECT_EQ(thdc::iostream_set_dtr(stream, 1), thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::iostream_configure(stream, 9600, 8, thdc::PARITY_NONE, thdc::STOPBITS_ONE, thdc::FLOWCONTROL_NONE),
              thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::iostream_purge(stream, thdc::DIRECTION_ALL), thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::iostream_flush(stream), thdc::STATUS_SUCCESS);
    char data[4];
    size_t actual = 7;
    EXPECT_EQ(thdc::iostream_read(stream, data, sizeof data, &actual), thdc::STATUS_UNSUPPORTED);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(thdc::iostream_write(stream, data, sizeof data, &actual), thdc::STATUS_UNSUPPORTED);
    EXPECT_EQ(thdc::iostream_ioctl(stream, thdc::IOCTL_BLE_GET_NAME, data, sizeof data), thdc::STATUS_UNSUPPORTED);
    size_t available = 0;
    EXPECT_EQ(thdc::iostream_get_available(stream, &available), thdc::STATUS_UNSUPPORTED);

    EXPECT_EQ(thdc::iostream_close(stream), thdc::STATUS_IO);
    EXPECT_EQ(state.closes, 1);
}

TEST(CustomStreamTest, AReadCallbackCannotClaimMoreBytesThanAsked)
{
    thdc::custom_cbs_t callbacks = {};
    callbacks.read = [](void *, void *data, size_t size, size_t *actual) {
        std::fill_n(static_cast<char *>(data), size, 'x');
        *actual = size + 100;
        return thdc::STATUS_SUCCESS;
    };
    thdc::iostream_t *stream = nullptr;
    ASSERT_EQ(thdc::custom_open(&stream, nullptr, thdc::TRANSPORT_SERIAL, &callbacks, nullptr), thdc::STATUS_SUCCESS);
    char data[4];
    size_t actual = 0;
    EXPECT_EQ(thdc::iostream_read(stream, data, sizeof data, &actual), thdc::STATUS_SUCCESS);
    EXPECT_EQ(actual, sizeof data);
    thdc::iostream_close(stream);
}

TEST(ContextTest, MessagesAboveTheLevelAreDropped)
{
    struct Line {
        thdc::loglevel_t level;
        std::string message;
        std::string function;
    };
    std::vector<Line> lines;
    thdc::context_t *context = nullptr;
    ASSERT_EQ(thdc::context_new(&context), thdc::STATUS_SUCCESS);
    thdc::context_set_logfunc(
        context,
        [](thdc::context_t *, thdc::loglevel_t level, const char *, unsigned int, const char *function,
           const char *message, void *userdata) {
            static_cast<std::vector<Line> *>(userdata)->push_back({level, message, function});
        },
        &lines);

    THDC_LOG_ERROR(context, "error %d", 1);
    THDC_LOG_INFO(context, "info %d", 2); // the default level is warning
    thdc::context_set_loglevel(context, thdc::LOGLEVEL_ALL);
    const std::string longText(3000, 'y');
    THDC_LOG_DEBUG(context, "%s", longText.c_str());
    thdc::context_set_loglevel(context, thdc::LOGLEVEL_NONE);
    THDC_LOG_ERROR(context, "silenced");
    thdc::context_free(context);

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, thdc::LOGLEVEL_ERROR);
    EXPECT_EQ(lines[0].message, "error 1");
    EXPECT_EQ(lines[0].function, "TestBody");
    EXPECT_EQ(lines[1].message, longText);
}

// A simulated computer in paced mode reads what it delivers from its port, fed by a line at a
// real rate: the bytes arrive whole and no faster than the line carries them.
TEST(DcPacedLineTest, PacedDivesAndDumpsComeOverTheLine)
{
    thdc::paced_line line(38400);
    ASSERT_TRUE(line.isValid());
    EXPECT_DOUBLE_EQ(line.bytesPerSecond(), 3840.0);
    std::vector<unsigned char> dive1(1500), dive2(420), memory(900);
    for (size_t i = 0; i < dive1.size(); ++i)
        dive1[i] = static_cast<unsigned char>(i * 7);
    for (size_t i = 0; i < dive2.size(); ++i)
        dive2[i] = static_cast<unsigned char>(255 - i);
    for (size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<unsigned char>(i);

    thdc::simulation_config config;
    config.pacedReads = true;
    config.dives = {{dive1, {1}}, {dive2, {2}}};
    config.memory = memory;
    config.dumpChunk = 256;
    thdc::simulation_install(thdc::FAMILY_SUUNTO_D9, std::make_shared<thdc::simulation>(config));

    thdc::iostream_t *stream = nullptr;
    ASSERT_EQ(thdc::serial_open(&stream, nullptr, line.path().c_str()), thdc::STATUS_SUCCESS);
    thdc::device_t *device = nullptr;
    ASSERT_EQ(thdc::device_open(&device, nullptr, DcTest::descriptorOf("Suunto", "D9"), stream), thdc::STATUS_SUCCESS);

    const auto start = std::chrono::steady_clock::now();
    line.feed(dive1);
    line.feed(dive2);
    std::vector<std::vector<unsigned char>> received;
    EXPECT_EQ(
        thdc::device_foreach(
            device,
            [](const unsigned char *data, unsigned int size, const unsigned char *, unsigned int, void *userdata) {
                static_cast<std::vector<std::vector<unsigned char>> *>(userdata)->emplace_back(data, data + size);
                return 1;
            },
            &received),
        thdc::STATUS_SUCCESS);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], dive1);
    EXPECT_EQ(received[1], dive2);
    // 1920 bytes at 3840 bytes a second take half a second at least.
    EXPECT_GE(seconds, 0.45);

    line.feed(memory);
    thdc::buffer_t *buffer = thdc::buffer_new(0);
    EXPECT_EQ(thdc::device_dump(device, buffer), thdc::STATUS_SUCCESS);
    EXPECT_EQ(std::vector<unsigned char>(thdc::buffer_get_data(buffer),
                                         thdc::buffer_get_data(buffer) + thdc::buffer_get_size(buffer)),
              memory);
    thdc::buffer_free(buffer);

    // A line that stops short fails the transfer instead of hanging.
    line.feed(std::vector<unsigned char>(100, 0x11));
    received.clear();
    config.dives = {{dive1, {1}}};
    config.pacedTimeoutMs = 200;
    thdc::device_close(device);
    thdc::simulation_install(thdc::FAMILY_SUUNTO_D9, std::make_shared<thdc::simulation>(config));
    ASSERT_EQ(thdc::device_open(&device, nullptr, DcTest::descriptorOf("Suunto", "D9"), stream), thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::device_foreach(
                  device,
                  [](const unsigned char *, unsigned int, const unsigned char *, unsigned int, void *) { return 1; },
                  nullptr),
              thdc::STATUS_TIMEOUT);
    thdc::device_close(device);
    thdc::iostream_close(stream);
    thdc::simulation_uninstall_all();
}

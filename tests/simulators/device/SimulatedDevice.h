#pragma once

// A simulated dive computer that serves any family: it replays a recorded dive list (newest
// first, each dive with its fingerprint) and a memory image, sends the device-information,
// clock and progress events a real transfer sends, honours the cancel callback and the
// fingerprint, and fails on request at set points. Tests and benchmarks drive whole downloads
// with it, and replay recorded memory images through the dumper.
//
// Install a simulation for a family and every device_open of that family, whatever its
// stream, opens the simulated device instead of the family's driver; a simulation installed for
// FAMILY_NULL serves every family that has none of its own. Installations are process-wide;
// a test removes its own when it ends. The device layer reaches the simulations through its
// hooks (THDcHooks.h), which installing a simulation installs; the program itself has neither.

#include "platform/dc/THDcCommon.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace thdc {

struct simulated_dive {
    std::vector<unsigned char> data;
    std::vector<unsigned char> fingerprint;
};

struct simulation_config {
    // Dives, newest first, as device_foreach hands them over.
    std::vector<simulated_dive> dives;
    // The memory image: device_read reads it, device_dump delivers it whole.
    std::vector<unsigned char> memory;

    // The device information sent at the start of every walk and dump.
    bool sendDevinfo = true;
    event_devinfo_t devinfo{0, 0, 0};
    // A clock event after the device information.
    bool sendClock = false;
    event_clock_t clock{0, 0};
    // Bytes per progress event of a dump (at least 1).
    unsigned int dumpChunk = 1024;

    // Written to the stream when the device opens, so that a test can see which stream the
    // device was given (a failing write fails the open).
    std::vector<unsigned char> greeting;
    // The Reefnet Sensus Ultra handshake.
    std::vector<unsigned char> handshake;
    // Paced mode: every byte the device delivers (each dive, a dump's memory) is read from the
    // stream it was opened with, as a real transfer would read it, rather than handed over
    // at once; the test feeds the same bytes into the stream's other end (paced_line).
    bool pacedReads = false;
    // How long a paced read waits for more bytes before the transfer fails with a time-out.
    int pacedTimeoutMs = 5000;
    // With pacedReads: written to the stream before each dive's bytes are read, followed by the
    // dive's index as one byte, so that the peer knows which dive to send.
    std::vector<unsigned char> pacedRequest;
    // A scripted exchange over the stream when the device opens (after the greeting), as a
    // Bluetooth computer's handshake runs: each step asks the peer's Bluetooth name
    // (IOCTL_BLE_GET_NAME into a zeroed 9-byte buffer, when askName), writes its request and
    // reads answerSize bytes (with pacedTimeoutMs). A failing step fails the open with its status.
    struct exchange_step {
        bool askName = false;
        std::vector<unsigned char> request;
        size_t answerSize = 0;
    };
    std::vector<exchange_step> openExchange;
    // The computer is listed as an attached USB-HID device of its descriptor (with the
    // descriptor's first USB ids), so a download over USB-HID finds and opens it.
    bool usbhidAttached = false;

    // Injected failures.
    status_t openStatus = STATUS_SUCCESS; // answer of device_open
    status_t eventsStatus = STATUS_SUCCESS; // answer of device_set_events
    status_t closeStatus = STATUS_SUCCESS; // answer of device_close (the device is freed anyway)
    int failBeforeDive = -1; // the walk fails with failStatus instead of handing over this dive (0: the newest)
    // Dives (by index, 0 the newest) the walk reads but leaves out, as a family's walk stream
    // leaves out a dive the line did not carry whole: never handed over, counted by
    // device_dives_left_out; the walk goes on and ends well.
    std::vector<unsigned int> leftOut;
    int failBeforeChunk = -1; // the dump fails with failStatus instead of reading this chunk
    status_t failStatus = STATUS_IO;

    // Called on the walking thread before the dive of that index is handed over (before the
    // cancel check, so a test can request a cancel at a chosen point).
    std::function<void(unsigned int index)> beforeDive;
    // Called on the dumping thread before each chunk of a dump is read (before the cancel check).
    std::function<void(unsigned int index)> beforeChunk;
};

// What the simulated devices of one simulation saw.
struct simulation_observations {
    unsigned int opens = 0;
    unsigned int closes = 0;
    transport_t transport = TRANSPORT_NONE; // of the stream given at the last open
    // The computer of the last open attempt as its descriptor names it.
    std::string vendor, product;
    family_t family = FAMILY_NULL;
    unsigned int model = 0;
    std::vector<unsigned char> fingerprint; // as last set
    unsigned int divesDelivered = 0; // handed to dive callbacks, over all walks
    unsigned int eventMask = 0; // as last set
    bool cancelled = false; // a walk or dump stopped on a cancel
    std::string display; // last text given to hw_frog_device_display
    std::string bluetoothName; // the name the last open asked for (the first 8 bytes)
    std::vector<std::vector<unsigned char>> answers; // what the open's exchange read, in order
};

class simulation {
public:
    explicit simulation(simulation_config config) : m_config(std::move(config)) {}

    const simulation_config &config() const { return m_config; }
    simulation_observations observations() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_observed;
    }
    // Changes the observations under the lock (used by the simulated device).
    template <typename F> void observe(F &&change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_observed);
    }

private:
    const simulation_config m_config;
    mutable std::mutex m_mutex;
    simulation_observations m_observed;
};

void simulation_install(family_t family, std::shared_ptr<thdc::simulation> simulation);
void simulation_uninstall(family_t family);
void simulation_uninstall_all();
// The simulation that serves the family (its own, else the one for every family), or null.
std::shared_ptr<thdc::simulation> simulation_for_family(family_t family);

// Takes libdivecomputer out of use (false) or back into use (true, where the build has it), so
// that the program behaves as if it had been built without the library; it is in use from the
// start. Set it while no device is being opened.
void libdivecomputer_set_in_use(bool inUse);

// Runs libdivecomputer's protocols on a faster clock, for computers simulated on a line that
// answer at once: each time-out a protocol asks for lasts its milliseconds times
// timeoutMultiplier divided by timeoutDivisor (at least 1 ms), each pause its milliseconds
// divided by pauseDivisor. protocol_clock_set(1, 1) is the real clock; a multiplier gives a
// transfer that should never time out room for a machine that stalls.
void protocol_clock_set(unsigned int timeoutDivisor, unsigned int pauseDivisor, unsigned int timeoutMultiplier = 1);

// The far end of a simulated serial line, a pseudo-terminal whose terminal side the program opens
// by its path: the program's reads of that port time out only once it owes no bytes, so that a
// time-out stands for the computer's silence, never for its thread not having run yet
// (hooks::serial_owes).
class serial_far_end {
public:
    virtual ~serial_far_end() = default;
    // Whether it still owes the program bytes: it has not yet taken in all the program wrote, or
    // is still answering. waited: the milliseconds the program's read waited in vain since it
    // began or last asked (0 when the program is about to purge its input).
    virtual bool owes(long long waited) = 0;
};
// Registers the far end of the port at path (installing the hooks), and takes it back; once
// serial_far_end_remove returns, the far end is asked no more.
void serial_far_end_add(const std::string &path, serial_far_end *end);
void serial_far_end_remove(const std::string &path);
// Whether the far end registered for path owes bytes (false when none is).
bool serial_far_end_owes(const std::string &path, long long waited);

} // namespace thdc

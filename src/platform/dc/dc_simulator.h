#pragma once

// A simulated dive computer that serves any family: it replays a recorded dive list (newest
// first, each dive with its fingerprint) and a memory image, sends the device-information,
// clock and progress events a real transfer sends, honours the cancel callback and the
// fingerprint, and fails on request at set points. Tests drive whole downloads with it, and the
// diagnostics can replay a recorded memory image.
//
// Install a simulation for a family and every dc_device_open of that family, whatever its
// stream, opens the simulated device instead of the family's driver; a simulation installed for
// DC_FAMILY_NULL serves every family that has none of its own. Installations are process-wide;
// a test removes its own when it ends.

#include "dc_common.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct dc_simulated_dive {
    std::vector<unsigned char> data;
    std::vector<unsigned char> fingerprint;
};

struct dc_simulation_config {
    // Dives, newest first, as dc_device_foreach hands them over.
    std::vector<dc_simulated_dive> dives;
    // The memory image: dc_device_read reads it, dc_device_dump delivers it whole.
    std::vector<unsigned char> memory;

    // The device information sent at the start of every walk and dump.
    bool sendDevinfo = true;
    dc_event_devinfo_t devinfo{0, 0, 0};
    // A clock event after the device information.
    bool sendClock = false;
    dc_event_clock_t clock{0, 0};
    // Bytes per progress event of a dump (at least 1).
    unsigned int dumpChunk = 1024;

    // Written to the stream when the device opens, so that a test can see which stream the
    // device was given (a failing write fails the open).
    std::vector<unsigned char> greeting;
    // The Reefnet Sensus Ultra handshake.
    std::vector<unsigned char> handshake;
    // Paced mode: every byte the device delivers (each dive, a dump's memory) is read from the
    // stream it was opened with, as a real transfer would read it, rather than handed over
    // at once; the test feeds the same bytes into the stream's other end (dc_paced_line).
    bool pacedReads = false;
    // How long a paced read waits for more bytes before the transfer fails with a time-out.
    int pacedTimeoutMs = 5000;
    // With pacedReads: written to the stream before each dive's bytes are read, followed by the
    // dive's index as one byte, so that the peer knows which dive to send.
    std::vector<unsigned char> pacedRequest;
    // A scripted exchange over the stream when the device opens (after the greeting), as a
    // Bluetooth computer's handshake runs: each step asks the peer's Bluetooth name
    // (DC_IOCTL_BLE_GET_NAME into a zeroed 9-byte buffer, when askName), writes its request and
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
    dc_status_t openStatus = DC_STATUS_SUCCESS; // answer of dc_device_open
    dc_status_t eventsStatus = DC_STATUS_SUCCESS; // answer of dc_device_set_events
    dc_status_t closeStatus = DC_STATUS_SUCCESS; // answer of dc_device_close (the device is freed anyway)
    int failBeforeDive = -1; // the walk fails with failStatus instead of handing over this dive (0: the newest)
    int failBeforeChunk = -1; // the dump fails with failStatus instead of reading this chunk
    dc_status_t failStatus = DC_STATUS_IO;

    // Called on the walking thread before the dive of that index is handed over (before the
    // cancel check, so a test can request a cancel at a chosen point).
    std::function<void(unsigned int index)> beforeDive;
    // Called on the dumping thread before each chunk of a dump is read (before the cancel check).
    std::function<void(unsigned int index)> beforeChunk;
};

// What the simulated devices of one simulation saw.
struct dc_simulation_observations {
    unsigned int opens = 0;
    unsigned int closes = 0;
    dc_transport_t transport = DC_TRANSPORT_NONE; // of the stream given at the last open
    // The computer of the last open attempt as its descriptor names it.
    std::string vendor, product;
    dc_family_t family = DC_FAMILY_NULL;
    unsigned int model = 0;
    std::vector<unsigned char> fingerprint; // as last set
    unsigned int divesDelivered = 0; // handed to dive callbacks, over all walks
    unsigned int eventMask = 0; // as last set
    bool cancelled = false; // a walk or dump stopped on a cancel
    std::string display; // last text given to hw_frog_device_display
    std::string bluetoothName; // the name the last open asked for (the first 8 bytes)
    std::vector<std::vector<unsigned char>> answers; // what the open's exchange read, in order
};

class dc_simulation {
public:
    explicit dc_simulation(dc_simulation_config config) : m_config(std::move(config)) {}

    const dc_simulation_config &config() const { return m_config; }
    dc_simulation_observations observations() const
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
    const dc_simulation_config m_config;
    mutable std::mutex m_mutex;
    dc_simulation_observations m_observed;
};

void dc_simulation_install(dc_family_t family, std::shared_ptr<dc_simulation> simulation);
void dc_simulation_uninstall(dc_family_t family);
void dc_simulation_uninstall_all();
// The simulation that serves the family (its own, else the one for every family), or null.
std::shared_ptr<dc_simulation> dc_simulation_for_family(dc_family_t family);

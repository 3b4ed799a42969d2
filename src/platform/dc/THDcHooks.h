#pragma once

// Where test programs stand in for what lies outside the program: the computers attached to this
// machine and the libdivecomputer of the build. The program itself installs no hooks; without
// them every open goes to its family's driver, USB-HID listings come from the USB-HID backend,
// libdivecomputer is in use wherever the build has it and its protocols wait as long as they
// ask. The test support installs them together with its simulated devices.

#include "THDcDriver.h"

namespace thdc {

struct hooks {
    // The open function that serves the descriptor's computer in place of its family's driver (a
    // simulated device), or null for the driver.
    driver_open_t (*device_open)(descriptor_t *descriptor);
    // True when a stand-in of the descriptor's computer is to be listed as the one attached
    // USB-HID device of its descriptor; opening that listing calls usbhid_open.
    bool (*usbhid_attached)(descriptor_t *descriptor);
    status_t (*usbhid_open)(iostream_t **out, context_t *context);
    // True while the program is to behave as if built without libdivecomputer.
    bool (*libdivecomputer_withheld)();
    // The milliseconds a time-out (pause false) or a pause (pause true) that a protocol of
    // libdivecomputer asks for lasts: a test whose simulated computer answers at once runs the
    // protocol on a faster clock. Null: as the protocol asks.
    int (*protocol_milliseconds)(int milliseconds, bool pause);
    // Whether the far end of the serial port named `name` still owes bytes: a simulated
    // computer whose thread has not yet taken in what the program wrote, or is still answering.
    // Asked when a read's time-out has run out without its bytes (waited: the milliseconds the
    // read waited since it began or last asked) and before a purge of the input (waited 0);
    // while it owes, the read waits on and the purge waits for it, so that a time-out means the
    // computer fell silent, not that its thread had not run. Null: the time-out is the clock's
    // alone.
    bool (*serial_owes)(const char *name, long long waited);
};

// Installs the hooks (null: none). They must outlive their installation; every slot may be
// null. Install them while no device is being listed or opened.
void set_hooks(const hooks *installed);
// The hooks installed, or null (the program's own case).
const hooks *installed_hooks();

} // namespace thdc

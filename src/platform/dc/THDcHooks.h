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
};

// Installs the hooks (null: none). They must outlive their installation; every slot may be
// null. Install them while no device is being listed or opened.
void set_hooks(const hooks *installed);
// The hooks installed, or null (the program's own case).
const hooks *installed_hooks();

} // namespace thdc

#pragma once

// The inside of the device layer, for the kinds of streams and for device drivers. A driver
// for a family is a class derived from device_t plus an open function listed in the driver
// table (THDcDrivers.cpp); device_open finds it there by the descriptor's family.

#include "THDcBuffer.h"
#include "THDcCommon.h"
#include "THDcContext.h"
#include "THDcDatetime.h"
#include "THDcDescriptor.h"
#include "THDcDevice.h"
#include "THDcIostream.h"

namespace thdc {

struct iterator_t {
    virtual ~iterator_t() = default;
    // Stores the next item in *item; STATUS_DONE at the end.
    virtual status_t next(void *item) = 0;
};

struct descriptor_t {
    const char *vendor;
    const char *product;
    family_t type;
    unsigned int model;
    unsigned int transports;
    // USB ids of the computer's USB or USB-HID interface (0 when none).
    unsigned short usbVendor[2];
    unsigned short usbProduct[2];
};

// The base of every kind of stream. The defaults are the answers for operations a kind does
// not have (see THDcIostream.h).
struct iostream_t {
    iostream_t(context_t *ctx, transport_t kind) : context(ctx), transport(kind) {}
    virtual ~iostream_t() = default;

    virtual status_t setTimeout(int) { return STATUS_SUCCESS; }
    virtual status_t setBreak(unsigned int) { return STATUS_SUCCESS; }
    virtual status_t setDtr(unsigned int) { return STATUS_SUCCESS; }
    virtual status_t setRts(unsigned int) { return STATUS_SUCCESS; }
    virtual status_t getLines(unsigned int *) { return STATUS_UNSUPPORTED; }
    virtual status_t getAvailable(size_t *) { return STATUS_UNSUPPORTED; }
    virtual status_t configure(unsigned int, unsigned int, parity_t, stopbits_t, flowcontrol_t)
    {
        return STATUS_SUCCESS;
    }
    virtual status_t poll(int) { return STATUS_UNSUPPORTED; }
    virtual status_t read(void *, size_t, size_t *) { return STATUS_UNSUPPORTED; }
    virtual status_t write(const void *, size_t, size_t *) { return STATUS_UNSUPPORTED; }
    virtual status_t ioctl(unsigned int, void *, size_t) { return STATUS_UNSUPPORTED; }
    virtual status_t flush() { return STATUS_SUCCESS; }
    virtual status_t purge(direction_t) { return STATUS_SUCCESS; }
    virtual status_t sleep(unsigned int milliseconds);
    virtual status_t close() { return STATUS_SUCCESS; }

    context_t *const context;
    const transport_t transport;
};

// Sleeps the calling thread for the milliseconds, again after an interruption by a signal.
status_t sleep_milliseconds(unsigned int milliseconds);

// The base of every device driver.
struct device_t {
    device_t(context_t *ctx, descriptor_t *desc, iostream_t *stream);
    virtual ~device_t() = default;

    // Driver operations; the defaults answer STATUS_UNSUPPORTED (close: success).
    virtual status_t acceptEvents(unsigned int) { return STATUS_SUCCESS; }
    virtual status_t setFingerprint(const unsigned char *, unsigned int) { return STATUS_UNSUPPORTED; }
    virtual status_t read(unsigned int, unsigned char *, unsigned int) { return STATUS_UNSUPPORTED; }
    virtual status_t write(unsigned int, const unsigned char *, unsigned int) { return STATUS_UNSUPPORTED; }
    virtual status_t dump(buffer_t *) { return STATUS_UNSUPPORTED; }
    virtual status_t foreach (dive_callback_t, void *) { return STATUS_UNSUPPORTED; }
    virtual status_t timesync(const datetime_t *) { return STATUS_UNSUPPORTED; }
    virtual status_t close() { return STATUS_SUCCESS; }
    // The dives the last walk left out (see device_dives_left_out).
    virtual unsigned int divesLeftOut() { return 0; }
    // Operations of single families.
    virtual status_t frogDisplay(const char *) { return STATUS_UNSUPPORTED; }
    virtual status_t sensusUltraHandshake(unsigned char *, unsigned int) { return STATUS_UNSUPPORTED; }

    // For drivers: reports an event (the device information and clock are also kept), calling
    // the event callback when the mask asks for it. A progress event whose current exceeds its
    // maximum is a driver fault: it is logged and not reported.
    void emitEvent(event_type_t event, const void *data);
    // For drivers: asks the cancel callback.
    bool isCancelled();

    context_t *const context;
    descriptor_t *const descriptor;
    iostream_t *const iostream;
    family_t family;

    unsigned int eventMask = 0;
    event_callback_t eventCallback = nullptr;
    void *eventUserdata = nullptr;
    cancel_callback_t cancelCallback = nullptr;
    void *cancelUserdata = nullptr;

    bool hasDevinfo = false;
    event_devinfo_t devinfo{};
    bool hasClock = false;
    event_clock_t clock{};
};

// Opens a device of one family; on success *out holds a new device.
typedef status_t (*driver_open_t)(device_t **out, context_t *context, descriptor_t *descriptor, iostream_t *iostream);

// The driver of a family from the driver table, or null when the family has none.
driver_open_t driver_for_family(family_t family);

// The driver that opens libdivecomputer's device of the descriptor's family and model over the
// stream (THDcLibdivecomputer.cpp). Without libdivecomputer it logs that the library is missing
// and answers STATUS_UNSUPPORTED.
status_t libdivecomputer_open(device_t **out, context_t *context, descriptor_t *descriptor, iostream_t *iostream);

} // namespace thdc

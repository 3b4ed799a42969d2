#pragma once

// The inside of the device layer, for the kinds of streams and for device drivers. A driver
// for a family is a class derived from dc_device_t plus an open function listed in the driver
// table (dc_drivers.cpp); dc_device_open finds it there by the descriptor's family.

#include "dc_buffer.h"
#include "dc_common.h"
#include "dc_context.h"
#include "dc_datetime.h"
#include "dc_descriptor.h"
#include "dc_device.h"
#include "dc_iostream.h"

struct dc_iterator_t {
    virtual ~dc_iterator_t() = default;
    // Stores the next item in *item; DC_STATUS_DONE at the end.
    virtual dc_status_t next(void *item) = 0;
};

struct dc_descriptor_t {
    const char *vendor;
    const char *product;
    dc_family_t type;
    unsigned int model;
    unsigned int transports;
    // USB ids of the computer's USB or USB-HID interface (0 when none).
    unsigned short usbVendor[2];
    unsigned short usbProduct[2];
};

// The base of every kind of stream. The defaults are the answers for operations a kind does
// not have (see dc_iostream.h).
struct dc_iostream_t {
    dc_iostream_t(dc_context_t *ctx, dc_transport_t kind) : context(ctx), transport(kind) {}
    virtual ~dc_iostream_t() = default;

    virtual dc_status_t setTimeout(int) { return DC_STATUS_SUCCESS; }
    virtual dc_status_t setBreak(unsigned int) { return DC_STATUS_SUCCESS; }
    virtual dc_status_t setDtr(unsigned int) { return DC_STATUS_SUCCESS; }
    virtual dc_status_t setRts(unsigned int) { return DC_STATUS_SUCCESS; }
    virtual dc_status_t getLines(unsigned int *) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t getAvailable(size_t *) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t configure(unsigned int, unsigned int, dc_parity_t, dc_stopbits_t, dc_flowcontrol_t)
    {
        return DC_STATUS_SUCCESS;
    }
    virtual dc_status_t poll(int) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t read(void *, size_t, size_t *) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t write(const void *, size_t, size_t *) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t ioctl(unsigned int, void *, size_t) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t flush() { return DC_STATUS_SUCCESS; }
    virtual dc_status_t purge(dc_direction_t) { return DC_STATUS_SUCCESS; }
    virtual dc_status_t sleep(unsigned int milliseconds);
    virtual dc_status_t close() { return DC_STATUS_SUCCESS; }

    dc_context_t *const context;
    const dc_transport_t transport;
};

// Sleeps the calling thread for the milliseconds, again after an interruption by a signal.
dc_status_t dc_sleep_milliseconds(unsigned int milliseconds);

// The base of every device driver.
struct dc_device_t {
    dc_device_t(dc_context_t *ctx, dc_descriptor_t *desc, dc_iostream_t *stream);
    virtual ~dc_device_t() = default;

    // Driver operations; the defaults answer DC_STATUS_UNSUPPORTED (close: success).
    virtual dc_status_t acceptEvents(unsigned int) { return DC_STATUS_SUCCESS; }
    virtual dc_status_t setFingerprint(const unsigned char *, unsigned int) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t read(unsigned int, unsigned char *, unsigned int) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t write(unsigned int, const unsigned char *, unsigned int) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t dump(dc_buffer_t *) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t foreach (dc_dive_callback_t, void *) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t timesync(const dc_datetime_t *) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t close() { return DC_STATUS_SUCCESS; }
    // Operations of single families.
    virtual dc_status_t frogDisplay(const char *) { return DC_STATUS_UNSUPPORTED; }
    virtual dc_status_t sensusUltraHandshake(unsigned char *, unsigned int) { return DC_STATUS_UNSUPPORTED; }

    // For drivers: reports an event (the device information and clock are also kept), calling
    // the event callback when the mask asks for it. A progress event whose current exceeds its
    // maximum is a driver fault: it is logged and not reported.
    void emitEvent(dc_event_type_t event, const void *data);
    // For drivers: asks the cancel callback.
    bool isCancelled();

    dc_context_t *const context;
    dc_descriptor_t *const descriptor;
    dc_iostream_t *const iostream;
    dc_family_t family;

    unsigned int eventMask = 0;
    dc_event_callback_t eventCallback = nullptr;
    void *eventUserdata = nullptr;
    dc_cancel_callback_t cancelCallback = nullptr;
    void *cancelUserdata = nullptr;

    bool hasDevinfo = false;
    dc_event_devinfo_t devinfo{};
    bool hasClock = false;
    dc_event_clock_t clock{};
};

// Opens a device of one family; on success *out holds a new device.
typedef dc_status_t (*dc_driver_open_t)(dc_device_t **out, dc_context_t *context, dc_descriptor_t *descriptor,
                                        dc_iostream_t *iostream);

// The driver of a family from the driver table, or null when the family has none.
dc_driver_open_t dc_driver_for_family(dc_family_t family);

// The driver that opens libdivecomputer's device of the descriptor's family and model over the
// stream (dc_libdivecomputer.cpp). Without libdivecomputer it logs that the library is missing
// and answers DC_STATUS_UNSUPPORTED.
dc_status_t dc_libdivecomputer_open(dc_device_t **out, dc_context_t *context, dc_descriptor_t *descriptor,
                                    dc_iostream_t *iostream);

// The simulated device of the family, when one is installed (dc_simulator.h): null otherwise.
dc_driver_open_t dc_simulation_driver_for_family(dc_family_t family);

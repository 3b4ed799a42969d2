#pragma once

#include "THDcCommon.h"

#include <string>

namespace thdc {

// A byte stream to a dive computer: a serial port (serial_open), a USB-HID device
// (usbhid_open) or a stream whose operations are the caller's callbacks (custom_open).
// Device drivers talk to the computer only through these operations. A stream is used by one
// thread at a time and is closed (which frees it) by its opener, after the device on it.
//
// Operations a kind of stream does not have answer as follows: settings (timeout, break, DTR,
// RTS, line configuration), flush and purge succeed without effect; sleep waits; queries and
// transfers (lines, available bytes, poll, read, write, ioctl) answer STATUS_UNSUPPORTED.

transport_t iostream_get_transport(iostream_t *iostream);

// Milliseconds a read may wait: negative blocks until the bytes came, 0 returns at once.
status_t iostream_set_timeout(iostream_t *iostream, int timeout);
status_t iostream_set_break(iostream_t *iostream, unsigned int value);
status_t iostream_set_dtr(iostream_t *iostream, unsigned int value);
status_t iostream_set_rts(iostream_t *iostream, unsigned int value);
// The LINE_* bits that are up.
status_t iostream_get_lines(iostream_t *iostream, unsigned int *value);
// Bytes that can be read without waiting.
status_t iostream_get_available(iostream_t *iostream, size_t *value);
status_t iostream_configure(iostream_t *iostream, unsigned int baudrate, unsigned int databits, parity_t parity,
                            stopbits_t stopbits, flowcontrol_t flowcontrol);
// Waits up to timeout milliseconds for bytes to read: STATUS_SUCCESS when there are some,
// STATUS_TIMEOUT otherwise.
status_t iostream_poll(iostream_t *iostream, int timeout);
// Reads size bytes. When the timeout passes first the answer is STATUS_TIMEOUT and *actual
// (when given) counts what did arrive.
status_t iostream_read(iostream_t *iostream, void *data, size_t size, size_t *actual);
status_t iostream_write(iostream_t *iostream, const void *data, size_t size, size_t *actual);
status_t iostream_ioctl(iostream_t *iostream, unsigned int request, void *data, size_t size);
// Waits until every written byte has left.
status_t iostream_flush(iostream_t *iostream);
// Drops buffered bytes of the DIRECTION_* given.
status_t iostream_purge(iostream_t *iostream, direction_t direction);
status_t iostream_sleep(iostream_t *iostream, unsigned int milliseconds);
// Closes the stream and frees it, whatever the answer. A null stream is allowed.
status_t iostream_close(iostream_t *iostream);

// ---- Serial ports -------------------------------------------------------------------------

// Opens the serial port at the path (a tty device) for exclusive use, in raw mode, reads
// blocking until the timeout is set. STATUS_NODEVICE when there is no such port,
// STATUS_NOACCESS when it is denied or in use, STATUS_IO otherwise.
status_t serial_open(iostream_t **out, context_t *context, const char *name);
// What a diver can do about a serial port that would not open with the errno: no access is
// mended by joining the group that owns the port when that group may read and write it and is a
// group serial ports are given to ("dialout" on Debian), else the message names who may use the
// port and points to Thalvon's udev rule; a port held by another program by closing that
// program. Empty for any other error. serial_open logs it as its last error line.
std::string serial_refusal(int error, const char *name);
// The advice for a port refused for want of access, by its rights (the st_mode bits), its
// owner's name and its group's name.
std::string serial_access_advice(const std::string &port, unsigned int mode, const std::string &owner,
                                 const std::string &group);
// Whether the group is one that systems hand serial ports to, so that joining it is the way to
// a port (dialout, uucp ...); never root's or another group that grants more.
bool serial_access_group(const std::string &group);

// ---- Streams made of callbacks ------------------------------------------------------------

// The operations of a custom stream, in this order. A null slot behaves as the stream rules
// above say. Every callback receives the userdata given to custom_open.
struct custom_cbs_t {
    status_t (*set_timeout)(void *userdata, int timeout);
    status_t (*set_break)(void *userdata, unsigned int value);
    status_t (*set_dtr)(void *userdata, unsigned int value);
    status_t (*set_rts)(void *userdata, unsigned int value);
    status_t (*get_lines)(void *userdata, unsigned int *value);
    status_t (*get_available)(void *userdata, size_t *value);
    status_t (*configure)(void *userdata, unsigned int baudrate, unsigned int databits, parity_t parity,
                          stopbits_t stopbits, flowcontrol_t flowcontrol);
    status_t (*poll)(void *userdata, int timeout);
    status_t (*read)(void *userdata, void *data, size_t size, size_t *actual);
    status_t (*write)(void *userdata, const void *data, size_t size, size_t *actual);
    status_t (*ioctl)(void *userdata, unsigned int request, void *data, size_t size);
    status_t (*flush)(void *userdata);
    status_t (*purge)(void *userdata, direction_t direction);
    status_t (*sleep)(void *userdata, unsigned int milliseconds);
    status_t (*close)(void *userdata);
};

// A stream of the transport whose operations are the callbacks (copied). The close callback
// runs when the stream is closed.
status_t custom_open(iostream_t **out, context_t *context, transport_t transport, const custom_cbs_t *callbacks,
                     void *userdata);

// ---- USB-HID ------------------------------------------------------------------------------

// A walk over the attached USB-HID devices that belong to the descriptor's computer; items are
// usbhid_device_t pointers, each freed by the caller with usbhid_device_free.
status_t usbhid_iterator_new(iterator_t **iterator, context_t *context, descriptor_t *descriptor);
unsigned int usbhid_device_get_vid(usbhid_device_t *device);
unsigned int usbhid_device_get_pid(usbhid_device_t *device);
void usbhid_device_free(usbhid_device_t *device);
// Opens the listed device. Reads deliver one input report each; writes send one output report
// (the first byte is the report number, 0 when the device uses none).
status_t usbhid_open(iostream_t **out, context_t *context, usbhid_device_t *device);

} // namespace thdc

#pragma once

#include "dc_common.h"

#include <string>

// A byte stream to a dive computer: a serial port (dc_serial_open), a USB-HID device
// (dc_usbhid_open) or a stream whose operations are the caller's callbacks (dc_custom_open).
// Device drivers talk to the computer only through these operations. A stream is used by one
// thread at a time and is closed (which frees it) by its opener, after the device on it.
//
// Operations a kind of stream does not have answer as follows: settings (timeout, break, DTR,
// RTS, line configuration), flush and purge succeed without effect; sleep waits; queries and
// transfers (lines, available bytes, poll, read, write, ioctl) answer DC_STATUS_UNSUPPORTED.

dc_transport_t dc_iostream_get_transport(dc_iostream_t *iostream);

// Milliseconds a read may wait: negative blocks until the bytes came, 0 returns at once.
dc_status_t dc_iostream_set_timeout(dc_iostream_t *iostream, int timeout);
dc_status_t dc_iostream_set_break(dc_iostream_t *iostream, unsigned int value);
dc_status_t dc_iostream_set_dtr(dc_iostream_t *iostream, unsigned int value);
dc_status_t dc_iostream_set_rts(dc_iostream_t *iostream, unsigned int value);
// The DC_LINE_* bits that are up.
dc_status_t dc_iostream_get_lines(dc_iostream_t *iostream, unsigned int *value);
// Bytes that can be read without waiting.
dc_status_t dc_iostream_get_available(dc_iostream_t *iostream, size_t *value);
dc_status_t dc_iostream_configure(dc_iostream_t *iostream, unsigned int baudrate, unsigned int databits,
                                  dc_parity_t parity, dc_stopbits_t stopbits, dc_flowcontrol_t flowcontrol);
// Waits up to timeout milliseconds for bytes to read: DC_STATUS_SUCCESS when there are some,
// DC_STATUS_TIMEOUT otherwise.
dc_status_t dc_iostream_poll(dc_iostream_t *iostream, int timeout);
// Reads size bytes. When the timeout passes first the answer is DC_STATUS_TIMEOUT and *actual
// (when given) counts what did arrive.
dc_status_t dc_iostream_read(dc_iostream_t *iostream, void *data, size_t size, size_t *actual);
dc_status_t dc_iostream_write(dc_iostream_t *iostream, const void *data, size_t size, size_t *actual);
dc_status_t dc_iostream_ioctl(dc_iostream_t *iostream, unsigned int request, void *data, size_t size);
// Waits until every written byte has left.
dc_status_t dc_iostream_flush(dc_iostream_t *iostream);
// Drops buffered bytes of the DC_DIRECTION_* given.
dc_status_t dc_iostream_purge(dc_iostream_t *iostream, dc_direction_t direction);
dc_status_t dc_iostream_sleep(dc_iostream_t *iostream, unsigned int milliseconds);
// Closes the stream and frees it, whatever the answer. A null stream is allowed.
dc_status_t dc_iostream_close(dc_iostream_t *iostream);

// ---- Serial ports -------------------------------------------------------------------------

// Opens the serial port at the path (a tty device) for exclusive use, in raw mode, reads
// blocking until the timeout is set. DC_STATUS_NODEVICE when there is no such port,
// DC_STATUS_NOACCESS when it is denied or in use, DC_STATUS_IO otherwise.
dc_status_t dc_serial_open(dc_iostream_t **out, dc_context_t *context, const char *name);
// What a diver can do about a serial port that would not open with the errno: no access is
// mended by joining the group that owns the port (named from the port itself; "dialout" on
// Debian), a port held by another program by closing that program. Empty for any other error.
// dc_serial_open logs it as its last error line.
std::string dc_serial_refusal(int error, const char *name);

// ---- Streams made of callbacks ------------------------------------------------------------

// The operations of a custom stream, in this order. A null slot behaves as the stream rules
// above say. Every callback receives the userdata given to dc_custom_open.
typedef struct dc_custom_cbs_t {
    dc_status_t (*set_timeout)(void *userdata, int timeout);
    dc_status_t (*set_break)(void *userdata, unsigned int value);
    dc_status_t (*set_dtr)(void *userdata, unsigned int value);
    dc_status_t (*set_rts)(void *userdata, unsigned int value);
    dc_status_t (*get_lines)(void *userdata, unsigned int *value);
    dc_status_t (*get_available)(void *userdata, size_t *value);
    dc_status_t (*configure)(void *userdata, unsigned int baudrate, unsigned int databits, dc_parity_t parity,
                             dc_stopbits_t stopbits, dc_flowcontrol_t flowcontrol);
    dc_status_t (*poll)(void *userdata, int timeout);
    dc_status_t (*read)(void *userdata, void *data, size_t size, size_t *actual);
    dc_status_t (*write)(void *userdata, const void *data, size_t size, size_t *actual);
    dc_status_t (*ioctl)(void *userdata, unsigned int request, void *data, size_t size);
    dc_status_t (*flush)(void *userdata);
    dc_status_t (*purge)(void *userdata, dc_direction_t direction);
    dc_status_t (*sleep)(void *userdata, unsigned int milliseconds);
    dc_status_t (*close)(void *userdata);
} dc_custom_cbs_t;

// A stream of the transport whose operations are the callbacks (copied). The close callback
// runs when the stream is closed.
dc_status_t dc_custom_open(dc_iostream_t **out, dc_context_t *context, dc_transport_t transport,
                           const dc_custom_cbs_t *callbacks, void *userdata);

// ---- USB-HID ------------------------------------------------------------------------------

// A walk over the attached USB-HID devices that belong to the descriptor's computer; items are
// dc_usbhid_device_t pointers, each freed by the caller with dc_usbhid_device_free.
dc_status_t dc_usbhid_iterator_new(dc_iterator_t **iterator, dc_context_t *context, dc_descriptor_t *descriptor);
unsigned int dc_usbhid_device_get_vid(dc_usbhid_device_t *device);
unsigned int dc_usbhid_device_get_pid(dc_usbhid_device_t *device);
void dc_usbhid_device_free(dc_usbhid_device_t *device);
// Opens the listed device. Reads deliver one input report each; writes send one output report
// (the first byte is the report number, 0 when the device uses none).
dc_status_t dc_usbhid_open(dc_iostream_t **out, dc_context_t *context, dc_usbhid_device_t *device);

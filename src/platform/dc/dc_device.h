#pragma once

#include "dc_common.h"
#include "dc_datetime.h"

// A dive computer opened over a stream. The device reads the computer through its family's
// driver; events, a cancel request and a fingerprint steer the transfer. Everything runs on the
// caller's thread: callbacks are called synchronously from inside dc_device_foreach and
// dc_device_dump.

// Called for each event of the mask given to dc_device_set_events; data points to the
// event's structure (dc_event_progress_t ...), valid during the call.
typedef void (*dc_event_callback_t)(dc_device_t *device, dc_event_type_t event, const void *data, void *userdata);
// Polled between transfers; non-zero stops the transfer with DC_STATUS_CANCELLED.
typedef int (*dc_cancel_callback_t)(void *userdata);
// One dive's bytes and fingerprint, valid during the call. 0 ends the walk (which then counts
// as a success); any other value goes on with the next, older dive.
typedef int (*dc_dive_callback_t)(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                  unsigned int fsize, void *userdata);

// Opens the computer of the descriptor over the stream with its family's driver. A family
// without a driver answers DC_STATUS_UNSUPPORTED and logs why; a missing descriptor or stream
// answers DC_STATUS_INVALIDARGS. The stream stays the caller's: close the device first, then
// the stream.
dc_status_t dc_device_open(dc_device_t **out, dc_context_t *context, dc_descriptor_t *descriptor,
                           dc_iostream_t *iostream);
dc_family_t dc_device_get_type(dc_device_t *device);

dc_status_t dc_device_set_events(dc_device_t *device, unsigned int events, dc_event_callback_t callback,
                                 void *userdata);
dc_status_t dc_device_set_cancel(dc_device_t *device, dc_cancel_callback_t callback, void *userdata);
// The fingerprint of the newest dive already known: the walk stops before that dive. Size 0
// clears it.
dc_status_t dc_device_set_fingerprint(dc_device_t *device, const unsigned char *data, unsigned int size);

// Reads size bytes of the computer's memory at address.
dc_status_t dc_device_read(dc_device_t *device, unsigned int address, unsigned char *data, unsigned int size);
dc_status_t dc_device_write(dc_device_t *device, unsigned int address, const unsigned char *data, unsigned int size);
// Appends the computer's whole memory to buffer.
dc_status_t dc_device_dump(dc_device_t *device, dc_buffer_t *buffer);
// Hands every dive to callback, newest first.
dc_status_t dc_device_foreach(dc_device_t *device, dc_dive_callback_t callback, void *userdata);
dc_status_t dc_device_timesync(dc_device_t *device, const dc_datetime_t *datetime);
// Ends the session and frees the device, whatever the answer. A null device is allowed.
dc_status_t dc_device_close(dc_device_t *device);

// Whether dive computers are read through libdivecomputer (every family without a driver of its
// own is read through it): the build has it and it is in use. The driver asks this before each
// open; when it answers false, every family of the library logs that the library is missing and
// answers DC_STATUS_UNSUPPORTED. The library's version ("" without it).
bool dc_libdivecomputer_available();
const char *dc_libdivecomputer_version();
// Takes libdivecomputer out of use (false) or back into use (true, where the build has it), so
// that the program behaves as if it had been built without the library; it is in use from the
// start. Set it while no device is being opened.
void dc_libdivecomputer_set_in_use(bool inUse);

// ---- Operations of single families ---------------------------------------------------------

// Heinrichs Weikamp Frog: shows text on the computer's screen.
dc_status_t hw_frog_device_display(dc_device_t *device, const char *text);
// Reefnet Sensus Ultra: the handshake the computer sent when the session began.
dc_status_t reefnet_sensusultra_device_get_handshake(dc_device_t *device, unsigned char data[], unsigned int size);

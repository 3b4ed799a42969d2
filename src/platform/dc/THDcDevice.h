#pragma once

#include "THDcCommon.h"
#include "THDcDatetime.h"

namespace thdc {

// A dive computer opened over a stream. The device reads the computer through its family's
// driver; events, a cancel request and a fingerprint steer the transfer. Everything runs on the
// caller's thread: callbacks are called synchronously from inside device_foreach and
// device_dump.

// Called for each event of the mask given to device_set_events; data points to the
// event's structure (event_progress_t ...), valid during the call.
typedef void (*event_callback_t)(device_t *device, event_type_t event, const void *data, void *userdata);
// Polled between transfers; non-zero stops the transfer with STATUS_CANCELLED.
typedef int (*cancel_callback_t)(void *userdata);
// One dive's bytes and fingerprint, valid during the call. 0 ends the walk (which then counts
// as a success); any other value goes on with the next, older dive.
typedef int (*dive_callback_t)(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                               unsigned int fsize, void *userdata);

// Opens the computer of the descriptor over the stream with its family's driver. A family
// without a driver answers STATUS_UNSUPPORTED and logs why; a missing descriptor or stream
// answers STATUS_INVALIDARGS. The stream stays the caller's: close the device first, then
// the stream.
status_t device_open(device_t **out, context_t *context, descriptor_t *descriptor, iostream_t *iostream);
// The same, with the cancel callback asked from the start: the opening handshake of many
// protocols waits long for a computer that is not in transfer mode yet, and a cancel then ends
// the open with STATUS_CANCELLED. The device keeps the callback, as device_set_cancel sets it.
status_t device_open(device_t **out, context_t *context, descriptor_t *descriptor, iostream_t *iostream,
                     cancel_callback_t cancel, void *userdata);
family_t device_get_type(device_t *device);

status_t device_set_events(device_t *device, unsigned int events, event_callback_t callback, void *userdata);
status_t device_set_cancel(device_t *device, cancel_callback_t callback, void *userdata);
// The fingerprint of the newest dive already known: the walk stops before that dive. Size 0
// clears it.
status_t device_set_fingerprint(device_t *device, const unsigned char *data, unsigned int size);

// Reads size bytes of the computer's memory at address.
status_t device_read(device_t *device, unsigned int address, unsigned char *data, unsigned int size);
status_t device_write(device_t *device, unsigned int address, const unsigned char *data, unsigned int size);
// Appends the computer's whole memory to buffer.
status_t device_dump(device_t *device, buffer_t *buffer);
// Hands every dive to callback, newest first.
status_t device_foreach(device_t *device, dive_callback_t callback, void *userdata);
// The dives the last walk read but did not hand over, because the line did not carry them whole
// (a pause cut one short, or ran the rest of one into the next): a walk that ended well is not
// complete without them, and the next one may bring them. 0 for a null device.
unsigned int device_dives_left_out(device_t *device);
status_t device_timesync(device_t *device, const datetime_t *datetime);
// Ends the session and frees the device, whatever the answer. A null device is allowed.
status_t device_close(device_t *device);

// Whether dive computers are read through libdivecomputer (every family without a driver of its
// own is read through it): the build has it (and no test hook withholds it, THDcHooks.h). The
// driver asks this before each open; when it answers false, every family of the library logs
// that the library is missing and answers STATUS_UNSUPPORTED. The library's version ("" without
// it).
bool libdivecomputer_available();
const char *libdivecomputer_version();

// ---- Operations of single families ---------------------------------------------------------

// Heinrichs Weikamp Frog: shows text on the computer's screen.
status_t hw_frog_device_display(device_t *device, const char *text);
// Reefnet Sensus Ultra: the handshake the computer sent when the session began.
status_t reefnet_sensusultra_device_get_handshake(device_t *device, unsigned char data[], unsigned int size);

} // namespace thdc

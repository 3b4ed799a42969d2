#pragma once

// The FTDI cable channel: an FTDI USB-serial cable, opened by vendor and product id through the
// D2XX operations (platform/dc/ftdi_d2xx.h), handed to the device layer as a custom stream of
// serial transport, so that device drivers drive it exactly like a serial port. Importers try
// it first and fall back to a serial port when it cannot be opened. Every operation writes a
// "[D2XX]" line to the log; those lines are part of the diagnostics users send in.

#include "platform/dc/THDcCommon.h"
#include "platform/dc/THDcIostream.h"

// The channel record: the opened cable and its line settings. Made by d2xx_device_open, handed
// to the custom stream as its user data, freed by the stream's close.
struct d2xx_channel;

// The custom-stream operations of the channel: set timeout, break, DTR, RTS, available bytes,
// configure, read, write, purge, sleep, close (lines, poll, ioctl and flush are left empty).
extern const thdc::custom_cbs_t d2xx_callbacks;

// Opens the first listed cable whose id has the vendor in its high 16 bits and the product in
// its low 16 bits. 0 with *channel set; -8 when the list cannot be made, -4 when no cable
// matches, -6 when the match does not open.
thdc::status_t d2xx_device_open(d2xx_channel **channel, unsigned int vid, unsigned int pid);

// d2xx_device_open, then the custom stream over it. 0 with *iostream set, else the failing
// step's status (the cable is closed again when the stream cannot be made).
thdc::status_t d2xx_iostream_open(thdc::iostream_t **iostream, thdc::context_t *context, unsigned int vid,
                                  unsigned int pid);

// How long a write waits for the cable to send its bytes before it gives up: twice the time
// the bytes take on the line at the configured baud rate, plus half a second.
int d2xx_drain_deadline_ms(size_t bytes, unsigned int baudrate);

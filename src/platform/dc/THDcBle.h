#pragma once

#include "THDcCommon.h"

class THBluetoothTransportDelegate;

namespace thdc {

// The device layer's Bluetooth LE channel: a stream (TRANSPORT_BLE) whose reads, writes and
// control requests go to the importer that holds the link. Time-out, line, flush and purge
// settings succeed without effect (the importer's reads wait as long as the importer decides);
// a sleep returns at once (logged); closing the stream leaves the Bluetooth connection up (the
// importer ends it). A write reports its whole size as written. The importer must outlive the
// stream, which does not own it.
status_t ble_iostream_open(iostream_t **out, context_t *context, THBluetoothTransportDelegate *importer);

} // namespace thdc

#pragma once

// The device layer in one include: context and log, descriptors, streams (serial, USB-HID,
// callbacks), devices with events, cancel, fingerprint, dive walk, memory read and dump, and
// the byte-order, packed-decimal and date helpers.

#include "dc_array.h"
#include "dc_buffer.h"
#include "dc_common.h"
#include "dc_context.h"
#include "dc_datetime.h"
#include "dc_descriptor.h"
#include "dc_device.h"
#include "dc_iostream.h"
#include "dc_iterator.h"

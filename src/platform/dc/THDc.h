#pragma once

// The device layer in one include: context and log, descriptors, streams (serial, USB-HID,
// callbacks), devices with events, cancel, fingerprint, dive walk, memory read and dump, and
// the byte-order, packed-decimal and date helpers.

#include "THDcArray.h"
#include "THDcBuffer.h"
#include "THDcCommon.h"
#include "THDcContext.h"
#include "THDcDatetime.h"
#include "THDcDescriptor.h"
#include "THDcDevice.h"
#include "THDcIostream.h"
#include "THDcIterator.h"

#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Reply to the end of a transfer: 0x77, records (after a download the first record byte is
// the computer's verdict: 0 accepted, 1 checksum failed, 2 version refused).
using RequestTransferExitResponse = DiveCANRecordsMessage<0x77>;

#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// One block of a transfer: 0x36, block counter, data (none when the host asks for a block).
using TransferDataMessage = DiveCANCounterMessage<0x36>;

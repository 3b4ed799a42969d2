#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Reply to a block: 0x76, block counter, data (the block itself during an upload).
using TransferDataResponse = DiveCANCounterMessage<0x76>;

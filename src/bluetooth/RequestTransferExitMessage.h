#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// End of a transfer: 0x37, records (none from this program).
using RequestTransferExitMessage = DiveCANRecordsMessage<0x37>;

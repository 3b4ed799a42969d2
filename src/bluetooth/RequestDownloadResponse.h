#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Positive reply to a download request: 0x74, length format, maximum block length.
using RequestDownloadResponse = DiveCANTransferResponse<0x74>;

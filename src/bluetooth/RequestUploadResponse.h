#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Positive reply to an upload request: 0x75, length format, maximum block length.
using RequestUploadResponse = DiveCANTransferResponse<0x75>;

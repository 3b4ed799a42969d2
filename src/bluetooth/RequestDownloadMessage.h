#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Request a download (host to computer): 0x34, data format, length format, address, size.
using RequestDownloadMessage = DiveCANTransferRequest<0x34>;

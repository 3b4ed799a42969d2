#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Request an upload (computer to host): 0x35, data format (0 a plain memory image, any other
// the computer's packed form), length format, address, size.
using RequestUploadMessage = DiveCANTransferRequest<0x35>;

#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Read a data identifier: 0x22, identifier (2 bytes, big-endian).
using ReadDataByIdentifierMessage = DiveCANIdentifierMessage<0x22>;

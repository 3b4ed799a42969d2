#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Positive reply to a write: 0x6E, identifier.
using WriteDataByIdentifierResponse = DiveCANIdentifierMessage<0x6E>;

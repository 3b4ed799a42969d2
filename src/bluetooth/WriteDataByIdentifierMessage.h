#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Write a data identifier: 0x2E, identifier, the records.
using WriteDataByIdentifierMessage = DiveCANIdentifierRecordsMessage<0x2E>;

#pragma once

#include "bluetooth/DiveCANMessageShapes.h"

// Positive reply to a read: 0x62, identifier, the records.
using ReadDataByIdentifierResponse = DiveCANIdentifierRecordsMessage<0x62>;

#pragma once

// Where a dive's data came from, as the Dive's stored `dataType` keeps it. Only the migration of
// older logbooks writes it (from the dive's data source); the numbers are stored, so they never
// change, and 2 was never used.
enum THDiveDataType : int {
    THDiveDataTypeNone = 0,
    THDiveDataTypeDownloaded = 1, // from a dive computer
    THDiveDataTypeImported = 3, // from another program's file
    THDiveDataTypeManual = 4, // entered by hand
};

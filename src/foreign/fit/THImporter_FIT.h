#pragma once

#include "foreign/THForeignFileImporter.h"
#include "foreign/fit/THFitDive.h"
#include "parsers/THDecodedDive.h"

class THDive;

// Imports FIT activity files of Garmin dive watches (importer type "THImporterFIT"), one dive per
// file: each file is decoded by THFitReader, checked against the logbook by its identifier
// ("<serial>-<start in FIT seconds>") and written as a Dive with its profile, gas and tank,
// events, gradient factors and, when the file has a start position, a location fix and the
// entry and exit positions in the notes.
//
// A file that cannot be read or is no dive is skipped and named with its reason when the run
// ends; the import goes on with the next one and completes with the dives of the others. Progress
// is reported after each file; a cancel request is honoured between files and keeps the dives
// made so far.
class THImporter_FIT : public THForeignFileImporter {
public:
    void import() override;
    void readFiles();

    // The identifier of a decoded dive.
    static QString identifierForDive(const THFitDive &dive);
    // The logbook's view of a FIT dive: start, values, profile with ppO2, the tank row of the first
    // gas and the alert events.
    static THDecodedDive decodedDive(const THFitDive &fit);
    // Makes the Dive of a decoded dive in the importer's context (not finalised), with the
    // location fix and the entry and exit notes; null when the store refuses it.
    THDive *insertDive(const THFitDive &fit, THUserData &userData);

    // The Event type and detail for a FIT alert number; false for numbers that are not kept.
    static bool eventForData(std::int32_t data, int &type, QString &detail);
};

#pragma once

#include "download/THImporter.h"
#include "platform/dc/THDcDevice.h"

// Downloads the Oceanic/Pelagic family (Oceanic, Aeris, Sherwood, Genesis, Hollis, Tusa,
// Aqualung, Beuchat, Subgear, SeemannSub) over an FTDI cable or a serial port. The importer type
// picks the device family and the decoder (THPelagicModels.h): the Atom 2 family goes to the
// Atom 2 parser, the F10/F11, Veo 250 and VT Pro families to the decoders of
// THPelagicDecoders.h. The model number the device reports gives brand and model.
class THImporter_Pelagic : public THImporter {
public:
    // The base import, then the download for the four device types, or the text exports of
    // "THImporterTypeOceanicTxt". Any other type ends the run with the "UndefinedBackend"
    // download error.
    void import() override;
    // The wired download of the selected type.
    void readFromPelagicPDC();
    // The Oceanic text exports named by filenames(): every dive block a known dive does not
    // match is stored ("Oceanic CSV"); the status line counts them; the files that cannot be
    // opened or are too large are named with their reasons in an alert; the run completes with
    // the count. A logbook whose dives cannot be read, or that cannot save or take the dives,
    // ends the run with an import error in the store's words, and this run's unsaved dives are
    // dropped.
    void readOceanicTxtFiles();
};

// The device callbacks of the download; userdata is the run's THUserData.

// Device information: the serial in decimal, brand and model from the model table.
void pelagic_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
// The Atom 2 family: "React Pro White" dives go to the Veo 250 decoder, all others to the Atom 2
// parser. 0 ends the walk (a known dive in the only-new mode, or a dive that could not be read
// or saved, whose message is left in the record), any other value goes on.
int pelagic_atom2_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                unsigned int fsize, void *userdata);
// The inline decoders: a known dive answers the duplicate check's result; a dive the decoder
// passes over (too short, no real start, timestamps out of order) is skipped (1); a new dive is
// stored, counted, reported and finalised (1); a dive that cannot be stored ends the walk (0).
int pelagic_f10_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                              unsigned int fsize, void *userdata);
int pelagic_veo250_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                 unsigned int fsize, void *userdata);
int pelagic_vtpro_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                unsigned int fsize, void *userdata);

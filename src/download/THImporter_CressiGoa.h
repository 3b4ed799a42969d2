#pragma once

#include "download/THImporter.h"
#include "platform/dc/THDcDevice.h"

// Downloads the Cressi Goa, Cartesio and Neon through an FTDI cable (0403/87D0), falling back to
// a serial port, and hands each dive to the Goa parser. Progress shows the share of memory read.
// A dive the parser cannot read ends the walk and the download with its error; the dives read
// before it are kept.
class THImporter_CressiGoa : public THImporter {
public:
    void import() override;
    void readFromDevice();
};

// Device information (serial "%u", brand "Cressi", the model name) and progress.
void goa_event_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
// One dive through the Goa parser: 0 stops the walk, 1 goes on.
int goa_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                      unsigned int fsize, void *userdata);
// 1 "Cartesio", 2 "Goa", 9 "Neon"; any other number "Unknown" (logged).
QString goa_model_name(unsigned int model);

#pragma once

#include "download/THImporter.h"
#include "platform/dc/THDcDevice.h"

// Downloads the DiveSystem iDive and iX3M families (also Ratio and Seac) over a serial port and
// decodes each dive itself. Identifiers come from the computer's UTC clock count, so they do not
// depend on this machine's zone; a dive stored under the zone-dependent form of older versions
// counts as known too.
class THImporter_Divesystem : public THImporter {
public:
    void import() override;
    void readFromPDC();
};

// Device information: model number, model name (Seac's two models name the brand), the serial
// as six decimal digits.
void divesystem_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
// The duplicate check's answer for a known dive, 1 after a stored dive, 0 when it could not be
// stored.
int divesystem_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                             unsigned int fsize, void *userdata);

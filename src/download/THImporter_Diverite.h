#pragma once

#include "download/THImporter.h"
#include "platform/dc/THDcDevice.h"

// Downloads the Dive Rite NiTek Q over a serial port and decodes each dive itself. A dive the
// logbook holds is skipped in every import mode; a dive whose stream cannot be read is passed
// over (logged) and the walk goes on.
class THImporter_Diverite : public THImporter {
public:
    void import() override;
    void readFromPDC();
};

// Device information (brand "Dive Rite", model "NiTek Q", the serial as six upper-case hex
// digits) and progress.
void nitekq_event_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
// 1 to go on (also for a known dive), -9 for a dive that cannot be decoded, 0 when a dive could
// not be stored.
int nitekq_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                         unsigned int fsize, void *userdata);

#pragma once

#include "download/THImporter.h"

// Downloads the DiveComputer.eu computers over the serial port of a paired Bluetooth device.
// Brand, model name and serial come from each dive's bytes; no device events are asked for.
class THImporter_TecDiving : public THImporter {
public:
    void import() override;
    void downloadDives();
};

// The duplicate check's answer for a known dive, 1 after a stored dive (or one passed over),
// 0 when it could not be stored.
int dceu_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                       unsigned int fsize, void *userdata);

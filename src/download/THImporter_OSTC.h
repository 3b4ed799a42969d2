#pragma once

#include "download/THImporter.h"
#include "platform/dc/THDcDevice.h"

// Downloads of the Heinrichs Weikamp computers (OSTC, OSTC 3 family, Frog): FTDI cables
// 0403/6001 then 0403/6015, else a "/dev/tty.OSTC*" serial port; every dive is decoded inline
// (THOSTC). A Frog shows "Thalvoning..." while it is read.
class THImporter_OSTC : public THImporter {
public:
    void import() override;
    void readFromOSTCPDC();
};

void ostc_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
int ostc_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                       unsigned int fsize, void *userdata);

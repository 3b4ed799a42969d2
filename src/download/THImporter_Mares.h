#pragma once

#include "download/THImporter.h"
#include "platform/dc/THDcDevice.h"

// Downloads of the Mares Nemo, Nemo Wide, Puck and Icon HD families over a USB modem cable.
// Nemo and Puck dives are decoded inline (THMaresPuck); Icon HD family dives go to the Icon HD
// or Genius parser. The importer type picks the family; the Nemo Wide 2 and Smart have none
// here and end with "UnknownDevice".
class THImporter_Mares : public THImporter {
public:
    void import() override;
    void readFromPDC();
};

void mares_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
int mares_puck_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                             unsigned int fsize, void *userdata);
int mares_iconhd_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                               unsigned int fsize, void *userdata);

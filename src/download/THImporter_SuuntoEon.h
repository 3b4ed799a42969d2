#pragma once

#include "download/THImporter.h"

// Downloads the Suunto EON Steel over USB-HID and hands each dive to the EON Steel parser. The
// computer's serial and model name come from the parsed dives; an incomplete dive is skipped; a
// dive the parser cannot read ends the walk and the download with its error, the dives read
// before it kept.
class THImporter_SuuntoEon : public THImporter {
public:
    void import() override;
    void importFromDevice();
    void updateStatusWithMessage(const QString &text);
};

// One dive through the EON Steel parser: 0 stops the walk, any other value goes on.
int eon_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                      unsigned int fsize, void *userdata);

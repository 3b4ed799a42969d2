#pragma once

#include "download/THImporter.h"
#include "platform/dc/THDcDevice.h"

// Downloads of four small cable-connected families, each on the shared wired sequence with its
// own decoder (THCableDecoders). A record that cannot be read is passed over (logged) and the
// walk goes on; a known dive answers the duplicate check's result.

// The Darwin family (Mares M2, Dacor Darwin, Darwin Air) over a serial port.
class THImporter_Dacor : public THImporter {
public:
    void import() override;
    void readFromPDC();
};

// The Cressi Leonardo family over an FTDI cable (0403/87D0, then 0403/6001) or a serial port.
class THImporter_Cressi : public THImporter {
public:
    void import() override;
    void readFromDevice();
};

// The Reefnet Sensus Ultra over "/dev/tty.usbserial"; the dives' starts come from the logger's
// clock counter paired with the host's time at the device-information event.
class THImporter_Reefnet : public THImporter {
public:
    void import() override;
    void importFromPDC();
};

// The Zeagle N2iTiON 3 over a serial port; it reports no device information, so every dive
// carries the serial "unknown".
class THImporter_Zeagle : public THImporter {
public:
    void import() override;
    void readFromPDC();
};

void dacor_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
int dacor_darwinair_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                  unsigned int fsize, void *userdata);
void cressi_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
int cressi_leonardo_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                  unsigned int fsize, void *userdata);
void reefnet_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
int reefnet_sensusultra_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                      unsigned int fsize, void *userdata);
int zeagle_n2ition3_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                  unsigned int fsize, void *userdata);

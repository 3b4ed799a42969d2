#pragma once

#include "download/THImporter.h"
#include "platform/dc/THDcDevice.h"

#include <cstdint>

// Downloads the Scubapro G2 family over USB-HID, or the Scubapro Meridian over a serial port,
// and hands every dive to the G2 parser. In the only-new mode the newest stored dive of the same
// computer gives the device a fingerprint, so only newer dives are read. A dive the parser
// cannot read does not stop the walk; the download then ends with that dive's error, the dives
// read meanwhile kept.
class THImporter_G2 : public THImporter {
public:
    static inline const QString meridianType = QStringLiteral("THImporterScubaproMeridian");

    void import() override;
    void importFromDevice();
    void updateStatusWithMessage(const QString &text);
    // The timestamp of the newest stored dive of the record's computer (the last "-" part of its
    // identifier), in the only-new mode; 0 otherwise or when there is none.
    std::uint32_t timestampFromUserData(const THUserData &record);
};

// Device information: serial ("%u"), brand "Scubapro", the model name from the table, and the
// fingerprint of the newest stored dive when there is one.
void g2_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
// One dive through the G2 parser: a known dive answers the duplicate result; a failed parse
// leaves its message in the record and the walk goes on; a new dive is kept (1).
int g2_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint, unsigned int fsize,
                     void *userdata);
// The model name of a device-information model number; empty when the table has none.
QString g2_model_name(unsigned int model);

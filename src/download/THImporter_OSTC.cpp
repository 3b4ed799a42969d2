/*
 * Downloads three kinds of Heinrichs Weikamp computers and decodes their dives in place. The
 * importer type steers the whole run: import() checks it, readFromOSTCPDC() turns it into a device
 * family, and ostc_devinfo_callback uses it to choose the table of model names. ostc_dive_callback
 * decodes each dive with what the shared THUserData record holds, asks the importer whether it is
 * known, and then stores it, stops the download or passes over it.
 */
#include "THImporter_OSTC.h"

#include "download/THCableImporterSupport.h"
#include "download/THOSTCDecoder.h"
#include "download/THWiredDownload.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"

using namespace THCableImporterSupport;

namespace {

const QString kFrog = QStringLiteral("THImporterFrog");
const QString kOSTC3 = QStringLiteral("THImporterOSTC3");

QString ostc3ModelName(unsigned int model)
{
    // Several numbers can share a name, such as 10 and 26 for "OSTC 3"; the record's modelNumber
    // still tells them apart.
    switch (model) {
    case 5:
        return QStringLiteral("OSTC cR");
    case 10:
    case 26:
        return QStringLiteral("OSTC 3");
    case 17:
    case 19:
        return QStringLiteral("OSTC 2");
    case 18:
        return QStringLiteral("Sport");
    case 51:
        return QStringLiteral("OSTC 2 TR");
    case 59:
        return QStringLiteral("OSTC 4");
    default:
        return QStringLiteral("Unknown");
    }
}

QString ostcModelName(unsigned int model)
{
    static const char *const names[] = {"OSTC", "OSTC Mk2", "OSTC 2N", "OSTC 2C"};
    // The model is the index into names, so this limit must match the array's length. Being
    // unsigned, it needs no test for negative values. A larger number gets the general name
    // "OSTC", not "Unknown".
    if (model < 4)
        return QString::fromLatin1(names[model]);
    THLog(QStringLiteral("Unknown OSTC Model: %1").arg(model));
    return QStringLiteral("OSTC");
}

}

void ostc_devinfo_callback(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    THUserData *record = recordOf(userdata);
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    const QString &type = record->importer->deviceType();
    record->brand = QStringLiteral("HW");
    record->serial = QString::number(info->serial);
    record->modelNumber = info->model;
    // The same number means different things in the two tables: 2 is "OSTC 2N" for the OSTC type
    // but "Unknown" for the OSTC 3 type. A Frog's name does not depend on the number.
    record->justModel = type == kFrog    ? QStringLiteral("Frog")
                        : type == kOSTC3 ? ostc3ModelName(info->model)
                                         : ostcModelName(info->model);
    THLog(QStringLiteral("[OSTC] Found %1 = %2").arg(info->model).arg(record->justModel));
}

int ostc_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                       void *userdata)
{
    THUserData *record = recordOf(userdata);
    if (!record)
        return 0;
    // The preferBottomTime setting is read again for each dive.
    const THOSTC::Decoded decoded = THOSTC::decode(bytesOf(data, size), contextOf(*record),
                                                   THSettings::shared().boolValue(QStringLiteral("preferBottomTime")));
    // The duplicate check comes before the look at failure, so a known dive that fails to decode
    // counts as known and not as unread. With an empty identifier there is nothing to look up.
    if (!decoded.dive.identifier.isEmpty()) {
        const DiveExistsResult exists = record->importer->diveExistsWithIdentifier(decoded.dive.identifier);
        if (exists != DiveExistsNew)
            return int(exists);
    }
    switch (decoded.failure) {
    case THOSTC::Failure::None: {
        THDive *dive = THWiredDownloadDive::store(decoded.dive, *record);
        // If store() gives null, keep() is not called and the answer is 0, as it is when keep()
        // fails.
        return dive && THWiredDownloadDive::keep(dive, *record) ? 1 : 0;
    }
    case THOSTC::Failure::Stop:
        // A dive that stops the download names itself in the download's error.
        record->error = decoded.dive.errorMessage.value_or(THWiredDownloadUnknownError);
        return decoded.answer;
    // Both failures are treated alike here; what sets them apart for the walk is the answer the
    // decoder chose.
    case THOSTC::Failure::Skip:
    case THOSTC::Failure::Reject:
        break;
    }
    // The walk goes on without the dive, but the run is not complete without it.
    THLog(QStringLiteral("[OSTC] The dive %1 was passed over: it could not be read").arg(decoded.dive.identifier));
    record->importer->noteDiveNotRead();
    return decoded.answer;
}

void THImporter_OSTC::import()
{
    THImporter::import();
    if (deviceType() == QLatin1String("THImporterOSTC") || deviceType() == kOSTC3 || deviceType() == kFrog)
        readFromOSTCPDC();
    else
        unsupported(*this);
}

void THImporter_OSTC::readFromOSTCPDC()
{
    THWiredDownload download;
    // A type that is neither Frog nor OSTC 3 falls through to the plain OSTC family. This relies
    // on import() having let just three types pass.
    download.family = deviceType() == kFrog    ? thdc::FAMILY_HW_FROG
                      : deviceType() == kOSTC3 ? thdc::FAMILY_HW_OSTC3
                                               : thdc::FAMILY_HW_OSTC;
    // The download gets the full name, while ostc_devinfo_callback writes "HW" into the record as
    // the brand.
    download.manufacturer = QStringLiteral("Heinrichs Weikamp");
    download.vendorPairs = {THVendorDescription{0x0403, 0x6001}, THVendorDescription{0x0403, 0x6015}};
    download.portPatterns = {QStringLiteral("/dev/tty.OSTC*")};
    download.noPortKey = QStringLiteral("NoDeviceFound");
    download.deviceOpenFailure = QStringLiteral("Failed to open the device.");
    download.eventMask = thdc::EVENT_DEVINFO;
    download.eventCallback = ostc_devinfo_callback;
    download.diveCallback = ostc_dive_callback;
    if (deviceType() == kFrog)
        download.deviceOpened = [](thdc::device_t *device, THUserData &) {
            // What the display shows does not matter to the download.
            thdc::hw_frog_device_display(device, "Thalvoning...");
            // Returned whatever came of the display call, so a Frog that refuses the text is still
            // downloaded.
            return true;
        };
    runWiredDownload(download);
}

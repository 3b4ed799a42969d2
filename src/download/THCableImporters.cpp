/*
 * Downloads dives from four cable-connected families by describing each one to the shared wired
 * sequence and answering its callbacks. Each import() runs the base class's step first; the
 * reading method then fills a THWiredDownload and hands it to runWiredDownload. Device-information
 * callbacks write brand, model and serial into the run's THUserData; dive callbacks read the model
 * and serial back through contextOf, decode the raw bytes and return what storeInline answers. The
 * order matters: the record's identity has to be in place before a dive is decoded. The Zeagle
 * sets no event callback and gets its identity from prepareRecord.
 */
#include "THCableImporters.h"

#include "download/THCableDecoders.h"
#include "download/THCableImporterSupport.h"
#include "download/THWiredDownload.h"
#include "platform/THLog.h"

#include <QDateTime>

using namespace THCableImporterSupport;

// ---- Darwin ---------------------------------------------------------------------------------------

void dacor_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata)
{
    // The record is used below without a check of its own, so this relies on
    // THWiredDownloadDevinfo answering null whenever userdata holds no usable record.
    THUserData *record = recordOf(userdata);
    const thdc::event_devinfo_t *info = THWiredDownloadDevinfo(device, event, data, userdata);
    if (!info)
        return;
    // Pads to six digits, so 1234 becomes "001234". It replaces the "unknown" that prepareRecord
    // puts there.
    record->serial = QString::asprintf("%06u", info->serial);
    // The family's interface cannot tell its computers apart: the model number (of the computer
    // chosen in the import window) says the memory layout, 0 for the Darwin, M1 and M2 (2-byte
    // samples), 1 for the Darwin Air and Airlab (3-byte samples with pressure drops); the chosen
    // name says which computer of that layout it is.
    const QString chosen = record->importer->model();
    switch (info->model) {
    case 0:
        record->justModel =
            (chosen == QLatin1String("M1") || chosen == QLatin1String("M2")) ? chosen : QStringLiteral("Darwin");
        break;
    case 1:
        record->justModel = chosen == QLatin1String("Airlab") ? chosen : QStringLiteral("Darwin Air");
        break;
    // The early return is needed: "Unknown" does not begin with "Darwin", so running on to the
    // brand choice below would turn the brand into Mares. The serial is already set by then.
    default:
        THLog(QStringLiteral("Unknown Model: %1").arg(info->model));
        record->brand = QStringLiteral("Dacor");
        record->justModel = QStringLiteral("Unknown");
        return;
    }
    // The Darwin and Darwin Air were sold by Dacor, the M1, M2 and Airlab by Mares.
    record->brand =
        record->justModel.startsWith(QLatin1String("Darwin")) ? QStringLiteral("Dacor") : QStringLiteral("Mares");
}

int dacor_darwinair_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                  void *userdata)
{
    THUserData *record = recordOf(userdata);
    if (!record)
        return 0;
    // The decoder names the two layouts by the Darwin and the Darwin Air; the Airlab's is the
    // Darwin Air's.
    THCableDecoders::Context context = contextOf(*record);
    // Only this local context is changed. The record keeps "Airlab" as its model, and
    // context.computer was filled before the change.
    if (context.model == QLatin1String("Airlab"))
        context.model = QStringLiteral("Darwin Air");
    return THWiredDownloadDive::storeInline(THCableDecoders::decodeDarwin(bytesOf(data, size), context), *record);
}

void THImporter_Dacor::import()
{
    THImporter::import();
    readFromPDC();
}

void THImporter_Dacor::readFromPDC()
{
    THWiredDownload download;
    download.family = thdc::FAMILY_MARES_DARWIN;
    download.noPortKey = QStringLiteral("NoSerialPort");
    download.eventMask = thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO;
    download.eventCallback = dacor_devinfo_callback;
    download.diveCallback = dacor_darwinair_dive_callback;
    download.prepareRecord = [](THUserData &record) { record.serial = QStringLiteral("unknown"); };
    runWiredDownload(download);
}

// ---- Leonardo -------------------------------------------------------------------------------------

void cressi_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata)
{
    THUserData *record = recordOf(userdata);
    const thdc::event_devinfo_t *info = THWiredDownloadDevinfo(device, event, data, userdata);
    if (!info)
        return;
    // Plain decimal without padding, unlike the Darwin's six digits.
    record->serial = QString::number(info->serial);
    record->brand = QStringLiteral("Cressi");
    switch (info->model) {
    case 1:
        record->justModel = QStringLiteral("Leonardo");
        break;
    case 4:
        record->justModel = QStringLiteral("Giotto");
        break;
    case 5:
        record->justModel = QStringLiteral("Newton");
        break;
    case 6:
        record->justModel = QStringLiteral("Drake");
        break;
    // An unlisted model number is logged but does not end the callback's work: brand and serial
    // stay as set above, and the decoder is later given "Unknown" as the model.
    default:
        THLog(QString::asprintf("Warning: Unknown Model: 0x%02x", info->model));
        record->justModel = QStringLiteral("Unknown");
        break;
    }
}

int cressi_leonardo_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                  void *userdata)
{
    THUserData *record = recordOf(userdata);
    if (!record)
        return 0;
    // The model in the context comes from cressi_devinfo_callback and matters to the decoder,
    // which treats the Drake's sample interval differently.
    return THWiredDownloadDive::storeInline(THCableDecoders::decodeLeonardo(bytesOf(data, size), contextOf(*record)),
                                            *record);
}

void THImporter_Cressi::import()
{
    THImporter::import();
    // One class answers for the device type by name, so a type other than this one ends in an
    // error on the importer instead of opening a port.
    if (deviceType() == QLatin1String("THImporterLeonardo"))
        readFromDevice();
    else
        unsupported(*this);
}

void THImporter_Cressi::readFromDevice()
{
    THWiredDownload download;
    download.family = thdc::FAMILY_CRESSI_LEONARDO;
    download.vendorPairs = {THVendorDescription{0x0403, 0x87D0}, THVendorDescription{0x0403, 0x6001}};
    download.portPatterns = {QStringLiteral("/dev/tty.usbserial*")};
    download.deviceOpenFailure = QStringLiteral("Failed to open the device.");
    download.eventMask = thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO;
    download.eventCallback = cressi_devinfo_callback;
    download.diveCallback = cressi_leonardo_dive_callback;
    runWiredDownload(download);
}

// ---- Sensus Ultra ---------------------------------------------------------------------------------

void reefnet_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata)
{
    THUserData *record = recordOf(userdata);
    // This callback does its own checks. The event mask also asks for progress events, and those
    // must leave here before data is read as device information.
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    record->brand = QStringLiteral("Reefnet");
    // Pads to five digits after the prefix, so 123 becomes "U-00123".
    record->serial = QString::asprintf("U-%05u", info->serial);
    record->justModel = QStringLiteral("Sensus Ultra");
    // Zero-filled so that bytes the call below does not write count as 0 when the clock is put
    // together.
    unsigned char handshake[24] = {};
    if (thdc::reefnet_sensusultra_device_get_handshake(device, handshake, sizeof handshake) != thdc::STATUS_SUCCESS)
        THLog(QStringLiteral("[Reefnet] The handshake could not be read; the clock counts from 0."));
    // Bytes 4 to 7 hold the clock, lowest byte first: 10 27 00 00 in hex gives 0x2710, which is
    // 10000. Each byte is widened to quint32 before its shift, so a high top byte cannot run into
    // the sign bit of an int.
    const quint32 clock =
        quint32(handshake[4]) | quint32(handshake[5]) << 8 | quint32(handshake[6]) << 16 | quint32(handshake[7]) << 24;
    // The same 32 bits read as signed, the type decodeSensusUltra takes; a counter above
    // 0x7FFFFFFF becomes negative.
    record->clockTime = qint32(clock);
    // Taken right after the clock was read because the two values form a pair: the decoder places
    // each dive by them, so a delay between the readings would shift the starts by that much.
    record->systemTime = QDateTime::currentDateTime();
}

int reefnet_sensusultra_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                      void *userdata)
{
    THUserData *record = recordOf(userdata);
    if (!record)
        return 0;
    // If no valid host time was recorded, the moment of this call stands in for it, so the decoder
    // is given a usable date.
    const QDateTime host = record->systemTime.isValid() ? record->systemTime : QDateTime::currentDateTime();
    const THDecodedDive decoded = THCableDecoders::decodeSensusUltra(bytesOf(data, size), contextOf(*record),
                                                                     qint32(record->clockTime.toInt()), host);
    const int answer = THWiredDownloadDive::storeInline(decoded, *record);
    return answer;
}

void THImporter_Reefnet::import()
{
    THImporter::import();
    if (deviceType() == QLatin1String("THImporterReefnetSensusUltra"))
        importFromPDC();
    else
        unsupported(*this);
}

void THImporter_Reefnet::importFromPDC()
{
    THWiredDownload download;
    download.family = thdc::FAMILY_REEFNET_SENSUSULTRA;
    download.portPatterns = {QStringLiteral("/dev/tty.usbserial")};
    download.noPortKey = QStringLiteral("NoSerialPort");
    download.eventMask = thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO;
    download.eventCallback = reefnet_devinfo_callback;
    download.diveCallback = reefnet_sensusultra_dive_callback;
    runWiredDownload(download);
}

// ---- N2iTiON 3 ------------------------------------------------------------------------------------

int zeagle_n2ition3_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                  void *userdata)
{
    THUserData *record = recordOf(userdata);
    if (!record)
        return 0;
    return THWiredDownloadDive::storeInline(THCableDecoders::decodeZeagle(bytesOf(data, size), contextOf(*record)),
                                            *record);
}

void THImporter_Zeagle::import()
{
    THImporter::import();
    readFromPDC();
}

void THImporter_Zeagle::readFromPDC()
{
    THWiredDownload download;
    download.family = thdc::FAMILY_ZEAGLE_N2ITION3;
    download.noPortKey = QStringLiteral("NoSerialPort");
    download.diveCallback = zeagle_n2ition3_dive_callback;
    // With no event callback to fill the record, brand, model and serial are fixed here; the dive
    // callback passes the model and serial on through contextOf.
    download.prepareRecord = [](THUserData &record) {
        record.brand = QStringLiteral("Zeagle");
        record.justModel = QStringLiteral("N2iTiON 3");
        record.serial = QStringLiteral("unknown");
    };
    runWiredDownload(download);
}

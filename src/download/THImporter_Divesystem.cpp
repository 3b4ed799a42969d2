/*
 * Downloads over a serial port and decodes the dives in place, for computers sold under several
 * brands. The record starts with the manufacturer the user selected; divesystem_devinfo_callback
 * then adds model and serial, and divesystem_dive_callback needs both to decode a dive and build
 * its identifiers.
 */
#include "THImporter_Divesystem.h"

#include "download/THDivesystemDecoder.h"
#include "download/THWiredDownload.h"
#include "platform/THLog.h"

void divesystem_devinfo_callback(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    // The event type is tested before the cast below, because data holds an event_devinfo_t for
    // this event alone.
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    record->modelNumber = info->model;
    const QString name = THDivesystemDecoder::modelName(info->model);
    // An unknown number is logged and the download goes on, with an empty model name in the
    // record.
    if (name.isEmpty())
        THLog(QString::asprintf("Unknown Model: 0x%02x", info->model));
    // For other models the brand set by prepareRecord stays in place.
    if (THDivesystemDecoder::isSeacModel(info->model))
        record->brand = QStringLiteral("Seac");
    // Zeros fill up short numbers: 1234 becomes "001234".
    const QString serial = QString::asprintf("%06d", int(info->serial));
    THLog(QStringLiteral("[Importer] Found model %1 = %2 (%3)").arg(info->model).arg(name, serial));
    record->justModel = name;
    record->serial = serial;
}

int divesystem_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                             void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    if (!record || !record->importer)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), data ? qsizetype(size) : 0);
    const THDecodedDive decoded =
        THDivesystemDecoder::decode(bytes, unsigned(record->modelNumber), record->model(), record->serial);
    // The zone-dependent identifier is handed over as a second one to look for, but only when it
    // differs from the new one; otherwise the list stays empty.
    const QString older = THDivesystemDecoder::localIdentifierFor(THDivesystemDecoder::startOf(bytes), record->serial);
    return THWiredDownloadDive::storeInline(decoded, *record, 1,
                                            older != decoded.identifier ? QStringList{older} : QStringList());
}

void THImporter_Divesystem::import()
{
    THImporter::import();
    readFromPDC();
}

void THImporter_Divesystem::readFromPDC()
{
    THLog(QStringLiteral("[Importer] Downloading %1 %2").arg(selectedManufacturer(), model()));
    THWiredDownload download;
    download.family = thdc::FAMILY_DIVESYSTEM_IDIVE;
    download.channel = THWiredDownload::Channel::Serial;
    download.portPatterns = {QStringLiteral("/dev/tty.usbserial-DA009JM4")};
    download.noPortKey = QStringLiteral("NoSerialPort");
    download.eventMask = thdc::EVENT_DEVINFO;
    download.eventCallback = divesystem_devinfo_callback;
    download.diveCallback = divesystem_dive_callback;
    download.reportParserError = true;
    const QString brand = selectedManufacturer();
    // The brand is captured by value, so the function keeps its own copy and need not reach back
    // into the importer.
    download.prepareRecord = [brand](THUserData &record) { record.brand = brand; };
    runWiredDownload(download);
}

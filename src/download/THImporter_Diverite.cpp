/*
 * Downloads over a serial port and decodes the dives in place, without a THParser. readFromPDC()
 * describes the run in a THWiredDownload, whose callbacks share one THUserData record:
 * nitekq_event_callback writes brand, model and serial, and nitekq_dive_callback passes model and
 * serial on to the decoder before the result is stored.
 */
#include "THImporter_Diverite.h"

#include "download/THDiveriteDecoder.h"
#include "download/THWiredDownload.h"
#include "platform/THLog.h"

void nitekq_event_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    const thdc::event_devinfo_t *info = THWiredDownloadDevinfo(device, event, data, userdata);
    if (!info)
        return;
    record->brand = QStringLiteral("Dive Rite");
    record->justModel = QStringLiteral("NiTek Q");
    // Padded to six digits but never cut: serial 48879 (0xBEEF) becomes "00BEEF", while a value
    // above 0xFFFFFF keeps its extra digits.
    record->serial = QString::asprintf("%06x", info->serial).toUpper();
}

int nitekq_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                         void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    if (!record || !record->importer)
        return 0;
    // A null pointer gives an empty array whatever size says, so the decoder never reads through
    // it.
    const QByteArray bytes(reinterpret_cast<const char *>(data), data ? qsizetype(size) : 0);
    const THDecodedDive decoded =
        THDiveriteDecoder::decode(bytes, record->model(), record->serial, record->importer->timezone());
    // A known dive is skipped in every mode: the walk always goes on.
    return THWiredDownloadDive::storeInline(decoded, *record, -9, {}, 1);
}

void THImporter_Diverite::import()
{
    THImporter::import();
    readFromPDC();
}

void THImporter_Diverite::readFromPDC()
{
    THWiredDownload download;
    download.family = thdc::FAMILY_DIVERITE_NITEKQ;
    download.channel = THWiredDownload::Channel::Serial;
    download.portPatterns = {QStringLiteral("/dev/tty.usbmodem*")};
    download.noPortKey = QStringLiteral("NoSerialPort");
    download.eventMask = thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO;
    download.eventCallback = nitekq_event_callback;
    download.diveCallback = nitekq_dive_callback;
    download.reportParserError = true;
    runWiredDownload(download);
}

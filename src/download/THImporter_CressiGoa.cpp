/*
 * Sets up a serial download for the Cressi computers and turns each raw dive into a stored one.
 * import() runs the base import, sets the cable's vendor pair and calls readFromDevice(), which
 * fills a THWiredDownload and hands it to runWiredDownload(). The two callbacks share one
 * THUserData record: goa_event_callback writes brand, serial and model into it, and
 * goa_dive_callback takes the brand from there when it asks for a parser, so the device
 * information needs to come before the dives.
 */
#include "THImporter_CressiGoa.h"

#include "download/THWiredDownload.h"
#include "parsers/THParser.h"
#include "platform/THLog.h"

namespace {

// Used in the download's set-up and again in the dive callback, so that both name the same parser.
const QString kGoaParserType = QStringLiteral("cressi_goa_parser");

}

QString goa_model_name(unsigned int model)
{
    switch (model) {
    case 1:
        return QStringLiteral("Cartesio");
    case 2:
        return QStringLiteral("Goa");
    case 9:
        return QStringLiteral("Neon");
    default:
        // Logged in hex, so model 10 shows as 0x0a.
        THLog(QString::asprintf("[Cressi] Unknown Model: 0x%02x", model));
        return QStringLiteral("Unknown");
    }
}

void goa_event_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    // Progress events arrive here too, since eventMask asks for them. A null result means there is
    // no device information to copy, and the record stays as it was.
    const thdc::event_devinfo_t *info = THWiredDownloadDevinfo(device, event, data, userdata);
    if (!info)
        return;
    record->serial = QString::number(info->serial);
    record->brand = QStringLiteral("Cressi");
    THLog(QStringLiteral("[Cressi] Serial: #%1").arg(record->serial));
    record->justModel = goa_model_name(info->model);
    record->firmware = info->firmware;
    record->modelNumber = info->model;
}

int goa_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int, void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    if (!record || !record->importer)
        return 0;
    THLog(QStringLiteral("[Goa] parser size=%1").arg(size));
    std::unique_ptr<THParser> parser =
        THWiredDownloadDive::parserFor(kGoaParserType, record->brand, *record, data, size);
    if (!parser)
        return 0;
    switch (parser->parse()) {
    case THParseResultSuccess:
        return THWiredDownloadDive::keep(parser->dive(), *record) ? 1 : 0;
    case THParseResultDiveExists:
        // The importer, not this callback, decides whether a known dive ends the walk.
        return record->importer->returnCodeForExistingDiveWithIdentifier(parser->identifier());
    default:
        THWiredDownloadDive::noteFailure(*parser, *record, QStringLiteral("[Importer] Error:"));
        return 0;
    }
}

void THImporter_CressiGoa::import()
{
    THImporter::import();
    setVID(0x0403, 0x87D0);
    readFromDevice();
}

void THImporter_CressiGoa::readFromDevice()
{
    THWiredDownload download;
    download.family = thdc::FAMILY_CRESSI_GOA;
    download.channel = THWiredDownload::Channel::Serial;
    // The same pair that import() gives to setVID(); keep the two in step.
    download.vendorPairs = {THVendorDescription{0x0403, 0x87D0}};
    download.portPatterns = {QStringLiteral("/dev/tty.usbserial*")};
    download.noPortKey = QStringLiteral("NoDeviceFound");
    download.deviceOpenFailure = QStringLiteral("Failed to open the device.");
    download.eventMask = thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO;
    download.eventCallback = goa_event_callback;
    download.diveCallback = goa_dive_callback;
    download.parserType = kGoaParserType;
    download.reportParserError = true;
    download.deviceOpened = [](thdc::device_t *, THUserData &) {
        THLog(QStringLiteral("[Importer] Device opened."));
        return true;
    };
    runWiredDownload(download);
}

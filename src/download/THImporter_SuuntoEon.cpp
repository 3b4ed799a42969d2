#include "THImporter_SuuntoEon.h"

#include "download/THWiredDownload.h"
#include "parsers/THParser.h"
#include "platform/THLog.h"

namespace {

const QString kEonParserType = QStringLiteral("suunto_eonsteel_parser");

}

int eon_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int, void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    if (!record || !record->importer)
        return 0;
    std::unique_ptr<THParser> parser =
        THWiredDownloadDive::parserFor(kEonParserType, record->brand, *record, data, size);
    if (!parser)
        return 0;
    switch (parser->parse()) {
    case THParseResultSuccess:
        // The computer's own serial and model name, as its log tells them.
        record->serial = parser->serial();
        record->justModel = parser->device();
        return THWiredDownloadDive::keep(parser->dive(), *record, true) ? 1 : 0;
    case THParseResultNoHeader:
        // Not counted as a dive left out: the log is a file the computer keeps, read whole to the
        // size the computer gives for it, and one without the summary the computer writes when
        // a dive ends (its depth and duration) is a log it never finished. Every run reads it
        // the same way, so counting it would leave every run from that computer incomplete.
        THLog(QStringLiteral("[Importer] Skipping incomplete dive."));
        return 1;
    case THParseResultDiveExists:
        return record->importer->returnCodeForExistingDiveWithIdentifier(parser->identifier());
    default:
        THWiredDownloadDive::noteFailure(*parser, *record, QStringLiteral("[Importer] Error:"));
        return 0;
    }
}

void THImporter_SuuntoEon::import()
{
    THLog(QStringLiteral("[Importer] Importing from Suunto EON Steel"));
    THImporter::import();
    importFromDevice();
}

void THImporter_SuuntoEon::updateStatusWithMessage(const QString &text)
{
    updateProgressWithString(text);
}

void THImporter_SuuntoEon::importFromDevice()
{
    updateStatusWithMessage(QStringLiteral("Looking for device..."));
    THWiredDownload download;
    download.family = thdc::FAMILY_SUUNTO_EONSTEEL;
    download.channel = THWiredDownload::Channel::UsbHid;
    download.usbHidFailure = QStringLiteral("Failed to open device.");
    download.deviceOpenFailure = QStringLiteral("Failed to open device.");
    download.diveCallback = eon_dive_callback;
    download.parserType = kEonParserType;
    download.reportParserError = true;
    download.prepareRecord = [this](THUserData &record) {
        record.brand = QStringLiteral("Suunto");
        record.justModel = QStringLiteral("EON Steel");
        record.gearCache = allGear();
        record.debugOutputFolder = outputFolder();
    };
    download.deviceOpened = [this](thdc::device_t *, THUserData &) {
        updateStatusWithMessage(QStringLiteral("Device Found! Downloading dives..."));
        return true;
    };
    runWiredDownload(download);
}

/*
 * Runs a download over USB-HID or a serial port and passes each dive to a parser.
 * importFromDevice() picks the channel from the device type and gives the callbacks to
 * runWiredDownload(). g2_devinfo_callback fills the shared THUserData record first, then uses it
 * to look up the newest stored dive through timestampFromUserData() and to limit what the device
 * sends. g2_dive_callback parses and keeps the dives that follow.
 */
#include "THImporter_G2.h"

#include "download/THImportMode.h"
#include "download/THWiredDownload.h"
#include "model/THEntityKeys.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "parsers/THParser.h"
#include "platform/THLog.h"

#include <QHash>
#include <algorithm>

namespace {

const QString kG2ParserType = QStringLiteral("g2_parser");

}

QString g2_model_name(unsigned int model)
{
    static const QHash<unsigned int, QString> names = {
        {23, QStringLiteral("Aladin Sport Matrix")},
        {32, QStringLiteral("Meridian")},
        {34, QStringLiteral("Aladin Square")},
        {36, QStringLiteral("Chromis")},
        {38, QStringLiteral("Mantis 2")},
        {50, QStringLiteral("G2")},
        {52, QStringLiteral("Galileo 3")},
        {66, QStringLiteral("G2 HUD")},
        {80, QStringLiteral("Luna 2.0 AI")},
        {81, QStringLiteral("Luna 2.0")},
    };
    // A number outside the table gives an empty string, and nothing is logged.
    return names.value(model);
}

void g2_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    record->serial = QString::number(info->serial);
    record->brand = QStringLiteral("Scubapro");
    record->justModel = g2_model_name(info->model);
    record->firmware = info->firmware;
    record->modelNumber = info->model;
    // The record holds its importer as the base type. If it is null or of another class, the cast
    // gives null and the download runs without a fingerprint.
    auto *importer = dynamic_cast<THImporter_G2 *>(record->importer);
    // Serial, brand and model must already be in the record, because the lookup finds the stored
    // computer by these three.
    const std::uint32_t timestamp = importer ? importer->timestampFromUserData(*record) : 0;
    // Zero stands for "no stored dive to stop at", so no fingerprint is set.
    if (timestamp != 0) {
        THLog(QStringLiteral("[G2] Setting timestamp: %1").arg(timestamp));
        // The lowest byte goes first, whatever the byte order of this machine: 0x12345678 becomes
        // 78 56 34 12.
        const unsigned char fingerprint[4] = {
            static_cast<unsigned char>(timestamp & 0xFF), static_cast<unsigned char>((timestamp >> 8) & 0xFF),
            static_cast<unsigned char>((timestamp >> 16) & 0xFF), static_cast<unsigned char>((timestamp >> 24) & 0xFF)};
        thdc::device_set_fingerprint(device, fingerprint, sizeof fingerprint);
    }
}

int g2_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int, void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    if (!record || !record->importer)
        return 0;
    std::unique_ptr<THParser> parser =
        THWiredDownloadDive::parserFor(kG2ParserType, QStringLiteral("Scubapro"), *record, data, size);
    if (!parser)
        return 0;
    switch (parser->parse()) {
    case THParseResultSuccess:
        THLog(QStringLiteral("[G2] Dive processed"));
        return THWiredDownloadDive::keep(parser->dive(), *record) ? 1 : 0;
    case THParseResultDiveExists:
        // The importer's answer decides whether the walk stops at a known dive.
        return record->importer->returnCodeForExistingDiveWithIdentifier(parser->identifier());
    default:
        // The walk goes on; the download ends with this message once it is over.
        THWiredDownloadDive::noteFailure(*parser, *record, QStringLiteral("[G2] Error:"));
        return -10;
    }
}

void THImporter_G2::import()
{
    THLog(QStringLiteral("[Importer] Importing from Scubapro G2"));
    THImporter::import();
    importFromDevice();
}

void THImporter_G2::updateStatusWithMessage(const QString &text)
{
    updateProgressWithString(text);
}

std::uint32_t THImporter_G2::timestampFromUserData(const THUserData &record)
{
    // In the other modes stored dives have to be read again, so no timestamp is given.
    if (!stopsAtKnownDives())
        return 0;
    THGearItem *computer = existingComputerWithNameManufacturerSerial(record.justModel, record.brand, record.serial);
    if (!computer)
        return 0;
    const QList<THManagedObject *> dives = computer->objectsForKey(THGearItemKeys::relationshipGearToDives);
    THManagedObject *newest = nullptr;
    QDateTime newestDate;
    for (THManagedObject *dive : dives) {
        const QDateTime date = dive->valueForKey(THDiveKeys::rawDate).toDateTime();
        // The first dive is taken even without a valid date, so a non-empty list always yields
        // one. A valid date then replaces an invalid one, and on equal dates the later entry wins.
        // With the dates invalid, 1 May, 3 May, 2 May, the choice moves from the first to the
        // second to the third dive and stays there.
        if (!newest || (date.isValid() && (!newestDate.isValid() || date >= newestDate))) {
            newest = dive;
            newestDate = date;
        }
    }
    if (!newest)
        return 0;
    const QString identifier = newest->valueForKey(THDiveKeys::identifier).toString();
    bool ok = false;
    // Section -1 is the text after the last dash: "a-b-500000" gives 500000. An identifier without
    // a dash is taken whole.
    const qulonglong value = identifier.section(QLatin1Char('-'), -1).toULongLong(&ok);
    // Parsing into 64 bits lets a number too large for the fingerprint be noticed instead of cut:
    // 4294967296 gives 0, as does text that is not a number.
    return ok && value <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(value) : 0;
}

void THImporter_G2::importFromDevice()
{
    THLog(QStringLiteral("[G2] Importing from Scubapro G2"));
    updateStatusWithMessage(QStringLiteral("Looking for device..."));
    // Every device type other than the Meridian goes over USB-HID.
    const bool meridian = deviceType() == meridianType;

    THWiredDownload download;
    download.family = thdc::FAMILY_UWATEC_SMART;
    if (meridian) {
        THLog(QStringLiteral("[G2] Opening serial device"));
        download.channel = THWiredDownload::Channel::Serial;
        download.noPortKey = QStringLiteral("NoDeviceFound");
        download.serialOpenFailure = QStringLiteral("Failed to open the port.");
    } else {
        THLog(QStringLiteral("[G2] Opening hid device..."));
        download.channel = THWiredDownload::Channel::UsbHid;
        download.usbHidFailure = QStringLiteral("Failed to open hid device.");
    }
    download.deviceOpenFailure = QStringLiteral("Failed to open device.");
    download.eventMask = thdc::EVENT_DEVINFO;
    download.eventCallback = g2_devinfo_callback;
    download.diveCallback = g2_dive_callback;
    download.parserType = kG2ParserType;
    download.reportParserError = true;
    // These are starting values, also for a Meridian; the device information overwrites them with
    // the real model.
    download.prepareRecord = [](THUserData &record) {
        record.brand = QStringLiteral("Scubapro");
        record.justModel = QStringLiteral("G2");
    };
    // The lambda captures this, so the importer has to stay alive until runWiredDownload() is done
    // with it.
    download.deviceOpened = [this](thdc::device_t *, THUserData &) {
        updateStatusWithMessage(QStringLiteral("Device Found! Downloading dives..."));
        return true;
    };
    runWiredDownload(download);
}

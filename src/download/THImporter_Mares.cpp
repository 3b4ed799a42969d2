/*
 * Downloads several families of Mares computers, with the importer type choosing how. import()
 * lets the listed types through, and readFromPDC() finds the type's row in kTypes, which sets the
 * family, the first model name and the dive callback. The callbacks share one THUserData record:
 * on the Icon HD path readMemorySerial() may put a serial there, mares_devinfo_callback then
 * decides whether to keep it, and mares_iconhd_dive_callback picks its parser by the model name
 * found there.
 */
#include "THImporter_Mares.h"

#include "download/THCableImporterSupport.h"
#include "download/THMaresPuckDecoder.h"
#include "download/THWiredDownload.h"
#include "parsers/THParser.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <array>

using namespace THCableImporterSupport;

namespace {

// One row for each importer type that can be downloaded. The model is a starting name until the
// device information arrives; iconHD selects both the dive callback and the reading of the serial
// from memory.
struct MaresType {
    const char *type;
    thdc::family_t family;
    const char *model;
    bool iconHD;
};

// The Nemo has a family of its own but shares the inline decoder with the Puck rows.
constexpr std::array<MaresType, 5> kTypes = {{
    {"THImporterIconHD", thdc::FAMILY_MARES_ICONHD, "Icon HD", true},
    {"THImporterIconHDNetReady", thdc::FAMILY_MARES_ICONHD, "Icon HD", true},
    {"THImporterNemo", thdc::FAMILY_MARES_NEMO, "Nemo", false},
    {"THImporterNemoWide", thdc::FAMILY_MARES_PUCK, "Nemo Wide", false},
    {"THImporterPuck", thdc::FAMILY_MARES_PUCK, "Puck", false},
}};

QString modelName(unsigned int model)
{
    switch (model) {
    case 0:
        return QStringLiteral("Nemo");
    case 1:
        return QStringLiteral("Nemo Wide");
    case 4:
        return QStringLiteral("Nemo Air");
    case 7:
        return QStringLiteral("Puck");
    case 15:
        return QStringLiteral("Matrix");
    case 16:
        return QStringLiteral("Smart");
    case 17:
        return QStringLiteral("Nemo Excel");
    case 18:
        return QStringLiteral("Nemo Apneist");
    case 19:
        return QStringLiteral("Puck Air");
    case 20:
        return QStringLiteral("Icon HD");
    case 21:
        return QStringLiteral("Icon HD Net Ready");
    case 24:
        return QStringLiteral("Puck Pro");
    case 25:
        return QStringLiteral("Nemo Wide 2");
    case 28:
        // mares_iconhd_dive_callback compares the record's model with this text to pick the
        // parser, so the two must change together.
        return QStringLiteral("Genius");
    case 31:
        return QStringLiteral("Puck 2");
    case 35:
        return QStringLiteral("Quad Air");
    case 36:
        return QStringLiteral("Smart Air");
    case 41:
        return QStringLiteral("Quad");
    // The number has to be compared whole: its low 16 bits are 16, so cutting it to 16 bits would
    // turn a Smart Apnea into a Smart.
    case 0x10010:
        return QStringLiteral("Smart Apnea");
    default:
        THLog(QStringLiteral("[Mares] Unknown Model: %1").arg(model));
        return QStringLiteral("Unknown");
    }
}

// The Icon HD's memory holds its serial as two words: "<word at 12>-<word at 4>".
bool readMemorySerial(thdc::device_t *device, THUserData &record)
{
    THLog(QStringLiteral("[Importer] Reading serial number."));
    unsigned char header[140] = {};
    const thdc::status_t status = thdc::device_read(device, 0, header, sizeof header);
    if (status != thdc::STATUS_SUCCESS) {
        // The error is raised here, with the status number in its text, so the caller needs
        // nothing more than the false.
        record.importer->raiseDownloadError(THLocalized(QStringLiteral("FailedReadingHeader")).arg(status));
        return false;
    }
    // Joins four bytes, lowest first: 01 02 00 00 gives 513. Each byte is widened to quint32
    // before the shift, since a plain int would run into its sign bit when a byte of 0x80 or more
    // moves up by 24.
    auto word = [&header](int at) {
        return quint32(header[at]) | quint32(header[at + 1]) << 8 | quint32(header[at + 2]) << 16
               | quint32(header[at + 3]) << 24;
    };
    // If either word is all ones, the record's serial is left alone. The step still succeeds, and
    // the device information can supply a serial later.
    if (word(12) != 0xFFFFFFFFu && word(4) != 0xFFFFFFFFu)
        record.serial = QStringLiteral("%1-%2").arg(word(12)).arg(word(4));
    return true;
}

}

void mares_devinfo_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata)
{
    THUserData *record = recordOf(userdata);
    const thdc::event_devinfo_t *info = THWiredDownloadDevinfo(device, event, data, userdata);
    if (!info)
        return;
    // The Icon HD's devinfo serial is two numbers; the Net Ready keeps its memory serial when it
    // has one; the Nemo Wide 2 keeps what it had.
    if (info->model != 21 && info->model != 25)
        record->serial = QString::asprintf("%06u", info->serial);
    // The last four decimal digits form the second part, and both parts are filled up with spaces,
    // not zeros: 1230045 gives " 123-  45". The spaces are part of the stored serial, so another
    // format would no longer match it.
    const QString split = QString::asprintf("%4d-%4d", int(info->serial / 10000), int(info->serial % 10000));
    // Model 20 takes the split form even if its memory gave a serial. Model 21 takes it only if
    // readMemorySerial() left the serial empty.
    if (info->model == 20 || (info->model == 21 && record->serial.isEmpty()))
        record->serial = split;
    record->brand = QStringLiteral("Mares");
    record->justModel = modelName(info->model);
    record->modelNumber = info->model;
    THLog(QStringLiteral("[Mares] Found model %1 (#%2)").arg(record->justModel, record->serial));
}

int mares_puck_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                             void *userdata)
{
    THUserData *record = recordOf(userdata);
    if (!record)
        return 0;
    return THWiredDownloadDive::storeInline(THMaresPuck::decode(bytesOf(data, size), contextOf(*record)), *record);
}

int mares_iconhd_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                               void *userdata)
{
    THUserData *record = recordOf(userdata);
    if (!record)
        return 0;
    // The name "Genius" comes from the device information; the set-up starts with "Icon HD". A
    // dive handled before that event would therefore go to the Icon HD parser.
    const bool genius = record->justModel == QLatin1String("Genius");
    THLog(genius ? QStringLiteral("[Importer] Creating Genius parser.")
                 : QStringLiteral("[Importer] Creating IconHD parser."));
    std::unique_ptr<THParser> parser = THWiredDownloadDive::parserFor(
        genius ? QStringLiteral("mares_genius_style_parser") : QStringLiteral("mares_icon_style_parser"), record->brand,
        *record, data, size);
    // Without a parser the answer is 0, and the dive is not stored.
    return parser ? THWiredDownloadDive::parseAndKeep(*parser, *record) : 0;
}

void THImporter_Mares::import()
{
    THImporter::import();
    static const QStringList types = {QStringLiteral("THImporterNemo"),          QStringLiteral("THImporterNemoWide"),
                                      QStringLiteral("THImporterNemoWide2"),     QStringLiteral("THImporterPuck"),
                                      QStringLiteral("THImporterSmart"),         QStringLiteral("THImporterIconHD"),
                                      QStringLiteral("THImporterIconHDNetReady")};
    if (types.contains(deviceType()))
        readFromPDC();
    else
        unsupported(*this);
}

void THImporter_Mares::readFromPDC()
{
    const MaresType *chosen = nullptr;
    for (const MaresType &t : kTypes)
        if (deviceType() == QLatin1String(t.type))
            chosen = &t;
    // A type can pass the list in import() and still have no row: "THImporterSmart" does, and ends
    // here before any download is set up.
    if (!chosen) {
        raiseDownloadError(THLocalized(QStringLiteral("UnknownDevice")));
        return;
    }
    const QString model = QString::fromLatin1(chosen->model);
    THWiredDownload download;
    download.family = chosen->family;
    download.portPatterns = {QStringLiteral("/dev/tty.usbmodem*")};
    download.noPortKey = QStringLiteral("NoSerialPort");
    download.eventMask = thdc::EVENT_PROGRESS | thdc::EVENT_DEVINFO;
    download.eventCallback = mares_devinfo_callback;
    download.diveCallback = chosen->iconHD ? mares_iconhd_dive_callback : mares_puck_dive_callback;
    // The name is copied into the lambda, which therefore does not depend on the local variable.
    download.prepareRecord = [model](THUserData &record) { record.justModel = model; };
    // The Nemo and its kin send their memory when the diver starts the transfer on the computer,
    // and the download waits for that as long as it takes: the window's Cancel must reach it.
    if (chosen->iconHD)
        download.deviceOpened = readMemorySerial;
    runWiredDownload(download);
}

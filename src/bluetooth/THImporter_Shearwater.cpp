/*
 * Picks an import route from the importer type and, for the Petrel route, hands two callbacks to
 * the wired download. The first puts the computer's brand and serial number in the shared
 * THUserData record; the second corrects the model name and gives the dive to processDive. That
 * method tests size, date and identifier before it decodes or stores anything, and its answer
 * tells the download whether to go on.
 */
#include "THImporter_Shearwater.h"

#include "download/THImportMode.h"
#include "download/THWiredDownload.h"
#include "model/THDive.h"
#include "parsers/THDiveWriter.h"
#include "parsers/THMachineZone.h"
#include "parsers/THParserShearwaterPredator.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"

namespace {

// The byte 115 before the end of a dive names the model.
constexpr unsigned kModelByteFromEnd = 115;

void shearwater_devinfo_callback(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    // Eight upper-case hex digits, padded with zeros: 0x1A2B3C becomes "001A2B3C". processDive
    // builds the dive identifiers with this text, so another format would make known dives look
    // new.
    const QString serial = QStringLiteral("%1").arg(info->serial, 8, 16, QLatin1Char('0')).toUpper();
    THLog(QStringLiteral("Got serial: %1").arg(serial));
    THLog(QStringLiteral("     Model: %1").arg(info->model));
    record->brand = QStringLiteral("Shearwater");
    record->serial = serial;
    // A first name only: shearwater_dive_callback replaces it when the model byte is 3, 4 or 5,
    // and it stays for other values.
    record->justModel = QStringLiteral("Petrel");
}

int shearwater_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                             void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    auto *importer = record ? dynamic_cast<THImporter_Shearwater *>(record->importer) : nullptr;
    if (!importer || !data)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // A dive of exactly 115 bytes has its model byte at index 0. A shorter one would give an index
    // outside the data, so it keeps the model name already in the record.
    if (size >= kModelByteFromEnd) {
        const int model = quint8(bytes.at(qsizetype(size - kModelByteFromEnd)));
        THLog(QStringLiteral("[Importer] Shearwater Model: %1").arg(model));
        record->justModel = THImporter_Shearwater::modelForByte(model, importer->model(), record->justModel);
    }
    // No latest dive is passed, so on this route the date test in processDive is off and known
    // dives are found by identifier.
    return importer->processDive(bytes, *record, nullptr);
}

}

void THImporter_Shearwater::import()
{
    THImporter::import();
    if (deviceType() == QLatin1String("THImporterShearwaterPredator")) {
        importFromPredator();
    } else if (deviceType() == QLatin1String("THImporterShearwaterPetrel")) {
        importFromPetrel();
    } else if (!m_documents.isEmpty()) {
        performImport();
    } else {
        THLog(QStringLiteral("Warning: No filename specified."));
        // The window waits for an end report, so even this run gives one.
        raiseError(QStringLiteral("No Shearwater file was given to import."));
    }
}

// ---- The Petrel serial download --------------------------------------------------------------------

QString THImporter_Shearwater::portPatternForModel(const QString &model)
{
    if (model == QLatin1String("NERD"))
        return QStringLiteral("/dev/tty.NERD*");
    if (model == QLatin1String("Perdix"))
        return QStringLiteral("/dev/tty.Perdix*");
    return QStringLiteral("/dev/tty.Petrel*");
}

QString THImporter_Shearwater::modelForByte(int byte, const QString &chosenModel, const QString &current)
{
    switch (byte) {
    case 5:
        return QStringLiteral("Perdix");
    case 4:
        return QStringLiteral("NERD");
    case 3:
        // Byte 3 is shared by both Petrel models, so the model chosen for the import decides
        // between them.
        return chosenModel == QLatin1String("Petrel 2") ? QStringLiteral("Petrel 2") : QStringLiteral("Petrel");
    default:
        return current;
    }
}

void THImporter_Shearwater::importFromPetrel()
{
    THWiredDownload download;
    download.family =
        model() == QLatin1String("Predator") ? thdc::FAMILY_SHEARWATER_PREDATOR : thdc::FAMILY_SHEARWATER_PETREL;
    download.portPatterns = {portPatternForModel(model())};
    download.noPortKey = QStringLiteral("NoSerialPortBluetooth");
    download.eventMask = thdc::EVENT_DEVINFO;
    download.eventCallback = shearwater_devinfo_callback;
    download.diveCallback = shearwater_dive_callback;
    runWiredDownload(download);
}

// ---- One record ----------------------------------------------------------------------------------------

int THImporter_Shearwater::processDive(const QByteArray &record, THUserData &userData, THDive *latestDive)
{
    if (!THParserShearwaterPredator::isComplete(userData.justModel, record)) {
        THLog(QStringLiteral("[Shearwater] A dive record of %1 bytes is too short for its layout; left out.")
                  .arg(record.size()));
        // The walk goes on, but the run is not complete without it.
        noteDiveNotRead();
        return 1;
    }
    // The computer's clock time, kept as the dive's clock time in the importer's zone.
    const QDateTime clock = THParserShearwaterPredator::clockStart(record);
    const QTimeZone zone = timezone().isValid() ? timezone() : THMachineZone::zone();
    // Date and time are joined to the zone without conversion: 14:30 on the computer stays 14:30
    // here.
    const QDateTime date(clock.date(), clock.time(), zone);
    // Stopping here relies on a walk from newest to oldest. A dive with the same date as the
    // latest one passes on to the identifier check.
    if (latestDive && stopsAtKnownDives() && date < latestDive->date())
        return 0;
    // Built from the bare clock time, not from date, so the zone chosen for an import does not
    // change a dive's identifier.
    const QString identifier = THParserShearwaterPredator::identifierFor(clock, userData.serial);
    const DiveExistsResult exists = diveExistsWithIdentifier(identifier);
    if (exists != DiveExistsNew)
        return exists;

    THDecodeContext context;
    context.manufacturer = userData.brand;
    context.device = userData.justModel;
    context.serial = userData.serial;
    context.preferBottomTime = THSettings::shared().boolValue(QStringLiteral("preferBottomTime"));
    THDecodedDive decoded = THParserShearwaterPredator::decode(record, context);
    decoded.start.zone = zone;

    THDiveWriter writer(managedObjectContext());
    THDive *dive = writer.insertDive(identifier, userData.model(), userData.serial, record);
    if (!dive || !writer.write(decoded)) {
        userData.error = QStringLiteral("The dive of %1 could not be stored.").arg(date.toString(Qt::ISODate));
        return 0;
    }
    // Counted before finaliseDive, which gets userData with this dive included; a failure takes
    // the count back.
    ++userData.divesProcessed;
    if (!finaliseDive(dive, userData)) {
        --userData.divesProcessed;
        return 0;
    }
    updateImportProgress(userData.divesProcessed);
    return 1;
}

/*
 * Stores the dive of each VMS document. import() runs the base class's import and the device type
 * check, then importDives() makes one THUserData and calls readDocument() for each path.
 * readDocument() has THVmsDecoder decode the bytes, passes over a known UID, maps the result to a
 * THDecodedDive and inserts it. Scrubber values and supply type are set on the stored objects
 * afterwards, before finalise().
 */
#include "THImporter_VMS.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THTankAndGas.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"

void THImporter_VMS::import()
{
    THImporter::import();
    if (!checkDeviceType(QStringLiteral("THImporterVMS")))
        return;
    importDives();
}

void THImporter_VMS::importDives()
{
    THLog(QStringLiteral("[VMS] Importing %1 dive(s)").arg(filenames().size()));
    // Shared by all documents and captured by reference below; the serial is left empty here
    // because readDocument() sets it for each dive.
    THUserData userData =
        userDataFor(QStringLiteral("VMS"), QStringLiteral("VMS"), QString(), QStringLiteral("VMS - XML"));
    importEachFile([&](const QString &path) { return readDocument(path, userData); });
}

bool THImporter_VMS::readDocument(const QString &path, THUserData &userData)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, kMaximumFileSize);
    if (!bytes)
        return false;
    QString error;
    const std::optional<THVmsDive> decoded = THVmsDecoder::decode(*bytes, &error);
    // The decoder's own reason is passed on, such as the XML parser's description of the error.
    if (!decoded) {
        refuse(path, error);
        return false;
    }
    if (known().check(decoded->uid) != DiveExistsNew) {
        THLog(QStringLiteral("[VMS] Skipping existing dive: %1").arg(decoded->uid));
        return false;
    }
    THLog(QStringLiteral("[VMS] Importing new dive: %1").arg(decoded->uid));

    THDecodedDive dive;
    dive.identifier = decoded->uid;
    // Without a valid date the start keeps its default instead of being built from an invalid day
    // and time.
    if (decoded->start.isValid())
        dive.start = THDecodedStart::wallClock(decoded->start.date(), decoded->start.time());
    dive.averageDepth = decoded->averageDepth;
    dive.maxDepth = decoded->maxDepth;
    dive.cns = decoded->cns;
    dive.decoModel = decoded->decoModel;
    dive.sampleInterval = double(decoded->recordInterval);
    // A row time beyond what a duration holds gives none.
    dive.totalDuration.setOptional(THCheckedNumbers::truncated<int>(decoded->totalDuration));
    // A document without rows leaves the values its rows would give absent.
    if (decoded->tempLow)
        dive.tempLow = *decoded->tempLow;
    if (decoded->tempHigh)
        dive.tempHigh = *decoded->tempHigh;
    if (decoded->setPointLow)
        dive.setPointLow = *decoded->setPointLow;
    if (decoded->setPointHigh)
        dive.setPointHigh = *decoded->setPointHigh;
    dive.samples = decoded->samples;
    dive.sampleOptions = THSampleOptionAir | THSampleOptionPPO2 | THSampleOptionTemp;
    dive.hasPPO2 = true;
    dive.hasAir = true;
    // The decoder makes a tank only when its gas number lies within gases, so the index needs no
    // test here. Two runs on the same gas give two tank rows.
    for (const THVmsDive::Tank &tank : decoded->tanks) {
        const THVmsDive::Gas &gas = decoded->gases[size_t(tank.gas)];
        dive.tanks.push_back(THDecodedTank{double(gas.oxygen), double(gas.helium), tank.airStart, tank.airEnd,
                                           tank.duration, std::nullopt});
    }
    userData.serial = decoded->serial;
    // Since userData outlives the document, an item kept from the one before would belong to
    // another serial.
    userData.computerItem = nullptr; // each document names its own serial
    THDive *stored = insertDecodedDive(dive, userData.model(), decoded->serial);
    if (!stored)
        return false;
    // The optional tells no rows from a reading of 0: 80 is stored as "80%" and 0 as "0%", while a
    // document without rows sets neither key.
    if (decoded->scrubberFirst)
        stored->setValueForKey(THDiveKeys::scrubberTimeBefore, QStringLiteral("%1%").arg(*decoded->scrubberFirst));
    if (decoded->scrubberLast)
        stored->setValueForKey(THDiveKeys::scrubberTimeAfter, QStringLiteral("%1%").arg(*decoded->scrubberLast));
    // The tank rows exist only once the dive is inserted, so the closed-circuit supply type is set
    // on them here and not through THDecodedDive.
    const QString supplyType = THLocalized(QStringLiteral("SupplyTypeClosed"));
    for (THTankAndGas *row : stored->tanksAndGases())
        row->setValueForKey(THTankAndGasKeys::supplyType, supplyType);
    return finalise(stored, userData);
}

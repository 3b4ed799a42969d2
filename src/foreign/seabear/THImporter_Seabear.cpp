/*
 * Turns each CSV file into at most one stored dive. import() runs the base class's import and the
 * device type check, then importData() passes importDiveFromFile() to the loop over the files.
 * That method reads the bytes, has THSeabearDecoder decode them, compares the identifier with the
 * known dives, copies the values into a THDecodedDive, then inserts and finalises it.
 */
#include "THImporter_Seabear.h"

#include "model/THDive.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

void THImporter_Seabear::import()
{
    THImporter::import();
    if (checkDeviceType(QStringLiteral("THImporterSeabearCSV")))
        importData();
}

void THImporter_Seabear::importData()
{
    importEachFile([this](const QString &path) { return importDiveFromFile(path); });
}

bool THImporter_Seabear::importDiveFromFile(const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, kMaximumFileSize);
    if (!bytes)
        return false;
    const std::optional<THSeabearDive> decoded = THSeabearDecoder::decode(*bytes);
    if (!decoded) {
        refuse(path, THLocalized(QStringLiteral("SeabearNoDive")));
        return false;
    }
    // A dive marked tooLong still comes back from the decoder, but holds only the rows up to the
    // limit, so it is refused before anything is stored.
    if (decoded->tooLong) {
        refuse(path, THLocalized(QStringLiteral("ForeignDiveTooLarge")).arg(THSeabearDecoder::kMaximumRows));
        return false;
    }
    // A known dive returns false without refuse(), so it is not reported as a bad file.
    if (known().check(decoded->identifier) != DiveExistsNew)
        return false;
    THDecodedDive dive;
    dive.identifier = decoded->identifier;
    dive.start = THDecodedStart::wallClock(decoded->date, decoded->time);
    // Rows far apart can add up beyond what a duration holds: then the file gives none.
    dive.totalDuration.setOptional(THCheckedNumbers::truncated<int>(decoded->totalDuration()));
    dive.sampleInterval = double(decoded->logInterval);
    dive.maxDepth = decoded->maxDepth;
    dive.averageDepth = decoded->averageDepth;
    dive.hasAir = decoded->hasPressure;
    dive.hasTemp = decoded->hasTemperature;
    dive.hasNDT = decoded->hasNDT;
    dive.tempHigh.setOptional(decoded->tempHigh);
    dive.tempLow.setOptional(decoded->tempLow);
    dive.samples = decoded->samples;
    dive.profileBlob = THProfileBlob::Version1;
    // The one tank takes its duration from the row count, not from the sample times: 360 rows at
    // 10 seconds without times of their own give 3600, while the total above is the last sample's
    // 3590.
    dive.tanks.push_back(THDecodedTank{double(decoded->oxygen), double(decoded->helium), decoded->startPressure,
                                       decoded->endPressure, decoded->tankDuration(), std::nullopt});
    THDive *stored =
        insertDecodedDive(dive, QStringLiteral("%1 %2").arg(decoded->brand, decoded->model), decoded->serial);
    if (!stored)
        return false;
    THUserData userData = userDataFor(decoded->brand, decoded->model, decoded->serial,
                                      QStringLiteral("Seabear %1 (CSV)").arg(decoded->model));
    return finalise(stored, userData);
}

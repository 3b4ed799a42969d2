/*
 * Brings the dives of a Liquivision log into the logbook one record at a time while the file is
 * still being decoded. The decoder calls back for each record, and the callback's answer decides
 * whether decoding goes on. A record that passes the identifier and date checks becomes a decoded
 * dive with samples, tank rows and switch events, is stored, linked to its diver and site, and
 * finalised. The dates of the newest stored dives are remembered per model for the life of the
 * importer, and the run is closed the same way whether it finished, was cancelled or failed.
 */
#include "THImporter_Liquivision.h"

#include "download/THImportMode.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+Gas.h"

#include <QFile>
#include <QFileInfo>

using THUnitConstants::kPsiPerBar;

void THImporter_Liquivision::import()
{
    THImporter::import();
    if (checkDeviceType(QStringLiteral("THImporterLVD")))
        importFromLVD();
}

QString THImporter_Liquivision::identifierForDive(const THLvdDive &dive)
{
    return QStringLiteral("%1-%2").arg(dive.modelName).arg(dive.number);
}

QDateTime THImporter_Liquivision::newestStoredDive(const QString &model)
{
    // The first record of a model fills this before any dive of that model is stored by the run.
    // The limit therefore stays at the state before the import: in a file that lists its newest
    // dive first, the older new ones are not cut off by it. An invalid date is remembered as well,
    // which saves a repeated search.
    const auto cached = m_newest.constFind(model);
    if (cached != m_newest.constEnd())
        return *cached;
    QDateTime newest;
    if (const THGearItem *computer = existingComputerWithNameAndManufacturer(model, QStringLiteral("Liquivision"))) {
        if (const THDive *latest = computer->latestDive())
            newest = latest->date();
    }
    m_newest.insert(model, newest);
    return newest;
}

void THImporter_Liquivision::importFromLVD()
{
    quint64 count = 0;
    THInputFile::File input;
    if (openWithin(input, filename(), kMaximumFileSize)) {
        // The file is read a piece at a time and each dive goes into the logbook as soon as it
        // is decoded: neither the file nor its other dives are held beside it.
        THLvdFile file;
        QString diver;
        THLvdDecoder::decode(input, file, [&](THLvdDive &&record) {
            if (shouldCancel()) {
                THLog(QStringLiteral("[LVD] Import cancelled; %1 dives are kept.").arg(count));
                return false;
            }
            // Returning false ends the decoding, so no further records are read once a save has
            // failed.
            if (saveFailed())
                return false;
            // The name is known only after the decoder has read the file header, which it does
            // before the first record; the null check settles it once for the whole file.
            if (diver.isNull())
                diver = file.diverName.isEmpty() ? THLocalized(QStringLiteral("UnknownDiver")) : file.diverName;
            if (importDive(record, diver)) {
                ++count;
                updateProgressWithDives(count);
            }
            // A record that was passed over or could not be stored does not stop the run; only the
            // dives that were imported are counted.
            return true;
        });
        // To the decoder a failed read looks like the end of the file and may cut a record short,
        // so the read failure is asked first and reported as the cause.
        if (input.readFailed())
            failReading(filename(), input.readFailure(), true);
        else if (!file.stoppedEarly.isEmpty())
            refuse(filename(), file.stoppedEarly);
    }
    finishImport(count, finalisedDives());
}

bool THImporter_Liquivision::importDive(const THLvdDive &record, const QString &diver)
{
    const QString brand = QStringLiteral("Liquivision");
    const QString serial = QStringLiteral("Unknown %1").arg(record.modelName);
    const QString computer = QStringLiteral("%1 %2").arg(brand, record.modelName);
    const QString identifier = identifierForDive(record);

    DiveExistsResult exists = known().check(identifier);
    // A dive stored under its bare number by an earlier import is the same dive when it came
    // from the same computer.
    if (exists == DiveExistsNew && THImportModes::currentMode() != THImportMode::AllDives
        && known().hasIdentifierOnComputer(QString::number(record.number), computer))
        exists = DiveExistsSkip;
    const QDateTime newest = newestStoredDive(record.modelName);
    // Without a stored dive the date is invalid and holds nothing back. The comparison is strict:
    // a dive that starts exactly at the newest date is left to the identifier check.
    if (newest.isValid() && record.start < newest && THImportModes::currentMode() == THImportMode::OnlyNewDives)
        return false;
    if (exists != DiveExistsNew)
        return false;

    THDecodedDive dive;
    dive.identifier = identifier;
    dive.start = THDecodedStart::wallClock(record.start.date(), record.start.time());
    dive.sampleInterval = record.sampleInterval;
    dive.surfaceInterval = double(record.surfaceInterval / 60);
    dive.totalDuration = record.duration;
    dive.maxDepth = record.maxDepth;
    dive.averageDepth = record.averageDepth;
    dive.gasModel = THLocalized(QStringLiteral("Gauge"));
    dive.hasAir = record.hasPressure;
    dive.hasTemp = true;
    dive.cns = double(record.cns);
    dive.tempLow.setOptional(record.tempLow);
    dive.tempHigh.setOptional(record.tempHigh);
    dive.profileBlob = THProfileBlob::Version1;

    // Samples from every point; a tank row for each stretch between gas switches.
    const std::vector<THLvdPoint> &points = record.points;
    const double startPressure = points.empty() ? 0.0 : points.front().pressure * kPsiPerBar;
    unsigned o2 = record.startO2, he = record.startHe;
    double elapsed = 0;
    dive.samples.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const THLvdPoint &point = points[i];
        THSample sample;
        sample.depth = float(point.depth);
        sample.temp = float(point.temp);
        sample.time = float(point.time);
        sample.air = float(point.pressure * kPsiPerBar);
        dive.samples.push_back(sample);
        if (!point.isSwitch)
            continue;
        // A switch on the first point or at time 0 ends no stretch: it only sets the gas, with
        // neither a tank row nor an event.
        if (i > 0 && point.time > 0) {
            // Each stretch is cut to whole seconds, and the sum of the cut values is what the next
            // one starts from. Switches at 600 and 1500 seconds in a dive of 2400 give rows of
            // 600, 900 and, after the loop, 900 seconds.
            const double duration = double(qint64(point.time - elapsed));
            dive.tanks.push_back(THDecodedTank{double(o2), double(he), startPressure, point.pressure * kPsiPerBar,
                                               duration, std::nullopt});
            elapsed += duration;
            dive.addEvent(10, point.time,
                          THLocalized(QStringLiteral("SwitchedToGas"))
                              .arg(THUtilities::displayNameForGasWithOxygen(point.o2, point.he)));
        }
        // Changed only after the row above is made, since that row belongs to the gas breathed up
        // to this switch.
        o2 = point.o2;
        he = point.he;
    }
    const double endPressure = points.empty() ? 0.0 : points.back().pressure * kPsiPerBar;
    // The stretch after the last switch has no switch to close it. Without any switch this is the
    // only row and spans the whole dive on the starting gas.
    dive.tanks.push_back(
        THDecodedTank{double(o2), double(he), startPressure, endPressure, record.duration - elapsed, std::nullopt});

    THDive *stored = insertDecodedDive(dive, computer, serial);
    if (!stored)
        return false;
    if (THDiver *owner = diverWithName(diver))
        stored->setObjectForKey(THDiveKeys::relationshipDiver, owner);
    if (THDiveSite *site = siteWithCountry(QString(), record.location, record.site))
        stored->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
    stored->setValueForKey(THDiveKeys::notes, record.notes);
    THUserData userData = userDataFor(brand, record.modelName, serial, QStringLiteral("LVD"));
    userData.owner = diver;
    // The result decides whether the run counts this dive and reports progress for it.
    return finalise(stored, userData);
}

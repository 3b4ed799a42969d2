/*
 * Turns each Divesoft log into one stored dive: the bytes are read and decoded, checked against
 * the logbook, copied into the importer's common decoded form, then inserted and finalised. All
 * checks come before the insert, so a file that is passed over returns before a dive is made. The
 * age check and the step after finalising share a cache of the newest start per serial: the first
 * fills it, the second moves it forward.
 */
#include "THImporter_Divesoft.h"

#include "download/THImportMode.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUtilities+Gas.h"

#include <QTimeZone>

namespace {

// The gas model of the header's dive mode; nullptr: air or nitrox by the last gas.
const char *gasModelOf(int mode)
{
    switch (mode) {
    case 1:
        return nullptr;
    case 2:
    case 3:
    case 6:
        return "SupplyTypeClosed";
    case 4:
        return "Free";
    default: // 0, 5, 7
        return "Gauge";
    }
}

}

void THImporter_Divesoft::import()
{
    THImporter::import();
    if (checkDeviceType(QStringLiteral("THImporterDivesoft")))
        importData();
}

void THImporter_Divesoft::importData()
{
    importEachFile([this](const QString &path) { return importDiveFromFile(path); });
}

bool THImporter_Divesoft::importDiveFromFile(const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, kMaximumFileSize);
    if (!bytes)
        return false;
    THDivesoftDive decoded;
    // The decoder answers false for two reasons, and only its tooLong flag tells them apart for
    // the message.
    if (!THDivesoftDecoder::decode(*bytes, decoded)) {
        refuse(path, decoded.tooLong
                         ? THLocalized(QStringLiteral("ForeignDiveTooLarge")).arg(THDivesoftDecoder::kMaximumPoints)
                         : THLocalized(QStringLiteral("DivesoftHeaderVersion")));
        return false;
    }
    const QString identifier = decoded.identifier();
    if (known().check(identifier) != DiveExistsNew)
        return false;
    // Without a serial the log cannot be tied to a computer, so its age is not checked.
    const bool onlyNew = !decoded.serial.isEmpty() && THImportModes::currentMode() == THImportMode::OnlyNewDives;
    if (onlyNew) {
        const QDateTime newest = newestDiveOf(decoded.serial);
        // An invalid date means no earlier dive is known, and then nothing is too old. A dive
        // starting at the same instant as the newest one goes on.
        if (newest.isValid() && newest > decoded.start)
            return false;
    }

    const char *gasModel = gasModelOf(decoded.mode);
    THDecodedDive dive;
    dive.identifier = identifier;
    dive.start = THDecodedStart::atInstant(decoded.start, QTimeZone::utc());
    dive.cns = decoded.cns;
    dive.maxDepth = decoded.maxDepth;
    // The decoder works out an average only under these conditions; otherwise its 0 is not passed
    // on as if it were measured.
    if (!decoded.samples.empty() && decoded.duration > 0)
        dive.averageDepth = decoded.averageDepth;
    dive.samples = decoded.samples;
    dive.profileBlob = THProfileBlob::Version1;
    dive.hasTemp = true;
    dive.hasNDT = true;
    dive.hasPPO2 = true;
    dive.totalDuration = int(decoded.duration);
    dive.sampleInterval = 1.0;
    // Only mode 1 arrives here without a model: a last gas of 21 percent oxygen gives Air, one of
    // 32 percent Nitrox.
    dive.gasModel = gasModel ? THLocalized(QString::fromLatin1(gasModel))
                             : THLocalized(decoded.lastO2 >= 22 ? QStringLiteral("Nitrox") : QStringLiteral("Air"));
    dive.tempHigh.setOptional(decoded.tempHigh);
    dive.tempLow.setOptional(decoded.tempLow);
    // Each row is breathed through the loop or in open circuit (a bail-out row of a rebreather
    // dive is open circuit).
    for (const THDivesoftDive::Tank &tank : decoded.tanks) {
        dive.tanks.push_back(THDecodedTank{double(tank.o2), double(tank.he), 0.0, 0.0, tank.duration, std::nullopt});
        // Filled in step with the tanks, one entry per row, so that an index names the same row in
        // both lists.
        dive.tankSupplyTypes.push_back(
            THLocalized(tank.closedCircuit ? QStringLiteral("SupplyTypeClosed") : QStringLiteral("SupplyTypeOpen")));
    }
    for (const THDivesoftDive::Event &event : decoded.events) {
        QString detail;
        switch (event.kind) {
        case THDivesoftDive::Event::Text:
            detail = event.detail;
            break;
        case THDivesoftDive::Event::SetPoint:
            detail = THLocalized(QStringLiteral("SetPoint")).arg(event.setPoint);
            break;
        case THDivesoftDive::Event::Bookmark:
            detail = THLocalized(QStringLiteral("UserBookmark"));
            break;
        case THDivesoftDive::Event::GasSwitch:
            detail = THLocalized(QStringLiteral("SwitchedToGas"))
                         .arg(THUtilities::displayNameForGasWithOxygen(event.o2, event.he));
            break;
        }
        dive.addEvent(event.type, event.time, detail);
    }
    const QString serial = decoded.serial.isEmpty() ? QStringLiteral("unknown") : decoded.serial;
    THDive *stored = insertDecodedDive(dive, QStringLiteral("Divesoft Freedom"), serial);
    if (!stored)
        return false;
    THUserData userData = userDataFor(QStringLiteral("Divesoft"), QStringLiteral("Freedom"), serial);
    if (!finalise(stored, userData))
        return false;
    // Done only once the dive is finalised, so that a failed file cannot make later ones look old.
    // The start is compared first, so the cached date never moves back.
    if (onlyNew) {
        QDateTime &newest = m_newest[decoded.serial];
        if (!newest.isValid() || decoded.start > newest)
            newest = decoded.start;
    }
    return true;
}

QDateTime THImporter_Divesoft::newestDiveOf(const QString &serial)
{
    const auto cached = m_newest.constFind(serial);
    if (cached != m_newest.constEnd())
        return *cached;
    QDateTime newest;
    if (const THGearItem *computer =
            existingComputerWithNameManufacturerSerialOwner(QString(), QStringLiteral("Divesoft"), serial, QString())) {
        if (const THDive *latest = computer->latestDive())
            newest = latest->rawDate();
    }
    // An invalid date is stored as well, so a serial without a computer or dives is looked up only
    // once.
    m_newest.insert(serial, newest);
    return newest;
}

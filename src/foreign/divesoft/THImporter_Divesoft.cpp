#include "THImporter_Divesoft.h"

#include "download/THImportMode.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUtilitiesGas.h"

#include <QTimeZone>

namespace {

struct Mode {
    const char *gasModel; // nullptr: air or nitrox by the last gas
    const char *supplyType;
    bool closingTank;
};

Mode modeOf(int mode)
{
    switch (mode) {
    case 1:
        return {nullptr, "SupplyTypeOpen", true};
    case 2:
    case 3:
    case 6:
        return {"SupplyTypeClosed", "SupplyTypeClosed", true};
    case 4:
        return {"Free", "SupplyTypeOpen", false};
    default: // 0, 5, 7
        return {"Gauge", "SupplyTypeOpen", true};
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

THDive *THImporter_Divesoft::importDiveFromFile(const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path, kMaximumFileSize);
    if (!bytes)
        return nullptr;
    THDivesoftDive decoded;
    if (!THDivesoftDecoder::decode(*bytes, decoded)) {
        refuse(path, QStringLiteral("not a Divesoft log of header version 1"));
        return nullptr;
    }
    const QString identifier = decoded.identifier();
    if (known().check(identifier) != DiveExistsNew)
        return nullptr;
    if (!decoded.serial.isEmpty() && THImportModes::currentMode() == THImportMode::OnlyNewDives) {
        const THGearItem *computer = existingComputerWithNameManufacturerSerialOwner(
            QString(), QStringLiteral("Divesoft"), decoded.serial, QString());
        const THDive *latest = computer ? computer->latestDive() : nullptr;
        if (latest && latest->rawDate() > decoded.start)
            return nullptr;
    }

    const Mode mode = modeOf(decoded.mode);
    THDecodedDive dive;
    dive.identifier = identifier;
    dive.start = THDecodedStart::atInstant(decoded.start, QTimeZone::utc());
    dive.cns = decoded.cns;
    dive.maxDepth = decoded.maxDepth;
    if (!decoded.samples.empty() && decoded.duration > 0)
        dive.averageDepth = decoded.averageDepth;
    dive.samples = decoded.samples;
    dive.profileBlob = THProfileBlob::Version1;
    dive.hasTemp = true;
    dive.hasNDT = true;
    dive.hasPPO2 = true;
    dive.totalDuration = int(decoded.duration);
    dive.sampleInterval = 1.0;
    dive.gasModel = mode.gasModel
                        ? THLocalized(QString::fromLatin1(mode.gasModel))
                        : THLocalized(decoded.lastO2 >= 22 ? QStringLiteral("Nitrox") : QStringLiteral("Air"));
    dive.tempHigh = decoded.tempHigh;
    dive.tempLow = decoded.tempLow;
    for (const THDivesoftDive::Tank &tank : decoded.tanks)
        dive.tanks.push_back(THDecodedTank{double(tank.o2), double(tank.he), 0.0, 0.0, tank.duration, std::nullopt});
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
        return nullptr;
    const QString supplyType = THLocalized(QString::fromLatin1(mode.supplyType));
    for (THTankAndGas *row : stored->tanksAndGases())
        row->setValueForKey(THTankAndGasKeys::supplyType, supplyType);
    THUserData userData = userDataFor(QStringLiteral("Divesoft"), QStringLiteral("Freedom"), serial);
    return finalise(stored, userData) ? stored : nullptr;
}

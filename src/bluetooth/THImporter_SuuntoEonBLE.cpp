/*
 * Adapts the shared Bluetooth LE importer to Suunto EON computers with fixed link settings, a name
 * test, a choice of characteristics by property, and a parser call for each dive. The brand that
 * prepareRecord puts into the record is the one diveReceived hands to the parser, so the record
 * has to be prepared first.
 */
#include "THImporter_SuuntoEonBLE.h"

#include "parsers/THParser.h"
#include "platform/THLog.h"

const THBluetoothLEImporter::Member &THImporter_SuuntoEonBLE::member() const
{
    static const Member shared = [] {
        Member m;
        m.logPrefix = QStringLiteral("[EON]");
        m.family = thdc::FAMILY_SUUNTO_EONSTEEL;
        m.readWaitMs = 3000;
        m.writeWithResponse = false;
        m.zeroWriteStatus = thdc::STATUS_INVALIDARGS;
        m.writeNeedsConnection = true;
        m.pauseBeforeWriteMs = 100;
        m.logsReceived = false;
        m.readLogShowsBuffer = true;
        m.missingDescriptorIsDownloadError = false;
        return m;
    }();
    return shared;
}

bool THImporter_SuuntoEonBLE::acceptsName(const QString &name) const
{
    // The match is case-sensitive and may fall anywhere in the name: "EON Core" passes, "eon core"
    // does not.
    return !name.isEmpty() && (name.contains(QLatin1String("EON")) || name.contains(QLatin1String("Suunto")));
}

void THImporter_SuuntoEonBLE::chooseCharacteristics(const QList<Characteristic> &found,
                                                    std::optional<Characteristic> &write,
                                                    std::optional<Characteristic> &notify,
                                                    QList<Characteristic> &enable) const
{
    for (const Characteristic &c : found) {
        // A characteristic with both properties counts only as the write one and is not enabled.
        // If several can be written, the last one wins.
        if (c.properties & THLowEnergyCentral::PropertyWriteWithoutResponse) {
            write = c;
        } else if (c.properties & THLowEnergyCentral::PropertyNotify) {
            notify = c; // the last one that notifies
            enable.append(c);
        }
    }
}

void THImporter_SuuntoEonBLE::prepareRecord(THUserData &record, const QString &)
{
    record.brand = QStringLiteral("Suunto");
}

int THImporter_SuuntoEonBLE::diveReceived(const QByteArray &data, THUserData &record)
{
    THLog(QStringLiteral("[EON] Reading dive (%1)").arg(data.size()));
    return parseDive(QStringLiteral("suunto_eonsteel_parser"), record.brand, data, record, false, true,
                     [&record](const THParser &parser) {
                         // Serial number and model are taken from the parser, replacing what the
                         // record held.
                         record.serial = parser.serial();
                         record.justModel = parser.device();
                     });
}

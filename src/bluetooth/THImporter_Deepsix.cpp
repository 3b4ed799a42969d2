/*
 * These overrides give the shared Bluetooth LE importer what is particular to this family: link
 * settings, accepted names, the characteristic to use and the parser. The brand is the thread
 * through them: prepareRecord derives it from the advertised name, and the device-info callback
 * then derives model and serial letter from it, so the record has to be prepared before that event
 * arrives.
 */
#include "THImporter_Deepsix.h"

#include "platform/THLog.h"

namespace {

const QBluetoothUuid kCharacteristic(QStringLiteral("{F000FFE1-AB12-45EC-84C8-46483F4626E9}"));

void deepsix_devinfo_callback(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    // Other event types and missing data are ignored, leaving the record as it was.
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    const auto [model, letter] = THImporter_Deepsix::modelAndLetter(record->brand);
    record->justModel = model;
    // A Crest computer with serial 1234 becomes "CBK1234", a Tusa with the same number "TBK1234".
    record->serial = QStringLiteral("%1BK%2").arg(letter).arg(info->serial);
    THLog(QStringLiteral("[Deepsix] Found %1 %2 (%3)").arg(record->brand, model, record->serial));
}

}

QString THImporter_Deepsix::brandForName(const QString &name)
{
    if (name.startsWith(QLatin1String("Crest")))
        return QStringLiteral("Crest");
    if (name.startsWith(QLatin1String("CENTAURI")))
        return QStringLiteral("Genesis");
    if (name.startsWith(QLatin1String("TC1")))
        return QStringLiteral("Tusa");
    // Names starting with "EXCURSION" end up here, as does any name that matches no prefix above.
    return QStringLiteral("Deepsix");
}

std::pair<QString, QString> THImporter_Deepsix::modelAndLetter(const QString &brand)
{
    if (brand == QLatin1String("Crest"))
        return {QStringLiteral("CR-4"), QStringLiteral("C")};
    if (brand == QLatin1String("Genesis"))
        return {QStringLiteral("Centauri"), QStringLiteral("G")};
    if (brand == QLatin1String("Tusa"))
        return {QStringLiteral("TC1"), QStringLiteral("T")};
    // The fallback mirrors brandForName: a brand it does not list, even an empty one, is treated
    // as Deepsix.
    return {QStringLiteral("Excursion"), QStringLiteral("D")};
}

const THBluetoothLEImporter::Member &THImporter_Deepsix::member() const
{
    // Built once on first use, so the returned reference stays valid for every caller.
    static const Member shared = [] {
        Member m;
        m.logPrefix = QStringLiteral("[DeepSix]");
        m.family = thdc::FAMILY_DEEPSIX_EXCURSION;
        m.readWaitMs = 10000;
        m.pollingRead = true;
        m.writeWithResponse = true;
        m.answersName = true;
        return m;
    }();
    return shared;
}

bool THImporter_Deepsix::acceptsName(const QString &name) const
{
    // The match is case-sensitive and tests only the start of the name: "TC1-07" passes, "tc1"
    // does not.
    for (const char *prefix : {"EXCURSION", "CENTAURI", "Crest-CR4", "TC1"})
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

void THImporter_Deepsix::chooseCharacteristics(const QList<Characteristic> &found, std::optional<Characteristic> &write,
                                               std::optional<Characteristic> &notify,
                                               QList<Characteristic> &enable) const
{
    for (const Characteristic &c : found) {
        if (c.uuid != kCharacteristic)
            continue;
        // One characteristic serves both directions. If none matches, write and notify are left
        // untouched.
        write = c;
        notify = c;
        // Switched on twice, as the computers expect; the download starts once.
        enable.append(c);
        enable.append(c);
    }
}

void THImporter_Deepsix::prepareRecord(THUserData &record, const QString &peripheralName)
{
    record.brand = brandForName(peripheralName);
}

thdc::event_callback_t THImporter_Deepsix::devinfoCallback() const
{
    return deepsix_devinfo_callback;
}

int THImporter_Deepsix::diveReceived(const QByteArray &data, THUserData &record)
{
    return parseDive(QStringLiteral("deepsix_excursion_parser"), record.brand, data, record);
}

/*
 * Adapts the shared Bluetooth LE importer to computers recognised by a two-letter name prefix. The
 * same two letters, read as a number, are the key to brand and model, so the prefix list and the
 * model table have to agree. Once connected, the device-information callback stores brand, model
 * and serial in the THUserData record. diveReceived() later hands that brand to the parser with
 * each dive. Unlike the brand, the model has no part in choosing the parser.
 */
#include "THImporter_PelagicBLE.h"

#include "platform/THLog.h"

#include <QHash>

namespace {

const QBluetoothUuid kNotify(QStringLiteral("{A60B8E5C-B267-44D7-9764-837CAF96489E}"));
const QBluetoothUuid kPelagicWrite(QStringLiteral("{6606AB42-89D5-4A00-A8CE-4EB5E1414EE0}"));

// Expects userdata to point to the THUserData that diveReceived() later gets. Events of other
// types return before data is cast.
void pelagic_ble_devinfo_callback(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    record->serial = QString::number(info->serial);
    const auto [brand, model] = THImporter_PelagicBLE::brandAndModel(info->model);
    // An unknown number is logged in hex and decimal, for example 0x0041 (65), so that it can be
    // added to the table. The record is still filled, with the placeholder names.
    if (model == QLatin1String("Unknown Device"))
        THLog(QStringLiteral("[PelagicBLE] Unknown Device: 0x%1 (%2)")
                  .arg(info->model, 4, 16, QLatin1Char('0'))
                  .arg(info->model));
    record->brand = brand;
    record->justModel = model;
    THLog(QStringLiteral("[PelagicBLE] Found %1 %2 (%3)").arg(brand, model, record->serial));
}

}

const QStringList &THImporter_PelagicBLE::namePrefixes()
{
    // Each prefix has its key in brandAndModel(): "FH" is 0x46 0x48, hence 0x4648. A new model
    // needs both entries: without the prefix its name is refused, without the key it is imported
    // as unknown.
    static const QStringList prefixes{QStringLiteral("ER"), QStringLiteral("FG"), QStringLiteral("FH"),
                                      QStringLiteral("FI"), QStringLiteral("FQ"), QStringLiteral("FR"),
                                      QStringLiteral("FS"), QStringLiteral("FT"), QStringLiteral("FU"),
                                      QStringLiteral("FV"), QStringLiteral("GB"), QStringLiteral("GC")};
    return prefixes;
}

std::pair<QString, QString> THImporter_PelagicBLE::brandAndModel(unsigned int modelNumber)
{
    static const QHash<unsigned int, std::pair<QString, QString>> table = {
        {0x4552, {QStringLiteral("Oceanic"), QStringLiteral("Pro Plus X")}},
        {0x4647, {QStringLiteral("Sherwood"), QStringLiteral("Sage")}},
        {0x4648, {QStringLiteral("Aqualung"), QStringLiteral("i300C")}},
        {0x4649, {QStringLiteral("Aqualung"), QStringLiteral("i200C")}},
        {0x4651, {QStringLiteral("Aqualung"), QStringLiteral("i770r")}},
        {0x4652, {QStringLiteral("Aqualung"), QStringLiteral("i550C")}},
        {0x4653, {QStringLiteral("Oceanic"), QStringLiteral("GEO 4.0")}},
        {0x4654, {QStringLiteral("Oceanic"), QStringLiteral("Veo 4.0")}},
        {0x4655, {QStringLiteral("Sherwood"), QStringLiteral("Wisdom 4")}},
        {0x4656, {QStringLiteral("Oceanic"), QStringLiteral("Pro Plus 4")}},
        {0x4742, {QStringLiteral("Sherwood"), QStringLiteral("Beacon")}},
        {0x4743, {QStringLiteral("Aqualung"), QStringLiteral("i470tc")}},
    };
    // The fallback pair is never empty, and the callback compares its second text to detect an
    // unknown model, so the two spellings must stay the same.
    return table.value(modelNumber, {QStringLiteral("Unknown Manufacturer"), QStringLiteral("Unknown Device")});
}

const THBluetoothLEImporter::Member &THImporter_PelagicBLE::member() const
{
    // Created once and shared by all instances. answersName is set because the handshake of this
    // device family asks for the Bluetooth name; fields not set here keep the defaults of Member.
    static const Member shared = [] {
        Member m;
        m.logPrefix = QStringLiteral("[PelagicBLE]");
        m.family = thdc::FAMILY_OCEANIC_ATOM2;
        m.readWaitMs = 5000;
        m.writeWithResponse = true;
        m.answersName = true;
        return m;
    }();
    return shared;
}

bool THImporter_PelagicBLE::acceptsName(const QString &name) const
{
    // Case-sensitive, and only the first two letters count: "FH001234" passes, "fh001234" does
    // not. An empty name matches no prefix.
    for (const QString &prefix : namePrefixes())
        if (name.startsWith(prefix))
            return true;
    return false;
}

void THImporter_PelagicBLE::chooseCharacteristics(const QList<Characteristic> &found,
                                                  std::optional<Characteristic> &write,
                                                  std::optional<Characteristic> &notify,
                                                  QList<Characteristic> &enable) const
{
    const QBluetoothUuid battery(QBluetoothUuid::CharacteristicType::BatteryLevel);
    for (const Characteristic &c : found) {
        // The battery level is passed over first, so it never gets into the enable list.
        if (c.uuid == battery)
            continue;
        // The notifying characteristic must also be in enable, while the write one is only
        // recorded. If either is absent, its optional keeps the value it came with.
        if (c.uuid == kNotify) {
            notify = c;
            enable.append(c);
        } else if (c.uuid == kPelagicWrite) {
            write = c;
        }
    }
}

thdc::event_callback_t THImporter_PelagicBLE::devinfoCallback() const
{
    return pelagic_ble_devinfo_callback;
}

// One parser serves every model, so dives of a computer missing from the table are parsed too,
// under the placeholder brand.
int THImporter_PelagicBLE::diveReceived(const QByteArray &data, THUserData &record)
{
    return parseDive(QStringLiteral("oceanic_atom2_parser"), record.brand, data, record);
}

/*
 * Adapts the shared Bluetooth LE importer to Mares computers. member() supplies the link settings,
 * acceptsName() and chooseCharacteristics() pick the device and its channels, and
 * beforeDeviceOpen() makes a two-byte exchange that must succeed. The device-information callback
 * then fills the THUserData record with brand, model and serial. diveReceived() reads the model
 * from that record to choose a parser, so the callback has to run before the first dive for a
 * Genius to be recognised.
 */
#include "THImporter_MaresBluelink.h"

#include "platform/THLog.h"

#include <QHash>

namespace {

const QBluetoothUuid kWrite(QStringLiteral("{99A91EBD-B21F-1689-BB43-681F1F55E966}"));
const QBluetoothUuid kControl(QStringLiteral("{1D1AAE28-D2A8-91A1-1242-9D2973FBE571}"));

// Leaves the record untouched for other events. The event type is tested before the cast because
// data has this layout only for EVENT_DEVINFO.
void bluelink_devinfo_callback(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    // Pads to six digits without cutting longer numbers: 1234 becomes "001234", 1234567 stays as
    // it is.
    record->serial = QStringLiteral("%1").arg(info->serial, 6, 10, QLatin1Char('0'));
    record->brand = QStringLiteral("Mares");
    record->justModel = THImporter_MaresBluelink::modelForNumber(info->model);
    THLog(QStringLiteral("[Bluelink] Found %1 %2 (%3)").arg(record->brand, record->justModel, record->serial));
}

}

QString THImporter_MaresBluelink::modelForNumber(unsigned int modelNumber)
{
    // Numbers are looked up whole: 0x10010 has the same low 16 bits as 16, so masking it would
    // turn a Smart Apnea into a Smart.
    static const QHash<unsigned int, QString> models = {
        {16, QStringLiteral("Smart")},
        {24, QStringLiteral("Puck Pro")},
        {28, QStringLiteral("Genius")},
        {35, QStringLiteral("Quad Air")},
        {36, QStringLiteral("Smart Air")},
        {41, QStringLiteral("Quad")},
        {0x10010, QStringLiteral("Smart Apnea")},
    };
    return models.value(modelNumber);
}

const THBluetoothLEImporter::Member &THImporter_MaresBluelink::member() const
{
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const Member shared = [] {
        Member m;
        m.logPrefix = QStringLiteral("[Bluelink]");
        m.family = thdc::FAMILY_MARES_ICONHD;
        m.readWaitMs = 5000;
        m.writeWithResponse = false;
        m.zeroWriteStatus = thdc::STATUS_PROTOCOL;
        m.readLogShowsBuffer = true;
        return m;
    }();
    return shared;
}

bool THImporter_MaresBluelink::acceptsName(const QString &name) const
{
    // The match is case-sensitive and may lie anywhere in the name.
    return !name.isEmpty() && name.contains(QLatin1String("Mares"));
}

void THImporter_MaresBluelink::chooseCharacteristics(const QList<Characteristic> &found,
                                                     std::optional<Characteristic> &write,
                                                     std::optional<Characteristic> &notify,
                                                     QList<Characteristic> &enable) const
{
    // A characteristic that is not found leaves its optional as the caller passed it. kControl
    // goes into both notify and enable, since answers arrive through it.
    for (const Characteristic &c : found) {
        if (c.uuid == kWrite) {
            write = c;
        } else if (c.uuid == kControl) {
            notify = c;
            enable.append(c);
        }
    }
}

bool THImporter_MaresBluelink::beforeDeviceOpen()
{
    // The command byte and its check byte (0x93 ^ 0xA5); the answer's content is not looked at.
    const char command[2] = {char(0x93), char(0x93 ^ 0xA5)};
    // The length is given explicitly because these are raw bytes without a terminating zero.
    writeCommand(command, 2);
    char answer[2] = {};
    unsigned int read = 0;
    const int status = readBytes(2, answer, &read);
    THLog(QStringLiteral("[Bluelink] Got response: %1").arg(status));
    // Only the read status decides; on failure the link is cleaned up before the error is raised,
    // and false reports it to the caller.
    if (status != thdc::STATUS_SUCCESS) {
        cleanup();
        raiseError(QStringLiteral("Failed to initialise device."));
        return false;
    }
    return true;
}

thdc::event_callback_t THImporter_MaresBluelink::devinfoCallback() const
{
    return bluelink_devinfo_callback;
}

int THImporter_MaresBluelink::diveReceived(const QByteArray &data, THUserData &record)
{
    // The text must equal the entry in modelForNumber(). Other models, and the null model of an
    // unknown number, go to the Icon parser.
    if (record.justModel == QLatin1String("Genius")) {
        THLog(QStringLiteral("[Importer] Creating Genius parser."));
        return parseDive(QStringLiteral("mares_genius_style_parser"), record.brand, data, record);
    }
    THLog(QStringLiteral("[Importer] Creating IconHD parser."));
    return parseDive(QStringLiteral("mares_icon_style_parser"), record.brand, data, record);
}

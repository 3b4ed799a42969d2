// The importer's device glue: device context and its log, descriptor lookup through the map of
// model names, serial-port choice, FTDI id registration and the USB-HID channel.

#include "THImporter.h"

#include "download/THSerialPortPattern.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/dc/dc.h"
#include "platform/dc/ftdi_d2xx.h"
#include "util/THUtilitiesDevices.h"

#include <QFileInfo>
#include <QHash>

void importer_log_function(dc_context_t *, dc_loglevel_t loglevel, const char *file, unsigned int line,
                           const char *function, const char *message, void *userdata)
{
    // The device layer's own account of a failure is what the user is shown with it.
    if (loglevel == DC_LOGLEVEL_ERROR && userdata && message)
        static_cast<THImporter *>(userdata)->noteDeviceError(QString::fromUtf8(message));
    static const char *const names[] = {"NONE", "ERROR", "WARNING", "INFO", "DEBUG", "ALL"};
    const int level = static_cast<int>(loglevel);
    const char *name = level >= 0 && level <= 5 ? names[level] : "ALL";
    THLog(QString::asprintf("%s: %s [in %s:%u (%s)]", name, message ? message : "", file ? file : "", line,
                            function ? function : ""));
}

dc_context_t *THImporter::context()
{
    dc_context_t *context = nullptr;
    if (dc_context_new(&context) != DC_STATUS_SUCCESS)
        return nullptr;
    dc_context_set_loglevel(context, DC_LOGLEVEL_WARNING);
    dc_context_set_logfunc(context, importer_log_function, this);
    return context;
}

QString THImporter::libdcNameForModel(const QString &model)
{
    // Model names as the user picks them that the device layer knows under another name.
    static const QHash<QString, QString> map = {
        {QStringLiteral("NiTeK Q4"), QStringLiteral("NiTek Q")},
        {QStringLiteral("Veo 180NX"), QStringLiteral("Veo 180")},
        {QStringLiteral("VT4.1"), QStringLiteral("VT 4.1")},
        {QStringLiteral("i550t"), QStringLiteral("i550")},
        {QStringLiteral("i470tc"), QStringLiteral("i470TC")},
        {QStringLiteral("i750t"), QStringLiteral("i750TC")},
        {QStringLiteral("A300 CS"), QStringLiteral("A300CS")},
        {QStringLiteral("A500 AI"), QStringLiteral("500 AI")},
        {QStringLiteral("Atmos Elite"), QStringLiteral("Elite")},
        {QStringLiteral("F10 V.2"), QStringLiteral("F10")},
        {QStringLiteral("Insight (Metal Buttons)"), QStringLiteral("Insight 2")},
        {QStringLiteral("Wisdom 2"), QStringLiteral("Wisdom")},
        {QStringLiteral("Wisdom 2 (Metal Buttons)"), QStringLiteral("Wisdom 2")},
        {QStringLiteral("React Pro (Original)"), QStringLiteral("React Pro")},
        {QStringLiteral("IQ750"), QStringLiteral("Element II (IQ-750)")},
        {QStringLiteral("IQ900 (Zen)"), QStringLiteral("Zen (IQ-900)")},
        {QStringLiteral("IQ950 (Zen Air)"), QStringLiteral("Zen Air (IQ-950)")},
        {QStringLiteral("Vyper Air (Black Edition)"), QStringLiteral("Vyper Air")},
    };
    return map.value(model, model);
}

dc_descriptor_t *THImporter::descriptorForManufacturer(const QString &brand, const QString &model, dc_family_t family)
{
    dc_iterator_t *iterator = nullptr;
    if (dc_descriptor_iterator(&iterator) != DC_STATUS_SUCCESS) {
        THLog(QStringLiteral("[Importer] Error creating device descriptor iterator."));
        return nullptr;
    }
    const QString wantedVendor = brand.toLower();
    const QString wantedProduct = libdcNameForModel(model).toLower();
    dc_descriptor_t *answer = nullptr;
    dc_descriptor_t *descriptor = nullptr;
    while (dc_iterator_next(iterator, &descriptor) == DC_STATUS_SUCCESS) {
        if (dc_descriptor_get_type(descriptor) != family) {
            dc_descriptor_free(descriptor);
            continue;
        }
        const bool same = QString::fromUtf8(dc_descriptor_get_vendor(descriptor)).toLower() == wantedVendor
                          && QString::fromUtf8(dc_descriptor_get_product(descriptor)).toLower() == wantedProduct;
        // A descriptor of the family that does not match stands in until a later one does; so
        // without a match the family's last descriptor is the answer.
        if (answer)
            dc_descriptor_free(answer);
        answer = descriptor;
        if (same)
            break;
    }
    dc_iterator_free(iterator);
    if (answer)
        THLog(QStringLiteral("[Importer] Configure %1 %2")
                  .arg(QString::fromUtf8(dc_descriptor_get_vendor(answer)),
                       QString::fromUtf8(dc_descriptor_get_product(answer))));
    return answer;
}

dc_descriptor_t *THImporter::descriptorForSelectedDeviceWithFamily(dc_family_t family)
{
    return descriptorForManufacturer(m_selectedManufacturer, m_model, family);
}

QString THImporter::getSerialPortWithLikelyMatches(const QStringList &patterns)
{
    const QString preference = THSettings::shared().stringValue(QStringLiteral("serialPort"));
    if (!preference.isEmpty()) {
        THLog(QStringLiteral("[Importer] Checking Preference: %1").arg(preference));
        if (QFileInfo::exists(preference)) {
            THLog(QStringLiteral("[Importer] Found!"));
            return preference;
        }
    }

    const QStringList candidates = THUtilities::possibleSerialPortsInFolder(m_deviceRoot);
    for (const QString &pattern : patterns) {
        THLog(QStringLiteral("[Importer] Checking for common port: %1").arg(pattern));
        const THSerialPortPattern wanted(pattern, m_deviceRoot);
        const QString port = wanted.firstMatch(candidates);
        if (port.isEmpty())
            continue;
        THLog(wanted.isWildcard() ? QStringLiteral("[Importer] Found match") : QStringLiteral("[Importer] Found"));
        return port;
    }

    for (const QString &usual : std::as_const(m_serialPorts)) {
        const QString port = THSerialPortPattern(usual, m_deviceRoot).firstMatch(candidates);
        if (!port.isEmpty())
            return port;
    }

    THLog(QStringLiteral("[Importer] Check Possible Matches: (%1)").arg(candidates.join(QStringLiteral(", "))));
    if (candidates.isEmpty()) {
        THLog(QStringLiteral("[Importer] No serial ports found."));
        return QString();
    }
    THLog(QStringLiteral("[Importer] Returning First Match: %1").arg(candidates.first()));
    return candidates.first();
}

void THImporter::setVID(unsigned int vid, unsigned int pid)
{
    THLog(QString::asprintf("[D2XX] Setting 0x%04x / 0x%04x", vid, pid));
    const FT_STATUS status = FT_SetVIDPID(vid, pid);
    if (status != FT_OK)
        THLog(QStringLiteral("[D2XX] Failed to set VID/PID: %1.").arg(status));
}

dc_status_t usbhid_iostream_open(dc_iostream_t **iostream, dc_context_t *context, dc_descriptor_t *descriptor)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    *iostream = nullptr;
    dc_iterator_t *iterator = nullptr;
    dc_usbhid_device_t *device = nullptr;
    dc_status_t status = dc_usbhid_iterator_new(&iterator, context, descriptor);
    if (status == DC_STATUS_SUCCESS) {
        if (dc_iterator_next(iterator, &device) != DC_STATUS_SUCCESS)
            device = nullptr;
        dc_iterator_free(iterator);
    }
    if (!device) {
        THLog(QStringLiteral("[USBHID] No dive computer found."));
        return DC_STATUS_NODEVICE;
    }
    status = dc_usbhid_open(iostream, context, device);
    if (status != DC_STATUS_SUCCESS)
        THLog(QStringLiteral("[USBHID] Failed to open the usbhid device."));
    dc_usbhid_device_free(device);
    return status;
}

// The importer's device glue: device context and its log, descriptor lookup through the map of
// model names, serial-port choice, FTDI id registration and the USB-HID channel.

#include "THImporter.h"

#include "download/THSerialPortPattern.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/dc/THDc.h"
#include "platform/dc/ftdi_d2xx.h"
#include "util/THUtilities+Devices.h"

#include <QFileInfo>
#include <QHash>

// The callback context() installs, with the importer as userdata. An ERROR message first goes to
// noteDeviceError, then is logged like the others, so the log also holds what the user is shown.
// Null file, function or message pointers are logged as empty text, since passing null to a %s
// conversion is undefined.
void importer_log_function(thdc::context_t *, thdc::loglevel_t loglevel, const char *file, unsigned int line,
                           const char *function, const char *message, void *userdata)
{
    // The device layer's own account of a failure is what the user is shown with it.
    if (loglevel == thdc::LOGLEVEL_ERROR && userdata && message)
        static_cast<THImporter *>(userdata)->noteDeviceError(QString::fromUtf8(message));
    // Indexed by the numeric level, so the order has to follow the values 0 to 5 of loglevel_t.
    static const char *const names[] = {"NONE", "ERROR", "WARNING", "INFO", "DEBUG", "ALL"};
    const int level = static_cast<int>(loglevel);
    // The range check keeps an unexpected level from reading past the table: 3 prints INFO, while
    // 6 or -1 prints ALL.
    const char *name = level >= 0 && level <= 5 ? names[level] : "ALL";
    THLog(QString::asprintf("%s: %s [in %s:%u (%s)]", name, message ? message : "", file ? file : "", line,
                            function ? function : ""));
}

// Makes a device context that reports to this importer's log. The caller owns the handle, and gets
// null when the context could not be made.
thdc::context_handle THImporter::context()
{
    thdc::context_handle context;
    if (thdc::context_new(THDcOut(context)) != thdc::STATUS_SUCCESS)
        return nullptr;
    thdc::context_set_loglevel(context.get(), thdc::LOGLEVEL_WARNING);
    // The context keeps a bare pointer to this importer, so the importer must outlive the handle
    // returned here.
    thdc::context_set_logfunc(context.get(), importer_log_function, this);
    return context;
}

namespace {

// Computers the device layer lists under another maker's or product's name than the model list
// shows: the brand (empty for any brand) and the model as the diver picks them, then the maker
// and product of the device layer's descriptor.
struct ListedName {
    // Compared exactly, upper and lower case included, as is the model.
    const char *brand;
    const char *model;
    // Empty when the descriptor carries the same maker as the brand picked; listedNameOf then
    // keeps that brand.
    const char *vendor;
    const char *product;
};

// Searched from the top, and the first fitting entry wins, so an entry for any brand would hide a
// later branded one of the same model. Names are read as Latin-1, so text outside that set would
// not match.
const ListedName kListedNames[] = {
    {"", "NiTeK Q4", "", "NiTek Q"},
    {"", "Veo 180NX", "", "Veo 180"},
    {"", "VT4.1", "", "VT 4.1"},
    {"", "i550t", "", "i550"},
    {"", "i470tc", "", "i470TC"},
    {"", "i750t", "", "i750TC"},
    {"", "A300 CS", "", "A300CS"},
    {"", "A500 AI", "", "500 AI"},
    {"", "Atmos Elite", "", "Elite"},
    {"", "F10 V.2", "", "F10"},
    // Sherwood's Insight of the Atom 2 generation is the device layer's "Insight 2"; the older
    // one, of the Veo 250 generation, its "Insight".
    {"Sherwood", "Insight (Older)", "", "Insight"},
    {"Sherwood", "Insight", "", "Insight 2"},
    {"", "Insight (Metal Buttons)", "", "Insight 2"},
    {"", "Wisdom 2 (Metal Buttons)", "", "Wisdom 2"},
    {"", "React Pro (Original)", "", "React Pro"},
    {"", "IQ750", "", "Element II (IQ-750)"},
    {"", "IQ900", "", "Zen (IQ-900)"},
    {"", "IQ900 (Zen)", "", "Zen (IQ-900)"},
    {"", "IQ950", "", "Zen Air (IQ-950)"},
    {"", "IQ950 (Zen Air)", "", "Zen Air (IQ-950)"},
    {"Oceanic", "Atom", "", "Atom 1.0"},
    {"SeemannSub", "XP5", "Seemann", "XP5"},
    {"Subgear", "XP Air", "", "XP-Air"},
    {"", "Vyper Air (Black Edition)", "", "Vyper Air"},
    {"Suunto", "Vyper2", "", "Vyper 2"},
    {"Suunto", "Cobra2", "", "Cobra 2"},
    {"Suunto", "Cobra3", "", "Cobra 3"},
    {"Scubapro", "Galileo 3", "", "G3"},
    {"Dacor", "Darwin", "Mares", "Darwin"},
    {"Dacor", "Darwin Air", "Mares", "Darwin Air"},
    {"Zeagle", "N2iTiON 3", "", "N2iTiON3"},
    {"DiveComputer.eu", "DC-EU", "Tecdiving", "DiveComputer.eu"},
    {"Shearwater", "Petrel (Cable)", "", "Petrel"},
    // DiveSystem's later computers are listed under Ratio, by their full names.
    {"DiveSystem", "iX3M Easy", "Ratio", "iX3M GPS Easy"},
    {"DiveSystem", "iX3M Deep", "Ratio", "iX3M GPS Deep"},
    {"DiveSystem", "iX3M Tech+", "Ratio", "iX3M GPS Tech+"},
    {"DiveSystem", "iX3M Reb", "Ratio", "iX3M GPS Reb"},
    {"DiveSystem", "iX3M Pro Easy", "Ratio", "iX3M Pro Easy"},
    {"DiveSystem", "iX3M Pro Deep", "Ratio", "iX3M Pro Deep"},
    {"DiveSystem", "iX3M Pro Tech+", "Ratio", "iX3M Pro Tech+"},
    {"DiveSystem", "iX3M 2021 GPS Fancy", "Ratio", "iX3M 2021 GPS Fancy"},
    {"DiveSystem", "iX3M 2021 GPS Easy", "Ratio", "iX3M 2021 GPS Easy"},
    {"DiveSystem", "iX3M 2021 GPS Pro", "Ratio", "iX3M 2021 GPS Pro"},
    {"DiveSystem", "iX3M 2021 GPS Deep", "Ratio", "iX3M 2021 GPS Deep"},
    {"DiveSystem", "iX3M 2021 GPS Tech", "Ratio", "iX3M 2021 GPS Tech+"},
    {"DiveSystem", "iX3M 2021 GPS Reb", "Ratio", "iX3M 2021 GPS Reb"},
    {"DiveSystem", "iX3M 2021 Fancy", "Ratio", "iX3M 2021 Pro Fancy"},
    {"DiveSystem", "iX3M 2021 Easy", "Ratio", "iX3M 2021 Pro Easy"},
    {"DiveSystem", "iX3M 2021 Pro", "Ratio", "iX3M 2021 Pro Pro"},
    {"DiveSystem", "iX3M 2021 Deep", "Ratio", "iX3M 2021 Pro Deep"},
    {"DiveSystem", "iX3M 2021 Tech", "Ratio", "iX3M 2021 Pro Tech+"},
    {"DiveSystem", "iX3M 2021 Reb", "Ratio", "iX3M 2021 Pro Reb"},
    {"DiveSystem", "iX3M 2 Gauge", "Ratio", "iX3M 2 Gauge"},
    {"DiveSystem", "iX3M 2 Easy", "Ratio", "iX3M 2 Easy"},
    {"DiveSystem", "iX3M 2 Pro", "Ratio", "iX3M 2 Pro"},
    {"DiveSystem", "iX3M 2 Deep", "Ratio", "iX3M 2 Deep"},
    {"DiveSystem", "iX3M 2 Tech+", "Ratio", "iX3M 2 Tech+"},
    {"DiveSystem", "iDive2 Free", "Ratio", "iDive 2 Free"},
    {"DiveSystem", "iDive2 Easy", "Ratio", "iDive 2 Easy"},
    {"DiveSystem", "iDive2 Deep", "Ratio", "iDive 2 Deep"},
    {"DiveSystem", "iDive2 Tech+", "Ratio", "iDive 2 Tech"},
};

// Finds the table entry for a picked computer, or null when its names need no translation. The
// pointer leads into the static table, so the caller must not free it.
const ListedName *listedEntryOf(const QString &brand, const QString &model)
{
    for (const ListedName &entry : kListedNames) {
        // The dereference tests for an empty brand by looking at its first character. An entry
        // with a brand fits that brand alone: "Insight" is translated for Sherwood and left as it
        // is for others.
        if (model == QLatin1String(entry.model) && (!*entry.brand || brand == QLatin1String(entry.brand)))
            return &entry;
    }
    return nullptr;
}

}

// Translates a model without knowing its brand, so only entries open to any brand can apply:
// "IQ750" becomes "Element II (IQ-750)", but "Vyper2" comes back unchanged because its entry
// requires Suunto.
QString THImporter::libdcNameForModel(const QString &model)
{
    const ListedName *entry = listedEntryOf(QString(), model);
    return entry ? QString::fromLatin1(entry->product) : model;
}

// Gives the maker and product to look for among the descriptors. DiveSystem "iDive2 Tech+" becomes
// Ratio "iDive 2 Tech"; Oceanic "VT4.1" keeps its maker and becomes "VT 4.1"; a pair not in the
// table is returned as given.
std::pair<QString, QString> THImporter::listedNameOf(const QString &brand, const QString &model)
{
    const ListedName *entry = listedEntryOf(brand, model);
    if (!entry)
        return {brand, model};
    return {*entry->vendor ? QString::fromLatin1(entry->vendor) : brand, QString::fromLatin1(entry->product)};
}

// Walks the device layer's descriptors for the one in this family whose maker and product equal
// the translated names. Without such a match it falls back to the last descriptor of the family.
// The result is null when the list cannot be opened or the family has no descriptor, so callers
// must check it.
thdc::descriptor_handle THImporter::descriptorForManufacturer(const QString &brand, const QString &model,
                                                              thdc::family_t family)
{
    thdc::iterator_handle iterator;
    if (thdc::descriptor_iterator(THDcOut(iterator)) != thdc::STATUS_SUCCESS) {
        THLog(QStringLiteral("[Importer] Error creating device descriptor iterator."));
        return nullptr;
    }
    const auto [vendor, product] = listedNameOf(brand, model);
    // Both sides are lowered before comparing, so a difference in case alone does not lead to the
    // fallback.
    const QString wantedVendor = vendor.toLower();
    const QString wantedProduct = product.toLower();
    thdc::descriptor_handle match;
    thdc::descriptor_handle last;
    while (!match) {
        thdc::descriptor_handle descriptor;
        if (thdc::iterator_next(iterator.get(), THDcOut(descriptor)) != thdc::STATUS_SUCCESS)
            break;
        // Checked before the names, so that neither the match nor the fallback can come from
        // another family, whose protocol would differ.
        if (thdc::descriptor_get_type(descriptor.get()) != family)
            continue;
        // A descriptor that does not match replaces the previous fallback, which its handle then
        // releases.
        if (QString::fromUtf8(thdc::descriptor_get_vendor(descriptor.get())).toLower() == wantedVendor
            && QString::fromUtf8(thdc::descriptor_get_product(descriptor.get())).toLower() == wantedProduct)
            match = std::move(descriptor);
        else
            last = std::move(descriptor);
    }
    iterator.reset();
    thdc::descriptor_handle answer = std::move(match);
    if (!answer && last) {
        // The family's protocol may still reach the computer, which then names itself; but the
        // model list and the device layer disagree, and the log says so.
        THLog(QStringLiteral("[Importer] No computer of the family 0x%1 is listed as %2 %3: trying the family's %4 %5")
                  .arg(unsigned(family), 0, 16)
                  .arg(vendor, product, QString::fromUtf8(thdc::descriptor_get_vendor(last.get())),
                       QString::fromUtf8(thdc::descriptor_get_product(last.get()))));
        answer = std::move(last);
    }
    if (answer)
        THLog(QStringLiteral("[Importer] Configure %1 %2")
                  .arg(QString::fromUtf8(thdc::descriptor_get_vendor(answer.get())),
                       QString::fromUtf8(thdc::descriptor_get_product(answer.get()))));
    return answer;
}

thdc::descriptor_handle THImporter::descriptorForSelectedDeviceWithFamily(thdc::family_t family)
{
    return descriptorForManufacturer(m_selectedManufacturer, m_model, family);
}

// Picks a port in falling order of preference: the one in the settings, the caller's patterns, the
// built-in usual names, then the first port found. Earlier patterns outrank later ones whatever
// the order of the ports. An empty string means no port was found.
QString THImporter::getSerialPortWithLikelyMatches(const QStringList &patterns)
{
    const QString preference = THSettings::shared().stringValue(QStringLiteral("serialPort"));
    if (!preference.isEmpty()) {
        THLog(QStringLiteral("[Importer] Checking Preference: %1").arg(preference));
        // Only the path's existence is tested; the chosen port need not be among the candidates or
        // fit a pattern.
        if (QFileInfo::exists(preference)) {
            THLog(QStringLiteral("[Importer] Found!"));
            return preference;
        }
    }
    // The diver chose a port that has gone (a cable on another socket): the download goes on with
    // the port found instead, and says which.
    auto instead = [&](const QString &port) {
        if (!preference.isEmpty() && !port.isEmpty()) {
            THLog(QStringLiteral("[Importer] The chosen port %1 is gone; using %2").arg(preference, port));
            updateProgressWithString(THLocalized(QStringLiteral("SerialPortChosenGone")).arg(preference, port));
        }
        return port;
    };

    // Listed once, so the steps below all judge the same set of ports even if a cable is plugged
    // in meanwhile.
    const QStringList candidates = THUtilities::possibleSerialPortsInFolder(m_deviceRoot);
    for (const QString &pattern : patterns) {
        THLog(QStringLiteral("[Importer] Checking for common port: %1").arg(pattern));
        const THSerialPortPattern wanted(pattern, m_deviceRoot);
        const QString port = wanted.firstMatch(candidates);
        if (port.isEmpty())
            continue;
        THLog(wanted.isWildcard() ? QStringLiteral("[Importer] Found match") : QStringLiteral("[Importer] Found"));
        return instead(port);
    }

    // The const view keeps the loop from detaching the shared list, which would copy it.
    for (const QString &usual : std::as_const(m_serialPorts)) {
        const QString port = THSerialPortPattern(usual, m_deviceRoot).firstMatch(candidates);
        if (!port.isEmpty())
            return instead(port);
    }

    THLog(QStringLiteral("[Importer] Check Possible Matches: (%1)").arg(candidates.join(QStringLiteral(", "))));
    // Must come before the calls to first() below, which are not allowed on an empty list.
    if (candidates.isEmpty()) {
        THLog(QStringLiteral("[Importer] No serial ports found."));
        return QString();
    }
    THLog(QStringLiteral("[Importer] Returning First Match: %1").arg(candidates.first()));
    return instead(candidates.first());
}

// Adds a vendor and product id to those the D2XX driver recognises, so it has to run before the
// device is looked for or opened. A failure is only logged; the caller is not told. The ids are
// logged padded to four hex digits, 0x403 as 0x0403.
void THImporter::setVID(unsigned int vid, unsigned int pid)
{
    THLog(QString::asprintf("[D2XX] Setting 0x%04x / 0x%04x", vid, pid));
    const FT_STATUS status = FT_SetVIDPID(vid, pid);
    if (status != FT_OK)
        THLog(QStringLiteral("[D2XX] Failed to set VID/PID: %1.").arg(status));
}

// Opens the first USB-HID device the iterator yields for the descriptor; further ones are not
// tried. On success the caller owns the stream.
thdc::status_t usbhid_iostream_open(thdc::iostream_t **iostream, thdc::context_t *context,
                                    thdc::descriptor_t *descriptor)
{
    // The output is cleared right after this check, so that a return before the open leaves null
    // there and not an old pointer.
    if (!iostream)
        return thdc::STATUS_INVALIDARGS;
    *iostream = nullptr;
    thdc::usbhid_device_handle device;
    thdc::iterator_handle iterator;
    // Neither status is kept: a failed iterator and an empty one both leave the device handle
    // null, and both end as STATUS_NODEVICE below.
    if (thdc::usbhid_iterator_new(THDcOut(iterator), context, descriptor) == thdc::STATUS_SUCCESS)
        thdc::iterator_next(iterator.get(), THDcOut(device));
    iterator.reset();
    if (!device) {
        THLog(QStringLiteral("[USBHID] No dive computer found."));
        return thdc::STATUS_NODEVICE;
    }
    const thdc::status_t status = thdc::usbhid_open(iostream, context, device.get());
    if (status != thdc::STATUS_SUCCESS)
        THLog(QStringLiteral("[USBHID] Failed to open the usbhid device."));
    return status;
}

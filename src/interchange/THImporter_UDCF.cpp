/*
 * Streams one UDCF file and turns each dive element into a stored dive with its profile, events,
 * site, diver and tank row. The import entry point checks its preconditions, then the reader hands
 * over small element trees in file order: header elements fill a shared header, and the rest go to
 * the dive builder. The builder works in passes: it gathers texts and sample entries, fixes the
 * start, converts the numbers, looks for a duplicate, and only then creates objects. Unreadable
 * values collect in one member list that is cleared at the start of a run and reported at its end.
 */
#include "THImporter_UDCF.h"

#include "interchange/THInterchangeFormat.h"
#include "interchange/THInterchangeUnits.h"
#include "interchange/THXMLStreamReader.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "parsers/THDecodedDive.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleTemperatures.h"
#include "samples/THUtilities+Samples.h"
#include "util/THUnitConstants.h"
#include "model/THEntityKeys.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <string_view>

using namespace THInterchangeFormat;
namespace Sane = THInterchangeFormat::Sane;

namespace {

// A pressure of the file in psi: values above 10,000 are pascals; others are bar in a metric
// file and psi in an imperial one.
double pressureToPsi(double value, bool metric)
{
    // The size of the value overrides the file's unit system: 20000000 is read as pascals even in
    // an imperial file, giving 200 bar and then psi. A value of exactly 10000 still follows the
    // file's units.
    if (value > 10000)
        return value / 100000.0 * THUnitConstants::kPsiPerBar;
    return metric ? value * THUnitConstants::kPsiPerBar : value;
}

// A missing element gives a null string, so callers need no check of their own before using the
// text.
QString textOf(const THXMLNode *node)
{
    return node ? node->text.trimmed() : QString();
}

}

void THImporter_UDCF::import()
{
    THImporter::import();
    // A wrong importer type ends the run with only a log line, while a missing logbook raises an
    // error. Both are settled before the file is prepared.
    if (deviceType() != importerType) {
        THLog(QStringLiteral("Unsupported Device Type: %1").arg(deviceType()));
        return;
    }
    if (!managedObjectContext()) {
        raiseError(QStringLiteral("The logbook could not be opened."));
        return;
    }
    if (!prepareFileImport())
        return;
    importUDCF();
}

void THImporter_UDCF::importUDCF()
{
    // The reader opens the file once and says why when it is no file to read (a folder, a pipe,
    // a device) or cannot be opened.
    const QFileInfo info(filename());
    // Only a regular file has its size tested here; other paths go on to the reader, which reports
    // them. The shift by 20 turns the byte limit into the 64 shown in the message.
    if (info.isFile() && info.size() > maxFileSize) {
        raiseError(THLocalized(QStringLiteral("UDCFFileTooLarge")).arg(info.fileName()).arg(maxFileSize >> 20));
        return;
    }

    THUserData userData;
    userData.customDataSource = dataSource;
    THUDCFHeader header;
    header.vendor = THLocalized(QStringLiteral("UnknownVendor"));
    header.model = THLocalized(QStringLiteral("UnknownModel"));
    header.diver = THLocalized(QStringLiteral("UnknownDiver"));
    bool headerDone = false;
    // Runs its body once, just before the first dive, because the vendor and model may come from
    // separate elements and must both be known before they are joined. A device element that comes
    // after the first dive no longer changes the computer text or the user data.
    auto finishHeader = [&] {
        if (headerDone)
            return;
        headerDone = true;
        header.computer = QStringLiteral("%1 %2").arg(header.vendor, header.model);
        userData.brand = header.vendor;
        userData.justModel = header.model;
        userData.serial = header.serial;
        userData.owner = header.diver;
    };

    quint64 count = 0;
    bool cancelled = false;
    m_leftOutValues.clear();
    THXMLStreamReader reader(filename());
    reader.setPartNames(QStringLiteral("dive"), QStringLiteral("samples"));
    // The first function chooses by depth what becomes of an element, and the second receives each
    // collected tree and returns false to stop the reading. A device under the root is collected
    // at depth two; a dive inside a repgroup is collected at depth three, since repgroup is the
    // only name descended into below the root.
    reader.read(
        [](const std::vector<const char *> &names) {
            if (names.size() == 1)
                return THXMLStreamReader::Action::Descend;
            if (names.size() == 2)
                return strcasecmp(names.back(), "repgroup") == 0 ? THXMLStreamReader::Action::Descend
                                                                 : THXMLStreamReader::Action::Collect;
            if (names.size() == 3)
                return THXMLStreamReader::Action::Collect;
            return THXMLStreamReader::Action::Skip;
        },
        [&](const THXMLNode &node) {
            if (node.isIgnoringCase("units")) {
                // Any text other than "imperial", an empty one included, means metric. Dives are
                // converted as they arrive, so the setting holds for those read after it.
                header.metric = node.text.trimmed().toLower() != QLatin1String("imperial");
                return true;
            }
            if (node.isIgnoringCase("device")) {
                // A child that is absent leaves the localized "unknown" text in place, but one
                // that is present and empty replaces it with an empty text.
                if (const THXMLNode *vendor = node.childIgnoringCase("vendor"))
                    header.vendor = textOf(vendor);
                if (const THXMLNode *model = node.childIgnoringCase("model"))
                    header.model = textOf(model);
                return true;
            }
            if (node.isIgnoringCase("addinfo")) {
                if (const THXMLNode *owner = node.childIgnoringCase("persinfo"))
                    header.diver = textOf(owner);
                if (const THXMLNode *serial = node.childIgnoringCase("serialid"))
                    header.serial = textOf(serial);
                return true;
            }
            finishHeader();
            // The request is looked at before a dive is built, so a cancel never leaves a
            // half-filled dive behind.
            if (shouldCancel()) {
                cancelled = true;
                return false;
            }
            // A false result also covers a dive the logbook already has, so it only keeps the
            // count down. Whether reading goes on is decided by the error text in the user data.
            if (addUDCFDive(node, header, userData))
                ++count;
            if (!userData.error.isEmpty())
                return false;
            updateProgressWithDives(count);
            return true;
        });
    finishHeader();

    if (!userData.error.isEmpty()) {
        raiseError(userData.error);
        return;
    }
    // Comes before the tests for cancelling, reader errors and left-out values, so that dives read
    // before an early end are processed like those of a full run.
    postProcessDives(userData.diveObjects);
    // A cancel seen between dives, or by the reader inside a long piece of the file.
    if (cancelled || reader.error() == THXMLStreamReader::Error::Cancelled) {
        endCancelled(count);
        return;
    }
    if (reader.error() != THXMLStreamReader::Error::None) {
        raiseError(reader.errorMessage());
        return;
    }
    // The dives are stored; the values no dive can have were left out of them, and are named.
    if (!m_leftOutValues.isEmpty()) {
        THLog(QStringLiteral("[UDCF] %1 values of the file were left out").arg(m_leftOutValues.count()));
        raiseError(m_leftOutValues.message(QFileInfo(filename()).fileName()));
        return;
    }
    importCompletedWithNewDives(count);
}

bool THImporter_UDCF::addUDCFDive(const THXMLNode &node, const THUDCFHeader &header, THUserData &userData)
{
    const bool metric = header.metric;
    // The unit object takes 0 for metric and 1 for imperial.
    const THInterchangeUnits units{metric ? 0 : 1};
    QString place = THLocalized(QStringLiteral("UnknownPlace"));
    QString mixName = THLocalized(QStringLiteral("Unknown"));
    // Air is assumed until the file gives a gas.
    double oxygen = 21, helium = 0;
    std::optional<double> diveTemperature;
    double pressureStart = 0, pressureEnd = 0;
    double delta = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    qint64 surfaceMinutes = 0;
    bool timeDepthMode = false;
    std::vector<const THXMLNode *> entries;

    // A missing or unreadable part gives 0, and a number too large for int is held at its limit:
    // 3000000000 becomes 2147483647. A month or day of 0 then makes the start invalid instead of
    // giving a wrong date.
    auto whole = [](const THXMLNode *n) {
        return n ? int(qBound(qint64(INT_MIN), qint64(leadingInteger(n->text).value_or(0)), qint64(INT_MAX))) : 0;
    };
    // The dive's numbers are read strictly (see FieldReader); the dive is named by its start once
    // that is read.
    const FieldReader fields(&m_leftOutValues);
    auto valueOf = [&](const THXMLNode *n, Bounds bounds, auto toStore) -> std::optional<double> {
        return n ? fields.read(n->text, n->name, bounds, toStore) : std::nullopt;
    };
    const auto same = [](double value) { return value; };
    std::optional<double> fileTemperature;
    std::optional<double> pressureStartRead, pressureEndRead;
    // The texts of the dive's own numbers, read once its start names it.
    std::vector<std::pair<const char *, QString>> diveTexts;

    // This pass converts only the date and time parts. The order of the children therefore does
    // not matter: a temperature placed ahead of the date is still reported under the right dive,
    // and the mode and delta are known before the first sample is built.
    for (const THXMLNode &child : node.children) {
        if (child.isIgnoringCase("place")) {
            place = child.text.trimmed();
        } else if (child.isIgnoringCase("date")) {
            year = whole(child.childIgnoringCase("year"));
            month = whole(child.childIgnoringCase("month"));
            day = whole(child.childIgnoringCase("day"));
        } else if (child.isIgnoringCase("time")) {
            hour = whole(child.childIgnoringCase("hour"));
            minute = whole(child.childIgnoringCase("minute"));
            second = whole(child.childIgnoringCase("second"));
        } else if (child.isIgnoringCase("temperature")) {
            diveTexts.emplace_back("temperature", child.text);
        } else if (child.isIgnoringCase("surfaceinterval")) {
            // The word a writer gives the first dive of a series ("infinity") says there is no
            // interval; it is no value left out.
            if (child.text.trimmed().compare(QLatin1String("infinity"), Qt::CaseInsensitive) != 0)
                diveTexts.emplace_back("surfaceinterval", child.text);
        } else if (child.isIgnoringCase("gases")) {
            // Only the first child, whatever its name, describes the gas, as one tank row is made
            // for each dive. The test keeps front() off an empty list.
            if (child.children.empty())
                continue;
            const THXMLNode &mix = child.children.front();
            if (const THXMLNode *name = mix.childIgnoringCase("mixname"))
                mixName = name->text.trimmed();
            if (const THXMLNode *tank = mix.childIgnoringCase("tank")) {
                for (const char *name : {"pstart", "pend"})
                    if (const THXMLNode *pressure = tank->childIgnoringCase(name))
                        diveTexts.emplace_back(name, pressure->text);
            }
            // Fractions of 1, or percentages where a writer gave those.
            for (const char *name : {"o2", "he"})
                if (const THXMLNode *part = mix.childIgnoringCase(name))
                    diveTexts.emplace_back(name, part->text);
        } else if (child.isIgnoringCase("timedepthmode")) {
            // The element's presence is enough; its text is not read. In this mode the "t" entries
            // time the depths, otherwise the clock advances by delta.
            timeDepthMode = true;
        } else if (child.isIgnoringCase("samples")) {
            for (const THXMLNode &entry : child.children) {
                if (entry.isIgnoringCase("delta")) {
                    diveTexts.emplace_back("delta", entry.text);
                } else if (entry.isIgnoringCase("t") || entry.isIgnoringCase("d") || entry.isIgnoringCase("alarm")
                           || entry.isIgnoringCase("temperature")) {
                    // These point into the caller's tree, which stays unchanged for the whole
                    // call, so the entries need no copying and keep their file order.
                    entries.push_back(&entry);
                }
            }
        }
    }

    const QDateTime start(QDate(year, month, day), QTime(hour, minute, second));
    // Must run before the first read through the field reader, since each note is filed under the
    // part begun last. An invalid start gives a name with an empty date.
    m_leftOutValues.beginPart(
        LeftOutValues::forDive(start.isValid() ? start.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString()));
    const auto temperatureToStore = [&units](double value) { return units.temperatureToStore(value); };
    const Bounds waterBounds{THSampleTemperatures::kLowestWater, THSampleTemperatures::kHighestWater};
    // The dive's own values, in the order the file gives them.
    for (const auto &[name, text] : diveTexts) {
        // The view makes the comparisons below go by characters; comparing the plain pointers
        // would test addresses.
        const std::string_view field(name);
        if (field == "temperature") {
            fileTemperature = fields.read(text, name, waterBounds, temperatureToStore);
        } else if (field == "surfaceinterval") {
            // The file gives seconds and the store takes whole minutes: 5430 becomes 90.5 and is
            // cut to 90.
            const std::optional<double> minutes =
                fields.read(text, name, Sane::surfaceMinutes, [](double s) { return s / 60.0; });
            if (minutes)
                surfaceMinutes = qint64(*minutes);
        } else if (field == "pstart" || field == "pend") {
            const std::optional<double> psi =
                fields.read(text, name, Sane::pressurePsi, [metric](double v) { return pressureToPsi(v, metric); });
            (field == "pstart" ? pressureStartRead : pressureEndRead) = psi;
        } else if (field == "o2" || field == "he") {
            // A value above 1 is already a percentage, so 32 stays 32 while 0.32 becomes 32, and
            // exactly 1 means 100. Rounding removes the binary residue of the multiplication and
            // leaves whole percentages.
            const std::optional<double> percent =
                fields.read(text, name, Sane::gasPercent, [](double v) { return std::round(v > 1 ? v : v * 100.0); });
            // Oxygen is queued ahead of helium for a mix, so the helium limit uses the oxygen just
            // read: with 18 percent oxygen, a helium of 90 is cut to 82.
            if (percent && field == "o2")
                oxygen = *percent;
            else if (percent)
                helium = std::clamp(*percent, 0.0, 100.0 - oxygen);
        } else if (field == "delta") {
            // A zero or unreadable interval would put all the points at one time, so 1 is used.
            // Without any delta element the value stays 0, which lets the first positive time fill
            // it in time-depth mode.
            delta = fields.read(text, name, Sane::sampleInterval, same).value_or(0);
            if (delta == 0)
                delta = 1;
        }
    }
    diveTemperature = fileTemperature;
    pressureStart = pressureStartRead.value_or(0);
    pressureEnd = pressureEndRead.value_or(0);
    // This program's export names each dive's own identifier (empty for a dive without one), so
    // that the file read back into its logbook finds the dives it came from whatever their
    // source; other files name none and the identifier is made of the start and the serial.
    const QString ownId = node.attribute("id");
    QString identifier;
    // A null id means the attribute is absent, an empty one that the exported dive had no
    // identifier. In the second case the identifier stays null and none is stored with the new
    // dive.
    if (!ownId.isNull()) {
        if (!ownId.isEmpty())
            identifier = ownId;
        if (checkIdentifier(identifier, start) != DiveExistsNew)
            return false;
    } else {
        // Each field padded to its width, so that an identifier names one start.
        identifier =
            QString::asprintf("%04d%02d%02d%02d%02d%02d-", year, month, day, hour, minute, second) + header.serial;
        // Dives imported before the fields were padded carry the digits run together and a start
        // without seconds: such a dive is the same dive.
        const QString unpadded = QStringLiteral("%1%2%3%4%5%6-%7")
                                     .arg(year)
                                     .arg(month)
                                     .arg(day)
                                     .arg(hour)
                                     .arg(minute)
                                     .arg(0)
                                     .arg(header.serial);
        // For a start of 2024-03-05 09:07:30 and serial 123 the two forms are "20240305090730-123"
        // and "202435970-123". The unpadded digits are ambiguous, as 11 January and 1 November
        // both give "111", so the start goes along with them, its seconds set to 0 as those older
        // dives have it.
        if (checkIdentifier(identifier, start) != DiveExistsNew
            || checkIdentifier(unpadded, QDateTime(start.date(), QTime(hour, minute, 0))) != DiveExistsNew)
            return false;
    }

    // Objects are created only from here on, so a dive turned away as a duplicate leaves nothing
    // in the context.
    THManagedObjectContext *context = managedObjectContext();
    auto *dive = context->insertNewObject<THDive>(THDive::entityName());
    if (!dive)
        return false;
    dive->setDate(start);
    if (!identifier.isNull())
        dive->setValueForKey(THDiveKeys::identifier, identifier);
    dive->setValueForKey(THDiveKeys::computer, header.computer);
    dive->setValueForKey(THDiveKeys::computerSerial, header.serial);
    if (THDiveSite *site = siteWithCountry(QString(), QString(), place.isEmpty() ? QString() : place))
        dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
    dive->setValueForKey(THDiveKeys::gasModel, mixName);
    if (THDiver *diver = diverWithName(header.diver))
        dive->setObjectForKey(THDiveKeys::relationshipDiver, diver);

    // The dive's water temperature is every sample's until a sample gives its own; without one,
    // the samples before the first temperature have no reading. A word or a value the water
    // cannot have is no reading.
    THDecodedDive profile;
    // A reference, not a copy: the entries below fill the profile itself, and the later settling
    // of temperatures and the encoding work on the same points.
    std::vector<THSample> &samples = profile.samples;
    double time = 0, depthSum = 0, maxDepth = 0;
    float currentTemperature = diveTemperature ? float(*diveTemperature) : THSampleTemperatures::kNoReading;
    qint64 n = 0;
    for (const THXMLNode *entry : entries) {
        if (entry->isIgnoringCase("d")) {
            // A depth that cannot be read is no point of the profile.
            const std::optional<double> read =
                valueOf(entry, Sane::depth, [&units](double value) { return units.depthToStore(value); });
            // An empty depth element counts as a point at depth 0; only a text that gives no
            // usable number is passed over.
            if (!read && !entry->text.trimmed().isEmpty())
                continue;
            const double depth = read.value_or(0);
            // A temperature given as an attribute holds for this point and the following ones
            // until another replaces it. One that cannot be read ends the earlier reading instead
            // of letting it run on.
            for (const auto &[key, value] : entry->attributes) {
                if (strcasecmp(key, "temp") == 0) {
                    const std::optional<double> temperature =
                        fields.read(value, "temp", waterBounds, temperatureToStore);
                    currentTemperature = temperature ? float(*temperature) : THSampleTemperatures::kNoReading;
                }
            }
            THSample sample;
            sample.depth = float(depth);
            sample.temp = currentTemperature;
            sample.time = float(time);
            samples.push_back(sample);
            // Advancing after the point is stored puts the first one at 0: with a delta of 10 the
            // points stand at 0, 10 and 20. In time-depth mode the clock stays where the last "t"
            // set it.
            if (!timeDepthMode)
                time += delta;
            depthSum += depth;
            maxDepth = std::max(maxDepth, depth);
            ++n;
        } else if (entry->isIgnoringCase("t")) {
            const QString text = entry->text.trimmed();
            double value = 0;
            // A colon form is minutes and seconds, so "12:30" gives 750; a plain number is taken
            // as seconds. If either half is unreadable, the clock keeps its previous value.
            if (timeDepthMode && text.contains(QLatin1Char(':'))) {
                const QStringList parts = text.split(QLatin1Char(':'));
                const std::optional<double> minutes = fields.read(parts.value(0), "t", Sane::duration);
                const std::optional<double> seconds = fields.read(parts.value(1), "t", Sane::duration);
                if (!minutes || !seconds)
                    continue;
                value = *minutes * 60 + *seconds;
            } else {
                const std::optional<double> seconds = fields.read(text, "t", Sane::sampleTime);
                if (!seconds)
                    continue;
                value = *seconds;
            }
            // Outside time-depth mode this also moves the clock: after a "t" of 60 with a delta of
            // 10, the next depths stand at 60 and 70.
            time = value;
            if (timeDepthMode && delta == 0 && value > 0)
                delta = value;
        } else if (entry->isIgnoringCase("temperature")) {
            // A temperature entry belongs to the point stored just before it and does not change
            // the carried reading, so the next point returns to that. Before the first depth there
            // is no point to receive it.
            const std::optional<double> temperature =
                fields.read(entry->text, "temperature", waterBounds, temperatureToStore);
            if (!samples.empty() && temperature)
                samples.back().temp = float(*temperature);
        } else if (entry->isIgnoringCase("alarm")) {
            const QString kind = entry->text.trimmed().toLower();
            // Two alarm words become events; other words give -1 and are passed over.
            const int type = kind == QLatin1String("ascent") ? 2 : kind == QLatin1String("deco") ? 8 : -1;
            if (type < 0)
                continue;
            auto *event = context->insertNewObject<THEvent>(THEvent::entityName());
            if (!event)
                continue;
            event->setValueForKey(THEventKeys::type, type);
            // The alarm takes the time of the last stored point, because the running clock may
            // already have moved on to the next one.
            event->setValueForKey(THEventKeys::time, samples.empty() ? 0.0 : double(samples.back().time));
            event->setObjectForKey(THEventKeys::relationshipEventToDive, dive);
        }
    }

    // With steps, each point stands for one full interval: three points at a delta of 10 last 30,
    // though the last is stored at 20. In time-depth mode the last time read is the duration.
    const double duration = timeDepthMode ? time : double(n) * delta;
    // The dive's temperature widened to the profile's readings.
    THSampleTemperatures::Range water = THSampleTemperatures::readingsOf(samples);
    if (diveTemperature)
        water.widen(*diveTemperature);
    profile.profileBlob = THProfileBlob::Version1;
    // The dive's own flag is taken from the profile after settleTemperatures has run, not from
    // this line, so keep that order.
    profile.hasTemp = true;
    profile.tempLow.setOptional(water.low);
    profile.tempHigh.setOptional(water.high);
    profile.settleTemperatures();
    dive->setSamples(THUtilities::sampleDataForArrayOfSamples(samples));
    dive->setValueForKey(THDiveKeys::sampleInterval, delta);
    // The limit comes before the cast, since converting a double beyond the range of int is
    // undefined.
    dive->setValueForKey(THDiveKeys::totalDuration, int(qBound(0.0, duration, 2147483647.0)));
    // A plain mean in which every point weighs the same, whatever the time between points. The
    // test on n avoids dividing zero by zero for a dive without a profile.
    dive->setValueForKey(THDiveKeys::averageDepth, maxDepth == 0 || n == 0 ? 0.0 : depthSum / double(n));
    dive->setValueForKey(THDiveKeys::maxDepth, maxDepth);
    THError error;
    if (THTankAndGas *row =
            THUtilities::tankWithO2(oxygen, helium, pressureStart, pressureEnd, std::trunc(duration), context, &error))
        dive->addTankAndGas(row);
    dive->setValueForKey(THDiveKeys::surfaceInterval, double(surfaceMinutes));
    dive->setValueForKey(THDiveKeys::repetitiveDiveNumber, 1);
    dive->setValueForKey(THDiveKeys::rgbmPercent, 100.0);
    // Both ends of the range are optionals and are dereferenced below, so they may be touched only
    // when there is a reading.
    if (water.hasReading()) {
        dive->setValueForKey(THDiveKeys::tempHigh, *water.high);
        dive->setValueForKey(THDiveKeys::tempLow, *water.low);
    }
    // Writers of other formats carry the profile's temperatures by this flag.
    dive->setValueForKey(THDiveKeys::hasTemp, profile.hasTemp.valueOr(false));
    dive->setValueForKey(THDiveKeys::computerSerial, header.serial);
    if (!finaliseDive(dive, userData))
        return false;
    // Reached only after the dive is finalised, so a dive that failed is not noted as present.
    noteNewDive(identifier, THDiveIdentifierIndex::wallClockStart(*dive));
    return true;
}

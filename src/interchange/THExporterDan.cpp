/*
 * Turns the chosen dives into DL7 text files (.zxu) and packs them into one zip archive at the
 * target path. The work comes late: the per-item step just sorts dives into groups by recording
 * device and serial number, noting object id, start and end. The closing step orders each group by
 * start, cuts it into series at long pauses, reloads the dives by id and writes one file per
 * series into a temporary folder. The zip is built from those files last, so the folder has to
 * live until the archive is closed. Groups, file list and folder are shared between the steps and
 * are set up anew when the output is opened.
 */
#include "THExporterDan.h"

#include "interchange/THInterchangeFormat.h"
#include "interchange/THProfileTemperatures.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <zip.h>

using namespace THInterchangeFormat;

namespace {

// Stands for a device that is not in the model list. exportDives compares the group's device with
// this text to leave the serial number out of the header and the file name.
const QString otherComputer = QStringLiteral("Other Computer");
// Measured from the end of one dive to the start of the next. A pause of exactly 172800 s (48
// hours) keeps both dives in one file; one second more starts a new file.
constexpr qint64 seriesGap = 172800; // seconds

// "yyyyMMddHHmmss" and the zone's offset ("+0100").
QString stamp(const QDateTime &date, const QTimeZone &zone)
{
    const QDateTime local = date.toTimeZone(zone);
    // The offset is taken at this date, so daylight saving time counts. The sign is written apart
    // from the digits: -12600 s gives 210 minutes, then 3 and 30, and so "-0330".
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyyMMddHHmmss"))
           + QStringLiteral("%1%2%3")
                 .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Text that can stand in an ASCII file: other characters become "?".
QByteArray ascii(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    // CR and LF become "?" too, so a text cannot break the line it stands in. The loop goes by
    // UTF-16 units: a character made of two units gives two question marks.
    for (const QChar c : text)
        out.append(c.unicode() >= 0x20 && c.unicode() < 0x7F ? char(c.unicode()) : '?');
    return out;
}

// A part of a file or archive entry name: separators, control characters, characters outside
// ASCII and ".." cannot take a name out of its folder or make it unreadable.
QString safeNamePart(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        out.append(u < 0x20 || u >= 0x7F || u == '/' || u == '\\' || u == ':' ? QLatin1Char('_') : c);
    }
    // Single dots stay, so a name like "2.0" is unchanged; "..." becomes "_.".
    while (out.contains(QStringLiteral("..")))
        out.replace(QStringLiteral(".."), QStringLiteral("_"));
    return out;
}

// Gives "1" for 21 % oxygen and "2." with the percentage for other mixes without helium, such as
// "2.32". The percentage is cut, not rounded: 32.8 also gives "2.32". Without a gas, or for a
// helium mix with another oxygen share than 21, the result is empty and so is the field.
QByteArray gasCode(const THGas *gas)
{
    if (!gas)
        return {};
    const int oxygen = int(gas->valueForKey(THGasKeys::oxygen).toDouble());
    if (oxygen == 21)
        return "1";
    if (int(gas->valueForKey(THGasKeys::helium).toDouble()) != 0)
        return {};
    return "2." + QByteArray::number(oxygen);
}

// The dive's profile block: "ZDP{", the rows, the closing row, "ZDP}", each line ended by CR LF.
QByteArray profileBlock(THDive &dive)
{
    const std::vector<THSample> samples = dive.actualSamples();
    const QList<THTankAndGas *> rows = dive.tanksAndGases();
    // A profile without temperature readings leaves the rows' temperature field empty.
    const bool withTemperatures = THProfileTemperatures::holdsReadings(dive);
    // The value is cut to whole seconds, so a missing interval and one below a second both arrive
    // here as 0 and take the fallback.
    int interval = int(dive.valueForKey(THDiveKeys::sampleInterval).toDouble());
    if (interval <= 0) {
        // The interval is the least spacing of the rows and the step to the closing row; without
        // one, the step of the first two samples (at least one second).
        interval = samples.size() >= 2 ? std::max(1, int(samples[1].time - samples[0].time)) : 1;
    }
    const double step = interval / 60.0;
    QByteArray out = "ZDP{\r\n";
    auto line = [&](const QByteArray &text) { out += text + "\r\n"; };

    int written = 0;
    double lastTime = 0;
    double minutes = 0;
    const THTankAndGas *previousRow = nullptr;
    bool hasPrevious = false;
    std::vector<QByteArray> previous;
    for (const THSample &sample : samples) {
        const double t = sample.time;
        // Thins the profile once two rows are counted. With an interval of 10 and samples at 0, 4,
        // 8, 12 and 22 s, the rows are 0, 4 and 22: after 4 s the next row may come at 14 s at the
        // earliest.
        if (written >= 2 && lastTime + interval > t)
            continue;
        lastTime = t;
        const THTankAndGas *row = nullptr;
        double elapsed = 0;
        // The tank in use is the first whose summed durations exceed the sample's time. With
        // durations of 600 and 1200 s, 599 s falls to the first tank and 600 s to the second; from
        // 1800 s on the last tank is kept.
        for (THTankAndGas *candidate : rows) {
            elapsed += candidate->valueForKey(THTankAndGasKeys::duration).toDouble();
            if (elapsed > t) {
                row = candidate;
                break;
            }
        }
        if (!row && !rows.isEmpty())
            row = rows.last();
        QByteArray volume, code;
        // Tank size and gas code are filled just for the sample where the tank changes, the first
        // one included; later samples carry them empty until the next change.
        if (row != previousRow) {
            const THTank *tank = row ? row->tank() : nullptr;
            volume = tank ? fixed2(tank->valueForKey(THTankKeys::size).toDouble()) : QByteArray();
            code = gasCode(row ? row->gas() : nullptr);
            previousRow = row;
        }
        const THGas *gas = row ? row->gas() : nullptr;
        const double oxygen = gas ? gas->valueForKey(THGasKeys::oxygen).toDouble() : 0;
        // Oxygen share times absolute pressure, with 10 m of depth counted as one bar: 32 % at 20
        // m gives 0.32 * 30 / 10 = 0.96. Without a gas the result is 0.
        const QByteArray ppo2 = fixed2(oxygen / 100.0 * (sample.depth + 10.0) / 10.0);
        const QByteArray depth = fixed2(double(sample.depth));
        const QByteArray temperature = withTemperatures ? fixed2(double(sample.temp)) : QByteArray();
        const QByteArray pressure = fixed2(sample.air * THUnitConstants::kBarPerPsi);
        // The order here is the column order of a row: 15 fields, time and depth first, tank size
        // last. The surface row below spells out the same columns by hand, so a change to one
        // needs the same change in the other.
        auto fields = [&](double at) {
            return std::vector<QByteArray>{fixed2(at), depth,    code, ppo2, "F", "F", {},    temperature,
                                           {},         pressure, {},   {},   {},  {},  volume};
        };
        // Each row at its sample's own time, so that an irregular profile keeps its shape.
        minutes = t / 60.0;
        if (written == 0 && depth != "0.00") {
            // The profile starts below the surface: a surface point at minute 0 with this
            // sample's values, then (unless it is at 0 s) a short row at the sample's time.
            line("|0.00|0.00|" + code + '|' + ppo2 + "|F|F||" + temperature + "||" + pressure + "|||||" + volume + '|');
            written = 1;
            if (t / 60.0 > 0) {
                line('|' + fixed2(minutes) + '|' + depth + "|||||||||");
                written = 2;
            }
            // The comparison base is this sample's values, so the next row leaves out what the
            // surface row has already stated.
            previous = fields(minutes);
            hasPrevious = true;
            // The count is now 2 or 3, so thinning applies from the next sample on.
            ++written;
            continue;
        }
        std::vector<QByteArray> current = fields(minutes);
        // A second sample with the same time text is dropped, so no two neighbouring rows share a
        // time. This matters for the first samples, which thinning lets through however close they
        // are.
        if (hasPrevious && current[0] == previous[0])
            continue;
        QByteArray text = "|";
        for (size_t i = 0; i < current.size(); ++i) {
            // From the third column on, a value equal to the previous row's is left empty. The
            // comparison uses the full values, not the shortened text, so a temperature of 18.00
            // over three rows is written once.
            if (!(i >= 2 && hasPrevious && current[i] == previous[i]))
                text += current[i];
            text += '|';
        }
        line(text);
        ++written;
        previous = std::move(current);
        hasPrevious = true;
    }
    // Brings the diver to the surface one interval after the last sample used: 1800 s with an
    // interval of 10 gives 30 + 0.17, written as "30.17". Without samples this is the block's one
    // row.
    line('|' + fixed2(minutes + step) + "|0.00|||||||||");
    line("ZDP}");
    return out;
}

}

THExporterDan::THExporterDan() = default;
THExporterDan::~THExporterDan() = default;

bool THExporterDan::exportWithFilename(const QString &filename, const QList<THManagedObjectID> &diveIds)
{
    return startExport(filename, diveIds);
}

// Builds the list of known devices as "brand model" texts from the built-in JSON, whose keys are
// the brands. If the resource cannot be opened the list stays empty, and the dives all count as
// coming from an unknown computer.
void THExporterDan::cacheModels()
{
    m_models.clear();
    QFile file(QStringLiteral(":/models.json"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject brands = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = brands.constBegin(); it != brands.constEnd(); ++it) {
        // This key sits beside the brands but is not one; its entries must not pass as devices.
        if (it.key() == QLatin1String("File Formats"))
            continue;
        const QVariantList entries = it.value().toVariant().toList();
        for (const QVariant &entry : entries)
            m_models.append(
                QStringLiteral("%1 %2").arg(it.key(), entry.toMap().value(QStringLiteral("model")).toString()));
    }
}

// The computer field is consulted when the data source is empty, not when the data source is
// merely unknown. The text has to match a list entry exactly.
QString THExporterDan::recordingDeviceForDive(const THDive &dive) const
{
    QString device = dive.valueForKey(THDiveKeys::dataSource).toString();
    if (device.isEmpty())
        device = dive.valueForKey(THDiveKeys::computer).toString();
    return m_models.contains(device) ? device : otherComputer;
}

bool THExporterDan::openOutput(Job &, QString *error)
{
    m_files.clear();
    m_groups.clear();
    m_groupOrder.clear();
    cacheModels();
    m_folder = std::make_unique<QTemporaryDir>();
    if (!m_folder->isValid()) {
        *error = m_folder->errorString();
        // The error text is read before this, because the folder object holds it.
        m_folder.reset();
        return false;
    }
    return true;
}

// Keeps the object id and plain times instead of the dive itself, since the context is emptied
// after each item. An item that is not a dive is passed over without failing the job.
bool THExporterDan::writeItem(Job &, THManagedObject &item, qsizetype, QString *)
{
    auto *dive = dynamic_cast<THDive *>(&item);
    if (!dive)
        return true;
    const QString device = recordingDeviceForDive(*dive);
    const QVariant serial = dive->valueForKey(THDiveKeys::computerSerial);
    // Two computers of one model get separate groups through their serial numbers; dives without a
    // serial share the "(null)" group of their device.
    const QString key =
        QStringLiteral("%1_%2").arg(device, serial.isValid() ? serial.toString() : QStringLiteral("(null)"));
    if (!m_groups.contains(key)) {
        // Remembers the order in which groups first appear, which closeOutput follows when it
        // writes them.
        m_groupOrder.append(key);
        m_groups.insert(key, Group{device, {}});
    }
    const QDateTime start = dive->rawDate();
    m_groups[key].dives.append(
        Entry{dive->objectID(), start, start.addSecs(qint64(dive->valueForKey(THDiveKeys::totalDuration).toDouble()))});
    return true;
}

bool THExporterDan::closeOutput(Job &job, QString *error)
{
    quint64 done = 0;
    bool failed = false;
    for (const QString &key : std::as_const(m_groupOrder)) {
        Group &group = m_groups[key];
        // Series are cut by comparing neighbours, which needs the dives in time order. Dives with
        // the same start keep the host's order.
        std::stable_sort(group.dives.begin(), group.dives.end(),
                         [](const Entry &a, const Entry &b) { return a.start < b.start; });
        QList<Entry> series;
        // Writes the collected series and empties it. False means a cancel; a file that fails is
        // reported and remembered in failed, and the remaining series are still written.
        auto flush = [&] {
            if (series.isEmpty())
                return true;
            if (isCancelled())
                return false;
            QString fileError;
            const qsizetype n = exportDives(job, group, series, &fileError);
            // A series may be long (one dive a day for years): its dives look at the cancel too.
            if (isCancelled())
                return false;
            if (n < 0) {
                failed = true;
                reportError(errorTitle(), errorMessage(fileError));
            } else {
                done += quint64(n);
            }
            updateProgressBar(THLocalized(QStringLiteral("ExportingXofY")).arg(done).arg(job.total));
            series.clear();
            return true;
        };
        for (const Entry &entry : group.dives) {
            // The pending dives are written before the entry that opens a new series is added.
            // After a break the flush below sees the same cancel and returns false.
            if (!series.isEmpty() && series.last().end.secsTo(entry.start) > seriesGap && !flush())
                break;
            series.append(entry);
        }
        // The group's last series has no pause after it, so it is written here. The error text is
        // not shown: beginExport sees the cancel flag and ends the job as cancelled.
        if (!flush() || isCancelled()) {
            *error = QStringLiteral("cancelled");
            return false;
        }
    }
    if (failed) {
        // Each failed file had its own alert; the archive is not written without them.
        *error = QString();
        return false;
    }

    // The archive: libzip writes a temporary file beside the target and renames it at the end;
    // an archive of no entries is written as the empty zip directory.
    const QByteArray target = QFile::encodeName(job.options.filename);
    // Reached when no dive was given or none could be loaded any more. libzip leaves no file
    // behind for an archive without entries, so the 22 bytes (4 + 18) are written directly.
    if (m_files.isEmpty()) {
        QSaveFile file(job.options.filename);
        QByteArray empty("PK\x05\x06", 4);
        empty.append(18, '\0');
        if (!file.open(QIODevice::WriteOnly) || file.write(empty) != empty.size() || !file.commit()) {
            *error = file.errorString();
            return false;
        }
    } else {
        int zipError = 0;
        zip_t *archive = zip_open(target.constData(), ZIP_CREATE | ZIP_TRUNCATE, &zipError);
        if (!archive) {
            zip_error_t e;
            zip_error_init_with_code(&e, zipError);
            *error = QString::fromUtf8(zip_error_strerror(&e));
            zip_error_fini(&e);
            return false;
        }
        for (const QString &path : std::as_const(m_files)) {
            const QByteArray local = QFile::encodeName(path);
            // libzip reads the file's content at zip_close, not here, so the temporary files must
            // stay in place until then.
            zip_source_t *source = zip_source_file(archive, local.constData(), 0, -1);
            const QByteArray name = QFileInfo(path).fileName().toUtf8();
            if (!source || zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
                // The archive takes over the source when adding succeeds; after a failed add it
                // still belongs to this code.
                if (source)
                    zip_source_free(source);
                *error = QString::fromUtf8(zip_strerror(archive));
                zip_discard(archive);
                return false;
            }
        }
        if (zip_close(archive) < 0) {
            *error = QString::fromUtf8(zip_strerror(archive));
            // A failed zip_close leaves the archive open, so it has to be discarded. The message
            // is fetched first because it belongs to the archive.
            zip_discard(archive);
            return false;
        }
    }
    job.written = done;
    m_files.clear();
    // Removes the temporary folder with its files, which the closed archive no longer needs.
    m_folder.reset();
    return true;
}

// Also runs after a failed openOutput, when the folder is already gone; resetting it again does
// nothing. The target needs no cleaning, as closeOutput discards an unfinished archive itself.
void THExporterDan::discardOutput(Job &)
{
    m_files.clear();
    m_folder.reset();
}

// Writes one series as one file and returns the number of dives in it: 0 when none could be loaded
// or a cancel was seen, -1 with *error when the file could not be written. The dive blocks are
// built first, because the file name needs values from the dives found.
qsizetype THExporterDan::exportDives(Job &job, const Group &group, const QList<Entry> &series, QString *error)
{
    QByteArray text;
    auto line = [&](const QByteArray &bytes) { text += bytes + "\r\n"; };
    QTimeZone zone;
    QString serialText;
    bool serialMissing = true;
    QDateTime firstStart, lastEnd;
    int s = 0;
    QByteArray dives;
    for (const Entry &entry : series) {
        if (isCancelled())
            return 0; // the caller sees the cancel; no file of the series is written
        auto *dive = dynamic_cast<THDive *>(job.context.existingObjectWithID(entry.id));
        if (!dive)
            continue;
        // Counts the dives actually found, so the numbers in the file run without gaps when one
        // has left the logbook.
        ++s;
        if (s == 1) {
            // The first dive found sets the time zone for all dive times in the file and for its
            // name.
            zone = dive->timezone().isValid() ? dive->timezone() : QTimeZone::systemTimeZone();
            const QVariant serial = dive->valueForKey(THDiveKeys::computerSerial);
            serialMissing = !serial.isValid();
            serialText = serial.toString();
            firstStart = entry.start;
        }
        lastEnd = entry.end;
        const QByteArray number = QByteArray::number(dive->valueForKey(THDiveKeys::diveNumber).toInt());
        const QList<THTankAndGas *> rows = dive->tanksAndGases();
        QByteArray tankSize;
        if (!rows.isEmpty() && dive->valueForKey(THDiveKeys::hasAir).isValid() && rows.first()->tank())
            tankSize = QByteArray::number(int(rows.first()->tank()->valueForKey(THTankKeys::size).toDouble()));
        double altitude = 0;
        if (auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(THDiveKeys::relationshipDiveSite))) {
            altitude = site->valueForKey(THDiveSiteKeys::altitude).toDouble();
            // A site at 450 is written as "0.45"; without a site the field is "0.00".
            if (altitude > 0)
                altitude /= 1000.0;
        }
        dives += "ZDH|" + QByteArray::number(s) + '|' + number + "|I|Q"
                 + QByteArray::number(int(dive->valueForKey(THDiveKeys::sampleInterval).toDouble())) + "S|"
                 + ascii(stamp(entry.start, zone)) + "||" + tankSize + "|FO2||" + fixed2(altitude) + "|\r\n";
        dives += profileBlock(*dive);
        const double used = rows.isEmpty() ? 0 : (dive->airStart() - dive->airEnd()) * THUnitConstants::kBarPerPsi;
        dives += "ZDT|" + QByteArray::number(s) + '|' + number + '|'
                 + fixed2(dive->valueForKey(THDiveKeys::maxDepth).toDouble()) + '|' + ascii(stamp(entry.end, zone))
                 + '|' + fixed2(optionalDouble(dive->valueForKey(THDiveKeys::tempLow))) + '|' + fixed2(used) + "|\r\n";
        // Frees the dive with its profile before the next one is loaded. The pointers taken above
        // end here; what the file needs is already in the text.
        job.context.reset();
    }
    if (s == 0)
        return 0;
    const bool other = group.device == otherComputer;
    // A known device without a serial shows "(null)" in both the header and the file name.
    const QString serialField = serialMissing ? QStringLiteral("(null)") : serialText;
    line("FSH|^~\\&{}|THVw01^^|ZXU|" + ascii(stamp(QDateTime::currentDateTime(), QTimeZone::systemTimeZone())) + '|');
    line("ZRH|^~\\&{}|" + ascii(group.device) + '|' + (other ? QByteArray() : ascii(serialField)) + "|MSWG|ThM|C|bar|"
         + (job.units.system == 0 ? "L" : "CF") + '|');
    line("ZAR{Thalvon Version " + ascii(THUtilities::thalvonVersion()) + " DAN DL7 Export}");
    text += dives;

    QString name = safeNamePart(group.device);
    if (!other)
        name += QLatin1Char(' ') + safeNamePart(serialField);
    // Times use dashes instead of colons, which not all file systems accept in names.
    const QString range = QStringLiteral(" level 1 (%1 %2)")
                              .arg(firstStart.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")),
                                   lastEnd.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")));
    QString path = m_folder->filePath(name + range + QStringLiteral(".zxu"));
    // Different serials can give the same name, as "A/1" and "A:1" both become "A_1". If the times
    // match too, the second file gets " 2" before the extension.
    for (int n = 2; QFile::exists(path) || m_files.contains(path); ++n)
        path = m_folder->filePath(name + range + QStringLiteral(" %1.zxu").arg(n));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = file.errorString();
        return -1;
    }
    // Listed after the commit, so the archive takes in complete files alone.
    m_files.append(path);
    return s;
}

// Empty, so no progress is sent while the dives are merely being grouped; closeOutput reports
// progress after each series instead.
QString THExporterDan::progressText(qsizetype, qsizetype) const
{
    return {};
}

QString THExporterDan::errorTitle() const
{
    return THLocalized(QStringLiteral("ErrorWritingCSV"));
}

QString THExporterDan::errorMessage(const QString &detail) const
{
    return detail;
}

void THExporterDan::complete(THExportHost &host, quint64 count, THExportOutcome outcome)
{
    host.danDidFinishExporting(count, outcome);
}

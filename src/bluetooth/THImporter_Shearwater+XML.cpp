// Shearwater XML exports: each "diveLog" element of a file becomes a Dive with its samples, tank
// rows and gas switches.

#include "THImporter_Shearwater.h"

#include "model/THEntityKeys.h"
#include "model/THDive.h"
#include "parsers/THDecodedDive.h"
#include "parsers/THDiveWriter.h"
#include "parsers/THMachineZone.h"
#include "parsers/THParserShearwaterPredator.h"
#include "platform/THInputFile.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "samples/THSampleTemperatures.h"
#include "util/THNumberText.h"
#include "util/THStringExtensions.h"
#include "util/THUnitConstants.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Larger files are no Shearwater export.
constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;
constexpr double kFoot = THUnitConstants::kMetresPerFoot;

QString textOf(const pugi::xml_node &node)
{
    return QString::fromUtf8(node.text().get()).trimmed();
}

// The whole number at the start of the text (0 when there is none).
qint64 integerOf(const pugi::xml_node &node)
{
    return THStringExtensions::leadingWholeNumber(textOf(node), 1'000'000'000'000LL);
}

// The decimal number at the start of the text, read the same in every locale; none when the
// text starts with no number.
std::optional<double> decimalIn(const pugi::xml_node &node)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch match = number.match(textOf(node));
    if (!match.hasMatch())
        return std::nullopt;
    const double value = QLocale::c().toDouble(match.captured(0));
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The same, 0 when there is none.
double decimalOf(const pugi::xml_node &node)
{
    return decimalIn(node).value_or(0);
}

bool named(const pugi::xml_node &node, const char *name)
{
    return std::strcmp(node.name(), name) == 0;
}

// A document that pugixml cannot read is given a second try through libxml2's recovering reader
// (no network, no DTD, no entity substitution), whose repaired tree pugixml then reads.
bool loadDocument(const QByteArray &bytes, pugi::xml_document &document)
{
    if (document.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default, pugi::encoding_utf8))
        return true;
    xmlInitParser();
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> repaired(
        xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, "UTF-8",
                      XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        &xmlFreeDoc);
    if (!repaired || !xmlDocGetRootElement(repaired.get()))
        return false;
    xmlChar *text = nullptr;
    int length = 0;
    xmlDocDumpMemoryEnc(repaired.get(), &text, &length, "UTF-8");
    if (!text)
        return false;
    const bool ok = bool(document.load_buffer(text, size_t(length), pugi::parse_default, pugi::encoding_utf8));
    xmlFree(text);
    return ok;
}

}

// ---- The start date ----------------------------------------------------------------------------------

QDateTime THImporter_Shearwater::dateFromStartText(const QString &text, bool imperial, int logVersion)
{
    QStringList parts = text.split(QLatin1Char(' '));
    int halfDay = -1; // 0 AM, 1 PM
    if (parts.size() == 3 && (parts.at(2) == QLatin1String("AM") || parts.at(2) == QLatin1String("PM"))) {
        halfDay = parts.at(2) == QLatin1String("PM") ? 1 : 0;
        parts = parts.mid(0, 2);
    }
    if (parts.size() < 2)
        return QDateTime();
    const QTimeZone zone = THMachineZone::zone();
    if (parts.size() == 2) {
        const QStringList date = parts.at(0).split(QLatin1Char('/'));
        const QStringList time = parts.at(1).split(QLatin1Char(':'));
        if (date.size() != 3 || time.size() != 3)
            return QDateTime();
        auto number = [](const QString &t) { return int(THStringExtensions::leadingWholeNumber(t, 100000)); };
        const bool dayFirst = !imperial && logVersion < 13;
        const int day = number(dayFirst ? date.at(0) : date.at(1));
        const int month = number(dayFirst ? date.at(1) : date.at(0));
        int hour = number(time.at(0));
        if (halfDay >= 0)
            hour = hour % 12 + (halfDay == 1 ? 12 : 0);
        const QDate d(number(date.at(2)), month, day);
        const QTime t(hour, number(time.at(1)), number(time.at(2)));
        if (!d.isValid() || !t.isValid())
            return QDateTime();
        return QDateTime(d, t, zone);
    }
    QString rest = text;
    rest.remove(QStringLiteral(" UTC"));
    QDateTime parsed = QLocale::c().toDateTime(rest, QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
    if (!parsed.isValid())
        return QDateTime();
    return QDateTime(parsed.date(), parsed.time(), zone);
}

// ---- Files -----------------------------------------------------------------------------------------------

void THImporter_Shearwater::performImport()
{
    quint64 count = 0;
    QStringList unreadable;
    for (const QString &path : m_documents) {
        THLog(QStringLiteral("[ShearwaterXML] Reading %1").arg(path));
        THInputFile::File file;
        QString reason;
        pugi::xml_document document;
        // A named pipe in a file's place is refused without waiting on it, and a read that fails
        // part-way (a failing card, a share gone) is told from the file's end.
        QByteArray bytes;
        if (THInputFile::openFile(file, path, &reason) == THInputFile::Opened::Yes) {
            bytes = file.readToEnd(kMaxFileSize);
            if (file.readFailed())
                reason = file.readFailure();
        }
        if (!reason.isEmpty() || bytes.size() > kMaxFileSize || !loadDocument(bytes, document)) {
            THLog(QStringLiteral("[ShearwaterXML] Cannot read %1 %2").arg(path, reason));
            unreadable.append(reason.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(path, reason));
            continue;
        }
        const pugi::xml_node root = document.document_element();
        const int fileVersion =
            int(THStringExtensions::leadingWholeNumber(QString::fromUtf8(root.attribute("version").value()), 1000000));
        THLog(QStringLiteral("[ShearwaterXML] File Version: %1").arg(fileVersion));
        for (const pugi::xml_node &child : root.children()) {
            if (shouldCancel()) {
                raiseNotice(THLocalized(QStringLiteral("FileImportCancelled")).arg(count));
                return;
            }
            if (named(child, "diveLog")) {
                if (importDiveFromNode(child, fileVersion)) {
                    updateProgressWithDives(++count);
                } else if (finaliseFailed()) {
                    // The logbook takes no more: the dives saved before stay, the run ends with
                    // the store's reason.
                    raiseError(finaliseError());
                    return;
                }
            } else if (named(child, "diveInfo")) {
                THLog(QStringLiteral("diveInfo: unsupported."));
            }
        }
    }
    // The dives of the files that could be read are saved; a run that could not read one of its
    // files ends in error naming it, never as complete, so the diver knows those dives are missing.
    if (!unreadable.isEmpty()) {
        raiseError(QStringLiteral("These files could not be read as Shearwater logs:\n%1")
                       .arg(unreadable.join(QLatin1Char('\n'))));
        return;
    }
    importCompletedWithNewDives(count);
}

// ---- One dive ------------------------------------------------------------------------------------------

namespace {

// What the children of a "diveLog" give besides the samples.
struct XmlDive {
    int logVersion = 0;
    int number = 1;
    bool imperial = false;
    QDateTime start;
    bool startGiven = false;
    QString serial;
    QString model = QStringLiteral("Unknown");
    double maxDepth = 0;
    int surfaceMinutes = 0;
    int endCns = 0;
    pugi::xml_node records;
};

XmlDive readHeader(const pugi::xml_node &diveLog)
{
    XmlDive x;
    for (const pugi::xml_node &child : diveLog.children())
        if (named(child, "logVersion"))
            x.logVersion = int(integerOf(child));
    for (const pugi::xml_node &child : diveLog.children()) {
        if (named(child, "number")) {
            x.number = int(integerOf(child));
        } else if (named(child, "imperialUnits")) {
            x.imperial = textOf(child) == QLatin1String("true");
        } else if (named(child, "startDate")) {
            // Read with the units known here: a later "imperialUnits" does not change it.
            x.start = THImporter_Shearwater::dateFromStartText(textOf(child), x.imperial, x.logVersion);
            x.startGiven = true;
        } else if (named(child, "computerSerial")) {
            x.serial = textOf(child);
        } else if (named(child, "computerModel")) {
            const qint64 model = integerOf(child);
            if (model == 0 || model == 2)
                x.model = QStringLiteral("Predator");
            else if (model == 1)
                x.model = QStringLiteral("Pursuit");
        } else if (named(child, "maxDepth")) {
            x.maxDepth = decimalOf(child);
        } else if (named(child, "surfaceMins")) {
            const qint64 minutes = integerOf(child);
            x.surfaceMinutes = minutes >= 1441 || minutes < 0 ? 0 : int(minutes);
        } else if (named(child, "endCns")) {
            x.endCns = int(integerOf(child));
        } else if (named(child, "diveLogRecords")) {
            x.records = child;
        }
    }
    return x;
}

// The samples, tank rows and gas switches of the records.
void readRecords(const XmlDive &x, int fileVersion, THDecodedDive &dive, bool &decompression)
{
    const bool milliseconds = fileVersion < 3 || x.logVersion >= 13;
    int oxygen = 0;
    int helium = 0;
    int previousOxygen = 0;
    int previousHelium = 0;
    qint64 previousSeconds = 0;
    double gasTime = 0;
    double sumOfDepths = 0;
    // The lowest and highest reading; none while no record has given one.
    std::optional<double> tempLow;
    std::optional<double> tempHigh;
    bool hasHelium = false;
    bool notAir = false;
    auto closeGas = [&](int o2, int he) {
        dive.tanks.push_back(THDecodedTank{double(o2), double(he), 0.0, 0.0, gasTime, {}});
        hasHelium = hasHelium || he > 0;
        notAir = notAir || o2 != 21;
    };

    int index = 0;
    for (const pugi::xml_node &record : x.records.children()) {
        if (record.type() != pugi::node_element)
            continue;
        THSample sample;
        double time = 0;
        bool temperatureGiven = false;
        // A record without a gas keeps the previous record's.
        for (const pugi::xml_node &field : record.children()) {
            if (named(field, "currentTime")) {
                const qint64 value = integerOf(field);
                time = milliseconds ? double(value) / 1000.0 : double(value);
            } else if (named(field, "fractionO2")) {
                oxygen = int(decimalOf(field) * 100);
            } else if (named(field, "fractionHe")) {
                helium = int(decimalOf(field) * 100);
            } else if (named(field, "currentDepth")) {
                sample.depth = float(decimalOf(field) * (x.imperial ? kFoot : 1.0));
            } else if (named(field, "waterTemp")) {
                // A text that is no number as a whole ("N/A", "1,5") is no reading, nor is a
                // value water cannot have; 0 and below are readings.
                const std::optional<double> t = THNumberText::number(textOf(field));
                if (const std::optional<double> celsius =
                        t ? THSampleTemperatures::diveValue(x.imperial ? THUnitConstants::celsiusFromFahrenheit(*t)
                                                                       : *t)
                          : std::nullopt) {
                    sample.temp = float(*celsius);
                    temperatureGiven = true;
                }
            } else if (named(field, "averagePPO2")) {
                sample.ppo2 = float(decimalOf(field));
                dive.hasPPO2 = true;
                dive.sampleOptions |= THSampleOptionPPO2;
            } else if (named(field, "currentNdl")) {
                sample.ndt = int(integerOf(field));
                dive.sampleOptions |= THSampleOptionNDT;
            } else if (named(field, "firstStopDepth")) {
                const double stop = decimalOf(field) * (x.imperial ? kFoot : 1.0);
                sample.nextStopDepth = float(stop);
                decompression = true;
                if (stop > 0)
                    dive.sampleOptions |= THSampleOptionDeco;
            } else if (named(field, "ttsMins")) {
                sample.tts = int(integerOf(field));
                dive.sampleOptions |= THSampleOptionTTS;
            }
        }
        sample.time = float(time);
        const qint64 seconds = qint64(time);
        double interval = 0;
        if (index > 0) {
            interval = double(seconds - previousSeconds);
            dive.sampleInterval = interval;
            if (oxygen != previousOxygen || helium != previousHelium) {
                closeGas(previousOxygen, previousHelium);
                dive.addEvent(THEventTypeGasChange, double(seconds), QStringLiteral("Gas Change"));
                gasTime = 0;
            }
        }
        dive.totalDuration = int(seconds);
        // Only a record that gives a temperature counts for the range. A record without one
        // carries the last reading; the records before the first reading take that one.
        if (temperatureGiven) {
            if (!tempLow)
                for (THSample &earlier : dive.samples)
                    earlier.temp = sample.temp;
            tempLow = qMin<double>(tempLow.value_or(sample.temp), sample.temp);
            tempHigh = qMax<double>(tempHigh.value_or(sample.temp), sample.temp);
        } else if (!dive.samples.empty()) {
            sample.temp = dive.samples.back().temp;
        }
        gasTime += interval;
        sumOfDepths += sample.depth;
        dive.samples.push_back(sample);
        previousOxygen = oxygen;
        previousHelium = helium;
        previousSeconds = seconds;
        ++index;
    }
    closeGas(previousOxygen, previousHelium);
    dive.gasModel = THLocalized(hasHelium ? QStringLiteral("Trimix")
                                : notAir  ? QStringLiteral("Nitrox")
                                          : QStringLiteral("Air"));
    dive.averageDepth = index == 0 ? 0.0 : sumOfDepths / index;
    // The dive has temperatures exactly when a record gave a reading: the flag, the profile's
    // temperature column and the range say the same.
    dive.tempHigh.setOptional(tempHigh);
    dive.tempLow.setOptional(tempLow);
    dive.hasTemp = tempLow.has_value();
    if (tempLow)
        dive.sampleOptions |= THSampleOptionTemp;
}

}

bool THImporter_Shearwater::importDiveFromNode(const pugi::xml_node &diveLog, int fileVersion)
{
    THLog(QStringLiteral("[ShearwaterXML] Importing version #%1").arg(fileVersion));
    const XmlDive x = readHeader(diveLog);
    // A dive without a readable start is not stored: it would have no date.
    if (!x.start.isValid()) {
        THLog(QStringLiteral("[ShearwaterXML] Dive %1 has no readable start date; skipped.").arg(x.number));
        return false;
    }

    THUserData userData;
    userData.brand = QStringLiteral("Shearwater");
    userData.justModel = x.model;
    userData.serial = x.serial;
    userData.customDataSource = QStringLiteral("Shearwater XML");
    userData.managedObjectContext = managedObjectContext();
    userData.importer = this;
    userData.windowController = controller();

    // The serial number first, then the start's clock time.
    const QString identifier = x.serial + QLatin1Char('-') + THParserShearwaterPredator::clockDigits(x.start);
    THLog(QStringLiteral("IDENT: %1").arg(identifier));
    if (diveExistsWithIdentifier(identifier) != DiveExistsNew)
        return false;

    THDecodedDive decoded;
    decoded.start = THDecodedStart::wallClock(x.start.date(), x.start.time(), THMachineZone::zone());
    decoded.maxDepth = x.maxDepth * (x.imperial ? kFoot : 1.0);
    decoded.surfaceInterval = double(x.surfaceMinutes);
    decoded.repetitiveDiveNumber = 1;
    decoded.cns = double(x.endCns);
    bool decompression = false;
    readRecords(x, fileVersion, decoded, decompression);
    decoded.decompression = decompression;

    THDiveWriter writer(managedObjectContext());
    THDive *dive = writer.insertDive(identifier, userData.model(), x.serial, QByteArray());
    if (!dive)
        return false;
    if (!writer.write(decoded))
        THLog(QStringLiteral("[ShearwaterXML] %1").arg(writer.storeFailure()));
    dive->setValueForKey(THDiveKeys::diveNumber, x.number);
    return finaliseDive(dive, userData);
}

// Water temperatures from every reader that stores them, through the store and every export. A
// table of readers (each writes a dive in its own format and reads it as the program does) by
// cases: no reading anywhere, none at first, none in the middle, 0 degrees throughout and below
// 0 degrees. Each stored dive carries the readings and nothing else (a sample without one holds
// the reading before it, the samples before the first reading that one); its flag and its
// blob's temperature option say whether there is a reading; its lowest and highest temperature
// are the readings' or absent. UDDF, CSV, DL7, UDCF, the PDF dive log and the own XML logbook
// read back then write no temperature where none was read, and every reading they write is one.

#include "THInterchangeTestSupport.h"

#include "bluetooth/THImporter_Shearwater.h"
#include "download/THImportMode.h"
#include "download/THImporter_Suunto.h"
#include "download/THOSTCDecoder.h"
#include "foreign/THFitTestWriter.h"
#include "foreign/THLvdTestWriter.h"
#include "foreign/divinglog/THDiveLogFormat.h"
#include "foreign/divinglog/THImporter_SQL.h"
#include "foreign/fit/THImporter_FIT.h"
#include "foreign/lvd/THImporter_Liquivision.h"
#include "foreign/oldxml/THImporter_DiveLog.h"
#include "foreign/seabear/THImporter_Seabear.h"
#include "foreign/vms/THImporter_VMS.h"
#include "interchange/THCSVExporter.h"
#include "interchange/THExporterDan.h"
#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THImporter_UDCF.h"
#include "interchange/THImporter_UDDF.h"
#include "interchange/THPDFExporterDives.h"
#include "interchange/THUDCFExporter.h"
#include "interchange/THUDDFExporter.h"
#include "interchange/THXMLExporter.h"
#include "interchange/THXMLLogbook.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "parsers/THDiveWriter.h"
#include "parsers/THParserAtom2.h"
#include "parsers/THParserDeepsix.h"
#include "parsers/THParserEON.h"
#include "parsers/THParserG2.h"
#include "parsers/THParserShearwaterPNF.h"
#include "parsers/support/Atom2DiveWriter.h"
#include "parsers/support/DeepSixLogWriter.h"
#include "parsers/support/EonSteelLogWriter.h"
#include "parsers/support/G2LogWriter.h"
#include "parsers/support/ShearwaterEncoder.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/THZipArchive.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THSortDescriptor.h"
#include "samples/THSampleBlob.h"
#include "support/THRawSQLite.h"
#include "support/THTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

using namespace THInterchangeTest;

namespace TemperatureReaders {

// One temperature per sample in degrees Celsius; none: the sample holds no reading.
using Readings = std::vector<std::optional<double>>;
const std::nullopt_t no = std::nullopt;

enum Case { NoneAnywhere, NoneAtFirst, NoneInTheMiddle, ZeroThroughout, BelowZero };
const char *const caseNames[] = {"no reading anywhere", "no reading at first", "no reading in the middle",
                                 "0 degrees throughout", "below 0 degrees"};
const Readings caseReadings[] = {
    {no, no, no, no}, {no, no, 14, 12}, {14, no, no, 10}, {0, 0, 0, 0}, {-1.5, -2, -2, -1},
};
const std::vector<Case> everyCase = {NoneAnywhere, NoneAtFirst, NoneInTheMiddle, ZeroThroughout, BelowZero};

// The readings as a format holds them in steps of step degrees (of its own unit, offset).
Readings stepped(const Readings &readings, double step)
{
    Readings out;
    for (const std::optional<double> &r : readings)
        out.push_back(r ? std::optional<double>(std::round(*r / step) * step) : std::nullopt);
    return out;
}

// The readings in whole degrees Fahrenheit, as degrees Celsius again.
Readings wholeFahrenheit(const Readings &readings)
{
    Readings out;
    for (const std::optional<double> &r : readings)
        out.push_back(r ? std::optional<double>((std::round(*r * 1.8 + 32) - 32) / 1.8) : std::nullopt);
    return out;
}

int fahrenheit(double celsius)
{
    return int(std::lround(celsius * 1.8 + 32));
}

// A format that writes 0 for "no reading": its 0 is none.
Readings zeroIsNone(Readings readings)
{
    for (std::optional<double> &r : readings)
        if (r == 0.0)
            r.reset();
    return readings;
}

// What a stored dive of these readings holds: each sample's temperature (every sample without
// a reading takes the one before it, those before the first reading that one), and the range.
struct Expected {
    bool hasReading = false;
    std::vector<double> temperatures;
    std::optional<double> low, high;
};

Expected expectedOf(const Readings &readings)
{
    Expected e;
    std::optional<double> carried;
    for (const std::optional<double> &r : readings) {
        if (!r)
            continue;
        carried = carried ? carried : r;
        e.low = e.low ? std::min(*e.low, *r) : *r;
        e.high = e.high ? std::max(*e.high, *r) : *r;
    }
    e.hasReading = carried.has_value();
    for (const std::optional<double> &r : readings) {
        if (r)
            carried = r;
        e.temperatures.push_back(carried.value_or(0));
    }
    return e;
}

QString fixed(double value)
{
    return QString::number(value, 'f', 2);
}

QStringList fixedAll(const std::vector<double> &values, double offset = 0)
{
    QStringList out;
    for (const double v : values)
        out.append(fixed(v + offset));
    return out;
}

class TemperatureReadersTest : public StoreTest {
public:
    using StoreTest::context;
    using StoreTest::path;
    using StoreTest::save;

    void SetUp() override
    {
        StoreTest::SetUp();
        THImportModes::setCurrentMode(THImportMode::CheckAll);
        for (const char *key : {"csv.tempHigh", "csv.tempLow"})
            THSettings::shared().setValue(QLatin1String(key), true);
    }
    void TearDown() override
    {
        for (const char *key : {"csv.tempHigh", "csv.tempLow"})
            THSettings::shared().remove(QLatin1String(key));
        StoreTest::TearDown();
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        writeFile(path(name), bytes);
        return path(name);
    }

    // leftOut: the file holds values no dive can have, which the run names as left out.
    void import(const std::shared_ptr<THImporter> &importer, const QString &type, const QString &file,
                bool leftOut = false)
    {
        importer->setDeviceType(type);
        importer->setFilename(file);
        importer->setFilenames({file});
        RecordingImportHost host(&context());
        const QString end = runImport(importer, host, coordinator());
        if (leftOut) {
            EXPECT_TRUE(end.startsWith(QLatin1String("error:")
                                       + THLocalized(QStringLiteral("ValuesLeftOut")).section(QLatin1Char('%'), 0, 0)))
                << end.toStdString();
        } else {
            EXPECT_EQ(end, QStringLiteral("complete:1"));
        }
    }

    void parse(std::unique_ptr<THParser> parser, const char *maker, const char *model, const QByteArray &bytes)
    {
        parser->setManufacturer(QLatin1String(maker));
        parser->setDevice(QLatin1String(model));
        parser->setSerial(QStringLiteral("4321"));
        parser->setData(bytes);
        parser->setMoc(&context());
        EXPECT_EQ(parser->parse(), THParseResultSuccess) << maker;
        save();
    }

    // The dives the logbook has gained since the last call.
    QList<THDive *> newDives()
    {
        QList<THDive *> out;
        for (THManagedObject *object : context().executeFetchRequest(THFetchRequest(THDive::entityName()))) {
            if (m_seen.insert(object->objectID()).second)
                out.append(dynamic_cast<THDive *>(object));
        }
        return out;
    }

    QString exportWith(const std::function<void(const QString &)> &start, RecordingExportHost &host,
                       const QString &name)
    {
        const QString target = path(name);
        QFile::remove(target);
        EXPECT_TRUE(runExport([&] { start(target); }, host)) << name.toStdString();
        return target;
    }

    template <typename Exporter> std::shared_ptr<Exporter> exporter(RecordingExportHost &host)
    {
        auto made = std::make_shared<Exporter>();
        made->setController(&host);
        made->setPsc(coordinator());
        return made;
    }

    void expectWrittenAsStored(const QList<THManagedObjectID> &ids, const std::vector<Expected> &expected,
                               const std::vector<std::string> &names);

    std::set<THManagedObjectID> m_seen;
};

using Write = std::function<Readings(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)>;

struct Reader {
    const char *name;
    std::vector<Case> cases; // those the format can write
    Write write; // writes the dive, reads it into the logbook, answers the readings it holds
};

// ---- The formats' writers ---------------------------------------------------------------------

// An SDE archive of one SDM file: whole degrees, 0 the computer's "no reading".
Readings sdeArchive(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = zeroIsNone(stepped(readings, 1));
    QString samples;
    for (size_t i = 0; i < held.size(); ++i)
        samples += QStringLiteral("<SAMPLE><SAMPLETIME>%1</SAMPLETIME><DEPTH>12,5</DEPTH><PRESSURE>0</PRESSURE>"
                                  "<TEMPERATURE>%2</TEMPERATURE></SAMPLE>")
                       .arg(i * 30)
                       .arg(qint64(held[i].value_or(0)));
    const QByteArray sdm =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><SUUNTO><MSG><DATE>%1</DATE>"
                       "<TIME>%2</TIME><WRISTOPID>31</WRISTOPID><DEVICEMODEL>Vyper</DEVICEMODEL>"
                       "<SAMPLEINTERVAL>30</SAMPLEINTERVAL>%3</MSG></SUUNTO>")
            .arg(start.toString(QStringLiteral("dd.MM.yyyy")), start.toString(QStringLiteral("HH:mm:ss")), samples)
            .toLatin1();
    const QString archive = t.path(QStringLiteral("dive-%1.sde").arg(start.toSecsSinceEpoch()));
    QString error;
    EXPECT_TRUE(THZipArchive::create(archive, {{QStringLiteral("0.xml"), QString(), sdm}}, &error))
        << error.toStdString();
    auto importer = std::make_shared<THImporter_Suunto>();
    importer->setSelectedManufacturer(QStringLiteral("Suunto"));
    importer->setDeviceRoot(t.path(QStringLiteral("dev")));
    t.import(importer, QStringLiteral("THImporterSDE"), archive);
    return held;
}

// A DM4 database whose sample blob is of version 1: whole degrees in a signed byte, 0x7F for no
// new reading.
Readings dm4Database(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = stepped(readings, 1);
    QByteArray blob(1, char(1));
    for (const std::optional<double> &r : held) {
        QByteArray record(16, '\0');
        BrandLog::putF32(record, 2, 12.5f);
        record[10] = r ? char(qint8(*r)) : char(0x7F);
        blob += record;
    }
    const QString database = t.file(QStringLiteral("dm4-%1.db").arg(start.toSecsSinceEpoch()), QByteArray());
    THTest::RawSQLite sql(database);
    const qint64 ticks = (start.toSecsSinceEpoch() + 62135596800) * 10000000;
    EXPECT_TRUE(sql.exec(QStringLiteral("CREATE TABLE Dive (DiveId INTEGER, StartTime INTEGER, SerialNumber TEXT, "
                                        "Source TEXT, SampleInterval INTEGER, MaxDepth REAL, SampleBlob BLOB);"
                                        "CREATE TABLE DiveMixture (DiveId INTEGER, Oxygen INTEGER, Helium INTEGER);"
                                        "CREATE TABLE DiveTag (DiveId INTEGER, Text TEXT);"
                                        "CREATE TABLE Mark (DiveId INTEGER, MarkTime INTEGER, Type INTEGER);"
                                        "INSERT INTO Dive VALUES (1, %1, '77', 'D4i', 30, 12.5, X'%2');")
                             .arg(ticks)
                             .arg(QString::fromLatin1(blob.toHex()))));
    auto importer = std::make_shared<THImporter_Suunto>();
    importer->setSelectedManufacturer(QStringLiteral("Suunto"));
    importer->setDm4Database(database);
    t.import(importer, QStringLiteral("THImporterDM4"), database);
    return held;
}

// The older XML logbook (no prefs: feet and Fahrenheit): a point without a temp attribute has
// no reading; its header names no water temperature.
Readings olderXml(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    QString points;
    for (size_t i = 0; i < readings.size(); ++i)
        points +=
            QStringLiteral("<profile sample='%1' depth='40'%2/>")
                .arg(i)
                .arg(readings[i] ? QStringLiteral(" temp='%1'").arg(*readings[i] * 1.8 + 32, 0, 'f', 2) : QString());
    const QByteArray xml = QStringLiteral("<?xml version=\"1.0\"?>\n<DiveLog><dive Brand='' Computer='D6' "
                                          "ComputerID='OLD' DateTime='%1' SampleInterval='20'>%2</dive></DiveLog>")
                               .arg(start.toString(QStringLiteral("MM/dd/yy HH:mm")), points)
                               .toUtf8();
    t.import(std::make_shared<THImporter_DiveLog>(), QStringLiteral("THImporterDiveLog"),
             t.file(QStringLiteral("old-%1.xml").arg(start.toSecsSinceEpoch()), xml));
    return stepped(readings, 0.01 / 1.8);
}

Readings eonSteel(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = stepped(readings, 0.1);
    EonSteelLog::Writer log;
    log.standardHeader(start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000")));
    EonSteelLog::describeFields(log);
    EonSteelLog::addGas(log, 21, 0, 12, 200);
    for (const std::optional<double> &r : held)
        log.record(EonSteelLog::Id::SampleGroup,
                   EonSteelLog::sampleRecord(10000, 1250, r ? int(std::lround(*r * 10)) : -32768));
    t.parse(std::make_unique<THParserEON>(), "Suunto", "EON Steel", log.bytes());
    return held;
}

// Firmware other than D01-4C: unsigned tenths, 0 for no reading.
Readings deepSix(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = zeroIsNone(stepped(readings, 0.1));
    DeepSixLog::Writer log;
    log.year = start.date().year();
    log.month = start.date().month();
    log.day = start.date().day();
    log.hour = start.time().hour();
    log.minute = start.time().minute();
    for (const std::optional<double> &r : held)
        log.depth(2300, r ? unsigned(std::lround(*r * 10)) : 0);
    t.parse(std::make_unique<THParserDeepsix>(), "Deep Six", "Excursion", log.bytes());
    return held;
}

// An OSTC 3 record of profile version 0x23, decoded and stored as a download stores it: the
// temperature is a sample information entry (signed tenths) of every sample, or of none.
Readings ostc(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = stepped(readings, 0.1);
    const bool withTemperature = expectedOf(held).hasReading;
    QByteArray record(256, '\0');
    record[8] = char(0x23);
    const QDate day = start.date();
    BrandLog::putU8(record, 12, unsigned(day.year() - 2000));
    BrandLog::putU8(record, 13, unsigned(day.month()));
    BrandLog::putU8(record, 14, unsigned(day.day()));
    BrandLog::putU8(record, 15, unsigned(start.time().hour()));
    BrandLog::putU8(record, 16, unsigned(start.time().minute()));
    BrandLog::putU16(record, 17, 1250);
    BrandLog::putU8(record, 28, 21);
    BrandLog::putU8(record, 31, 1); // the first gas is breathed from the start
    BrandLog::putU16(record, 75, 600); // whole minutes, longer than the samples
    record += QByteArray(3, '\0');
    record.append(char(10)).append(char(withTemperature ? 1 : 0));
    if (withTemperature)
        record.append(char(0)).append(char(2)).append(char(1)); // temperature, 2 bytes, every sample
    for (const std::optional<double> &r : held) {
        QByteArray sample;
        BrandLog::putU16(sample, 0, 1250);
        if (withTemperature) {
            BrandLog::putU8(sample, 2, 2);
            BrandLog::putU16(sample, 3, unsigned(quint16(qint16(std::lround(r.value_or(0) * 10)))));
        } else {
            BrandLog::putU8(sample, 2, 0);
        }
        record += sample;
    }
    const THOSTC::Decoded decoded =
        THOSTC::decode(record,
                       THCableDecoders::Context{QStringLiteral("Heinrichs Weikamp OSTC 3"), QStringLiteral("OSTC 3"),
                                                QStringLiteral("42"), QTimeZone::utc()},
                       false);
    EXPECT_EQ(decoded.failure, THOSTC::Failure::None);
    THDiveWriter writer(&t.context());
    EXPECT_TRUE(writer.insertDive(decoded.dive.identifier, QStringLiteral("Heinrichs Weikamp OSTC 3"),
                                  QStringLiteral("42"), decoded.dive.rawData));
    EXPECT_TRUE(writer.write(decoded.dive));
    t.save();
    return held;
}

// Every record holds a temperature, in whole degrees Fahrenheit.
Readings atom2(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    Atom2Fixture::DiveWriter dive(QStringLiteral("OC1"));
    const QDate day = start.date();
    dive.date(day.year(), day.month(), day.day(), start.time().hour(), start.time().minute());
    for (const std::optional<double> &r : readings)
        dive.regular({.depth = 16 * 40, .temperature = fahrenheit(r.value_or(0)), .pressure = 3000, .ndt = 40});
    t.parse(std::make_unique<THParserAtom2>(), "Oceanic", "OC1", dive.bytes());
    return wholeFahrenheit(readings);
}

// Samples hold no temperature before the first absolute one; a sample without a record of its
// own keeps the last. Units of 0.4 degrees.
Readings g2(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = stepped(readings, 0.4);
    G2Log::Writer log;
    log.headerOxygen = {21, 0, 0};
    log.stamp = quint32(QDateTime(QDate(2000, 1, 1), QTime(0, 0), QTimeZone::utc()).secsTo(start) * 2);
    for (const std::optional<double> &r : held) {
        if (r)
            log.temperature(int(std::lround(*r * 2.5)));
        log.depth(600);
    }
    t.parse(std::make_unique<THParserG2>(), "Scubapro", "G2", log.bytes());
    return held;
}

// Every sample holds a temperature: whole degrees in a signed byte (below 0 written as the
// computer writes it, 102 below the reading).
Readings petrelNative(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = stepped(readings, 1);
    ShearwaterTest::PnfLog log;
    log.opening0(quint32(start.toSecsSinceEpoch())).opening1(1013).opening2(2).opening3(1025).opening4(0, 10);
    for (const std::optional<double> &r : held) {
        ShearwaterTest::Sample s;
        s.depth = 150;
        const int whole = int(r.value_or(0));
        s.temperature = quint8(qint8(whole < 0 ? whole - 102 : whole));
        log.diveSample(s);
    }
    log.closing1(0, 10).final(10);
    auto parser = std::make_unique<THParserShearwaterPNF>();
    parser->setIdentifier(QStringLiteral("pnf-%1").arg(start.toSecsSinceEpoch()));
    t.parse(std::move(parser), "Shearwater", "Petrel 3", ShearwaterTest::encode(log.plain()));
    return held;
}

// FIT base types.
namespace T {
constexpr std::uint8_t Enum = 0x00, SInt8 = 0x01, UInt16 = 0x84, SInt32 = 0x85, UInt32 = 0x86, String = 0x07,
                       UInt32z = 0x8C;
}

// A FIT dive: whole degrees in a signed byte, 0x7F (FIT's invalid value) for no reading.
Readings fitFile(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = stepped(readings, 1);
    const std::int64_t fitStart = start.toSecsSinceEpoch() - 631065600;
    THFitTest::FitWriter w;
    w.message(0, {{0, T::Enum, 4}});
    w.message(23, {{2, T::UInt16, 1}, {3, T::UInt32z, 3991472814}, {4, T::UInt16, 2859}});
    w.message(2, {{2, T::UInt32, 0}});
    w.message(12, {{0, T::Enum, 53}, {1, T::Enum, 54}, {3, T::String, 'D', 4}});
    w.message(18, {{2, T::UInt32, fitStart}, {3, T::SInt32, 0x7FFFFFFF}, {4, T::SInt32, 0x7FFFFFFF}});
    for (size_t i = 0; i < held.size(); ++i)
        w.message(20,
                  {{253, T::UInt32, fitStart + std::int64_t(i) * 10},
                   {92, T::UInt32, 12500},
                   {13, T::SInt8, held[i] ? std::int64_t(*held[i]) : 0x7F}},
                  1);
    t.import(std::make_shared<THImporter_FIT>(), QStringLiteral("THImporterFIT"),
             t.file(QStringLiteral("dive-%1.fit").arg(start.toSecsSinceEpoch()), w.file()));
    return held;
}

// A Liquivision log: signed tenths, one per sample from the first; its header's range is the
// readings' (none written without a reading).
Readings liquivision(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = stepped(readings, 0.1);
    THLvdTest::LvdWriter::Dive dive;
    dive.number = quint32(start.date().day()); // the computer's own number names the dive
    dive.start = QDateTime(start.date(), start.time(), QTimeZone::utc()).toSecsSinceEpoch();
    dive.depthsCm.assign(held.size(), 1250);
    dive.temperaturesTenths.clear();
    for (const std::optional<double> &r : held)
        if (r)
            dive.temperaturesTenths.push_back(int(std::lround(*r * 10)));
    const Expected range = expectedOf(held);
    dive.lowTenths = int(std::lround(range.low.value_or(0) * 10));
    dive.highTenths = int(std::lround(range.high.value_or(0) * 10));
    THLvdTest::LvdWriter file;
    file.dive(dive);
    t.import(std::make_shared<THImporter_Liquivision>(), QStringLiteral("THImporterLVD"),
             t.file(QStringLiteral("dive-%1.lvd").arg(start.toSecsSinceEpoch()), file.bytes()));
    return held;
}

// A Diving Log logbook: Profile2 holds tenths for every sample, 0 throughout for none.
Readings divingLog(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Readings held = stepped(readings, 0.1);
    const bool any = expectedOf(held).hasReading;
    QString profile, profile2;
    for (const std::optional<double> &r : held) {
        profile += THDiveLogFormat::profileRecord(12.5);
        if (any)
            profile2 += THDiveLogFormat::profile2Record(r.value_or(0), 0);
    }
    const QString logbook = t.path(QStringLiteral("divinglog-%1.sql").arg(start.toSecsSinceEpoch()));
    THError error;
    EXPECT_TRUE(
        THDiveLogFormat::createDiveLogBase(logbook, QStringLiteral("Diving Log"), QStringLiteral("6.0"), &error))
        << error.message.toStdString();
    THTest::RawSQLite sql(logbook);
    EXPECT_TRUE(
        sql.exec(QStringLiteral("INSERT INTO Logbook (ID, Number, Divedate, Entrytime, Place, UUID, ProfileInt, "
                                "Profile, Profile2) VALUES (1, 1, '%1', '%2', 'P', 'DL-%3', 20, '%4', '%5')")
                     .arg(start.toString(QStringLiteral("yyyy-MM-dd")), start.toString(QStringLiteral("HH:mm")))
                     .arg(start.toSecsSinceEpoch())
                     .arg(profile, profile2)));
    t.import(std::make_shared<THImporter_SQL>(), QStringLiteral("THImporterSQL"), logbook);
    return zeroIsNone(held);
}

// A VMS log: a row without a temp attribute has no reading.
Readings vms(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    QString rows;
    for (size_t i = 0; i < readings.size(); ++i)
        rows += QStringLiteral("<row duration='0:00:%1' depth='12.5'%2 po2-av='0.70' setpoint='0.7' hp-dil='200' "
                               "filter='90' gas-no='0'/>")
                    .arg(i * 10, 2, 10, QLatin1Char('0'))
                    .arg(readings[i] ? QStringLiteral(" temp='%1'").arg(*readings[i]) : QString());
    const QByteArray xml =
        QStringLiteral("<?xml version='1.0'?>\n<dive UID='VMS-%1' record-interval='10' serial-number='V-7'>"
                       "<summary max-depth='12.5'><tissues cns='5' alg='ZHL-16'/><calculated start-date='%2' "
                       "average-depth='12.5'/><gasses><gas he='0' n2='79'/></gasses></summary><data>%3</data></dive>")
            .arg(start.toSecsSinceEpoch())
            .arg(start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), rows)
            .toUtf8();
    t.import(std::make_shared<THImporter_VMS>(), QStringLiteral("THImporterVMS"),
             t.file(QStringLiteral("vms-%1.xml").arg(start.toSecsSinceEpoch()), xml));
    return readings;
}

// A Seabear CSV: an empty temperature keeps the column's last value (none before the first).
Readings seabear(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    QString text = QStringLiteral("//SEABEAR DIVING TECHNOLOGY\n//Hardware Version: H3\n//Serial number: 42\n//%1\n"
                                  "Depth;Temperature\n\n")
                       .arg(start.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")));
    for (const std::optional<double> &r : readings)
        text += QStringLiteral("12.5;%1\n").arg(r ? QString::number(*r) : QString());
    t.import(std::make_shared<THImporter_Seabear>(), QStringLiteral("THImporterSeabearCSV"),
             t.file(QStringLiteral("seabear-%1.csv").arg(start.toSecsSinceEpoch()), text.toLatin1()));
    return readings;
}

// A Shearwater XML export: a record without a waterTemp element has no reading.
Readings shearwaterXml(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    QString records;
    for (size_t i = 0; i < readings.size(); ++i)
        records += QStringLiteral("<diveLogRecord><currentTime>%1</currentTime><fractionO2>0.21</fractionO2>"
                                  "<currentDepth>12.5</currentDepth>%2</diveLogRecord>")
                       .arg(i * 10)
                       .arg(readings[i] ? QStringLiteral("<waterTemp>%1</waterTemp>").arg(*readings[i]) : QString());
    const QString serial = QStringLiteral("SW7");
    const QString path = t.file(QStringLiteral("shearwater-%1.xml").arg(start.toSecsSinceEpoch()),
                                QStringLiteral("<?xml version=\"1.0\"?><dive version=\"3\"><diveLog><logVersion>5"
                                               "</logVersion><startDate>%1</startDate><computerSerial>%2"
                                               "</computerSerial><diveLogRecords>%3</diveLogRecords></diveLog></dive>")
                                    .arg(start.toString(QStringLiteral("d/M/yyyy HH:mm:ss")), serial, records)
                                    .toUtf8());
    auto importer = std::make_shared<THImporter_Shearwater>();
    importer->setDocuments({path});
    t.import(importer, QStringLiteral("THImporterShearwaterXML"), path);
    return readings;
}

// The own XML logbook as this version writes it: an empty temperature has no reading, and the
// dive keeps its readings' range.
Readings ownXml(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    const Expected range = expectedOf(readings);
    QString samples;
    for (size_t i = 0; i < readings.size(); ++i)
        samples += QStringLiteral("<sample><time>%1.00</time><depth>12.50</depth><pressure>0.00</pressure>"
                                  "<temperature>%2</temperature><ppo2>0.00</ppo2><ndt>0</ndt></sample>")
                       .arg(i * 10)
                       .arg(readings[i] ? fixed(*readings[i]) : QString());
    const QString dive =
        QStringLiteral("<dive><identifier>own-%1</identifier><date>%2</date><tempHigh>%3</tempHigh>"
                       "<tempLow>%4</tempLow><samples>%5</samples></dive>")
            .arg(start.toSecsSinceEpoch())
            .arg(start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), range.high ? fixed(*range.high) : QString(),
                 range.low ? fixed(*range.low) : QString(), samples);
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE dives SYSTEM \""
                           + THXMLLogbook::doctypeSystemIdentifier.toUtf8()
                           + "\">\n<dives><units>Metric</units><schema>2.2.0</schema>" + dive.toUtf8() + "</dives>\n";
    auto importer = std::make_shared<THImporter_ThalvonXML>();
    const QString path = t.file(QStringLiteral("own-%1.xml").arg(start.toSecsSinceEpoch()), xml);
    importer->setDocuments({path});
    t.import(importer, THImporter_ThalvonXML::importerType, path);
    return readings;
}

// A UDDF document: a waypoint without a temperature has no reading.
Readings uddf(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    QString waypoints;
    for (size_t i = 0; i < readings.size(); ++i)
        waypoints += QStringLiteral("<waypoint><depth>12.5</depth><divetime>%1</divetime>%2</waypoint>")
                         .arg(i * 10)
                         .arg(readings[i] ? QStringLiteral("<temperature>%1</temperature>").arg(*readings[i] + 273.15)
                                          : QString());
    const QByteArray xml = QStringLiteral("<?xml version=\"1.0\"?>\n<uddf xmlns=\"http://www.streit.cc/uddf/3.2/\" "
                                          "version=\"3.2.1\"><profiledata><repetitiongroup><dive id=\"u%1\">"
                                          "<informationbeforedive><datetime>%2</datetime></informationbeforedive>"
                                          "<samples>%3</samples></dive></repetitiongroup></profiledata></uddf>")
                               .arg(start.toSecsSinceEpoch())
                               .arg(start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), waypoints)
                               .toUtf8();
    t.import(std::make_shared<THImporter_UDDF>(), THImporter_UDDF::importerType,
             t.file(QStringLiteral("dive-%1.uddf").arg(start.toSecsSinceEpoch()), xml));
    return stepped(readings, 0.01);
}

// A UDCF file without a dive temperature: a depth without a temp attribute keeps the last.
Readings udcf(TemperatureReadersTest &t, const QDateTime &start, const Readings &readings)
{
    QString samples = QStringLiteral("<delta>10</delta>");
    for (const std::optional<double> &r : readings)
        samples += r ? QStringLiteral("<d temp=\"%1\">12.5</d>").arg(*r) : QStringLiteral("<d>12.5</d>");
    const QDate day = start.date();
    const QTime time = start.time();
    const QByteArray xml =
        QStringLiteral("<profile><units>Metric</units><addinfo><serialid>7</serialid></addinfo><repgroup><dive>"
                       "<date><year>%1</year><month>%2</month><day>%3</day></date><time><hour>%4</hour>"
                       "<minute>%5</minute><second>0</second></time><samples>%6</samples></dive></repgroup></profile>")
            .arg(day.year())
            .arg(day.month())
            .arg(day.day())
            .arg(time.hour())
            .arg(time.minute())
            .arg(samples)
            .toUtf8();
    t.import(std::make_shared<THImporter_UDCF>(), THImporter_UDCF::importerType,
             t.file(QStringLiteral("dive-%1.udcf").arg(start.toSecsSinceEpoch()), xml));
    return readings;
}

// ---- The checks -------------------------------------------------------------------------------

std::optional<double> stored(const THDive &dive, const QString &key)
{
    const QVariant value = dive.valueForKey(key);
    return value.isValid() && !value.isNull() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

void expectNear(const std::optional<double> &actual, const std::optional<double> &expected, const char *what)
{
    EXPECT_EQ(actual.has_value(), expected.has_value()) << what;
    if (actual && expected) {
        EXPECT_NEAR(*actual, *expected, 0.005) << what;
    }
}

void expectStored(const THDive &dive, const Expected &e, size_t samples)
{
    const std::vector<THSample> profile = dive.actualSamples();
    ASSERT_EQ(profile.size(), samples);
    if (e.hasReading) {
        for (size_t i = 0; i < samples; ++i)
            EXPECT_NEAR(profile[i].temp, e.temperatures[i], 0.005) << "sample " << i;
    }
    EXPECT_EQ(dive.valueForKey(THDiveKeys::hasTemp).toBool(), e.hasReading) << "flag";
    const QByteArray blob = dive.samples();
    if (THSampleBlob::read(blob).version > 1) {
        EXPECT_EQ(THSampleBlob::holdsField(blob, THSampleOptionTemp), e.hasReading) << "option";
    }
    expectNear(stored(dive, THDiveKeys::tempLow), e.low, "low");
    expectNear(stored(dive, THDiveKeys::tempHigh), e.high, "high");
}

// The texts of every match's first group, in order.
QStringList captures(const QString &text, const QString &pattern)
{
    QStringList out;
    const QRegularExpression expression(pattern, QRegularExpression::DotMatchesEverythingOption);
    for (auto it = expression.globalMatch(text); it.hasNext();)
        out.append(it.next().captured(1));
    return out;
}

QStringList lines(const QByteArray &text)
{
    return QString::fromLatin1(text).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// What UDDF, CSV, DL7, UDCF, the PDF dive log and the own XML logbook (read back into a new
// logbook) write for the stored dives ids, each of which holds what expected says.
void TemperatureReadersTest::expectWrittenAsStored(const QList<THManagedObjectID> &ids,
                                                   const std::vector<Expected> &expected,
                                                   const std::vector<std::string> &names)
{
    const bool poppler = !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
    const QString waterTemp = THLocalized(QStringLiteral("WaterTemp"));
    auto each = [&](const char *format, qsizetype count, const std::function<void(size_t)> &check) {
        SCOPED_TRACE(format);
        ASSERT_EQ(count, qsizetype(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(names[i]);
            check(i);
        }
    };

    // UDDF: a waypoint temperature (kelvin) for each sample of a dive with readings, and the
    // lowest only where there is one.
    RecordingExportHost uddfHost;
    auto uddfWriter = exporter<THUDDFExporter>(uddfHost);
    const QString document =
        QString::fromUtf8(readFile(exportWith([&](const QString &to) { uddfWriter->exportUDDFWithFilename(to, ids); },
                                              uddfHost, QStringLiteral("out.uddf"))));
    const QStringList uddfDives = captures(document, QStringLiteral("<dive id=[^>]*>(.*?)</dive>"));
    each("UDDF", uddfDives.size(), [&](size_t i) {
        const Expected &e = expected[i];
        EXPECT_EQ(captures(uddfDives[qsizetype(i)], QStringLiteral("<waypoint>.*?<temperature>([^<]*)<")),
                  e.hasReading ? fixedAll(e.temperatures, 273.15) : QStringList());
        EXPECT_EQ(captures(uddfDives[qsizetype(i)], QStringLiteral("<lowesttemperature>([^<]*)<")),
                  e.low ? QStringList{fixed(*e.low + 273.15)} : QStringList());
    });

    // CSV: the high and the low, empty where the dive has none.
    RecordingExportHost csvHost;
    auto csvWriter = exporter<THCSVExporter>(csvHost);
    const QStringList rows =
        QString::fromUtf8(readFile(exportWith([&](const QString &to) { csvWriter->exportCSVWithFilename(to, ids); },
                                              csvHost, QStringLiteral("out.csv"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .mid(3);
    each("CSV", rows.size(), [&](size_t i) {
        const Expected &e = expected[i];
        EXPECT_EQ(captures(rows[qsizetype(i)], QStringLiteral("\"([^\"]*)\"")),
                  (QStringList{e.high ? fixed(*e.high) : QString(), e.low ? fixed(*e.low) : QString()}));
    });

    // DL7: the profile rows' temperatures are readings (none at all without one), the
    // closing row's low is the dive's or empty.
    RecordingExportHost danHost;
    auto danWriter = exporter<THExporterDan>(danHost);
    const QString archive = exportWith([&](const QString &to) { danWriter->exportWithFilename(to, ids); }, danHost,
                                       QStringLiteral("out.zip"));
    const QStringList entries = THZipArchive::entryNames(archive);
    ASSERT_EQ(entries.size(), 1) << "one computer, one series";
    const QStringList danLines = lines(THZipArchive::entryData(archive, entries.first()));
    std::vector<QStringList> profiles;
    QStringList closings;
    for (const QString &line : danLines) {
        if (line == QLatin1String("ZDP{"))
            profiles.emplace_back();
        else if (line.startsWith(QLatin1Char('|')) && !profiles.empty())
            profiles.back().append(line.split(QLatin1Char('|')).value(8));
        else if (line.startsWith(QLatin1String("ZDT|")))
            closings.append(line.split(QLatin1Char('|')).value(5));
    }
    each("DL7", qsizetype(profiles.size()), [&](size_t i) {
        const Expected &e = expected[i];
        const QStringList readings = fixedAll(e.temperatures);
        QStringList written = profiles[i];
        written.removeAll(QString());
        if (e.hasReading) {
            EXPECT_FALSE(written.isEmpty());
            for (const QString &value : written)
                EXPECT_TRUE(readings.contains(value)) << value.toStdString() << " is no reading";
        } else {
            EXPECT_EQ(written, QStringList());
        }
        EXPECT_EQ(closings.value(qsizetype(i)), e.low ? fixed(*e.low) : QString());
    });

    // UDCF: the dive's temperature in whole degrees only where it has a lowest one.
    RecordingExportHost udcfHost;
    auto udcfWriter = exporter<THUDCFExporter>(udcfHost);
    const QStringList udcfDives = captures(
        QString::fromUtf8(readFile(exportWith([&](const QString &to) { udcfWriter->exportUDCFWithFilename(to, ids); },
                                              udcfHost, QStringLiteral("out.udcf")))),
        QStringLiteral("<dive[ >](.*?)</dive>"));
    each("UDCF", udcfDives.size(), [&](size_t i) {
        const Expected &e = expected[i];
        EXPECT_EQ(captures(udcfDives[qsizetype(i)], QStringLiteral("<temperature>([^<]*)<")),
                  e.low ? QStringList{QString::number(qint64(std::trunc(*e.low)))} : QStringList());
    });

    // The PDF dive log: the dive's range where it has one, no number where it has none.
    if (poppler) {
        RecordingExportHost pdfHost;
        auto pdfWriter = exporter<THPDFExporterDives>(pdfHost);
        const QString pdf = exportWith([&](const QString &to) { pdfWriter->exportPDFWithFilename(to, ids); }, pdfHost,
                                       QStringLiteral("out.pdf"));
        QProcess text;
        text.start(QStandardPaths::findExecutable(QStringLiteral("pdftotext")),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        ASSERT_TRUE(text.waitForFinished(60000));
        QStringList values;
        for (const QString &line : QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const qsizetype at = line.indexOf(waterTemp);
            if (at >= 0)
                values.append(line.mid(at + waterTemp.size()).trimmed());
        }
        each("PDF", values.size(), [&](size_t i) {
            auto *dive = dynamic_cast<THDive *>(context().existingObjectWithID(ids[qsizetype(i)]));
            ASSERT_TRUE(dive);
            if (expected[i].low) {
                EXPECT_TRUE(values[qsizetype(i)].contains(dive->temperatureRangeString()))
                    << values[qsizetype(i)].toStdString();
            } else {
                EXPECT_FALSE(values[qsizetype(i)].contains(QRegularExpression(QStringLiteral("[0-9]"))))
                    << values[qsizetype(i)].toStdString();
            }
        });
    }

    // The own XML logbook read back into a new logbook holds the same temperatures.
    RecordingExportHost xmlHost;
    auto xmlWriter = exporter<THXMLExporter>(xmlHost);
    const QString xml = exportWith([&](const QString &to) { xmlWriter->exportXMLWithFilename(to, ids); }, xmlHost,
                                   QStringLiteral("out.xml"));
    const QStringList xmlDives = captures(QString::fromUtf8(readFile(xml)), QStringLiteral("<dive>(.*?)</dive>"));
    each("own XML", xmlDives.size(), [&](size_t i) {
        const Expected &e = expected[i];
        EXPECT_EQ(captures(xmlDives[qsizetype(i)], QStringLiteral("<sample>.*?<temperature(?:/>|>([^<]*)<)")),
                  e.hasReading ? fixedAll(e.temperatures) : QStringList(e.temperatures.size(), QString()));
    });
    m_importCoordinator.reset();
    QFile::remove(path(QStringLiteral("Import.sqlite")));
    auto xmlReader = std::make_shared<THImporter_ThalvonXML>();
    xmlReader->setDeviceType(THImporter_ThalvonXML::importerType);
    xmlReader->setDocuments({xml});
    RecordingImportHost readBack;
    ASSERT_EQ(runImport(xmlReader, readBack, importCoordinator()), QStringLiteral("complete:%1").arg(expected.size()));
    auto imported = importedContext();
    THFetchRequest request(THDive::entityName());
    request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
    const QList<THManagedObject *> trip = imported->executeFetchRequest(request);
    each("own XML read back", trip.size(), [&](size_t i) {
        expectStored(*dynamic_cast<THDive *>(trip[qsizetype(i)]), expected[i], expected[i].temperatures.size());
    });
}

TEST_F(TemperatureReadersTest, NoReaderStoresOrExportsATemperatureThatWasNotRead)
{
    const Reader readers[] = {
        {"SDE archive", everyCase, sdeArchive},
        {"DM4 database, blob version 1", everyCase, dm4Database},
        {"older XML logbook", everyCase, olderXml},
        {"EON Steel", everyCase, eonSteel},
        {"Deep Six", {NoneAnywhere, NoneAtFirst, NoneInTheMiddle, ZeroThroughout}, deepSix},
        {"OSTC 3", {NoneAnywhere, ZeroThroughout, BelowZero}, ostc},
        {"Atom 2 (OC1)", {ZeroThroughout, BelowZero}, atom2},
        {"G2", everyCase, g2},
        {"Petrel native format", {ZeroThroughout, BelowZero}, petrelNative},
        {"FIT", everyCase, fitFile},
        {"Liquivision", {NoneAnywhere, ZeroThroughout, BelowZero}, liquivision},
        {"Diving Log", {NoneAnywhere, ZeroThroughout, BelowZero}, divingLog},
        {"VMS", everyCase, vms},
        {"Seabear CSV", everyCase, seabear},
        {"Shearwater XML", everyCase, shearwaterXml},
        {"own XML logbook", everyCase, ownXml},
        {"UDDF", everyCase, uddf},
        {"UDCF", everyCase, udcf},
    };
    int month = 0;
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.name);
        ++month;
        // Each case a day of its own, one after the other: every export lists them in this order.
        QList<THManagedObjectID> ids;
        std::vector<Expected> expected;
        for (const Case c : reader.cases) {
            SCOPED_TRACE(caseNames[c]);
            const QDateTime start(QDate(2020, 1, 3).addMonths(month).addDays(ids.size()), QTime(9, 15));
            const Readings held = reader.write(*this, start, caseReadings[c]);
            const QList<THDive *> made = newDives();
            ASSERT_EQ(made.size(), 1);
            expected.push_back(expectedOf(held));
            expectStored(*made.first(), expected.back(), held.size());
            ids.append(made.first()->objectID());
        }
        std::vector<std::string> names;
        for (const Case c : reader.cases)
            names.emplace_back(caseNames[c]);
        expectWrittenAsStored(ids, expected, names);
    }
}

// ---- Values that are no reading -------------------------------------------------------------

// A temperature as a file holds it: a reading (degrees Celsius, which the writer puts in its
// format's units), or a text put in as it stands (for a binary format the decimal of the raw
// value).
struct Held {
    std::optional<double> reading;
    QString text;
};

// Writes one dive whose samples hold the given temperatures and whose own figures (its range,
// its lowest, its water temperature: whatever the format keeps for the dive) hold dive, or are
// left out for none (a binary format that always has them writes the readings' range); reads it
// into the logbook.
using WriteHeld = std::function<void(TemperatureReadersTest &t, const QDateTime &start,
                                     const std::vector<Held> &samples, const std::optional<Held> &dive)>;

struct HeldReader {
    const char *name;
    std::vector<const char *> impossible; // texts that are no reading in this format
    WriteHeld write;
};

QString celsiusText(const Held &held, double offset = 0)
{
    return held.reading ? fixed(*held.reading + offset) : held.text;
}

// Whether a value held is no reading (a reader of numbered fields names it as left out).
bool holdsImpossible(const std::vector<Held> &samples, const std::optional<Held> &dive)
{
    return std::any_of(samples.begin(), samples.end(), [](const Held &h) { return !h.reading; })
           || (dive && !dive->reading);
}

void heldUddf(TemperatureReadersTest &t, const QDateTime &start, const std::vector<Held> &samples,
              const std::optional<Held> &dive)
{
    QString waypoints;
    for (size_t i = 0; i < samples.size(); ++i)
        waypoints += QStringLiteral("<waypoint><depth>12.5</depth><divetime>%1</divetime>"
                                    "<temperature>%2</temperature></waypoint>")
                         .arg(i * 10)
                         .arg(celsiusText(samples[i], 273.15));
    const QString before =
        QStringLiteral("<datetime>%1</datetime>").arg(start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))
        + (dive ? QStringLiteral("<airtemperature>%1</airtemperature>").arg(celsiusText(*dive, 273.15)) : QString());
    const QString after = dive ? QStringLiteral("<informationafterdive><lowesttemperature>%1</lowesttemperature>"
                                                "</informationafterdive>")
                                     .arg(celsiusText(*dive, 273.15))
                               : QString();
    const QByteArray xml = QStringLiteral("<?xml version=\"1.0\"?>\n<uddf xmlns=\"http://www.streit.cc/uddf/3.2/\" "
                                          "version=\"3.2.1\"><profiledata><repetitiongroup><dive id=\"u%1\">"
                                          "<informationbeforedive>%2</informationbeforedive><samples>%3</samples>"
                                          "%4</dive></repetitiongroup></profiledata></uddf>")
                               .arg(start.toSecsSinceEpoch())
                               .arg(before, waypoints, after)
                               .toUtf8();
    t.import(std::make_shared<THImporter_UDDF>(), THImporter_UDDF::importerType,
             t.file(QStringLiteral("held-%1.uddf").arg(start.toSecsSinceEpoch()), xml), holdsImpossible(samples, dive));
}

void heldOwnXml(TemperatureReadersTest &t, const QDateTime &start, const std::vector<Held> &samples,
                const std::optional<Held> &dive)
{
    QString samplesText;
    for (size_t i = 0; i < samples.size(); ++i)
        samplesText += QStringLiteral("<sample><time>%1.00</time><depth>12.50</depth><pressure>0.00</pressure>"
                                      "<temperature>%2</temperature><ppo2>0.00</ppo2><ndt>0</ndt></sample>")
                           .arg(i * 10)
                           .arg(celsiusText(samples[i]));
    const QString figures = dive ? QStringLiteral("<tempAir>%1</tempAir><tempHigh>%1</tempHigh><tempLow>%1</tempLow>")
                                       .arg(celsiusText(*dive))
                                 : QString();
    const QString diveText = QStringLiteral("<dive><identifier>held-%1</identifier><date>%2</date>%3"
                                            "<samples>%4</samples></dive>")
                                 .arg(start.toSecsSinceEpoch())
                                 .arg(start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), figures, samplesText);
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE dives SYSTEM \""
                           + THXMLLogbook::doctypeSystemIdentifier.toUtf8()
                           + "\">\n<dives><units>Metric</units><schema>2.2.0</schema>" + diveText.toUtf8()
                           + "</dives>\n";
    auto importer = std::make_shared<THImporter_ThalvonXML>();
    const QString path = t.file(QStringLiteral("held-%1.xml").arg(start.toSecsSinceEpoch()), xml);
    importer->setDocuments({path});
    t.import(importer, THImporter_ThalvonXML::importerType, path, holdsImpossible(samples, dive));
}

void heldUdcf(TemperatureReadersTest &t, const QDateTime &start, const std::vector<Held> &samples,
              const std::optional<Held> &dive)
{
    QString samplesText = QStringLiteral("<delta>10</delta>");
    for (const Held &held : samples)
        samplesText += QStringLiteral("<d temp=\"%1\">12.5</d>").arg(celsiusText(held));
    const QDate day = start.date();
    const QTime time = start.time();
    const QByteArray xml =
        QStringLiteral("<profile><units>Metric</units><addinfo><serialid>7</serialid></addinfo><repgroup><dive>"
                       "<date><year>%1</year><month>%2</month><day>%3</day></date><time><hour>%4</hour>"
                       "<minute>%5</minute><second>0</second></time>%6<samples>%7</samples></dive></repgroup>"
                       "</profile>")
            .arg(day.year())
            .arg(day.month())
            .arg(day.day())
            .arg(time.hour())
            .arg(time.minute())
            .arg(dive ? QStringLiteral("<temperature>%1</temperature>").arg(celsiusText(*dive)) : QString(),
                 samplesText)
            .toUtf8();
    t.import(std::make_shared<THImporter_UDCF>(), THImporter_UDCF::importerType,
             t.file(QStringLiteral("held-%1.udcf").arg(start.toSecsSinceEpoch()), xml), holdsImpossible(samples, dive));
}

// Signed tenths of a degree; the header's range always written.
void heldLvd(TemperatureReadersTest &t, const QDateTime &start, const std::vector<Held> &samples,
             const std::optional<Held> &dive)
{
    auto tenths = [](const Held &held) {
        return held.reading ? int(std::lround(*held.reading * 10)) : held.text.toInt();
    };
    THLvdTest::LvdWriter::Dive record;
    record.number = quint32(start.date().day());
    record.start = QDateTime(start.date(), start.time(), QTimeZone::utc()).toSecsSinceEpoch();
    record.depthsCm.assign(samples.size(), 1250);
    record.temperaturesTenths.clear();
    Readings readings;
    for (const Held &held : samples) {
        record.temperaturesTenths.push_back(tenths(held));
        readings.push_back(held.reading);
    }
    const Expected range = expectedOf(readings);
    record.lowTenths = dive ? tenths(*dive) : int(std::lround(range.low.value_or(0) * 10));
    record.highTenths = dive ? tenths(*dive) : int(std::lround(range.high.value_or(0) * 10));
    THLvdTest::LvdWriter file;
    file.dive(record);
    t.import(std::make_shared<THImporter_Liquivision>(), QStringLiteral("THImporterLVD"),
             t.file(QStringLiteral("held-%1.lvd").arg(start.toSecsSinceEpoch()), file.bytes()));
}

// A Seabear CSV: a temperature column, no figures of the dive's own.
void heldSeabear(TemperatureReadersTest &t, const QDateTime &start, const std::vector<Held> &samples,
                 const std::optional<Held> &)
{
    QString text = QStringLiteral("//SEABEAR DIVING TECHNOLOGY\n//Hardware Version: H3\n//Serial number: 42\n//%1\n"
                                  "Depth;Temperature\n\n")
                       .arg(start.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")));
    for (const Held &held : samples)
        text += QStringLiteral("12.5;%1\n").arg(celsiusText(held));
    t.import(std::make_shared<THImporter_Seabear>(), QStringLiteral("THImporterSeabearCSV"),
             t.file(QStringLiteral("held-%1.csv").arg(start.toSecsSinceEpoch()), text.toUtf8()));
}

// A Shearwater XML export: a waterTemp element in every record, no figures of the dive's own.
void heldShearwaterXml(TemperatureReadersTest &t, const QDateTime &start, const std::vector<Held> &samples,
                       const std::optional<Held> &)
{
    QString records;
    for (size_t i = 0; i < samples.size(); ++i)
        records += QStringLiteral("<diveLogRecord><currentTime>%1</currentTime><fractionO2>0.21</fractionO2>"
                                  "<currentDepth>12.5</currentDepth><waterTemp>%2</waterTemp></diveLogRecord>")
                       .arg(i * 10)
                       .arg(celsiusText(samples[i]));
    const QString path = t.file(QStringLiteral("held-%1.xml").arg(start.toSecsSinceEpoch()),
                                QStringLiteral("<?xml version=\"1.0\"?><dive version=\"3\"><diveLog><logVersion>5"
                                               "</logVersion><startDate>%1</startDate><computerSerial>SW8"
                                               "</computerSerial><diveLogRecords>%2</diveLogRecords></diveLog></dive>")
                                    .arg(start.toString(QStringLiteral("d/M/yyyy HH:mm:ss")), records)
                                    .toUtf8());
    auto importer = std::make_shared<THImporter_Shearwater>();
    importer->setDocuments({path});
    t.import(importer, QStringLiteral("THImporterShearwaterXML"), path);
}

// A Diving Log logbook: the profile's three digits of tenths hold 99.9 degrees for what is no
// reading; the row's water and air temperatures hold the dive's figure as a number (the logbook
// has no empty air temperature: without a figure it holds one the air cannot have).
void heldDivingLog(TemperatureReadersTest &t, const QDateTime &start, const std::vector<Held> &samples,
                   const std::optional<Held> &dive)
{
    QString profile, profile2;
    for (const Held &held : samples) {
        profile += THDiveLogFormat::profileRecord(12.5);
        profile2 += THDiveLogFormat::profile2Record(held.reading.value_or(99.9), 0);
    }
    const QString figure = dive ? celsiusText(*dive) : QStringLiteral("NULL");
    const QString air = dive ? figure : QStringLiteral("1e308");
    const QString logbook = t.path(QStringLiteral("held-%1.sql").arg(start.toSecsSinceEpoch()));
    THError error;
    EXPECT_TRUE(
        THDiveLogFormat::createDiveLogBase(logbook, QStringLiteral("Diving Log"), QStringLiteral("6.0"), &error))
        << error.message.toStdString();
    THTest::RawSQLite sql(logbook);
    EXPECT_TRUE(
        sql.exec(QStringLiteral("INSERT INTO Logbook (ID, Number, Divedate, Entrytime, Place, UUID, ProfileInt, "
                                "Profile, Profile2, Watertemp, Airtemp) VALUES (1, 1, '%1', '%2', 'P', "
                                "'DL-%3', 20, '%4', '%5', %6, %7)")
                     .arg(start.toString(QStringLiteral("yyyy-MM-dd")), start.toString(QStringLiteral("HH:mm")))
                     .arg(start.toSecsSinceEpoch())
                     .arg(profile, profile2, figure, air)));
    t.import(std::make_shared<THImporter_SQL>(), QStringLiteral("THImporterSQL"), logbook);
}

// Words, numbers that are not finite or that no water can have, and each format's extremes
// (UDDF's 0 K, the Liquivision sensor's ±3276.8 °C) are no reading: in a sample, among readings
// or in every sample, and as the dive's own figures (the air's as well). The dive holds the
// readings alone and its range is theirs (none without one), and no export writes a value for
// what was not read. A dive whose file keeps no figures of its own takes its range from its
// samples' readings. A reader is a row: its writer and the texts that are no reading in it.
TEST_F(TemperatureReadersTest, NoReaderTakesAWordOrAnImpossibleValueForAReading)
{
    const HeldReader readers[] = {
        {"UDDF (kelvin)", {"N/A", "NaN", "inf", "1e308", "-300", "0", "1e999"}, heldUddf},
        {"own XML logbook", {"N/A", "NaN", "inf", "-inf", "1e308", "-300", "100"}, heldOwnXml},
        {"UDCF", {"N/A", "NaN", "inf", "1e308", "-300", "60"}, heldUdcf},
        {"Liquivision (tenths)", {"32767", "-32768", "-3000", "600", "-51"}, heldLvd},
        {"Seabear CSV", {"N/A", "-300", "1e308", "999", "99.9", "1,5", "0x10"}, heldSeabear},
        {"Shearwater XML", {"N/A", "-300", "1e308", "999", "99.9", "1,5", "0x10"}, heldShearwaterXml},
        {"Diving Log (99.9 in the profile)", {"-300", "1e308", "999"}, heldDivingLog},
    };
    const Held r12{12.0, {}}, r10{10.0, {}}, r14{14.0, {}};
    int month = 0;
    for (const HeldReader &reader : readers) {
        SCOPED_TRACE(reader.name);
        ++month;
        QList<THManagedObjectID> ids;
        std::vector<Expected> expected;
        std::vector<std::string> names;
        auto dive = [&](const std::string &name, const std::vector<Held> &samples, const std::optional<Held> &figures) {
            SCOPED_TRACE(name);
            const QDateTime start(QDate(2021, 1, 1).addMonths(month).addDays(ids.size()), QTime(9, 15));
            reader.write(*this, start, samples, figures);
            const QList<THDive *> made = newDives();
            ASSERT_EQ(made.size(), 1);
            Readings readings;
            for (const Held &held : samples)
                readings.push_back(held.reading);
            expected.push_back(expectedOf(readings));
            expectStored(*made.first(), expected.back(), samples.size());
            // The air's figure, where the format keeps one beside the water's, is none either.
            EXPECT_EQ(stored(*made.first(), THDiveKeys::airTemp), std::nullopt);
            ids.append(made.first()->objectID());
            names.push_back(name);
        };
        for (const char *text : reader.impossible) {
            const Held bad{std::nullopt, QString::fromLatin1(text)};
            dive(std::string(text) + " among readings", {bad, r12, bad, r10}, bad);
            dive(std::string(text) + " everywhere", {bad, bad, bad, bad}, bad);
        }
        dive("no figures of the dive's own", {r12, r14, r12, r10}, std::nullopt);
        expectWrittenAsStored(ids, expected, names);
    }
}

}

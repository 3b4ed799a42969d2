// The dive each parser stores, field by field, against the stored dives kept in
// tests/fixtures/parsers/stored: the two real dives of the shared fixtures and a dive of every
// format written by the test writers. A change in what a parser stores shows as the fields that
// differ. THALVON_WRITE_STORED_DIVES=1 writes the files anew (after a deliberate change).

#include "THParserTestSupport.h"
#include "support/Atom2DiveWriter.h"
#include "support/BrandLogBytes.h"
#include "support/BrandParserRuns.h"
#include "support/DeepSixLogWriter.h"
#include "support/EonSteelLogWriter.h"
#include "support/G2LogWriter.h"
#include "support/GoaLogWriter.h"
#include "support/MaresLogWriter.h"
#include "support/ShearwaterEncoder.h"

#include "model/THEntityKeys.h"
#include "model/THTankAndGas.h"
#include "parsers/THParserAtom2.h"
#include "parsers/THParserDeepsix.h"
#include "parsers/THParserEON.h"
#include "parsers/THParserG2.h"
#include "parsers/THParserGenius.h"
#include "parsers/THParserGoa.h"
#include "parsers/THParserIconHD.h"
#include "parsers/THParserShearwater.h"
#include "parsers/THParserShearwaterPNF.h"
#include "platform/store/THAttributeDescription.h"
#include "platform/store/THEntityDescription.h"
#include "support/THTestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTimeZone>

#include <functional>

using namespace THParserTest;

namespace {

// Gives each value one stable line of text, so that two stored dives can be compared as strings.
QString valueText(const QVariant &value)
{
    // Kept apart from an empty string, which would otherwise look the same in the file although
    // the store tells the two apart.
    if (!value.isValid())
        return QStringLiteral("<absent>");
    // Raw logs can be long and are not text. A hash and the length still show any change and keep
    // the line short.
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("sha1 %1, %2 bytes")
            .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()))
            .arg(bytes.size());
    }
    // Seventeen significant digits are enough to tell any two doubles apart, so even a change in
    // the last bit of a computed value shows up.
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 17);
    return value.toString();
}

// Every stored attribute of object but its identity and save stamps, one line each.
QStringList fieldsOf(const QString &prefix, const THManagedObject *object)
{
    QStringList lines;
    // The names come from the entity and not from a list here, so an attribute added to the model
    // appears as a new line and the stored files have to be written again.
    for (const THAttributeDescription &attribute : object->entity()->attributes()) {
        const QString &name = attribute.name();
        // These three differ between runs and would make each comparison fail.
        if (name == QLatin1String("uuid") || name == QLatin1String("dateAdded") || name == QLatin1String("modified"))
            continue;
        lines << QStringLiteral("%1.%2 = %3").arg(prefix, name, valueText(object->valueForKey(name)));
    }
    return lines;
}

// The stored dive as lines. The start is shown as the wall-clock time at the site and the zone
// as "<system>" when it is this machine's, so that the text does not depend on where it runs.
QStringList storedDive(const THDive *dive)
{
    // Lines come in a fixed order: the dive's attributes, its events, then each tank row with its
    // gas and tank. The comparison goes line by line, so a change of this order changes the stored
    // files.
    QStringList lines;
    const QString systemZone = QString::fromUtf8(QTimeZone::systemTimeZone().id());
    // Takes a copy of each line, because two of them are replaced below.
    for (QString line : fieldsOf(QStringLiteral("dive"), dive)) {
        if (line.startsWith(QLatin1String("dive.rawDate = ")))
            line = QStringLiteral("dive.date at the site = ") + dive->date().toString(Qt::ISODate);
        else if (line == QStringLiteral("dive.timezone = ") + systemZone)
            line = QStringLiteral("dive.timezone = <system>");
        lines << line;
    }
    for (const EventRow &event : eventsOf(dive))
        lines << QStringLiteral("event %1 at %2: %3").arg(event.type).arg(event.time).arg(event.detail);
    int n = 0;
    // The rows are numbered in the order the dive gives them, so two tanks that swap places show
    // as a difference.
    for (const THTankAndGas *row : dive->tanksAndGases()) {
        const QString prefix = QStringLiteral("row%1").arg(++n);
        lines << fieldsOf(prefix, row);
        // A row may have no gas or no tank; its lines are then left out, which the comparison with
        // the stored file also notices.
        if (const THManagedObject *gas = row->objectForKey(THTankAndGasKeys::relationshipGas))
            lines << fieldsOf(prefix + QStringLiteral(".gas"), gas);
        if (const THManagedObject *tank = row->objectForKey(THTankAndGasKeys::relationshipTank))
            lines << fieldsOf(prefix + QStringLiteral(".tank"), tank);
    }
    return lines;
}

// Answers empty bytes when the fixture is absent or can't be read, which the test below takes as a
// case to skip. A skip beyond the end of the file also gives empty bytes and would be skipped in
// the same way.
QByteArray sharedFile(const char *path, int skip = 0)
{
    const QString file = THTest::sharedFixture(QString::fromLatin1(path));
    QFile in(file);
    if (file.isEmpty() || !in.open(QIODevice::ReadOnly))
        return QByteArray();
    return in.readAll().mid(skip);
}

// The name is also the name of the stored file, so renaming a case means renaming its file. The
// parser and the bytes are functions, called when the loop reaches the case, so one case's log
// isn't built or read before its turn.
struct StoredDiveCase {
    const char *name;
    std::function<std::unique_ptr<THParser>()> make;
    const char *manufacturer;
    const char *device;
    std::function<QByteArray()> bytes;
};

// The parser type has to be written out at the call, because no argument tells it. The pointer to
// the parser converts to one to THParser when the function returns.
template <typename Parser> std::function<std::unique_ptr<THParser>()> parserOf()
{
    return [] { return std::make_unique<Parser>(); };
}

// Six samples descend from 160 to 960 in raw depth while the pressure falls from 3000 to 2750. A
// change of tank and one more sample follow, so the stored dive also covers what the parser does
// at a change.
QByteArray atom2Dive()
{
    Atom2Fixture::DiveWriter dive(QStringLiteral("OC1"));
    dive.date(2021, 3, 4, 9, 30).oxygen(32).cns(4);
    for (int i = 0; i < 6; ++i)
        dive.regular({.depth = 16 * 10 * (i + 1), .temperature = 70 - i, .pressure = 3000 - 50 * i, .ndt = 40 - i});
    dive.tank(1, 2900).regular({.depth = 16 * 20, .temperature = 66, .pressure = 2800, .ndt = 30});
    return dive.bytes();
}

// The field descriptions and the two gases are written ahead of the samples. The switches name the
// gases 1 and 2, counted from one. A cylinder record stands between the first two samples, and the
// last sample alone is given the three further values.
QByteArray eonDive()
{
    EonSteelLog::Writer log;
    log.standardHeader(QStringLiteral("2016-03-28T10:12:34.500"), QStringLiteral("1234"), QStringLiteral("Nitrox"),
                       600);
    EonSteelLog::describeFields(log);
    EonSteelLog::addGas(log, 21, 0, 12, 200);
    EonSteelLog::addGas(log, 50, 0, 7, 200);
    log.record(EonSteelLog::Id::GasSwitch, BrandLog::le16(1));
    log.record(EonSteelLog::Id::SampleGroup, EonSteelLog::sampleRecord(10000, 1200, 215));
    log.record(EonSteelLog::Id::CylinderGroup, EonSteelLog::cylinderRecord(1, 20000));
    log.record(EonSteelLog::Id::SampleGroup, EonSteelLog::sampleRecord(10000, 600, 210));
    log.record(EonSteelLog::Id::GasSwitch, BrandLog::le16(2));
    log.record(EonSteelLog::Id::SampleGroup, EonSteelLog::sampleRecord(10000, 500, 205, -1, 300, 120));
    return log.bytes();
}

// The first values are absolute and the next are differences: 250 and 55, held for time(2), then
// 260 and 54 for time(3). A parser that lost the running values would store other samples.
QByteArray g2Dive()
{
    G2Log::Writer log;
    log.headerOxygen = {21, 0, 0};
    log.depth(250).temperature(55).pressure(200 * 4).time(2).depthDelta(10).temperatureDelta(-1).time(3);
    return log.bytes();
}

// The header fields are set by their byte offset in the block, and the records follow in the order
// of the calls. The last two records carry a 1 as third value, which the first two leave at the
// writer's default.
QByteArray iconHDDive()
{
    MaresLog::IconHD block(92, 8);
    block.u8(0, 2).u16(4, 255).date(6, 2021, 6, 12, 9, 45).u8(20, 32).u8(24, 50);
    block.modeWord = 1200;
    block.record(50).record(120, 240).record(180, 235, 1).record(60, 240, 1);
    return block.bytes();
}

// The third value of a record goes from 0 to 1 at the seventh of nine records, matching the gases
// filled in at index 0 and 1. Only the fourth record has a bit set in the value taken from i == 3.
// The last value falls from 20000 to 16000.
QByteArray geniusDive()
{
    MaresLog::Genius log;
    log.gases[0] = {32, 0, 12, 232};
    log.gases[1] = {50, 0, 7, 200};
    for (unsigned i = 0; i < 9; ++i)
        log.record(100 + 20 * i, 250 - int(i), i < 6 ? 0 : 1, 0, i == 3 ? (1u << 2) : 0, 30, 20000 - 500 * i);
    return log.bytes();
}

// Temperatures are written at two points only, after the first depth and after the third, so there
// are depths with no temperature of their own.
QByteArray goaDive()
{
    GoaLog::Writer log;
    log.oxygen = 32;
    log.depth(3).temperature(24.5).depth(9.5).depth(12).temperature(22).depth(4);
    return log.bytes();
}

// The alarm stands between two depth records, so reading it wrongly would also shift the depths
// behind it.
QByteArray deepSixDive()
{
    DeepSixLog::Writer log;
    log.depth(1500, 241).alarm(3, 1).depth(2200, 229).depth(1013, 230);
    return log.bytes();
}

// Product 5 is the Perdix, the same device the table gives the parser. The gas changes from 21 to
// 50 at the fourth sample, the status bit is set in the third alone, and the transmitter word
// falls by one each time, from 0x0600, which reads as 1536 * 2 = 3072.
QByteArray rleDive()
{
    ShearwaterTest::RleLog log;
    log.product = 5;
    for (int i = 0; i < 5; ++i) {
        ShearwaterTest::Sample s;
        s.depth = quint16(100 + 40 * i);
        s.ppo2 = 100;
        s.oxygen = i < 3 ? 21 : 50;
        s.temperature = 22;
        s.status = i == 2 ? 0x04 : 0;
        s.transmitter1 = quint16(0x0600 - i);
        s.ndt = 40;
        s.tts = 2;
        log.samples.push_back(s);
    }
    return ShearwaterTest::encode(log.plain());
}

TEST_F(ParserStoreTest, EveryParserStoresTheDiveKeptInTheFixtures)
{
    // Real logs come first and are skipped when their shared fixture is absent; the written ones
    // need no file but the stored dive itself.
    const StoredDiveCase cases[] = {
        {"eonsteel-real", parserOf<THParserEON>(), "Suunto", "EON Steel",
         [] { return sharedFile("eonsteel/SuuntoEONSteelDump.bin", 12); }},
        {"shearwater-pnf-real", parserOf<THParserShearwaterPNF>(), "Shearwater", "Petrel 3",
         [] {
             // This fixture is kept decoded, so it is encoded first, as the parser expects raw
             // bytes. Absent bytes are passed on unencoded: they must stay empty for the loop to
             // skip the case.
             const QByteArray plain = sharedFile("shearwater/dive_log_01.bin");
             return plain.isEmpty() ? plain : ShearwaterTest::encode(plain);
         }},
        {"atom2-oc1", parserOf<THParserAtom2>(), "Oceanic", "OC1", atom2Dive},
        {"eonsteel-two-gases", parserOf<THParserEON>(), "Suunto", "EON Steel", eonDive},
        {"g2", parserOf<THParserG2>(), "Scubapro", "G2", g2Dive},
        {"iconhd-nitrox", parserOf<THParserIconHD>(), "Mares", "Icon HD", iconHDDive},
        {"genius-two-gases", parserOf<THParserGenius>(), "Mares", "Genius", geniusDive},
        {"goa-nitrox", parserOf<THParserGoa>(), "Cressi", "Goa", goaDive},
        {"deepsix", parserOf<THParserDeepsix>(), "Deep Six", "Excursion", deepSixDive},
        {"shearwater-rle", parserOf<THParserShearwater>(), "Shearwater", "Perdix", rleDive},
    };
    // Only the value 1 turns writing on; unset, 0 or other text leaves the run a comparison.
    const bool write = qEnvironmentVariableIntValue("THALVON_WRITE_STORED_DIVES") == 1;
    for (const StoredDiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.bytes();
        if (bytes.isEmpty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": its shared fixture is absent\n";
            continue;
        }
        std::unique_ptr<THParser> parser = c.make();
        parser->setManufacturer(QString::fromLatin1(c.manufacturer));
        parser->setDevice(QString::fromLatin1(c.device));
        // The same serial for each case, since it is stored with the dive. A changed value here
        // would change the stored files.
        parser->setSerial(QStringLiteral("4321"));
        parser->setData(bytes);
        parser->setMoc(&context());
        ASSERT_EQ(parser->parse(), THParseResultSuccess) << THParseErrorDetail(parser->error()).toStdString();
        const QStringList lines = storedDive(parser->dive());
        // Must come after the lines are taken, since they are read from the dive that this
        // removes. It leaves no dive behind for the next case to meet.
        context().rollback();

        QFile file(THTest::testFixture(QStringLiteral("parsers/stored/%1.txt").arg(QLatin1String(c.name))));
        if (write) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.fileName().toStdString();
            file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
            // A writing run compares nothing, so it passes whatever the parsers stored. The new
            // files have to be looked over before they are kept.
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        // The written file ends in a newline, and skipping empty parts drops the empty line that
        // splitting would add at the end.
        const QStringList kept = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Goes to the end of the longer list. Past the end of the other one value() gives an empty
        // string, so a missing or an added line fails as well.
        for (qsizetype i = 0; i < std::max(lines.size(), kept.size()); ++i)
            EXPECT_EQ(lines.value(i).toStdString(), kept.value(i).toStdString()) << "line " << i + 1;
    }
}

}

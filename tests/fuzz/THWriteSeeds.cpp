// Writes the seed inputs of the fuzz corpus (tests/fuzz/corpus/<decoder>/seed-*) from the test
// writers of the parser tests: a few small dives of every decoder, each behind the selector byte
// that picks its model. Run by hand after a change of a format's writer:
//
//   fuzz_write_seeds <corpus folder>

#include "parsers/support/Atom2DiveWriter.h"
#include "parsers/support/BrandLogBytes.h"
#include "parsers/support/DeepSixLogWriter.h"
#include "parsers/support/EonSteelLogWriter.h"
#include "parsers/support/G2LogWriter.h"
#include "parsers/support/GoaLogWriter.h"
#include "parsers/support/MaresLogWriter.h"
#include "parsers/support/ShearwaterEncoder.h"

#include "parsers/THParserAtom2Models.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Set by main from its one argument before the seeders run; seed() resolves each path against it,
// so a seeder called earlier would write relative to the current directory.
QDir g_corpus;

// Writes one input as <decoder>/seed-<name>, making the decoder's folder first because QFile does
// not create folders. A file of the same name is replaced, so names must differ within a decoder.
// One that cannot be opened is reported and skipped, and the run goes on.
void seed(const char *decoder, const QString &name, quint8 selector, const QByteArray &dive)
{
    g_corpus.mkpath(QString::fromLatin1(decoder));
    QFile file(g_corpus.filePath(QStringLiteral("%1/seed-%2").arg(QLatin1String(decoder), name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return;
    }
    // The selector goes in front as a single byte, so the dive starts at offset 1 of the file.
    file.write(QByteArray(1, char(selector)) + dive);
}

void goaSeeds()
{
    // A fresh writer for each mode keeps the three logs apart: the profile is the same and only
    // the mode differs.
    for (int mode : {0, 2, 3}) {
        GoaLog::Writer log;
        log.mode = mode;
        log.oxygen = 32;
        log.depth(3).temperature(24.5).depth(9.5).timeStep(30).depth(12).temperature(22).depth(4);
        seed("goa", QStringLiteral("mode%1").arg(mode), 0, log.bytes());
    }
}

void deepSixSeeds()
{
    DeepSixLog::Writer log;
    log.depth(1500, 241).alarm(3, 1).depth(2200, 229).skipped(3).depth(1013, 230);
    seed("deepsix", QStringLiteral("dive"), 0, log.bytes());
    DeepSixLog::Writer free;
    free.firmware = QByteArrayLiteral("D01-4C");
    free.mode = 2;
    free.depth(1500, 241).depth(1600, 1400).depth(1100, 5);
    seed("deepsix", QStringLiteral("firmware4c-free"), 0, free.bytes());
}

void g2Seeds()
{
    G2Log::Writer log;
    log.headerOxygen = {21, 50, 0};
    log.depth(250).temperature(55).pressure(200 * 4).time(2).depthDelta(10).temperatureDelta(-1).alarms0(0x08);
    log.time(3).alarms1(0x20).pressureDelta(-2).heartRate(80).time(1).heartRateDelta(2).time(1);
    // The length 9 is given because the literal holds zero bytes: read as a C string it would end
    // after \x21\x20. With the six zeros the payload is 15 bytes.
    log.misc(16, QByteArray("\x21\x20\x00\x00\x00\x80\x10\x00\x08", 9) + QByteArray(6, '\0')).time(2);
    seed("g2", QStringLiteral("short-layout"), 0, log.bytes());
    G2Log::Writer aladin;
    aladin.shortLayout = false;
    aladin.headerOxygen = {21, 32, 0};
    aladin.headerBeginPressure = {200 * 128, 0xFFFF, 0xFFFF};
    aladin.headerEndPressure = {100 * 128, 0xFFFF, 0xFFFF};
    aladin.depth(300).temperature(50).time(3).depthDelta(-5).alarms2(0x01).time(2).pressure(800, 1).time(1);
    // Selector 4 is model index 4 with both flag bits clear.
    seed("g2", QStringLiteral("long-layout"), 4, aladin.bytes());
}

// The damaged EON Steel logs of the shared hostile fixtures, rebuilt small: a tank size of
// 2.4e24 litres, a group repeating a bookmark that reads no bytes, and a group repeating a gas
// switch (they stand for those fixtures, which stay outside the repository).
void eonHostileSeeds()
{
    namespace Id = EonSteelLog::Id;
    // Returns a new writer by value, so each damaged log begins with the same sound header and
    // field descriptions and differs only in what is added afterwards.
    auto base = [] {
        EonSteelLog::Writer log;
        log.standardHeader();
        EonSteelLog::describeFields(log);
        return log;
    };
    EonSteelLog::Writer tank = base();
    // 2.4e24 is a valid float but far above the largest 64-bit integer (about 9.2e18), and
    // converting such a value to an integer type is undefined in C++. The gas switch and sample
    // that follow make the log a dive that uses this tank.
    EonSteelLog::addGas(tank, 21, 0, 2.4e24f, 200);
    tank.record(Id::GasSwitch, BrandLog::le16(1));
    tank.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 1200, 215));
    seed("eonsteel", QStringLiteral("tanksize-ub"), 0, tank.bytes());

    EonSteelLog::Writer bookmarks = base();
    // Group 50 names the bookmark 256 times. The 64 empty records below therefore ask for 64 * 256
    // = 16384 bookmarks from very few bytes, the kind of growth the outputPerByte bound is there
    // to catch.
    bookmarks.group(50, QList<int>(256, Id::Bookmark));
    bookmarks.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 1200, 215));
    for (int i = 0; i < 64; ++i)
        bookmarks.record(50, QByteArray());
    seed("eonsteel", QStringLiteral("group-bookmarks"), 0, bookmarks.bytes());

    EonSteelLog::Writer switches = base();
    EonSteelLog::addGas(switches, 21, 0, 12, 200);
    EonSteelLog::addGas(switches, 50, 0, 7, 200);
    // Group 51 names the gas switch 64 times, while each of its records below carries a single
    // 16-bit number.
    switches.group(51, QList<int>(64, Id::GasSwitch));
    for (int i = 0; i < 64; ++i) {
        switches.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 1200, 215));
        // 1 + i % 2 gives 1, 2, 1, 2 and so on, staying within the two gases added above while
        // naming a different one from the record before.
        switches.record(51, BrandLog::le16(unsigned(1 + i % 2)));
    }
    seed("eonsteel", QStringLiteral("group-gasswitch"), 0, switches.bytes());
}

void eonSeeds()
{
    namespace Id = EonSteelLog::Id;
    EonSteelLog::Writer log;
    log.standardHeader(QStringLiteral("2016-03-28T10:12:34.500"), QStringLiteral("1234"), QStringLiteral("Nitrox"),
                       600);
    EonSteelLog::describeFields(log);
    EonSteelLog::addGas(log, 21, 0, 12, 200);
    EonSteelLog::addGas(log, 50, 0, 7, 200);
    log.record(Id::GasSwitch, BrandLog::le16(1));
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 1200, 215));
    log.record(Id::CylinderGroup, EonSteelLog::cylinderRecord(1, 20000));
    log.record(Id::AlarmType, QByteArray(1, '\x05')).record(Id::AlarmActive, QByteArray(1, '\x01'));
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 600, 210, -1, 300, 120));
    log.record(Id::Bookmark, QByteArray());
    log.record(Id::GasSwitch, BrandLog::le16(2));
    log.record(Id::WarningType, QByteArray(1, '\x02')).record(Id::WarningActive, QByteArray(1, '\x01'));
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 500, 205));
    seed("eonsteel", QStringLiteral("two-gases"), 0, log.bytes());
    // The same bytes again with only bit 7 of the selector set: the model index stays 0 and the
    // context turns imperial.
    seed("eonsteel", QStringLiteral("two-gases-imperial"), 0x80, log.bytes());
    eonHostileSeeds();
}

void iconHDSeeds()
{
    MaresLog::IconHD dive(92, 8);
    dive.u8(0, 2).u16(4, 255).date(6, 2021, 6, 12, 9, 45).u8(20, 32).u8(24, 50).u16(70, 205).u16(72, 235);
    dive.modeWord = 1200;
    dive.record(50).record(120, 240).record(180, 235, 1).record(60, 240, 1);
    seed("iconhd", QStringLiteral("icon-hd"), 0, dive.bytes());

    MaresLog::IconHD quad(132, 12);
    quad.u16(4, 180).date(6, 2022, 1, 30, 14, 2).u16(96, 20000).u16(98, 9000);
    quad.modeWord = 700;
    for (int i = 0; i < 4; ++i)
        quad.record(100 + 20 * i);
    // These eight bytes go straight into the profile, between the fourth and fifth records. The
    // explicit length keeps the zeros, which would otherwise end the string after two bytes.
    quad.profile += QByteArray("\x40\x4e\x00\x00\x00\x00\x00\x00", 8);
    quad.record(90);
    seed("iconhd", QStringLiteral("quad-air"), 2, quad.bytes());

    MaresLog::IconHD apnea(80, 14);
    apnea.u16(28, 1u << 9).date(64, 2023, 8, 1, 10, 0);
    apnea.immersion(3, 0, 260, {20, 40, 60, 80, 40, 10}).immersion(2, 30, 255, {30, 50, 20});
    seed("iconhd", QStringLiteral("smart-apnea"), 5, apnea.bytes());
}

void geniusSeeds()
{
    MaresLog::Genius log;
    log.gases[0] = {32, 0, 12, 232};
    log.gases[1] = {50, 0, 7, 200};
    // The depth argument runs from 100 to 260 and the last one from 20000 down to 16000. Bit 7 is
    // set at i = 5, the record just before the third argument turns from 0 to 1 at i = 6; bit 2 of
    // the next word is set alone at i = 3.
    for (unsigned i = 0; i < 9; ++i)
        log.record(100 + 20 * i, 250 - int(i), i < 6 ? 0 : 1, i == 5 ? (1u << 7) : 0, i == 3 ? (1u << 2) : 0, 30,
                   20000 - 500 * i);
    seed("genius", QStringLiteral("two-gases"), 0, log.bytes());

    MaresLog::Genius imperial;
    // The units are imperial by the log's own field here; the selector stays 0, so its imperial
    // bit is not what is exercised.
    imperial.metric = false;
    imperial.logFormat = 1;
    imperial.major = 0;
    imperial.gases[0] = {21, 0, 80, 3000};
    // Only the middle record carries a non-zero word: 1 << 18 joined with 3 << 19 is 0x1C0000,
    // bits 18 to 20.
    for (unsigned i = 0; i < 5; ++i)
        imperial.record(150, 240, 0, 0, i == 2 ? (1u << 18) | (3u << 19) : 0, 20, 18000);
    seed("genius", QStringLiteral("imperial-long-records"), 0, imperial.bytes());
}

void atom2Seeds()
{
    const auto models = THAtom2::models();
    // The position in the table doubles as the selector, so the decoder's model list must keep
    // this order. Only bits 0-5 hold the model: an index of 64 would set the bottom-time bit
    // instead.
    for (size_t i = 0; i < models.size(); ++i) {
        // A table entry may have a null name, which must not reach fromLatin1 as if it were a
        // model's.
        const QString name = models[i].name ? QString::fromLatin1(models[i].name) : QStringLiteral("Other");
        Atom2Fixture::DiveWriter dive(name);
        dive.date(2021, 3, 4, 9, 30);
        // A negative value in the table means the oxygen call is left out for that model.
        if (models[i].oxygen >= 0)
            dive.oxygen(32);
        // Four samples going down: depth 160, 320, 480, 640, while temperature, pressure and ndt
        // each fall by one a step.
        for (int n = 0; n < 4; ++n)
            dive.regular({.depth = 16 * 10 * (n + 1), .temperature = 70 - n, .pressure = 300 - n, .ndt = 40 - n});
        dive.tank(1, 2900).surface(1, 10).regular({.depth = 16 * 20, .temperature = 66, .pressure = 280, .ndt = 30});
        QString file = name;
        file.replace(QLatin1Char(' '), QLatin1Char('-'));
        seed("atom2", file, quint8(i), dive.bytes());
    }
}

void shearwaterSeeds()
{
    ShearwaterTest::RleLog rle;
    rle.product = 5;
    // Depth runs 100, 140, 180, 220, 260. The status bit 0x04 is set at i = 2, the last sample on
    // 21 % oxygen before i = 3 changes to 50.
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
        rle.samples.push_back(s);
    }
    seed("shearwater_rle", QStringLiteral("dive"), 0, ShearwaterTest::encode(rle.plain()));

    using ShearwaterTest::PnfLog;
    PnfLog pnf;
    ShearwaterTest::Sample first;
    first.depth = 120;
    first.ppo2 = 110;
    first.temperature = 21;
    first.transmitter1 = 0x0500;
    // Copied from the first sample, so ppo2, temperature and transmitter stay equal and only the
    // three fields set below differ.
    ShearwaterTest::Sample second = first;
    second.depth = 180;
    second.oxygen = 32;
    second.status = 0x04;
    pnf.opening0(1700000000).opening1(1013).opening2(2).opening3(1025).opening4(0, 10).opening5(2000);
    pnf.diveSample(first).info(0x26, 3).diveSample(second).freedive({{2013, 215}, {2100, 210}});
    pnf.closing0(12).closing1(1, 30, 0x21).final(8);
    seed("shearwater_pnf", QStringLiteral("dive"), 0, ShearwaterTest::encode(pnf.plain()));
}

// Packs each value as two decimal digits, tens in the high four bits: 33 becomes 0x33. Values must
// lie in 0 to 99, as a larger one has no room for its tens.
QByteArray bcdBytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out.append(char(((value / 10) << 4) | (value % 10)));
    return out;
}

void pelagicSeeds()
{
    // F10 and F11: a header with the start in BCD, then 16-bit depths.
    QByteArray f10(80, '\0');
    // Three bytes replace three, so the header stays 80 bytes long and the offsets set below hold.
    f10.replace(6, 3, bcdBytes({21, 6, 5}));
    f10.replace(12, 3, bcdBytes({7, 2, 33}));
    f10[0] = 0x02;
    f10[4] = 0x00;
    f10[5] = 0x02;
    f10[15] = 75;
    f10[24] = 71;
    f10[41] = 2;
    for (int depth : {0x100, 0x0, 0x200, 0xFFFF, 0x300})
        f10.append(char(depth & 0xFF)).append(char(depth >> 8));
    seed("pelagic_f10", QStringLiteral("f11"), 1, f10);
    // Reuses the dive with bytes 48 to 79 cut out, leaving a 48-byte header before the same
    // depths. Every header byte set above lies below 48, so none is lost.
    seed("pelagic_f10", QStringLiteral("f10"), 0, f10.mid(0, 48) + f10.mid(80));

    // Veo 250 family: 40 header bytes, 8-byte records, a 16-byte tail.
    QByteArray veo(40, '\0');
    veo[0] = 3;
    // Two fields share the byte: 21 in the low five bits and 1 above them, together 0x35.
    veo[1] = char(21 | (1 << 5));
    veo[2] = 45;
    veo[3] = 16;
    veo[5] = char(2 << 4);
    veo[7] = char(9 << 4);
    veo[23] = 1;
    veo[39] = 1;
    for (int feet : {30, 60, 20}) {
        QByteArray r(8, '\0');
        r[0] = 1;
        r[1] = 0;
        r[2] = char(feet);
        r[6] = 70;
        r[7] = 68;
        veo.append(r);
    }
    veo.append(QByteArray(16, '\0'));
    seed("pelagic_veo250", QStringLiteral("veo250"), 0, veo);
    // The same 80 bytes (40 + 3 * 8 + 16) under another model index.
    seed("pelagic_veo250", QStringLiteral("dg01"), 4, veo);

    // VT Pro family: records stamped with BCD minutes, a 16-byte footer.
    QByteArray vt(40, '\0');
    vt[0] = 0x20;
    vt[1] = char(0x80 | 0x03);
    vt[3] = 0x17;
    vt[4] = char(3 << 4);
    vt[34] = char(0x4 << 4);
    vt[35] = char(0x2 << 6);
    vt[38] = char(1500 & 0xFF);
    // 1500 is 0x5DC: the low byte 0xDC goes to vt[38], and the remaining 0x5 shares this byte with
    // 0x10, giving 0x15.
    vt[39] = char(0x10 | (1500 >> 8));
    // Minutes repeat, so several records share one stamp. Values below 10 are the same in BCD as
    // in binary and need no packing.
    for (int minute : {0, 0, 1, 1, 2}) {
        QByteArray r(8, '\0');
        r[0] = char(minute);
        r[3] = 40;
        r[6] = 70;
        vt.append(r);
    }
    vt.append(QByteArray(16, '\0'));
    seed("pelagic_vtpro", QStringLiteral("vtpro"), 0, vt);
    seed("pelagic_vtpro", QStringLiteral("a500"), 1, vt);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Must come before the seeders, which all write below this folder. They share nothing else, so
    // their order is free.
    g_corpus = QDir(QString::fromLocal8Bit(argv[1]));
    goaSeeds();
    deepSixSeeds();
    g2Seeds();
    eonSeeds();
    iconHDSeeds();
    geniusSeeds();
    atom2Seeds();
    shearwaterSeeds();
    pelagicSeeds();
    return 0;
}

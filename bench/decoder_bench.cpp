// Dive decoders: decode-only throughput per format next to the full parse into a store.
//   BM_Decode/<dive>  the decoder alone over the dive's bytes; counter samples_per_second
//   BM_Parse/<dive>   a download parse of the same bytes into a main-queue context of a store
//                     file (decode, insert, tank and gas find-or-create, blob, events), rolled
//                     back after each parse; counter samples_per_second. Its time over
//                     BM_Decode's is what parsing into the store costs beyond the decoder.
//   BM_ParseAgainstDecode/<dive>  for the real dives: a decode and a parse by turns, each timed
//                     alone; counters decode_us, parse_us and parse_over_decode (their ratio,
//                     steady while the machine's speed drifts, as it does under other work).
//   BM_ParseIntoLogbook/<dive>/<dives>  the same parse into a copy of the kept logbook of that
//                     many dives (LogbookBenchSupport.h), for the real dives: what the look-ups
//                     (the duplicate check, the gases and tanks) cost in a diver's logbook.
//   BM_FirstParseIntoLogbook/<dive>/<dives>  the same, each parse into a fresh context: the first
//                     dive of a download, which also reads the shared objects its tank rows link to.
// Dives: the real EON Steel and Shearwater dives and the hostile logs of the shared fixtures (left
// out when the folder is absent), and the seed and hostile dives of every format in
// tests/fuzz/corpus.
#include <benchmark/benchmark.h>

#include "LogbookBenchSupport.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "parsers/THParserAtom2.h"
#include "parsers/THParserAtom2Models.h"
#include "parsers/THParserDeepsix.h"
#include "parsers/THParserEON.h"
#include "parsers/THParserG2.h"
#include "parsers/THParserGenius.h"
#include "parsers/THParserGoa.h"
#include "parsers/THParserIconHD.h"
#include "parsers/THParserShearwater.h"
#include "parsers/THParserShearwaterPNF.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace {

struct Format {
    const char *folder;
    THDecodedDive (*decode)(const QByteArray &, const THDecodeContext &);
    std::function<std::unique_ptr<THParser>()> parser;
    QStringList models; // by the selector byte of a corpus file
    const char *manufacturer;
};

template <typename Parser> std::function<std::unique_ptr<THParser>()> make()
{
    return [] { return std::make_unique<Parser>(); };
}

QStringList atom2Models()
{
    QStringList names;
    for (const THAtom2::Model &model : THAtom2::models())
        names << (model.name ? QString::fromLatin1(model.name) : QStringLiteral("Other"));
    return names;
}

const std::vector<Format> &formats()
{
    static const std::vector<Format> list = {
        {"goa", &THParserGoa::decode, make<THParserGoa>(), {QStringLiteral("Goa")}, "Cressi"},
        {"deepsix", &THParserDeepsix::decode, make<THParserDeepsix>(), {QStringLiteral("Excursion")}, "Deep Six"},
        {"g2",
         &THParserG2::decode,
         make<THParserG2>(),
         {QStringLiteral("G2"), QStringLiteral("Galileo 3"), QStringLiteral("G2 HUD"),
          QStringLiteral("Aladin Sport Matrix"), QStringLiteral("Aladin Square")},
         "Scubapro"},
        {"eonsteel", &THParserEON::decode, make<THParserEON>(), {QStringLiteral("EON Steel")}, "Suunto"},
        {"iconhd",
         &THParserIconHD::decode,
         make<THParserIconHD>(),
         {QStringLiteral("Icon HD"), QStringLiteral("Icon HD Net Ready"), QStringLiteral("Quad Air"),
          QStringLiteral("Smart"), QStringLiteral("Smart Air"), QStringLiteral("Smart Apnea")},
         "Mares"},
        {"genius", &THParserGenius::decode, make<THParserGenius>(), {QStringLiteral("Genius")}, "Mares"},
        {"atom2", &THParserAtom2::decode, make<THParserAtom2>(), atom2Models(), "Oceanic"},
        {"shearwater_rle",
         &THParserShearwater::decode,
         make<THParserShearwater>(),
         {QStringLiteral("Perdix")},
         "Shearwater"},
        {"shearwater_pnf",
         &THParserShearwaterPNF::decode,
         make<THParserShearwaterPNF>(),
         {QStringLiteral("Petrel 3")},
         "Shearwater"},
    };
    return list;
}

struct Dive {
    const Format *format;
    QByteArray bytes;
    THDecodeContext context;
};

QByteArray readFile(const QString &path, int skip = 0)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().mid(skip) : QByteArray();
}

THDecodeContext contextFor(const Format &format, int model)
{
    THDecodeContext context;
    context.manufacturer = QString::fromLatin1(format.manufacturer);
    context.device = format.models.value(model % int(format.models.size()));
    context.serial = QStringLiteral("1234");
    context.referenceYear = 2024;
    return context;
}

// The store a parse benchmark writes into: a file in a temporary folder (empty, or a copy of
// the kept logbook of `dives` dives) and one context.
struct Store {
    QTemporaryDir folder;
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;

    explicit Store(int dives)
    {
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
        const QString path = folder.filePath(QStringLiteral("bench.sqlite"));
        if (dives > 0 && !LogbookBench::copyLogbook(dives, path))
            qFatal("no logbook of %d dives", dives);
        coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        if (!coordinator->addPersistentStore(path, {}, &error))
            qFatal("no store: %s", qPrintable(error.toString()));
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
    }
};

// Made at the first parse into it, so that a run of other benchmarks copies no logbook.
Store &store(int dives = 0)
{
    static std::map<int, std::unique_ptr<Store>> stores;
    std::unique_ptr<Store> &s = stores[dives];
    if (!s)
        s = std::make_unique<Store>(dives);
    return *s;
}

void decodeDive(benchmark::State &state, const Dive &dive)
{
    qint64 samples = 0;
    for (auto _ : state) {
        const THDecodedDive decoded = dive.format->decode(dive.bytes, dive.context);
        samples += qint64(decoded.samples.size());
        benchmark::DoNotOptimize(decoded.samples.data());
    }
    state.counters["samples_per_second"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(qint64(state.iterations()) * dive.bytes.size());
}

// One download parse of the dive into context, rolled back; true when it succeeded.
bool parseOnce(const Dive &dive, THManagedObjectContext &context)
{
    std::unique_ptr<THParser> parser = dive.format->parser();
    parser->setManufacturer(dive.context.manufacturer);
    parser->setDevice(dive.context.device);
    parser->setSerial(dive.context.serial);
    parser->setData(dive.bytes);
    parser->setMoc(&context);
    const bool parsed = parser->parse() == THParseResultSuccess;
    context.rollback();
    return parsed;
}

void parseDive(benchmark::State &state, const Dive &dive, int logbookDives = 0)
{
    THManagedObjectContext &context = *store(logbookDives).context;
    // The samples a parse stores, counted once outside the measured loop.
    const qint64 perDive = qint64(dive.format->decode(dive.bytes, dive.context).samples.size());
    qint64 samples = 0;
    for (auto _ : state) {
        if (parseOnce(dive, context))
            samples += perDive;
    }
    state.counters["samples_per_second"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

// The first parse of a download into the logbook, into a context of its own: besides the parse,
// it reads what the dive links to for the first time (the shared gas and tank objects with their
// tank rows), which later parses of the same download find in the context.
void firstParseIntoLogbook(benchmark::State &state, const Dive &dive, int logbookDives)
{
    Store &s = store(logbookDives);
    for (auto _ : state) {
        state.PauseTiming();
        auto context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, s.coordinator);
        state.ResumeTiming();
        benchmark::DoNotOptimize(parseOnce(dive, *context));
        state.PauseTiming();
        context.reset();
        state.ResumeTiming();
    }
}

// A decode and a parse taken by turns, each timed on its own (wall clock, which costs next to
// nothing to read), so that their ratio holds even when the machine's speed drifts between two
// benchmarks run one after the other.
void parseAgainstDecode(benchmark::State &state, const Dive &dive)
{
    using Clock = std::chrono::steady_clock;
    THManagedObjectContext &context = *store().context;
    Clock::duration decoding{}, parsing{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const THDecodedDive decoded = dive.format->decode(dive.bytes, dive.context);
        benchmark::DoNotOptimize(decoded.samples.data());
        const Clock::time_point decoded_at = Clock::now();
        benchmark::DoNotOptimize(parseOnce(dive, context));
        parsing += Clock::now() - decoded_at;
        decoding += decoded_at - start;
    }
    const double n = double(state.iterations());
    const double decodeUs = std::chrono::duration<double, std::micro>(decoding).count() / n;
    const double parseUs = std::chrono::duration<double, std::micro>(parsing).count() / n;
    state.counters["decode_us"] = decodeUs;
    state.counters["parse_us"] = parseUs;
    state.counters["parse_over_decode"] = parseUs / decodeUs;
}

void registerDive(const QString &name, const Dive &dive, bool intoLogbook = false)
{
    benchmark::RegisterBenchmark(("BM_Decode/" + name).toStdString().c_str(),
                                 [dive](benchmark::State &state) { decodeDive(state, dive); });
    benchmark::RegisterBenchmark(("BM_Parse/" + name).toStdString().c_str(),
                                 [dive](benchmark::State &state) { parseDive(state, dive); });
    if (intoLogbook) {
        benchmark::RegisterBenchmark(("BM_ParseAgainstDecode/" + name).toStdString().c_str(),
                                     [dive](benchmark::State &state) { parseAgainstDecode(state, dive); });
        const int dives = LogbookBench::diveCount();
        benchmark::RegisterBenchmark(
            ("BM_ParseIntoLogbook/" + name + "/" + QString::number(dives)).toStdString().c_str(),
            [dive, dives](benchmark::State &state) { parseDive(state, dive, dives); });
        benchmark::RegisterBenchmark(
            ("BM_FirstParseIntoLogbook/" + name + "/" + QString::number(dives)).toStdString().c_str(),
            [dive, dives](benchmark::State &state) { firstParseIntoLogbook(state, dive, dives); });
    }
}

void registerDives()
{
    const QString shared = QStringLiteral(THALVON_SOURCE_DIR "/../shared/fixtures/");
    const Format &eon = formats()[3];
    const Format &pnf = formats()[8];
    if (const QByteArray real = readFile(shared + QStringLiteral("eonsteel/SuuntoEONSteelDump.bin"), 12);
        !real.isEmpty())
        registerDive(QStringLiteral("eonsteel-real"), Dive{&eon, real, contextFor(eon, 0)}, true);
    if (const QByteArray plain = readFile(shared + QStringLiteral("shearwater/dive_log_01.bin")); !plain.isEmpty()) {
        // The log as the computer hands it over: packed. The bench packs the plain fixture with
        // a literal code for every byte, which the decoder reads like the computer's packing.
        QByteArray packed;
        quint64 bits = 0;
        int count = 0;
        auto put = [&](unsigned code) {
            bits = (bits << 9) | code;
            count += 9;
            while (count >= 8) {
                packed.append(char((bits >> (count - 8)) & 0xFF));
                count -= 8;
            }
        };
        // Chain first: every byte from 32 on is XORed with the (plain) byte 32 before it.
        QByteArray chained = plain;
        for (qsizetype i = plain.size() - 1; i >= 32; --i)
            chained[i] = char(plain[i] ^ plain[i - 32]);
        for (char byte : chained)
            put(0x100 | quint8(byte));
        put(0);
        if (count > 0)
            packed.append(char((bits << (8 - count)) & 0xFF));
        registerDive(QStringLiteral("shearwater-pnf-real"), Dive{&pnf, packed, contextFor(pnf, 0)}, true);
    }
    const QDir corpus(QStringLiteral(THALVON_SOURCE_DIR "/tests/fuzz/corpus"));
    for (const Format &format : formats()) {
        const QDir folder(corpus.filePath(QString::fromLatin1(format.folder)));
        for (const QString &file :
             folder.entryList({QStringLiteral("seed-*"), QStringLiteral("hostile-*")}, QDir::Files, QDir::Name)) {
            const QByteArray input = readFile(folder.filePath(file));
            if (input.size() < 2)
                continue;
            const QString name = file.startsWith(QLatin1String("seed-")) ? file.mid(5) : file;
            registerDive(QString::fromLatin1(format.folder) + QLatin1Char('/') + name,
                         Dive{&format, input.mid(1), contextFor(format, quint8(input[0]) & 0x3F)});
        }
    }
    // The shared hostile logs, each as its computer would hand it over.
    const QDir hostile(shared + QStringLiteral("hostile"));
    const struct {
        const char *prefix;
        const Format &format;
        int model;
    } owners[] = {{"eon-", formats()[3], 0}, {"g2-", formats()[2], 0}, {"iconhd-", formats()[4], 5}};
    for (const QString &file : hostile.entryList({QStringLiteral("*.dive")}, QDir::Files, QDir::Name)) {
        for (const auto &owner : owners) {
            if (file.startsWith(QLatin1String(owner.prefix)))
                registerDive(QStringLiteral("hostile/") + file, Dive{&owner.format, readFile(hostile.filePath(file)),
                                                                     contextFor(owner.format, owner.model)});
        }
    }
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Settings of their own, so that the user's import mode and units play no part.
    QTemporaryDir settings;
    THSettings::shared().useFile(settings.filePath(QStringLiteral("settings.ini")));
    THLogging::setSink([](const QString &) {});
    registerDives();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Liquivision logs written by the test: the layout, the merge of the profile, gas switches and
// duplicates.

#include "THFailingLogbook.h"
#include "THForeignTestSupport.h"
#include "THLvdTestWriter.h"

#include "foreign/THForeignFileImporter.h"
#include "foreign/lvd/THImporter_Liquivision.h"
#include "foreign/lvd/THLvdDecoder.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGearItem.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "model/THDataModel.h"
#include "platform/THLocalization.h"
#include "support/THNoKeysLeftLogbook.h"
#include "support/THRawSQLite.h"
#include "util/THUtilities+Gas.h"

#include <QBuffer>
#include <QDir>

using namespace THForeignTest;
using THLvdTest::LvdWriter;

namespace {

// Notes, at each save of its context, how many objects the context holds.
class CountingLvdImporter : public THImporter_Liquivision {
public:
    // The observer is attached before the base import starts, because the saves it counts happen
    // inside that call. Each save appends one entry to held, so the entries stand in the order of
    // the saves. Without a context nothing is recorded, but the import still runs.
    void import() override
    {
        if (THManagedObjectContext *own = managedObjectContext())
            own->addDidSaveObserver(
                [this, own](const THSaveChanges &) { held.append(own->registeredObjects().size()); });
        THImporter_Liquivision::import();
    }
    // Written on the import thread, read once the run is over.
    QList<qsizetype> held;
};

// Read from a device a few bytes at a time, the file gives what it gives read whole: every record
// and header is cut at every place by the pieces.
void expectSameInPieces(const QByteArray &bytes, const THLvdFile &whole)
{
    QBuffer device;
    device.setData(bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    THLvdFile file;
    std::vector<THLvdDive> dives;
    // The callback takes each dive as it is completed and returns true to ask for the next. With 5
    // as the last argument, even the file header is split: a three-letter name at offsets 4 to 6
    // starts in the first piece and ends in the second.
    THLvdDecoder::decode(
        device, file,
        [&](THLvdDive &&dive) {
            dives.push_back(std::move(dive));
            return true;
        },
        5);
    // Names the input length in a failure, which tells the caller's truncated files apart.
    SCOPED_TRACE(bytes.size());
    EXPECT_EQ(file.diverName, whole.diverName);
    EXPECT_EQ(file.extended, whole.extended);
    EXPECT_EQ(file.stoppedEarly, whole.stoppedEarly);
    // Fatal on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(dives.size(), whole.dives.size());
    for (size_t i = 0; i < dives.size(); ++i) {
        EXPECT_EQ(dives[i].number, whole.dives[i].number);
        EXPECT_EQ(dives[i].start, whole.dives[i].start);
        ASSERT_EQ(dives[i].points.size(), whole.dives[i].points.size());
        // The counts are equal by now, so testing one side for emptiness guards back() on both.
        if (!dives[i].points.empty()) {
            EXPECT_EQ(dives[i].points.back().depth, whole.dives[i].points.back().depth);
        }
    }
}

class LiquivisionImportTest : public ForeignStoreTest {
protected:
    // Imports the bytes as a single file and returns how the run ended, as "complete:" with the
    // number of dives taken or "error:" with the message. A test passes its own host when it also
    // needs to look at the calls made during the run.
    QString import(const QByteArray &bytes, RecordingHost *host = nullptr)
    {
        return importBytes<THImporter_Liquivision>(QStringLiteral("THImporterLVD"), {bytes}, host);
    }
};

}

TEST(THLvdDecoderTest, HeaderModelsAndRates)
{
    struct Case {
        const char *name;
        QByteArray diver;
        bool extended;
        int model, rate;
        double interval;
        const char *modelName;
    };
    // The rate is a code, not a number of seconds: 3 gives 10 s and 2 gives 5 s. Code 0 depends on
    // the model, 0.25 s for model 3 but 1 s for model 1. Model 9 has no name and still gets an
    // interval.
    const Case cases[] = {
        {"no name", "", true, 1, 3, 10, "Xeo"},        {"plain format", "Bo", false, 0, 2, 5, "Xen"},
        {"Xen 0.25 s", "Al", true, 3, 0, 0.25, "Xen"}, {"Xeo at 1 s", "Al", true, 1, 0, 1, "Xeo"},
        {"Lynx", "Al", true, 4, 5, 60, "Lynx"},        {"unknown model", "Al", true, 9, 1, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LvdWriter::Dive d;
        d.model = c.model;
        d.rate = c.rate;
        d.events = {{15, 0, 20000, 0}};
        LvdWriter writer(c.diver, c.extended);
        // The second copy is found only if the first was consumed to its exact end. That length
        // varies: the fixed fields take 54 bytes for models 1 to 4 and 40 for others, model 4 adds
        // 9 bytes at the end, and plain-format events take 6 bytes instead of 12 for a pressure.
        writer.dive(d).dive(d);
        const THLvdFile file = THLvdDecoder::decode(writer.bytes());
        EXPECT_EQ(file.diverName, QString::fromLatin1(c.diver));
        EXPECT_EQ(file.extended, c.extended);
        ASSERT_EQ(file.dives.size(), 2u) << file.stoppedEarly.toStdString();
        const THLvdDive &dive = file.dives.front();
        EXPECT_EQ(dive.modelName, QLatin1String(c.modelName));
        EXPECT_DOUBLE_EQ(dive.sampleInterval, c.interval);
        // The writer's default dive has four depths, at 0, 1, 2 and 3 intervals, so the Lynx case
        // ends at 3 * 60 = 180 s.
        EXPECT_DOUBLE_EQ(dive.points.back().time, 3 * c.interval);
        EXPECT_EQ(dive.hasPressure, c.extended) << "the plain format's events are not read";
        // The value sits at offset 44 of the 54-byte fields. The 40-byte form used for models 0
        // and 9 ends before it, so those dives report zero.
        EXPECT_FLOAT_EQ(dive.cns, c.model >= 1 && c.model <= 4 ? 12.5f : 0.0f);
        // 1600000000 seconds is 12:26:40 on this day in UTC, and the expected value is that same
        // clock reading in local time. The decoder must not shift it by a time zone, or the test
        // would fail on machines outside UTC.
        EXPECT_EQ(dive.start, QDateTime(QDate(2020, 9, 13), QTime(12, 26, 40)));
        EXPECT_EQ(dive.location, QStringLiteral("Bay"));
    }

    // Bytes FF FF 00 after the name: the plain format, nothing skipped.
    LvdWriter plain("Al", false);
    // Four length bytes and the two letters put offset 6 right after the name. The replacement
    // overwrites three of the four zero bytes there and keeps the file length. It differs from the
    // extended marker at the third byte, so two FF bytes alone must not select the extended
    // format.
    QByteArray bytes = plain.bytes();
    bytes.replace(6, 3, QByteArray("\xFF\xFF\x00", 3));
    EXPECT_FALSE(THLvdDecoder::decode(bytes).extended);
    // A Windows-1252 name up to its first zero byte.
    EXPECT_EQ(THLvdDecoder::decode(LvdWriter(QByteArray("J\xF6rg\x80\0xx", 7)).bytes()).diverName,
              QString::fromUtf8("J\u00F6rg\u20AC"));
}

TEST(THLvdDecoderTest, PressuresAndSwitchesMerge)
{
    // Depths every 10 s; readings at 0 s and 300 s; a switch at 200 s.
    LvdWriter::Dive d;
    d.depthsCm.clear();
    d.temperaturesTenths.clear();
    for (int i = 0; i < 40; ++i) {
        d.depthsCm.push_back(1000 + i);
        d.temperaturesTenths.push_back(200);
    }
    // The events are deliberately out of time order, so the result can't depend on their order in
    // the file. Pressures are hundredths of a bar, 20000 being 200 bar. Type 99 must be logged and
    // stepped over without losing the dive.
    d.events = {{15, 0, 20000, 0}, {15, 300, 15000, 0}, {7, 200, 50, 0}, {7, 0, 32, 0}, {99, 5, 0, 0}};
    THTest::LogCapture log;
    const THLvdFile file = THLvdDecoder::decode(LvdWriter().dive(d).bytes());
    ASSERT_EQ(file.dives.size(), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown Event Type: 99")));
    const THLvdDive &dive = file.dives.front();
    // A switch at 0 s sets the starting gas and adds no point to the profile.
    EXPECT_EQ(dive.startO2, 32u);
    const std::vector<THLvdPoint> &p = dive.points;
    // 40 depth samples, two pressure readings and the one switch at 200 s make 43.
    ASSERT_EQ(p.size(), 43u);
    // Time alone doesn't identify a point: at 300 s there is both a depth sample and a pressure
    // reading, so the kind has to be given too.
    auto at = [&](double time, bool pressure) {
        return *std::find_if(p.begin(), p.end(), [&](const THLvdPoint &x) {
            return x.time == time && x.isPressure == pressure && !x.isSwitch;
        });
    };
    EXPECT_DOUBLE_EQ(at(0, false).pressure, 200) << "the 0 s depth point takes the 0 s reading";
    // A depth sample takes the next reading as it is, without interpolation. A straight line from
    // 200 bar at 0 s to 150 bar at 300 s would give about 198.3 here.
    EXPECT_DOUBLE_EQ(at(10, false).pressure, 150);
    EXPECT_DOUBLE_EQ(at(300, false).pressure, 150);
    EXPECT_DOUBLE_EQ(at(310, false).pressure, 150) << "carried from the point before";
    // Sample 30 at 300 s is 10.30 m and sample 31 at 310 s is 10.31 m, so the reading gets 10.305
    // m even though it shares its time with sample 30.
    EXPECT_DOUBLE_EQ(at(300, true).depth, (10.30 + 10.31) / 2) << "a reading between its neighbours";
    const THLvdPoint &toNitrox = *std::find_if(p.begin(), p.end(), [](const THLvdPoint &x) { return x.isSwitch; });
    EXPECT_DOUBLE_EQ(toNitrox.time, 200);
    // The switch at 200 s takes sample 21, recorded at 210 s with 1021 cm, and not the 10.20 m of
    // the sample at its own time.
    EXPECT_DOUBLE_EQ(toNitrox.depth, 10.21) << "the next depth sample's values";
    EXPECT_DOUBLE_EQ(toNitrox.pressure, 150);
}

TEST_F(LiquivisionImportTest, DivesTanksAndEvents)
{
    LvdWriter::Dive d;
    d.duration = 1200;
    d.events = {{7, 0, 32, 0}, {7, 600, 50, 0}, {15, 0, 20000, 0}, {15, 900, 12000, 0}};
    // The samples say 15 m and 18 degrees, while the record's own fields keep the writer's
    // defaults of 20 m and 15 degrees. The checks below therefore show that the stored extremes
    // come from those fields. 120 samples at 10 s also fill the 1200 s duration.
    d.depthsCm.assign(120, 1500);
    d.temperaturesTenths.assign(120, 180);
    EXPECT_EQ(import(LvdWriter("Ann Lee").dive(d).bytes()), QStringLiteral("complete:1"));
    // The identifier joins the model name and the dive number, which keeps equal numbers from
    // different models apart.
    THDive *dive = diveWithIdentifier(QStringLiteral("Xeo-1"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Liquivision Xeo"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computerSerial")).toString(), QStringLiteral("Unknown Xeo"));
    EXPECT_EQ(dive->date(), QDateTime(QDate(2020, 9, 13), QTime(12, 26, 40)));
    // The file holds 3600 seconds and the logbook stores minutes.
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("surfaceInterval")).toDouble(), 60);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 20);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), 15);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("cns")).toDouble(), 12.5);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Gauge")));
    EXPECT_TRUE(dive->valueForKey(QStringLiteral("hasAir")).toBool());
    EXPECT_EQ(dive->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("Nice"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("LVD"));
    auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(QStringLiteral("relationshipDiveSite")));
    ASSERT_TRUE(site);
    EXPECT_EQ(site->valueForKey(QStringLiteral("country")).toString(), THLocalized(QStringLiteral("UnknownCountry")));
    EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Reef"));
    auto *diver = dynamic_cast<THDiver *>(dive->objectForKey(QStringLiteral("relationshipDiver")));
    ASSERT_TRUE(diver);
    EXPECT_EQ(diver->valueForKey(QStringLiteral("lastName")).toString(), QStringLiteral("Lee"));

    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    ASSERT_EQ(rows.size(), 2);
    auto oxygen = [](THTankAndGas *row) {
        return row->objectForKey(QStringLiteral("relationshipGas"))->valueForKey(QStringLiteral("oxygen")).toInt();
    };
    EXPECT_EQ(oxygen(rows[0]), 32);
    // The first gas lasts from the start to the switch at 600 s, the second from there to the end
    // at 1200 s.
    EXPECT_DOUBLE_EQ(rows[0]->valueForKey(QStringLiteral("duration")).toDouble(), 600);
    // 200 bar is stored in psi, about 2900.75, hence the factor and the tolerance.
    EXPECT_NEAR(rows[0]->valueForKey(QStringLiteral("airStart")).toDouble(), 200 * 14.5037738, 1e-3);
    EXPECT_EQ(oxygen(rows[1]), 50);
    EXPECT_DOUBLE_EQ(rows[1]->valueForKey(QStringLiteral("duration")).toDouble(), 600);
    const QList<THManagedObject *> events = dive->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
    // Only the change at 600 s becomes an event. The mix set at 0 s shows up as the first tank row
    // and nowhere else.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first()->valueForKey(QStringLiteral("type")).toInt(), 10);
    EXPECT_DOUBLE_EQ(events.first()->valueForKey(QStringLiteral("time")).toDouble(), 600);
    EXPECT_EQ(events.first()->valueForKey(QStringLiteral("detail")).toString(),
              THLocalized(QStringLiteral("SwitchedToGas")).arg(THUtilities::displayNameForGasWithOxygen(50, 0)));
}

TEST_F(LiquivisionImportTest, DivesBeyondOneBatchKeepTheirLinksWhileTheContextIsEmptied)
{
    // 130 records, more than two batches: two sites taken in turn, one diver and one computer;
    // two dives the logbook has already and a record repeated after the first batch.
    ImportModeScope mode(THImportMode::CheckAll);
    for (const char *known : {"Xeo-60", "Xeo-120"}) {
        auto *dive = context().insertNewObject<THDive>(THDive::entityName());
        // The known dives get an identifier and nothing else, so they can be recognised by it
        // alone, and a link found on one later must have come from the import.
        dive->setValueForKey(QStringLiteral("identifier"), QString::fromLatin1(known));
    }
    // Saved before the run, so that the store holds these dives and not just this context.
    ASSERT_TRUE(context().save());
    LvdWriter file("Ann Lee");
    auto record = [](quint32 number) {
        LvdWriter::Dive d;
        d.number = number;
        d.start += qint64(number) * 86400;
        d.site = number % 2 ? "Reef" : "Wall";
        d.depthsCm.assign(60, 1200 + int(number));
        return d;
    };
    for (quint32 number = 1; number <= 130; ++number)
        file.dive(record(number));
    file.dive(record(10));
    ASSERT_GT(130, 2 * THForeignFileImporter::kBatchSize);

    RecordingHost host(&context());
    // The fixture's import() helper would not hand back the importer, and held is needed after the
    // run, so the steps are done by hand here.
    auto importer = std::make_shared<CountingLvdImporter>();
    configure(*importer, QStringLiteral("THImporterLVD"), {tempPath(QStringLiteral("batches.lvd"))});
    ASSERT_TRUE(writeFile(importer->filename(), file.bytes()));
    ASSERT_TRUE(runToEnd(importer, host));
    // 131 records less the two known dives and the repeated number 10 leave 128.
    EXPECT_EQ(host.endCall(), QStringLiteral("complete:128"));
    EXPECT_EQ(host.callsOf(QStringLiteral("postProcess")), QStringList{QStringLiteral("128")});
    // The set drops repeats, so equal sizes mean that no dive was handed over for numbering twice.
    EXPECT_EQ(host.postProcessed.size(),
              QSet<THManagedObjectID>(host.postProcessed.cbegin(), host.postProcessed.cend()).size());
    EXPECT_EQ(host.callsOf(QStringLiteral("status")).size(), 128) << "progress for every new dive";

    // Every dive keeps its links; the shared objects were made once, not once per batch.
    EXPECT_EQ(countOf(THDive::entityName()), 130);
    EXPECT_EQ(countOf(THDiveSite::entityName()), 2);
    EXPECT_EQ(countOf(THDiver::entityName()), 1);
    EXPECT_EQ(countOf(THGearItem::entityName()), 1);
    int linked = 0;
    for (THDive *dive : dives()) {
        const QString identifier = dive->identifier();
        if (identifier == QLatin1String("Xeo-60") || identifier == QLatin1String("Xeo-120")) {
            EXPECT_FALSE(dive->objectForKey(QStringLiteral("relationshipDiveSite"))) << "a known dive is left alone";
            continue;
        }
        SCOPED_TRACE(identifier.toStdString());
        // Skips the four characters of "Xeo-" to get the record number, whose parity chose the
        // site: "Xeo-7" gives 7, which is odd, so Reef.
        const int number = identifier.mid(4).toInt();
        THManagedObject *site = dive->objectForKey(QStringLiteral("relationshipDiveSite"));
        ASSERT_TRUE(site);
        EXPECT_EQ(site->valueForKey(QStringLiteral("name")).toString(),
                  number % 2 ? QStringLiteral("Reef") : QStringLiteral("Wall"));
        THManagedObject *diver = dive->objectForKey(QStringLiteral("relationshipDiver"));
        ASSERT_TRUE(diver);
        EXPECT_EQ(diver->valueForKey(QStringLiteral("lastName")).toString(), QStringLiteral("Lee"));
        EXPECT_EQ(dive->objectsForKey(QStringLiteral("relationshipGearItems")).size(), 1);
        EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 20);
        ++linked;
    }
    // Shows that the link checks really ran for each new dive, 130 less the two skipped.
    EXPECT_EQ(linked, 128);

    // The context holds one batch at each save, not every dive read before it.
    ASSERT_GE(importer->held.size(), 3);
    // The first save is the yardstick. If earlier batches stayed registered, the count would climb
    // by a batch at each save and soon pass the allowance of 10.
    for (qsizetype i = 1; i < importer->held.size(); ++i)
        EXPECT_LE(importer->held[i], importer->held[0] + 10) << "save " << i;
}

TEST_F(LiquivisionImportTest, ALogbookOutOfKeysKeepsTheBatchesSavedBefore)
{
    // Keys for a few hundred dives more: the run is refused a new dive after some batches.
    const QString path = m_dir.filePath(QStringLiteral("Thalvon.sqlite"));
    // The context goes before the coordinator it was built on, and both are closed before the file
    // is edited directly. They are opened again afterwards so that the store works from the
    // changed key counter.
    m_context.reset();
    m_coordinator.reset();
    {
        THTest::RawSQLite db(path);
        // The largest signed 64-bit value ends in 5807 and this one in 5507, which leaves 300 keys
        // for dives. The 320 records below can't all get one.
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_ENTITY, Z_MAX) "
                                           "VALUES ('Dive', 9223372036854775507)")));
    }
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    ASSERT_TRUE(m_coordinator->addPersistentStore(path, {}));
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);

    LvdWriter file;
    for (quint32 number = 1; number <= 320; ++number) {
        LvdWriter::Dive d;
        d.number = number;
        d.start += qint64(number) * 86400;
        file.dive(d);
    }
    THTest::LogCapture quiet; // the store logs the refusal
    RecordingHost host(&context());
    const QString end = import(file.bytes(), &host);
    EXPECT_TRUE(end.startsWith(QLatin1String("error:"))) << end.toStdString();
    EXPECT_TRUE(end.contains(THTest::noKeysMessage())) << end.toStdString();
    const int stored = countOf(THDive::entityName());
    EXPECT_GT(stored, 0) << "the batches saved before the refusal stay";
    EXPECT_LT(stored, 320);
    // A remainder would mean that part of the refused batch had reached the store.
    EXPECT_EQ(stored % THForeignFileImporter::kBatchSize, 0) << "the unsaved batch is dropped whole";
    // Post-processing still runs once after the error, with the count of what was saved.
    EXPECT_EQ(host.callsOf(QStringLiteral("postProcess")), QStringList{QString::number(stored)})
        << "only stored dives are numbered";
}

TEST_F(LiquivisionImportTest, DuplicatesModesAndTheNewestDive)
{
    LvdWriter::Dive first, second;
    second.number = 2;
    second.start = first.start + 86400;
    // The later dive goes in first, which makes the other one older than the newest stored dive in
    // the next step.
    EXPECT_EQ(import(LvdWriter().dive(second).bytes()), QStringLiteral("complete:1"));
    // Older than the newest dive of the Xeo: passed over only when only new dives are wanted.
    EXPECT_EQ(import(LvdWriter().dive(first).bytes()), QStringLiteral("complete:0"));
    {
        ImportModeScope mode(THImportMode::CheckAll);
        // With every dive checked, age no longer matters: the first is missing and is added, the
        // second is already stored and is skipped.
        EXPECT_EQ(import(LvdWriter().dive(first).dive(second).bytes()), QStringLiteral("complete:1"));
    }
    {
        ImportModeScope mode(THImportMode::AllDives);
        // Both dives are in the logbook by now, and this mode takes them again regardless.
        EXPECT_EQ(import(LvdWriter().dive(first).dive(second).bytes()), QStringLiteral("complete:2"));
    }
    // A dive an older import stored under its bare number counts for its own computer only.
    auto *old = context().insertNewObject<THDive>(THDive::entityName());
    old->setValueForKey(QStringLiteral("identifier"), QStringLiteral("7"));
    old->setValueForKey(QStringLiteral("computer"), QStringLiteral("Liquivision Lynx"));
    ASSERT_TRUE(context().save());
    ImportModeScope mode(THImportMode::CheckAll);
    LvdWriter::Dive lynx, xen;
    lynx.model = 4;
    lynx.number = 7;
    xen.model = 0;
    xen.number = 7;
    // Both records have number 7 and the same start. Only the Lynx one matches the old dive, whose
    // computer is a Lynx, so the Xen one is imported.
    EXPECT_EQ(import(LvdWriter().dive(lynx).dive(xen).bytes()), QStringLiteral("complete:1"));
    EXPECT_TRUE(diveWithIdentifier(QStringLiteral("Xen-7")));
    EXPECT_FALSE(diveWithIdentifier(QStringLiteral("Lynx-7")));
}

TEST_F(LiquivisionImportTest, ARecordThatDoesNotFitEndsTheFile)
{
    LvdWriter::Dive d;
    QByteArray bytes = LvdWriter().dive(d).bytes();
    const qsizetype whole = bytes.size();
    LvdWriter::Dive second = d;
    second.number = 2;
    second.depthsCm.assign(2000, 100);
    // The cut falls inside the second record. Its model byte, texts and fixed fields take 78 bytes
    // and the depth count 4 more, so 18 bytes remain, holding 9 of the 2000 promised depths.
    bytes = LvdWriter().dive(d).dive(second).bytes().left(whole + 100);
    RecordingHost host(&context());
    EXPECT_EQ(import(bytes, &host), QStringLiteral("complete:1"));
    // The damage is reported once, yet the run still completes and keeps the whole dive before it.
    EXPECT_EQ(host.callsOf(QStringLiteral("showError")).size(), 1) << "the file is named";
    // Only the header: nothing, and no complaint.
    EXPECT_EQ(import(LvdWriter().bytes()), QStringLiteral("complete:0"));
}

TEST(THLvdDecoderTest, DamagedFilesGiveTheDivesBeforeTheDamage)
{
    LvdWriter::Dive d;
    d.events = {{7, 0, 32, 0}, {7, 30, 50, 0}, {15, 0, 20000, 0}, {16, 2, 0, 0}};
    LvdWriter::Dive lynx = d;
    lynx.model = 4;
    // The Lynx record stands in the middle so that its extra 9 bytes must be passed correctly to
    // reach the last dive.
    const QByteArray file = LvdWriter().dive(d).dive(lynx).dive(d).bytes();
    THTest::LogCapture quiet;
    // A fixed seed gives the same damaged files on each run, so a failure can be repeated.
    SeededRandom random(111);
    // Both ends are included: length 0 is the empty file and the last pass is the undamaged one.
    for (qsizetype length = 0; length <= file.size(); ++length) {
        const THLvdFile decoded = THLvdDecoder::decode(file.left(length));
        EXPECT_LE(decoded.dives.size(), 3u);
        expectSameInPieces(file.left(length), decoded);
    }
    for (int i = 0; i < 500; ++i) {
        QByteArray flipped = file;
        // The bound is drawn again before each pass, so at least one byte and at most six are
        // overwritten.
        for (int k = 0; k < 1 + int(random.below(6)); ++k)
            flipped[random.below(quint32(flipped.size()))] = char(random.below(256));
        const THLvdFile decoded = THLvdDecoder::decode(flipped);
        // A damaged count must not inflate the profile, so a dive may not have more points than
        // the file has bytes.
        for (const THLvdDive &dive : decoded.dives)
            EXPECT_LE(dive.points.size(), size_t(flipped.size()));
        expectSameInPieces(flipped, decoded);
    }
}

namespace {

class LiquivisionFailingLogbookTest : public FailingLogbookTest {};

}

TEST_F(LiquivisionFailingLogbookTest, EndsWithTheStoresWords)
{
    LvdWriter::Dive d;
    d.duration = 600;
    d.depthsCm.assign(60, 1200);
    const QByteArray bytes = LvdWriter("Ann Lee").dive(d).bytes();
    // The function builds a new file and a new importer in whatever folder it is given, so no
    // state carries over from one simulated fault to the next.
    expectEveryFaultReported([&bytes](const QString &folder) {
        const QString path = QDir(folder).filePath(QStringLiteral("log.lvd"));
        EXPECT_TRUE(writeFile(path, bytes));
        auto importer = std::make_shared<THImporter_Liquivision>();
        importer->setDeviceType(QStringLiteral("THImporterLVD"));
        importer->setFilename(path);
        importer->setFilenames({path});
        return importer;
    });
}

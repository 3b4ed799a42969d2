// The Shearwater imports of THImporter_Shearwater: memory images cut into dives (chosen files and
// classic Bluetooth, both protocols), the Petrel serial download through the device layer, and the
// records they hand to the Predator-format decoder, into a store.

#include "BluetoothTestSupport.h"
#include "PredatorRecords.h"

#include "bluetooth/BluetoothConnectionIO.h"
#include "bluetooth/THImporter_Shearwater.h"
#include "download/THImportMode.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "simulators/FakeClassicBluetooth.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace BluetoothTest;
using namespace PredatorTest;
using THDownloadTest::RecordingHost;

namespace {

// The dive number is in bytes 2 and 3 of a record, high byte first: 01 2B is 299. The casts keep a
// byte from 80 up from turning negative, which would spoil the sum. Each record must have at least
// four bytes.
QList<int> numbersOf(const QList<QByteArray> &records)
{
    QList<int> numbers;
    for (const QByteArray &r : records)
        numbers.append((quint8(r.at(2)) << 8) | quint8(r.at(3)));
    return numbers;
}

// Counts down with both ends included, in the newest-first order that extractDives gives:
// range(40, 1) has 40 numbers. If the first is below the second, the list is empty.
QList<int> range(int from, int downTo)
{
    QList<int> out;
    for (int n = from; n >= downTo; --n)
        out.append(n);
    return out;
}

TEST(ShearwaterDumpTest, DivesAreFoundInTheRing)
{
    // The same list is passed to each call below. A call replaces what the last one left, which
    // the exact comparisons would show if it did not.
    QList<QByteArray> records;
    // Dives 1 to 40 from the bottom of the ring up: newest first.
    ASSERT_TRUE(THImporter_Shearwater::extractDives(memoryImage(divesFrom(0, 1, 40)), records));
    EXPECT_EQ(numbersOf(records), range(40, 1));
    ASSERT_FALSE(records.isEmpty());
    // Dive 1 takes three blocks in the ring, and extractDives adds the final block of the image as
    // a fourth. A record thus carries the serial number and model with it and can be decoded on
    // its own.
    EXPECT_EQ(records.first().size(), 4 * kBlock);
    EXPECT_EQ(records.first().right(kBlock), finalBlock(0x0A1B2C3D, 3, false));

    // A ring that wrapped: 250 to 299 at the top (299 across the end of the ring), 300 to 320 at
    // the bottom, empty blocks between.
    const QByteArray wrapped = memoryImage(divesFrom(855, 250, 320));
    ASSERT_TRUE(THImporter_Shearwater::extractDives(wrapped, records));
    // Newest first holds across the wrap too: 320 down to 300 from the bottom of the ring, then
    // 299 down to 250 from the top.
    EXPECT_EQ(numbersOf(records), range(320, 250));
    // The same dive is built again at the start of a ring, where it lies in one piece. The record
    // cut from the wrapped image must equal it byte for byte, so the two parts were joined in the
    // right order. It is at index 21, as 320 is at index 0.
    const Record dive299 = divesFrom(0, 299, 299).front().second;
    EXPECT_EQ(records.at(320 - 299), dive299.blocks() + finalBlock(0x0A1B2C3D, 3, false));

    // An image without dives; one whose opening and closing numbers disagree; a wrong length.
    ASSERT_TRUE(THImporter_Shearwater::extractDives(memoryImage({}), records));
    EXPECT_TRUE(records.isEmpty());
    QByteArray mismatched = memoryImage(divesFrom(0, 1, 5));
    // Byte 3 is the low byte of the number, so the dive opens as 1 and closes as 99. One such dive
    // makes the whole image fail, though the other four agree.
    mismatched[2 * kBlock + 3] = char(99); // the closing block of dive 1
    EXPECT_FALSE(THImporter_Shearwater::extractDives(mismatched, records));
    EXPECT_FALSE(THImporter_Shearwater::extractDives(memoryImage({}).left(0x20000), records));

    // Final block: serial number and model.
    const struct {
        // A model byte that is not known, such as 9, gets the same name as 0.
        quint8 model;
        QString name;
    } models[] = {{3, "Petrel"}, {4, "NERD"}, {0, "Predator"}, {9, "Predator"}};
    for (const auto &m : models)
        EXPECT_EQ(THImporter_Shearwater::dumpModel(memoryImage({}, m.model)), m.name);
    // The serial number is written as eight hex digits in capitals, with leading zeros kept.
    EXPECT_EQ(THImporter_Shearwater::dumpSerial(memoryImage({}, 3, 0x00ABCDEF)), QStringLiteral("00ABCDEF"));
}

// One fixture serves the chosen file, classic Bluetooth and the serial port. Which way a run goes
// depends on the device type given to importer() and on whether the test sets a filename.
class ShearwaterImportTest : public THDownloadTest::DownloadStoreTest {
public:
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        // The address of the last computer used is kept in the shared settings, outside the store
        // of the test. It is removed before and after, so no test starts from a computer that
        // another one met.
        THSettings::shared().remove(BluetoothConnectionIO::previousAddressKey);
        m_host = std::make_unique<RecordingHost>(nullptr);
    }
    void TearDown() override
    {
        THSettings::shared().remove(BluetoothConnectionIO::previousAddressKey);
        m_host.reset();
        DownloadStoreTest::TearDown();
    }
    RecordingHost &host() { return *m_host; }

    // A test that wants a file calls setFilename() on the result; with the Predator type and no
    // filename the run goes over Bluetooth.
    std::shared_ptr<THImporter_Shearwater> importer(const QString &type, const QString &model)
    {
        auto importer = std::make_shared<THImporter_Shearwater>();
        importer->setPsc(m_coordinator);
        importer->setDeviceType(type);
        importer->setSelectedManufacturer(QStringLiteral("Shearwater"));
        importer->setModel(model);
        importer->setTimezone(QTimeZone::utc());
        // Ports are looked for under this folder of the test's own directory, so the run does not
        // depend on the ports of the machine. The folder is not created here; the serial test
        // makes it.
        importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev")));
        return importer;
    }
    void run(const std::shared_ptr<THImporter_Shearwater> &importer)
    {
        // Each run gets a new host, so the checks after it see the calls of that run alone. A
        // reference from host() taken before the call is no longer valid after it.
        m_host = std::make_unique<RecordingHost>(nullptr);
        ASSERT_TRUE(runToEnd(importer, host()));
        EXPECT_EQ(host().endCount, 1) << host().calls.join(QStringLiteral(" | ")).toStdString();
    }
    // A file of the same name is overwritten. The bytes are flushed when f is destroyed on return,
    // so the path is ready to be read by the time the caller has it.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

private:
    std::unique_ptr<RecordingHost> m_host;
};

TEST_F(ShearwaterImportTest, AChosenMemoryImage)
{
    auto dumpImporter = importer(QStringLiteral("THImporterShearwaterPredator"), QStringLiteral("Predator"));
    dumpImporter->setFilename(file(QStringLiteral("predator.bin"), memoryImage(divesFrom(0, 1, 40))));
    run(dumpImporter);
    EXPECT_EQ(host().ends(), QStringList{"complete:40"});
    EXPECT_EQ(host().callsOf(QStringLiteral("postProcess")), QStringList{"40"});
    EXPECT_EQ(countOf(THDive::entityName()), 40);
    QList<THManagedObject *> dives = context().executeFetchRequest(THFetchRequest(THDive::entityName()));
    THDive *one = static_cast<THDive *>(dives.first());
    // "Predator" was chosen, but the stored name is Petrel: for a memory image the model comes
    // from the image's final block, not from the choice.
    EXPECT_EQ(one->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Shearwater Petrel"));
    EXPECT_EQ(one->computerSerial(), QStringLiteral("0A1B2C3D"));
    EXPECT_EQ(one->valueForKey(QStringLiteral("sampleInterval")).toInt(), 10);
    EXPECT_EQ(one->actualSamples().size(), 3u);
    EXPECT_EQ(one->computerItem()->name(), QStringLiteral("Petrel"));

    // Only new dives: every dive of the image is older than (or is) the newest in the logbook.
    auto again = importer(QStringLiteral("THImporterShearwaterPredator"), QStringLiteral("Predator"));
    // The same image is imported again into the logbook that now holds its dives.
    again->setFilename(file(QStringLiteral("predator.bin"), memoryImage(divesFrom(0, 1, 40))));
    run(again);
    // Finding nothing new is a normal end with a count of zero, not an error.
    EXPECT_EQ(host().ends(), QStringList{"complete:0"});

    // The length must match exactly, so ten bytes too many are refused just like an image cut
    // short. The third image has the right length and fails later, when it is cut into dives.
    const struct {
        const char *name;
        QByteArray image;
        QString end;
    } refused[] = {
        {"short", memoryImage({}).left(1000), "error:The memory image "},
        {"long", memoryImage({}) + QByteArray(10, '\0'), "error:The memory image "},
        {"mismatched",
         [] {
             QByteArray m = memoryImage(divesFrom(0, 1, 5));
             m[2 * kBlock + 3] = char(99);
             return m;
         }(),
         "error:Unexpected dive number."},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        auto bad = importer(QStringLiteral("THImporterShearwaterPredator"), QStringLiteral("Predator"));
        bad->setFilename(file(QStringLiteral("bad.bin"), c.image));
        run(bad);
        ASSERT_EQ(host().ends().size(), 1);
        EXPECT_TRUE(host().ends().first().startsWith(c.end)) << host().ends().first().toStdString();
    }
}

TEST_F(ShearwaterImportTest, PredatorOverClassicBluetooth)
{
    for (const auto protocol : {ShearwaterSim::Protocol::DiveCAN, ShearwaterSim::Protocol::Older}) {
        SCOPED_TRACE(protocol == ShearwaterSim::Protocol::DiveCAN ? "DiveCAN" : "older");
        // The second protocol needs an empty logbook; with the twelve dives of the first still
        // there, it would not report twelve new ones.
        TearDown();
        SetUp();
        // The computer is declared before the world that gets its address, so it is destroyed
        // after it.
        ShearwaterSim::SimulatedShearwater computer;
        computer.protocol = protocol;
        // Sixteen-byte records of the Predator, wrapped in the ring.
        std::vector<std::pair<int, Record>> dives = divesFrom(990, 1, 12);
        // The loop works on references, so the change reaches the list itself. It has to come
        // before memoryImage, which turns the records into bytes.
        for (auto &[at, record] : dives)
            record.recordSize = 16;
        const QByteArray image = memoryImage(dives, 0);
        // The image goes in twice, as memory at 0xDD000000 and as logImage, so that one set-up
        // serves both protocols.
        computer.memory.insert(0xDD000000, image);
        computer.logImage = image;
        FakeClassicWorld world;
        world.install();
        world.addDevice(QStringLiteral("00:13:43:11:22:33"), QStringLiteral("Predator"), &computer);

        auto classic = importer(QStringLiteral("THImporterShearwaterPredator"), QStringLiteral("Predator"));
        run(classic);
        EXPECT_EQ(host().ends(), QStringList{"complete:12"});
        EXPECT_EQ(countOf(THDive::entityName()), 12);
        EXPECT_TRUE(host().callsOf(QStringLiteral("status")).contains(QStringLiteral("Reading Dives...")));
    }
}

TEST_F(ShearwaterImportTest, ClassicBluetoothFailures)
{
    // No computer answers the inquiry: the stack's last error.
    {
        FakeClassicWorld world;
        world.install();
        // A device is in range, but it has another name than the one asked for and no simulated
        // computer behind it.
        world.addDevice(QStringLiteral("00:01"), QStringLiteral("Perdix"));
        auto run1 = importer(QStringLiteral("THImporterShearwaterPredator"), QStringLiteral("Predator"));
        run(run1);
        EXPECT_EQ(host().ends(), QStringList{"error:Scan found no dive computers."});
    }
    // The computer goes away in the middle: no image.
    {
        ShearwaterSim::SimulatedShearwater computer;
        computer.memory.insert(0xDD000000, memoryImage(divesFrom(0, 1, 3)));
        // The link drops at the twentieth block, when a part of the image has arrived. That part
        // is refused for its length, in the same words as a short file, and no dives are taken
        // from it.
        computer.faults = {ShearwaterSim::Fault{ShearwaterSim::FaultKind::Drop, 0x36, 20}};
        FakeClassicWorld world;
        world.install();
        world.addDevice(QStringLiteral("00:13:43:11:22:33"), QStringLiteral("Predator"), &computer);
        auto run2 = importer(QStringLiteral("THImporterShearwaterPredator"), QStringLiteral("Predator"));
        run(run2);
        ASSERT_EQ(host().ends().size(), 1);
        EXPECT_TRUE(host().ends().first().startsWith(QStringLiteral("error:The memory image ")));
    }
    // A cancel while the computer is silent.
    {
        ShearwaterSim::SimulatedShearwater computer;
        computer.memory.insert(0xDD000000, memoryImage(divesFrom(0, 1, 3)));
        computer.faults = {ShearwaterSim::Fault{ShearwaterSim::FaultKind::Silence, 0x36, 5}};
        FakeClassicWorld world;
        world.install();
        world.addDevice(QStringLiteral("00:13:43:11:22:33"), QStringLiteral("Predator"), &computer);
        auto run3 = importer(QStringLiteral("THImporterShearwaterPredator"), QStringLiteral("Predator"));
        // The run is started by hand with a host of its own, because run() would not return while
        // the computer is silent.
        auto cancelHost = std::make_unique<RecordingHost>(nullptr);
        run3->setWindowController(cancelHost.get());
        THWorker run3Run = THImporter::startImport(run3);
        // The fifth block has been asked for and will not be answered, so the cancel is sure to
        // meet a transfer that is under way.
        ASSERT_TRUE(THTest::waitUntil([&] { return computer.count(0x36) >= 5; }));
        run3->setShouldCancel(true);
        ASSERT_TRUE(THTest::waitUntil([&] { return cancelHost->ended; }));
        // Nothing can make this condition true; it gives a second end report time to arrive before
        // the list is compared.
        THTest::waitUntil([] { return false; }, 50);
        EXPECT_EQ(cancelHost->ends(), QStringList{"cancelled:"});
    }
}

TEST_F(ShearwaterImportTest, PetrelSerialDownload)
{
    THDownloadTest::PseudoTerminal terminal;
    ASSERT_TRUE(terminal.isValid());
    // The folder has to exist before the link can be made in it. The link gives the pseudo
    // terminal the name of a bound Bluetooth port, which is how the importer finds it.
    QDir().mkpath(m_dir.filePath(QStringLiteral("dev")));
    ASSERT_TRUE(QFile::link(terminal.path(), m_dir.filePath(QStringLiteral("dev/rfcomm0"))));

    // Five dives, newest first; the second as the computer hands it over when whole is not.
    auto computer = [](bool whole) {
        thdc::simulation_config config;
        config.devinfo = {3, 0x100, 0x0A1B2C3D};
        // The dives are added newest first and lie one day apart, so a higher number is also a
        // later start: dive 1 is at 1600086400.
        for (int n = 5; n >= 1; --n) {
            Record r;
            r.number = quint16(n);
            r.start = 1600000000 + quint32(n) * 86400;
            r.samples = {Sample{100}, Sample{200}};
            // Dive 2 carries model byte 5 and the others carry 3, so one download shows both ways
            // of naming the computer.
            QByteArray bytes = recordBytes(r, n == 2 ? 5 : 3);
            if (n == 4 && !whole)
                bytes = bytes.left(200); // too short for its layout: left out
            config.dives.push_back({std::vector<unsigned char>(bytes.begin(), bytes.end()), {quint8(n)}});
        }
        auto simulation = std::make_shared<thdc::simulation>(config);
        // Installing a simulation for the family makes it the one the next run talks to; the
        // second call below puts the whole dives in place of the first set. The pointer is
        // returned so that the test can read what the run asked for.
        thdc::simulation_install(thdc::FAMILY_SHEARWATER_PETREL, simulation);
        return simulation;
    };
    auto simulation = computer(false);

    // The record too short is passed over: the run ends saying so, and the computer stays marked.
    auto petrel = importer(QStringLiteral("THImporterShearwaterPetrel"), QStringLiteral("Petrel 2"));
    run(petrel);
    // Dive 4 is left out and 5, 3, 2 and 1 are stored, which gives the counts 1 and 4. The record
    // that cannot be used does not stop the older dives behind it.
    EXPECT_EQ(host().ends(),
              QStringList{QStringLiteral("error:")
                          + THLocalized(QStringLiteral("FailedDownload"))
                                .arg(QStringLiteral("Shearwater Petrel 2"), THImporter::incompleteReason(1, 4))});
    // The dive left out is reported in the end message alone, with no separate error shown during
    // the run.
    EXPECT_TRUE(host().callsOf(QStringLiteral("showError")).isEmpty());
    EXPECT_EQ(THImporter::interruptedComputers().size(), 1);
    EXPECT_EQ(simulation->observations().eventMask, unsigned(thdc::EVENT_DEVINFO | thdc::EVENT_WAITING));
    QStringList computers;
    for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
        computers.append(d->valueForKey(QStringLiteral("computer")).toString());
    // The fetch has no set order, so the names are sorted before they are compared.
    computers.sort();
    // The model byte: 3 with "Petrel 2" chosen, and 5.
    EXPECT_EQ(computers,
              (QStringList{"Shearwater Perdix", "Shearwater Petrel 2", "Shearwater Petrel 2", "Shearwater Petrel 2"}));

    // The next only-new download, the record whole now, brings exactly that dive.
    simulation = computer(true);
    // Dive 4 is older than dive 5, which is already stored. The mark left by the first run makes
    // this one look past the newest stored dive and find it.
    run(importer(QStringLiteral("THImporterShearwaterPetrel"), QStringLiteral("Petrel 2")));
    EXPECT_EQ(host().ends(), QStringList{"complete:1"});
    EXPECT_EQ(countOf(THDive::entityName()), 5);
    // Nothing was left out this time, so the mark is gone.
    EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());

    // No bound port: the Bluetooth message.
    QFile::remove(m_dir.filePath(QStringLiteral("dev/rfcomm0")));
    auto none = importer(QStringLiteral("THImporterShearwaterPetrel"), QStringLiteral("Petrel 2"));
    run(none);
    ASSERT_EQ(host().ends().size(), 1);
    EXPECT_TRUE(host().ends().first().contains(THLocalized(QStringLiteral("NoSerialPortBluetooth"))));
    // An installed simulation is not tied to the test that made it, so it is taken out before the
    // next one runs.
    thdc::simulation_uninstall_all();

    // NERD has a pattern of its own, while Predator falls back to the one for Petrel.
    EXPECT_EQ(THImporter_Shearwater::portPatternForModel(QStringLiteral("NERD")), QStringLiteral("/dev/tty.NERD*"));
    EXPECT_EQ(THImporter_Shearwater::portPatternForModel(QStringLiteral("Predator")),
              QStringLiteral("/dev/tty.Petrel*"));
    // Byte 3 keeps the name that was chosen, which is why the download above stored "Petrel 2".
    // Byte 7 is not known and gives the last argument, whatever was chosen.
    EXPECT_EQ(THImporter_Shearwater::modelForByte(3, QStringLiteral("Petrel"), QStringLiteral("x")),
              QStringLiteral("Petrel"));
    EXPECT_EQ(THImporter_Shearwater::modelForByte(7, QStringLiteral("Petrel 2"), QStringLiteral("x")),
              QStringLiteral("x"));
}

}

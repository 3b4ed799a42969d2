// The Scubapro G2 Bluetooth LE download against a fake computer that speaks its protocol: the
// handshake, model, serial number, data length and data, the stream cut into dives from its
// end, the import modes with the newest dive's time stamp, and every way a run ends.

#include "BluetoothTestSupport.h"

#include "bluetooth/THImporter_G2BLE.h"
#include "download/THImportMode.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "parsers/support/G2LogWriter.h"
#include "simulators/FakeLowEnergy.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

using THDownloadTest::RecordingHost;
using Characteristic = THLowEnergyCentral::Characteristic;

namespace {

const QString kG2Computer = QStringLiteral("00:80:25:00:00:01");
const QBluetoothUuid kG2Service(QStringLiteral("{FDCDEB4A-3DE5-4E0C-8A7A-3C9F1D6A1A01}"));
const Characteristic kWrite{kG2Service, THImporter_G2BLE::writeUuid, THLowEnergyCentral::PropertyWrite};
const Characteristic kNotify{kG2Service, THImporter_G2BLE::notifyUuid, THLowEnergyCentral::PropertyNotify};

QByteArray le32(quint32 value)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A dive record of the stream: marker, length, then the dive as the parser reads it.
QByteArray record(quint32 stamp)
{
    G2Log::Writer w;
    w.stamp = stamp;
    w.depth(500).time(2).depth(800).time(2).depth(100).time(1);
    QByteArray bytes = w.bytes();
    // The writer's output already has room for the two header words, so replacing them keeps the
    // size. The length written next counts the whole record, including these 8 bytes.
    bytes.replace(0, 4, le32(THImporter_G2BLE::recordMarker));
    bytes.replace(4, 4, le32(quint32(bytes.size())));
    return bytes;
}

// The stream of the records newer than a time stamp (0: all), oldest first, behind its total.
QByteArray stream(const QList<quint32> &stamps, quint32 newerThan = 0)
{
    QByteArray body;
    for (quint32 stamp : stamps)
        if (stamp > newerThan)
            body += record(stamp);
    // The total counts its own 4 bytes. Without any matching record the stream is therefore just
    // the word 4, which the fake computer announces as a length of 0.
    return le32(quint32(body.size() + 4)) + body;
}

// The computer: answers each command; the data in notifications of one dropped byte and up to
// 19 data bytes.
struct G2Computer {
    QList<quint32> stamps{1000, 2000, 3000};
    int modelCode = 0x32;
    quint32 serial = 123456;
    QByteArray serialAnswer; // instead of the usual one
    std::optional<QByteArray> data; // instead of the stream of the stamps
    bool ignoresTimestamp = false;
    // A negative value never drops the link. Otherwise it is the number of data packets still
    // sent: with 3, three packets (57 data bytes) arrive and the link goes down in place of the
    // fourth.
    int dropAfterDataPackets = -1;
    QList<QByteArray> commands; // read after the world settled, or through commandCount()

    qsizetype commandCount() const
    {
        // Writes may arrive on another thread while a test polls, so the count is read under the
        // same lock that guards the append.
        std::lock_guard<std::mutex> lock(mutex);
        return commands.size();
    }

    void attach(FakeLowEnergyWorld &world, const QString &name)
    {
        FakePeripheral &p = world.addPeripheral(kG2Computer, name);
        p.characteristics = {kWrite, kNotify};
        // The handler keeps a pointer to this computer and a reference to the world, so both have
        // to live as long as the peripheral can be written to.
        p.onWrite = [this, &world](const Characteristic &, const QByteArray &value) { written(world, value); };
    }

    // Plays the computer's side of one command. The first byte of a command counts the bytes after
    // it and the second selects the answer. Most answers are built the same way, with a leading
    // count, while data packets start with a zero byte.
    void written(FakeLowEnergyWorld &world, const QByteArray &value)
    {
        {
            // The lock covers the append only and is released before any notification goes out, so
            // an answer is never sent while holding it.
            std::lock_guard<std::mutex> lock(mutex);
            commands.append(value);
        }
        if (value.size() < 2)
            return;
        auto answer = [&world](const QByteArray &bytes) { world.notify(kG2Computer, kNotify, bytes); };
        // Bytes 2 to 5 hold the time stamp in little-endian order: a0 0f 00 00 is 4000. Shorter
        // commands carry none and count as 0, which selects all dives.
        const quint32 timestamp = value.size() >= 6
                                      ? quint32(quint8(value[2])) | quint32(quint8(value[3])) << 8
                                            | quint32(quint8(value[4])) << 16 | quint32(quint8(value[5])) << 24
                                      : 0;
        // The stream is built anew for each command, so the length answer and the data agree as
        // long as both requests carry the same time stamp.
        const QByteArray bytes = data ? *data : stream(stamps, ignoresTimestamp ? 0 : timestamp);
        switch (quint8(value[1])) {
        case 0x1B:
        case 0x1C:
            answer(QByteArray("\x01\x01", 2));
            break;
        case 0x10:
            answer(QByteArray("\x01", 1) + char(modelCode));
            break;
        case 0x14:
            answer(serialAnswer.isEmpty() ? QByteArray("\x04", 1) + le32(serial) : serialAnswer);
            break;
        case 0xC6:
            // The length comes from the bytes that will really be sent, not from the total written
            // in their first word. A stream of 4 bytes or fewer holds no record and is announced
            // as 0.
            answer(QByteArray("\x04", 1) + (bytes.size() <= 4 ? le32(0) : le32(quint32(bytes.size()))));
            break;
        case 0xC4: {
            int packets = 0;
            for (qsizetype at = 0; at < bytes.size(); at += 19) {
                if (dropAfterDataPackets >= 0 && packets++ == dropAfterDataPackets) {
                    world.dropPeripheral(kG2Computer);
                    return;
                }
                answer(QByteArray(1, '\x00') + bytes.mid(at, 19));
            }
            break;
        }
        default:
            break;
        }
    }

    mutable std::mutex mutex;
};

class G2BLETest : public THDownloadTest::DownloadStoreTest {
public:
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        m_world = std::make_unique<FakeLowEnergyWorld>();
        m_world->install();
        m_computer = std::make_unique<G2Computer>();
        m_host = std::make_unique<RecordingHost>(nullptr);
    }
    void TearDown() override
    {
        // The world goes first because its peripheral's write handler points into the computer.
        m_world.reset();
        m_computer.reset();
        m_host.reset();
        DownloadStoreTest::TearDown();
    }
    // Gives a loop step an empty store, a new world, a computer with default settings and a new
    // host. The computer has to be set up and attached again afterwards.
    void fresh()
    {
        TearDown();
        SetUp();
    }
    FakeLowEnergyWorld &world() { return *m_world; }
    G2Computer &computer() { return *m_computer; }
    RecordingHost &host() { return *m_host; }
    // Clears the recorded calls and the end count while the store and the computer stay, so a
    // later run meets the dives of the earlier ones.
    void newHost() { m_host = std::make_unique<RecordingHost>(nullptr); }

    // answerMs limits the wait for an answer. Tests that expect that wait to run out pass a small
    // value, and the others keep 3000 ms so that a slow machine does not fail them.
    std::shared_ptr<THImporter_G2BLE> importer(int answerMs = 3000)
    {
        auto importer = std::make_shared<THImporter_G2BLE>();
        importer->setPsc(m_coordinator);
        importer->setSelectedManufacturer(QStringLiteral("Scubapro"));
        importer->setModel(QStringLiteral("G2"));
        THImporter_G2BLE::Timing timing;
        timing.step = 3000;
        timing.answer = answerMs;
        timing.cancelPoll = 10;
        importer->setTiming(timing);
        return importer;
    }
    // The world has to settle before the recorded commands can be read without the lock. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    void run(const std::shared_ptr<THImporter_G2BLE> &g2)
    {
        ASSERT_TRUE(runToEnd(g2, host()));
        ASSERT_TRUE(world().settle());
        EXPECT_EQ(host().endCount, 1) << host().calls.join(QStringLiteral(" | ")).toStdString();
    }
    QStringList identifiers()
    {
        QStringList out;
        for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
            out.append(static_cast<THDive *>(d)->identifier());
        // The fetch asks for no order, so the identifiers are sorted to make the comparison
        // stable.
        out.sort();
        return out;
    }

private:
    std::unique_ptr<FakeLowEnergyWorld> m_world;
    std::unique_ptr<G2Computer> m_computer;
    std::unique_ptr<RecordingHost> m_host;
};

TEST_F(G2BLETest, AWholeDownload)
{
    // A computer of another kind is in range as well and must not be connected to, which the
    // connection count below confirms.
    world().addPeripheral(QStringLiteral("00:00:00:00:00:07"), QStringLiteral("Perdix"));
    computer().attach(world(), QStringLiteral("Luna 2.0 AI"));
    run(importer());
    EXPECT_EQ(host().ends(), QStringList{"complete:3"});
    EXPECT_EQ(host().callsOf(QStringLiteral("postProcess")), QStringList{"3"});
    EXPECT_EQ(identifiers(), (QStringList{"123456-1000", "123456-2000", "123456-3000"}));
    // Matched at "Luna 2.0" already, and connected once.
    EXPECT_EQ(world().connects, 1);
    QStringList written;
    for (const QByteArray &c : computer().commands)
        written.append(QString::fromLatin1(c.toHex()));
    // The order is the two handshake commands, model, serial number, data length and data. The
    // store is empty, so the last two carry the time stamp 0 and ask for everything.
    EXPECT_EQ(written,
              (QStringList{"011b", "051c10270000", "0110", "0114", "09c60000000010270000", "09c40000000010270000"}));
    // Dives are handed over from the end of the stream: the progress counts them in that order.
    EXPECT_EQ(host().callsOf(QStringLiteral("progress")), (QStringList{"1", "2", "3"}));
}

TEST_F(G2BLETest, ModelsAndImportModes)
{
    // A model code it does not know keeps "G2".
    computer().modelCode = 0x99;
    computer().stamps = {1000, 2000, 3000, 4000};
    computer().attach(world(), QStringLiteral("G2"));
    // With an empty store this mode has no newest dive to start from, so all four dives are
    // imported.
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    THTest::LogCapture log;
    run(importer());
    EXPECT_EQ(host().ends(), QStringList{"complete:4"});
    EXPECT_TRUE(log.contains(QStringLiteral("[G2BLE] Unknown model type: 0x99")));
    for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
        EXPECT_EQ(d->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Scubapro G2"));

    // The runs build on each other: each adds one newer stamp to the computer and meets the dives
    // stored so far. Only that new dive may be imported, hence "complete:1" every time.
    const struct {
        const char *name;
        THImportMode mode;
        quint32 newStamp;
        bool ignoresTimestamp;
        QString lengthRequest;
        QString end;
    } runs[] = {
        // The newest known dive's time stamp (4000) goes to the computer, which sends what is newer.
        {"only new", THImportMode::OnlyNewDives, 5000, false, "09c6a00f000010270000", "complete:1"},
        // A computer that sends everything: the first known dive from the end stops the run.
        {"only new, all sent", THImportMode::OnlyNewDives, 6000, true, "09c688130000", "complete:1"},
        // Check all: everything is asked for; known dives are passed over.
        {"check all", THImportMode::CheckAll, 7000, false, "09c60000000010270000", "complete:1"},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.name);
        THImportModes::setCurrentMode(r.mode);
        computer().stamps.append(r.newStamp);
        computer().ignoresTimestamp = r.ignoresTimestamp;
        computer().commands.clear();
        newHost();
        run(importer());
        EXPECT_EQ(host().ends(), QStringList{r.end});
        // The length request is the fifth command, after the handshake, model and serial number,
        // so the count is checked before at(4) is used.
        ASSERT_GE(computer().commands.size(), 5);
        EXPECT_TRUE(QString::fromLatin1(computer().commands.at(4).toHex()).startsWith(r.lengthRequest));
    }
    // Four dives from the first run and one from each of the three later ones.
    EXPECT_EQ(countOf(THDive::entityName()), 7);
    // The time stamp is the number after the dash of an identifier. Anything unreadable gives 0,
    // which means asking for all dives.
    EXPECT_EQ(THImporter_G2BLE::timestampFromIdentifier(QStringLiteral("123-4000")), 4000u);
    EXPECT_EQ(THImporter_G2BLE::timestampFromIdentifier(QStringLiteral("123-abc")), 0u);
    EXPECT_EQ(THImporter_G2BLE::timestampFromIdentifier(QStringLiteral("")), 0u);
}

TEST_F(G2BLETest, EveryEndIsReportedOnce)
{
    QByteArray badLength = stream({1000});
    // Offset 8 is the length word of the first record, after the 4 bytes of the total and the 4 of
    // the marker.
    badLength.replace(8, 4, le32(100000)); // the record's length points past the end
    // A record of nothing but its marker and length, behind a good one.
    const QByteArray empty = le32(THImporter_G2BLE::recordMarker) + le32(8);
    // The total counts its own word, the good record and the 8 bytes of the empty one. Cutting
    // starts at the end, so the empty record comes up first.
    const QByteArray garbage = le32(quint32(4 + record(1000).size() + empty.size())) + record(1000) + empty;
    struct Case {
        const char *name;
        std::function<void(G2Computer &)> setUp;
        QString end;
        QStringList postProcess;
    };
    // Filling in the computer's name leaves one more place in the text, which each case below
    // fills with its own reason.
    const QString download = THLocalized(QStringLiteral("FailedDownload")).arg(QStringLiteral("Scubapro G2"));
    // The short serial answer does not fail at once: the importer goes on waiting until the answer
    // time runs out. In the last case the length answer still gives the 64 bytes really sent, and
    // only the first word of the stream claims 0x7FFFFFFF.
    const Case cases[] = {
        {"no dive data", [](G2Computer &c) { c.stamps.clear(); }, "complete:0", {"0"}},
        {"a serial answer that is not 4 bytes",
         [](G2Computer &c) { c.serialAnswer = QByteArray("\x03\x01\x02\x03", 4); },
         "error:" + download.arg(THLocalized(QStringLiteral("BluetoothAnswerTimedOut"))),
         {}},
        {"a record past the end",
         [badLength](G2Computer &c) { c.data = badLength; },
         "error:" + download.arg(QStringLiteral("Bad profile.")),
         {}},
        {"a lost connection in the data",
         [](G2Computer &c) { c.dropAfterDataPackets = 3; },
         "error:" + download.arg(THLocalized(QStringLiteral("BluetoothLinkLost"))),
         {}},
        {"an announced length over the limit",
         [](G2Computer &c) { c.data = le32(0x7FFFFFFF) + QByteArray(60, '\x01'); },
         "error:" + download.arg(QStringLiteral("Bad profile.")),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.setUp(computer());
        computer().attach(world(), QStringLiteral("G2"));
        // 200 ms keeps the case that waits for a usable serial answer short.
        run(importer(200));
        EXPECT_EQ(host().ends(), QStringList{c.end});
        EXPECT_EQ(host().callsOf(QStringLiteral("postProcess")), c.postProcess);
    }

    // A dive the parser refuses ends the run once, with its error.
    fresh();
    computer().data = garbage;
    computer().attach(world(), QStringLiteral("G2"));
    run(importer());
    ASSERT_EQ(host().ends().size(), 1);
    EXPECT_TRUE(host().ends().first().startsWith(QStringLiteral("error:")));

    // The window's cancel while the computer keeps the run waiting.
    fresh();
    // The unusable serial answer holds the run in its wait, for up to 3000 ms with the default
    // timing, and the cancel has to arrive within that time.
    computer().serialAnswer = QByteArray("\x03\x01\x02\x03", 4);
    computer().attach(world(), QStringLiteral("G2"));
    auto g2 = importer();
    g2->setWindowController(&host());
    THWorker g2Run = THImporter::startImport(g2);
    // The fourth command is the serial number request, so from here on the run is waiting. The run
    // is still active, so the count is read through commandCount() and not from the list.
    ASSERT_TRUE(THTest::waitUntil([&] { return computer().commandCount() >= 4; }));
    g2->setShouldCancel(true);
    ASSERT_TRUE(THTest::waitUntil([&] { return host().ended; }));
    EXPECT_EQ(host().ends(), QStringList{"cancelled:"});
}

TEST(G2StreamTest, DamagedStreamsAreCutOrRefused)
{
    QList<QByteArray> records;
    const QByteArray good = stream({1000, 2000, 3000});
    ASSERT_TRUE(THImporter_G2BLE::cutRecords(good, records));
    ASSERT_EQ(records.size(), 3);
    // The records come newest first, because the cut goes from the end of the stream to its start.
    EXPECT_EQ(records.first(), record(3000));

    // A marker in the last 8 bytes ends the scan; a stream too short has nothing.
    ASSERT_TRUE(
        THImporter_G2BLE::cutRecords(good + le32(THImporter_G2BLE::recordMarker) + QByteArray(2, '\0'), records));
    EXPECT_TRUE(records.isEmpty());
    ASSERT_TRUE(THImporter_G2BLE::cutRecords(QByteArray(8, '\0'), records));
    EXPECT_TRUE(records.isEmpty());

    // The fixed seed gives the same sequence in every run, so a failing round can be repeated.
    std::mt19937 random(124);
    for (int round = 0; round < 3000; ++round) {
        // The cut length runs from 0 up to and including the full size. For an empty array the
        // loop below is skipped, as there is no byte to change and the remainder would divide by
        // zero.
        QByteArray damaged = good.left(qsizetype(random() % quint32(good.size() + 1)));
        for (int f = 0; f < 1 + round % 6 && !damaged.isEmpty(); ++f)
            damaged[qsizetype(random() % quint32(damaged.size()))] = char(random() % 256);
        // Refusing a damaged stream is a valid result as well. When it is accepted, no record may
        // be longer than the input it was cut from.
        if (THImporter_G2BLE::cutRecords(damaged, records)) {
            for (const QByteArray &r : records) {
                EXPECT_LE(r.size(), damaged.size());
            }
        }
    }
}

TEST_F(G2BLETest, DamagedDataIntoTheStore)
{
    std::mt19937 random(125);
    const QByteArray good = stream({1000, 2000});
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        fresh();
        QByteArray damaged = good;
        // One to five bytes are overwritten, from offset 4 on, so the total at the start stays
        // right and the damage falls on the records.
        for (int f = 0; f < 1 + round % 5; ++f)
            damaged[qsizetype(4 + random() % quint32(damaged.size() - 4))] = char(random() % 256);
        computer().data = damaged;
        computer().attach(world(), QStringLiteral("G2"));
        run(importer(300));
        // Whether the run completes or fails depends on the bytes hit, so only two things are
        // required: exactly one end, and a valid date on every dive that reached the store.
        ASSERT_EQ(host().ends().size(), 1);
        for (THManagedObject *d : context().executeFetchRequest(THFetchRequest(THDive::entityName())))
            EXPECT_TRUE(static_cast<THDive *>(d)->date().isValid());
    }
}

}

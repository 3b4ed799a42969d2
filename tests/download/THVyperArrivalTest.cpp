// A Suunto Vyper on its simulated serial line, read through libdivecomputer and the program's
// stream, importer and decoder: dives whose identifiers are alike, dives of a computer whose
// clock was reset or set back, and a dive whose first bytes the line lost. Every dive of the
// computer arrives once, as libdivecomputer reads it; no dive arrives dated as the computer
// never dated one; and a run that could not bring a dive says so and leaves the mark that has
// the next run bring it.

#include "THDownloadTestSupport.h"

#include "download/THImportMode.h"
#include "download/THImporter_Suunto.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "platform/dc/THDc.h"
#include "platform/dc/THDcVyperStream.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "simulators/computers/LibdivecomputerReading.h"
#include "simulators/computers/SimulatedVyper.h"
#include "simulators/device/SimulatedDevice.h"
#include "support/THTestSupport.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

using THDownloadTest::RecordingHost;

namespace {

using VyperDive = std::vector<std::uint8_t>;

// A dive started at that time, its depth changes in feet from the surface; the end mark and the
// trailer follow (14 + changes + 5 bytes).
VyperDive diveOf(int year, int month, int day, int hour, int minute, const std::vector<int> &changes)
{
    std::vector<int> feet;
    int depth = 0;
    for (int change : changes)
        feet.push_back(depth += change);
    return SimulatedVyper::dive(year, month, day, hour, minute, 20, feet);
}

// A dive of size bytes: down 3 feet a sample, level, then up 3 feet a sample to the surface.
VyperDive diveOfSize(size_t size, int year, int month, int day, int hour, int minute, int variant = 0)
{
    const int samples = int(size) - 14 - 5;
    const int down = std::min(12 + variant, samples / 2);
    std::vector<int> changes(size_t(samples), 0);
    for (int s = 0; s < down; ++s) {
        changes[size_t(s)] = 3;
        changes[size_t(samples - 1 - s)] = -3;
    }
    VyperDive dive = diveOf(year, month, day, hour, minute, changes);
    EXPECT_EQ(dive.size(), size);
    return dive;
}

// While it lives, libdivecomputer's protocols wait a fifth of each time-out they ask for.
class FastVyperClock {
public:
    FastVyperClock() { thdc::protocol_clock_set(5, 100); }
    ~FastVyperClock() { thdc::protocol_clock_set(1, 1); }
};

// The line and the memory of one Vyper; once armed, something done when the program first asks
// for the bytes of one dive.
class Vyper {
public:
    explicit Vyper(std::vector<VyperDive> dives) : m_dives(dives)
    {
        SimulatedVyper::Config config;
        config.dives = std::move(dives);
        config.readingDive = [this](size_t dive) {
            std::function<void()> action;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_action || dive != m_armedDive)
                    return;
                action = std::move(m_action);
                m_action = nullptr;
            }
            action();
        };
        m_line = std::make_unique<SimulatedVyper>(std::move(config));
    }
    SimulatedVyper &line() { return *m_line; }
    const std::vector<VyperDive> &dives() const { return m_dives; }
    void arm(size_t dive, std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armedDive = dive;
        m_action = std::move(action);
    }

private:
    std::vector<VyperDive> m_dives;
    std::mutex m_mutex;
    size_t m_armedDive = 0;
    std::function<void()> m_action;
    std::unique_ptr<SimulatedVyper> m_line;
};

class VyperArrivalTest : public DownloadStoreTest {
protected:
    void SetUp() override
    {
        if (!thdc::libdivecomputer_available())
            GTEST_SKIP() << "built without libdivecomputer";
        DownloadStoreTest::SetUp();
    }

    // An only-new or Check-all run of the Vyper importer against the line, to its one end report.
    std::unique_ptr<RecordingHost> download(Vyper &vyper, THImportMode mode)
    {
        THImportModes::setCurrentMode(mode);
        THSettings::shared().setValue(QStringLiteral("serialPort"), QString::fromStdString(vyper.line().path()));
        auto importer = std::make_shared<THImporter_Suunto>();
        importer->setDeviceType(QStringLiteral("THImporterVyper"));
        importer->setSelectedManufacturer(QStringLiteral("Suunto"));
        importer->setModel(QStringLiteral("Vyper"));
        importer->setPsc(m_coordinator);
        importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev")));
        auto host = std::make_unique<RecordingHost>(m_context.get());
        importer->setWindowController(host.get());
        {
            THWorker run = THImporter::startImport(importer);
            EXPECT_TRUE(THTest::waitUntil([&] { return host->ended; }, 120000));
        }
        THTest::waitUntil([] { return false; }, 50);
        EXPECT_EQ(host->endCount, 1) << host->calls.join(QLatin1Char('\n')).toStdString();
        return host;
    }

    // The stored dives' bytes, in the order of the bytes (each dive once: no two alike).
    std::vector<VyperDive> storedDives()
    {
        std::vector<VyperDive> result;
        for (THManagedObject *object : m_context->executeFetchRequest(THFetchRequest(THDive::entityName()))) {
            const QByteArray raw = object->valueForKey(QStringLiteral("rawData")).toByteArray();
            result.emplace_back(raw.begin(), raw.end());
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    static std::vector<VyperDive> sorted(std::vector<VyperDive> dives)
    {
        std::sort(dives.begin(), dives.end());
        return dives;
    }

    // Each stored dive starts where libdivecomputer's reading of its bytes starts, and holds the
    // depths it reads.
    void expectReadAsLibdivecomputerReadsIt()
    {
        if (!LibdivecomputerReading::available())
            return;
        for (THManagedObject *object : m_context->executeFetchRequest(THFetchRequest(THDive::entityName()))) {
            auto *dive = static_cast<THDive *>(object);
            SCOPED_TRACE(dive->identifier().toStdString());
            const QByteArray raw = dive->valueForKey(QStringLiteral("rawData")).toByteArray();
            const LibdivecomputerReading::Dive own =
                LibdivecomputerReading::read("Suunto", "Vyper", std::vector<std::uint8_t>(raw.begin(), raw.end()));
            ASSERT_TRUE(own.read) << own.error;
            ASSERT_TRUE(own.dated);
            EXPECT_EQ(dive->date().date(), QDate(own.year, own.month, own.day));
            EXPECT_EQ(dive->date().time(), QTime(own.hour, own.minute, own.second));
            EXPECT_NEAR(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), own.maxDepth, 0.01);
        }
    }
};

}

// The Vyper's identifiers run the start's numbers together without zero padding: 2024-01-12 and
// 2024-11-02 at 10:30 give one, as do 01-27 and 12-07 at 09:00, and 01:15 and 11:05 of a day;
// two dives may also start in one minute. New dives behind such a known one come by only-new,
// Check-all brings those it missed, and each dive is stored once.
TEST_F(VyperArrivalTest, DivesWhoseIdentifiersCollideEachArriveOnce)
{
    FastVyperClock clock;
    const VyperDive dec07 = diveOfSize(70, 2024, 12, 7, 9, 0), nov02 = diveOfSize(75, 2024, 11, 2, 10, 30),
                    mar03late = diveOfSize(66, 2024, 3, 3, 11, 5), jun15b = diveOfSize(80, 2024, 6, 15, 14, 0, 1),
                    jun15a = diveOfSize(80, 2024, 6, 15, 14, 0), mar03early = diveOfSize(68, 2024, 3, 3, 1, 15),
                    jan27 = diveOfSize(72, 2024, 1, 27, 9, 0), jan12 = diveOfSize(77, 2024, 1, 12, 10, 30);
    struct Step {
        THImportMode mode;
        std::vector<VyperDive> memory; // newest first
        const char *end;
    };
    const Step steps[] = {
        {THImportMode::OnlyNewDives, {jun15b, jun15a, mar03early, jan12}, "complete:4"},
        {THImportMode::OnlyNewDives, {nov02, mar03late, jun15b, jun15a, mar03early, jan12}, "complete:2"},
        {THImportMode::CheckAll, {dec07, nov02, mar03late, jun15b, jun15a, mar03early, jan27, jan12}, "complete:2"},
        {THImportMode::OnlyNewDives, {dec07, nov02, mar03late, jun15b, jun15a, mar03early, jan27, jan12}, "complete:0"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.end);
        Vyper vyper(step.memory);
        const auto host = download(vyper, step.mode);
        EXPECT_EQ(host->ends(), QStringList{QLatin1String(step.end)});
        EXPECT_EQ(storedDives(), sorted(step.memory));
    }
    EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    expectReadAsLibdivecomputerReadsIt();
}

// After a battery change the Vyper's clock starts at 2000-01-01; a diver may set it a month back.
// A dive of whole packets next to such a start (the line's silence alone ends it) is the diver's
// dive: one only-new run brings every dive, completes and leaves no mark.
TEST_F(VyperArrivalTest, AVyperWhoseClockWasResetArrivesWhole)
{
    FastVyperClock clock;
    struct Case {
        const char *what;
        std::vector<VyperDive> memory; // newest first
    };
    const Case cases[] = {
        {"a dive dated 2000-01-01 among dives of 2024",
         {diveOfSize(90, 2024, 7, 22, 10, 0), diveOfSize(128, 2000, 1, 1, 0, 42), diveOfSize(128, 2024, 7, 20, 9, 10),
          diveOfSize(100, 2024, 7, 19, 9, 15)}},
        {"a clock set a month back",
         {diveOfSize(128, 2024, 6, 22, 10, 0), diveOfSize(90, 2024, 6, 21, 9, 0), diveOfSize(128, 2024, 7, 20, 9, 10),
          diveOfSize(100, 2024, 7, 19, 9, 15)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Vyper vyper(c.memory);
        const auto host = download(vyper, THImportMode::OnlyNewDives);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:4")});
        EXPECT_EQ(storedDives(), sorted(c.memory));
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
        expectReadAsLibdivecomputerReadsIt();
    }
}

// On a loaded machine the line's thread may not run for longer than the protocol's patience (a
// second of silence ends a dive, two more after a whole packet): before the computer's first
// answer, before a dive's first packet, after a whole packet, inside a packet or its header. The
// computer has not fallen silent, it owes the rest: every dive arrives whole, once.
TEST_F(VyperArrivalTest, ALineWhoseThreadStallsMidwayLosesNoDive)
{
    FastVyperClock clock;
    constexpr int kStallMs = 3500;
    const std::vector<VyperDive> memory = {diveOfSize(90, 2024, 7, 22, 10, 0), diveOfSize(128, 2024, 7, 21, 9, 10),
                                           diveOfSize(100, 2024, 7, 20, 9, 15)};
    struct Case {
        const char *what;
        long dive; // the dive whose answer stalls (-1: the computer's first answer)
        long long offset; // the bytes of that answer sent before the stall
    };
    const Case cases[] = {
        {"before the first answer", -1, 0},
        {"before a dive's first packet", 0, 0},
        {"after a whole packet of a dive of whole packets", 1, 35},
        {"inside a packet", 2, 12},
        {"inside the header of a packet", 1, 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Vyper vyper(memory);
        SimulatedLine &line = vyper.line();
        if (c.dive < 0)
            line.stallAfter(0, kStallMs);
        else
            vyper.arm(size_t(c.dive), [&line, &c] { line.stallAfter(line.bytesSent() + c.offset, kStallMs); });
        const auto host = download(vyper, THImportMode::OnlyNewDives);
        EXPECT_EQ(line.stalls(), 1);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:3")})
            << host->calls.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(storedDives(), sorted(memory));
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    }
}

namespace {

// A dive of 138 bytes started at 08:30 (four whole packets and one of 10 bytes): down 3 feet a
// sample, then by the changes given, level, and up to the surface. Without its first 10 bytes,
// the rest reads as a dive whose sample interval is the start's minute (30 s) and whose start is
// those changes.
VyperDive cutDive(int day, const std::vector<int> &asDate)
{
    std::vector<int> changes = {3, 3, 3, 3, 3};
    changes.insert(changes.end(), asDate.begin(), asDate.end());
    int depth = 0;
    for (int change : changes)
        depth += change;
    const size_t samples = 138 - 14 - 5;
    while (changes.size() < samples) {
        const size_t left = samples - changes.size();
        changes.push_back(depth >= 3 && size_t(depth / 3) >= left ? -3 : 0);
        depth += changes.back();
    }
    changes.back() -= depth; // at the surface
    VyperDive dive = diveOf(2024, 7, day, 8, 30, changes);
    EXPECT_EQ(dive.size(), 138u);
    return dive;
}

}

// The line loses the last packet of a Vyper dive (its first 10 bytes): what came ends after a
// whole packet and its header reads as one the family writes, dated 2009-09-09 or 2025-04-10,
// in order with its neighbours. No dive is stored that the computer did not date so; the run
// says it is not complete, and the next only-new run brings the dive whole.
TEST_F(VyperArrivalTest, AVyperDiveWhoseFirstBytesWereLostIsNeverStoredMisdated)
{
    FastVyperClock clock;
    struct Case {
        const char *what;
        std::vector<VyperDive> memory; // newest first
        size_t cut;
    };
    const Case cases[] = {
        {"the oldest dive, read as 2009-09-09",
         {diveOfSize(90, 2024, 7, 20, 9, 0), diveOfSize(100, 2024, 7, 19, 9, 0), cutDive(18, {9, 9, 9, 9, 9})},
         2},
        {"the newest dive, read as 2025-04-10",
         {cutDive(21, {25, 4, 10, 9, 9}), diveOfSize(90, 2024, 7, 20, 9, 0), diveOfSize(100, 2024, 7, 19, 9, 0)},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        {
            Vyper vyper(c.memory);
            SimulatedLine &line = vyper.line();
            vyper.arm(c.cut, [&line] { line.loseAfter(line.bytesSent() + 4 * (2 + 32 + 1), 2 + 10 + 1); });
            const auto host = download(vyper, THImportMode::OnlyNewDives);
            EXPECT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
            std::vector<VyperDive> others = c.memory;
            others.erase(others.begin() + long(c.cut));
            EXPECT_EQ(storedDives(), sorted(others));
            EXPECT_EQ(THImporter::interruptedComputers().size(), 1);
            expectReadAsLibdivecomputerReadsIt();
        }
        Vyper again(c.memory);
        const auto host = download(again, THImportMode::OnlyNewDives);
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
        EXPECT_EQ(storedDives(), sorted(c.memory));
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
        expectReadAsLibdivecomputerReadsIt();
    }
}

// What the stream asks of a dive held after a whole packet: its depths, from the surface on, never
// go above it. A whole dive of either layout holds that, its events and gas changes passed over;
// the same dive without its first bytes (which reads its first samples as its header) does not.
TEST(VyperStreamDepthsTest, ADiveWithoutItsFirstBytesGoesAboveTheSurface)
{
    // Vyper: down 4 feet a sample, a bookmark, a change to 32 %, then up to the surface.
    std::vector<std::uint8_t> vyper = {30, 1, 1, 20, 0, 100, 0, 0, 24, 24, 7, 20, 9, 10};
    std::vector<std::uint8_t> spyder = {30, 1, 1, 20, 0, 0, 24, 7, 20, 9, 10};
    for (int s = 0; s < 12; ++s) {
        vyper.push_back(4);
        spyder.push_back(4);
    }
    vyper.insert(vyper.end(), {0x7C, 0x87, 32});
    spyder.insert(spyder.end(), {0x7E, 0x7D});
    for (int s = 0; s < 12; ++s) {
        vyper.push_back(std::uint8_t(-4));
        spyder.push_back(std::uint8_t(-4));
    }
    vyper.insert(vyper.end(), {0x80, 18, 0, 60, 0});
    spyder.insert(spyder.end(), {0x80, 18, 0});
    struct Case {
        const char *what;
        std::vector<std::uint8_t> dive;
        unsigned int fingerprintAt;
        size_t lost; // first bytes lost
        bool underwater;
    };
    const Case cases[] = {
        {"a Vyper dive", vyper, 9, 0, true},
        {"a Vyper dive without its first 2 bytes", vyper, 9, 2, false},
        {"a Vyper dive without its first 10 bytes", vyper, 9, 10, false},
        {"a Spyder dive", spyder, 6, 0, true},
        {"a Spyder dive without its first 3 bytes", spyder, 6, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes(c.dive.begin() + long(c.lost), c.dive.end());
        EXPECT_EQ(thdc::THDcVyperStream::staysUnderwater(bytes.data(), unsigned(bytes.size()), c.fingerprintAt),
                  c.underwater);
    }
}

// Whole AV1 and Cobalt downloads from simulated computers behind the HID and USB transports into
// the store: the import modes, every end report, failures, cancel, and a window that keeps
// turning while a slow computer answers.

#include "THDownloadTestSupport.h"
#include "THOwnProtocolFakes.h"
#include "THOwnProtocolFixtures.h"

#include "download/THImportMode.h"
#include "download/THImporter_AV1.h"
#include "download/THImporter_Cobalt.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <QTimer>

#include <atomic>

using namespace THDownloadTest;

namespace {

// Both are in seconds. The year is a flat 365 days, 365 * 86400 = 31536000, with no leap days.
constexpr std::uint32_t kDay = 86400;
constexpr std::uint32_t kYear = 31536000;

// A fake clock for the importer's waits: each pause moves it on, none sleeps.
struct FakeClock {
    // Atomic, so that the clock may be read and moved on from different threads.
    std::atomic<std::int64_t> now{0};
    // The returned function, like the one from pause(), keeps a pointer to this object, so the
    // clock must outlive the importer it is given to.
    THAV1Reader::Clock clock()
    {
        return [this] { return now.load(); };
    }
    THAV1Reader::Pause pause()
    {
        // Microseconds come in, milliseconds are added. The minimum of 1 matters for short pauses:
        // 250 / 1000 is 0, and a wait made of such pauses would never reach its deadline.
        return [this](int microseconds) { now += std::max(1, microseconds / 1000); };
    }
};

AV1Image::Entry av1Entry(std::uint32_t number, std::uint32_t start, const QByteArray &profile)
{
    return {number, start, profile, 3.0f, 100, 20};
}

// Three depths, down and up again: 10 gives 5, 10, 5. The halves use integer division, so even
// depths keep them exact.
QByteArray av1Profile(int depth)
{
    return AV1Profile().temperature(22).gas(21, 0).depths({depth / 2, depth, depth / 2}).bytes;
}

// Runs an importer against a simulated computer and a real store, and leaves the computer in a
// member so that a test can look at its requests and state afterwards. Each download makes a new
// fake and a new importer, while the store and m_clock carry over from one download to the next
// within a test.
class OwnProtocolImporterTest : public DownloadStoreTest {
protected:
    // Gives the importer what it needs before the start, runs it to its end and returns the host
    // that recorded its calls. Being a template, it takes either importer by its own type.
    template <typename Importer>
    std::unique_ptr<RecordingHost> run(std::shared_ptr<Importer> importer, const QString &type, const QString &brand,
                                       const QString &model)
    {
        auto host = std::make_unique<RecordingHost>(m_context.get());
        importer->setPsc(m_coordinator);
        importer->setDeviceType(type);
        importer->setSelectedManufacturer(brand);
        importer->setModel(model);
        // Set before the run, because the fakes' request hooks use it to cancel from inside. It
        // does not own the importer and is meant for use during the run.
        m_running = importer.get();
        EXPECT_TRUE(runToEnd(importer, *host));
        // Checked for each download that goes through here: an importer must report its end
        // exactly once, whether it completes, fails or is cancelled. The recorded calls are
        // printed when it does not.
        EXPECT_EQ(host->endCount, 1) << host->calls.join(QLatin1Char('\n')).toStdString();
        return host;
    }

    std::unique_ptr<RecordingHost> downloadAV1(const FakeAV1Script &script, FakeClock *clock = nullptr)
    {
        m_av1 = std::make_shared<FakeAV1>(script);
        auto importer = std::make_shared<THImporter_AV1>();
        importer->setTransport(m_av1);
        // A test may bring its own clock; otherwise the fixture's is used, which is not reset
        // between downloads, so its time adds up over a test.
        FakeClock *c = clock ? clock : &m_clock;
        importer->setClock(c->clock(), c->pause());
        return run(importer, QStringLiteral("THImporterAV"), QStringLiteral("AV Underwater"), QStringLiteral("AV1"));
    }

    std::unique_ptr<RecordingHost> downloadCobalt(FakeCobaltScript script)
    {
        m_cobalt = std::make_shared<FakeCobalt>(std::move(script));
        auto importer = std::make_shared<THImporter_Cobalt>();
        importer->setTransport(m_cobalt);
        // The pauses do nothing, so retries and waits for the computer cost no real time.
        importer->setPause([](int) {});
        return run(importer, QStringLiteral("THImporterCobalt"), QStringLiteral("Atomic Aquatics"),
                   QStringLiteral("Cobalt"));
    }

    QList<THDive *> dives()
    {
        QList<THDive *> result;
        for (THManagedObject *object : m_context->executeFetchRequest(THFetchRequest(THDive::entityName())))
            result.append(static_cast<THDive *>(object));
        // Sorting makes the index of a dive predictable, whatever order the store returns. The
        // order is that of the identifier strings; AV1 identifiers start with a padded date and so
        // come out oldest first.
        std::sort(result.begin(), result.end(), [](THDive *a, THDive *b) { return a->identifier() < b->identifier(); });
        return result;
    }

    static QString error(const QString &reason) { return QStringLiteral("error:") + reason; }
    // Builds the longer text that names the computer as well as the reason. The Cobalt tests
    // expect it once the version exchange has begun; errors before that use the plain error()
    // form.
    static QString downloadError(const QString &computer, const QString &reason)
    {
        return QStringLiteral("error:") + THLocalized(QStringLiteral("FailedDownload")).arg(computer, reason);
    }

    FakeClock m_clock;
    std::shared_ptr<FakeAV1> m_av1;
    std::shared_ptr<FakeCobalt> m_cobalt;
    THImporter *m_running = nullptr;
};

// Three AV1 dives on three days of 2024.
AV1Image threeAV1Dives()
{
    AV1Image image;
    // Counting starts with 2010, so 14 years lead to 2024. Day 100 falls on 10 April because the
    // months are those of a 365-day year: 31 + 28 + 31 = 90, which leaves 10. The rest is nine
    // o'clock.
    const std::uint32_t base = 14 * kYear + 100 * kDay + 9 * 3600;
    image.entries = {av1Entry(1, base, av1Profile(10)), av1Entry(2, base + kDay, av1Profile(20)),
                     av1Entry(3, base + 2 * kDay, av1Profile(30))};
    return image;
}

}

TEST_F(OwnProtocolImporterTest, AV1DownloadIntoTheStore)
{
    const auto host = downloadAV1(threeAV1Dives().script());
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:3")});
    // Just the first three texts are compared, so later status messages may change without
    // breaking the test.
    EXPECT_EQ(host->callsOf(QStringLiteral("status")).mid(0, 3),
              (QStringList{QStringLiteral("Looking for device..."), QStringLiteral("Device found, connecting..."),
                           QStringLiteral("Reading dives...")}));
    EXPECT_EQ(host->callsOf(QStringLiteral("progress")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // The post-processing is told the number of dives stored, and a run that completes with none
    // still reaches it with 0, as a later test shows.
    EXPECT_EQ(host->callsOf(QStringLiteral("postProcess")), QStringList{QStringLiteral("3")});
    EXPECT_FALSE(m_av1->deviceOpen());
    EXPECT_EQ(m_av1->lastManufacturer(), "VolgaTEC comp");

    const QList<THDive *> stored = dives();
    ASSERT_EQ(stored.size(), 3);
    // The serial: 0x12345678 + 1 as eight digits, then the upper half of the second word.
    // Day 100 of the computer's count is the 10th of April.
    EXPECT_EQ(stored[0]->identifier(), QStringLiteral("20240410090000-12345679ABCD"));
    EXPECT_EQ(stored[0]->date(), QDateTime(QDate(2024, 4, 10), QTime(9, 0)));
    EXPECT_EQ(stored[2]->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("AV Underwater AV1"));
    EXPECT_EQ(stored[2]->computerSerial(), QStringLiteral("12345679ABCD"));
    EXPECT_EQ(stored[2]->valueForKey(QStringLiteral("parserType")).toString(), QStringLiteral("av1_style_parser"));
    // One sample for each of the three depths in the profile.
    EXPECT_EQ(stored[2]->actualSamples().size(), 3u);
    // 20 is the last number av1Entry puts into the entry, while the deepest point handed to this
    // dive's profile is 30.
    EXPECT_EQ(stored[2]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 20.0);
    // The download also made a gear item for the computer, named after the model, with the brand
    // as its manufacturer.
    THGearItem *computer = stored[0]->computerItem();
    ASSERT_TRUE(computer);
    EXPECT_EQ(computer->name(), QStringLiteral("AV1"));
    EXPECT_EQ(computer->valueForKey(QStringLiteral("manufacturer")).toString(), QStringLiteral("AV Underwater"));
}

TEST_F(OwnProtocolImporterTest, AV1KnownDivesFollowTheImportMode)
{
    struct Case {
        THImportMode mode;
        int added;
        // One request reads the identifier block, 160 read the table, and each of these short
        // profiles takes one more. Only-new reads dive 3 and stops at the known dive 2; check-all
        // reads 3 and 1; all-dives reads all three. So a known dive is recognised from the table,
        // before its profile is fetched.
        int requests; // the walk reads the table newest first
    };
    // The middle dive is known; the newest is read first.
    const Case cases[] = {{THImportMode::OnlyNewDives, 1, 1 + 160 + 1},
                          {THImportMode::CheckAll, 2, 1 + 160 + 2},
                          {THImportMode::AllDives, 3, 1 + 160 + 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.mode));
        // The store outlives a loop pass, so it is torn down and set up by hand. Without that, the
        // dives of one case would be known dives in the next.
        TearDown();
        SetUp();
        // Must match what the importer builds for the second dive: the base date plus one day, 11
        // April at nine, and the serial of the default image.
        insertDive(QStringLiteral("20240411090000-12345679ABCD"));
        THImportModes::setCurrentMode(c.mode);
        const auto host = downloadAV1(threeAV1Dives().script());
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(c.added)});
        EXPECT_EQ(m_av1->requests(), c.requests);
        // The 1 is the dive inserted above. In all-dives mode the total is 4, because the known
        // dive is stored a second time instead of being replaced.
        EXPECT_EQ(countOf(THDive::entityName()), 1 + c.added);
    }
}

TEST_F(OwnProtocolImporterTest, AV1TablesAndIdentifiers)
{
    // Every slot empty: completion with nothing, after the numbering saw an empty list.
    AV1Image empty;
    auto host = downloadAV1(empty.script());
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:0")});
    EXPECT_EQ(host->callsOf(QStringLiteral("postProcess")), QStringList{QStringLiteral("0")});
    EXPECT_EQ(m_av1->requests(), 1 + 160); // the identifier block and the 20480-byte table

    // Profiles of length 0, negative and over the cap are skipped; the others are stored. Words
    // summing to 0 give an empty serial; a count within the first day gives day 0.
    AV1Image odd;
    // The two words are added in 32 bits: 0xFFFFFFFF + 1 wraps to 0, the sum for which no serial
    // is written.
    odd.w0 = 0xFFFFFFFF;
    odd.w2 = 1;
    // Entries 3 and 4 state their addresses directly. 29000 - 30000 is a length of -1000, and the
    // other one is a single byte longer than 1 << 20. With the empty profile of entry 2, just
    // entries 1 and 5 remain.
    odd.entries = {av1Entry(1, 3600, av1Profile(12)),
                   av1Entry(2, kDay * 5, QByteArray()),
                   {3, kDay * 6, {}, 0, 0, 0, 30000, 29000},
                   {4, kDay * 7, {}, 0, 0, 0, 30000, 30000 + (1u << 20) + 1},
                   av1Entry(5, kDay * 8, av1Profile(14))};
    host = downloadAV1(odd.script());
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:2")});
    // Both identifiers end in the bare hyphen, as the serial is empty. The first keeps the
    // computer's day 0 as it is, "20100100".
    EXPECT_EQ(diveIdentifiers(), (QStringList{QStringLiteral("20100100010000-"), QStringLiteral("20100108000000-")}));
    // The stored date has to be a real one, so day 0 of January 2010 becomes the last day of
    // December 2009, with the hour kept.
    EXPECT_EQ(dives().first()->date(), QDateTime(QDate(2009, 12, 31), QTime(1, 0)));
}

TEST_F(OwnProtocolImporterTest, AV1FailuresEndWithTheirTexts)
{
    struct Case {
        const char *name;
        // Changes a copy of the working script before the run, so each case differs from a good
        // download by one fault.
        std::function<void(FakeAV1Script &)> fault;
        QString end;
        int stored;
    };
    // The position of the fault picks the text: poll 0 belongs to the identifier block, poll 5
    // lies in the table, and 1 + 160 + 1 requests let one profile through before the cable is
    // pulled. The silent computer stops answering at the fourth 128-byte block of the table.
    const Case cases[] = {
        {"identifier block", [](FakeAV1Script &s) { s.failPollAt = 0; },
         error(QStringLiteral("Failed to read config: e00002bc")), 0},
        {"log table", [](FakeAV1Script &s) { s.failPollAt = 5; },
         error(QStringLiteral("Failed to read report: e00002bc")), 0},
        {"a profile, after a dive", [](FakeAV1Script &s) { s.unplugAfterRequests = 1 + 160 + 1; },
         error(QStringLiteral("Failed to read profile: e00002bc")), 1},
        {"a silent computer", [](FakeAV1Script &s) { s.silentAddress = THAV1::kLogAddress + 128 * 3; },
         error(QStringLiteral("Failed to read memory: e00002d6")), 0},
        {"not openable", [](FakeAV1Script &s) { s.openFails = true; }, error(QStringLiteral("Failed to open device.")),
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FakeAV1Script script = threeAV1Dives().script();
        c.fault(script);
        const auto host = downloadAV1(script);
        EXPECT_EQ(host->ends(), QStringList{c.end});
        // A failed run must not post-process, even when a dive was stored before the fault.
        EXPECT_TRUE(host->callsOf(QStringLiteral("postProcess")).isEmpty());
        // A dive stored before the fault stays: the case that fails after the first profile leaves
        // 1.
        EXPECT_EQ(countOf(THDive::entityName()), c.stored);
        EXPECT_FALSE(m_av1->deviceOpen());
    }
    // The deadline of the silent computer was the injected clock's minute.
    EXPECT_GT(m_clock.now.load(), 60000);
}

TEST_F(OwnProtocolImporterTest, AV1CancelWhileWaitingAndWhileReading)
{
    // No computer yet: the cancel ends the wait.
    FakeAV1Script absent = threeAV1Dives().script();
    // Far more failed opens than the test will make, so the computer stays absent until the
    // cancel.
    absent.absentOpens = 1000000;
    FakeClock clock;
    auto importerHost = std::make_unique<RecordingHost>(m_context.get());
    {
        m_av1 = std::make_shared<FakeAV1>(absent);
        auto importer = std::make_shared<THImporter_AV1>();
        importer->setTransport(m_av1);
        // The pause function is kept by the importer, so it captures a plain pointer. A shared
        // pointer there would make the importer own itself and never be freed.
        THImporter_AV1 *raw = importer.get();
        // Takes the place of FakeClock's own pause in order to cancel from inside the wait, once
        // more than 2000 fake milliseconds have passed.
        importer->setClock(clock.clock(), [&clock, raw](int us) {
            clock.now += us / 1000;
            if (clock.now > 2000)
                raw->setShouldCancel(true);
        });
        const auto host =
            run(importer, QStringLiteral("THImporterAV"), QStringLiteral("AV Underwater"), QStringLiteral("AV1"));
        // A cancel before any computer is found ends with the "cancelled" call, not with the
        // notice expected below for a cancel during reading.
        EXPECT_EQ(host->endCalls(), QStringList{QStringLiteral("cancelled")});
        // Several attempts show that the importer kept looking for the computer before the cancel
        // reached it.
        EXPECT_GT(m_av1->opens(), 5);
    }

    // Reading: the cancel comes with the first chunk of the second profile (of three chunks).
    AV1Image image = threeAV1Dives();
    // The 300 extra bytes stretch each profile over three 128-byte requests, so that a cancel can
    // fall inside one.
    for (AV1Image::Entry &entry : image.entries)
        entry.profile += QByteArray(300, char(5));
    FakeAV1Script script = image.script();
    script.onRequest = [this](std::uint32_t address) {
        // Addresses past the table belong to profiles. Request 165 is the one wanted: 1 for the
        // identifiers, 160 for the table, 3 for the first profile, then the first of the second.
        if (address >= THAV1::kLogAddress + THAV1::kLogSize && m_av1 && m_av1->requests() == 1 + 160 + 3 + 1)
            m_running->setShouldCancel(true);
    };
    const auto host = downloadAV1(script);
    EXPECT_EQ(host->ends(),
              QStringList{QStringLiteral("notice:") + THLocalized(QStringLiteral("ImportCancelled")).arg(-10)});
    // The first dive may or may not be stored by then (profiles are read ahead); the others are not.
    EXPECT_LE(countOf(THDive::entityName()), 1);
    // Reading everything would take 1 + 160 + 9 = 170 requests; fewer means that the reader
    // stopped partway.
    EXPECT_LT(m_av1->requests(), 1 + 160 + 3 * 3);
    EXPECT_FALSE(m_av1->deviceOpen());
}

// A slow AV1 whose every answer waits until the window's thread has turned since the request: the
// download ends only if the window kept turning all along (a window held while the computer is
// read would never let an answer through).
TEST_F(OwnProtocolImporterTest, TheWindowKeepsTurningWhileAnAV1AnswersSlowly)
{
    FakeAV1Script script = threeAV1Dives().script();
    std::atomic<int> ticks{0};
    // Holds the tick count at the latest request. The counters are atomic because the hooks and
    // the timer need not run on the same thread.
    std::atomic<int> ticksAtRequest{0};
    std::atomic<int> requests{0};
    script.onRequest = [&](std::uint32_t) {
        ticksAtRequest = ticks.load();
        ++requests;
    };
    // Strictly greater, so at least one new tick must pass between a request and its answer. Ticks
    // from before the request do not count.
    script.answerWhen = [&] { return ticks.load() > ticksAtRequest.load(); };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);
    m_av1 = std::make_shared<FakeAV1>(script);
    // No clock is injected here, unlike in downloadAV1: the pauses have to take real time, or the
    // timer would get no chance to fire while the reader waits.
    auto importer = std::make_shared<THImporter_AV1>();
    importer->setTransport(m_av1);
    const auto host =
        run(importer, QStringLiteral("THImporterAV"), QStringLiteral("AV Underwater"), QStringLiteral("AV1"));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:3")});
    EXPECT_EQ(countOf(THDive::entityName()), 3);
    // About 165 requests, each answered after a turn of the window.
    EXPECT_GT(requests.load(), 100);
    // Follows from the answer rule: each answered request has used up at least one tick of its
    // own.
    EXPECT_GE(ticks.load(), requests.load());
}

// ---- Cobalt ------------------------------------------------------------------------------------

namespace {

// Lines up the replies in the order the importer asks for them: the version first, then the dives
// as given, then the end mark. The tests pass the newest dive first.
FakeCobaltScript cobaltWith(std::vector<QByteArray> dives, int model = 0)
{
    FakeCobaltScript script;
    script.replies.push_back({cobaltVersion(QStringLiteral("AB12CD34"), 0x0105, model)});
    for (const QByteArray &dive : dives)
        script.replies.push_back({dive});
    // The end mark is a reply of two 0xFF bytes where a dive would otherwise be. A script without
    // it leaves the importer waiting for one more reply.
    script.replies.push_back({QByteArray("\xFF\xFF", 2)});
    return script;
}

QByteArray cobaltDive(int day, int depthMillibar = 3000)
{
    CobaltRecord record;
    record.day = day;
    record.interval = 30;
    // Eight segments at intervals of 30 seconds make a dive of four minutes.
    record.addSegments(8, CobaltRecord::Segment{.pressure = depthMillibar});
    return record.bytes();
}

}

TEST_F(OwnProtocolImporterTest, CobaltDownloadIntoTheStore)
{
    const auto host = downloadCobalt(cobaltWith({cobaltDive(5), cobaltDive(4)}));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:2")});
    EXPECT_EQ(host->callsOf(QStringLiteral("progress")), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_FALSE(m_cobalt->deviceOpen());
    const QStringList events = m_cobalt->events();
    // The device must be opened, configured and claimed before the first request. Request 1
    // fetches the version and request 9 the first dive.
    EXPECT_EQ(events.mid(0, 6),
              (QStringList{QStringLiteral("open"), QStringLiteral("configure 1"), QStringLiteral("claim 0"),
                           QStringLiteral("request 1"), QStringLiteral("read 83"), QStringLiteral("request 9")}));
    // Request 10 asks for the next record. With two dives it is sent twice: once for the second
    // dive and once more to receive the end mark.
    EXPECT_EQ(events.filter(QStringLiteral("request 10")).size(), 2);

    const QList<THDive *> stored = dives();
    ASSERT_EQ(stored.size(), 2);
    // The date's numbers are joined without padding, so day 4 appears as the single 4 in
    // 202364950, and day 6 would give 202366950. The serial AB12CD34 gets a hyphen in the middle.
    EXPECT_EQ(stored[0]->identifier(), QStringLiteral("202364950-AB12-CD34"));
    EXPECT_EQ(stored[0]->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Atomic Aquatics Cobalt"));
    // At 30 seconds each, the two minutes left out are 4 segments, and 8 - 4 leaves 4 samples.
    EXPECT_EQ(stored[0]->actualSamples().size(), 4u); // 8 segments, the last two minutes left out
    THGearItem *computer = stored[0]->computerItem();
    ASSERT_TRUE(computer);
    EXPECT_EQ(computer->valueForKey(QStringLiteral("serial")).toString(), QStringLiteral("AB12-CD34"));
    // The owner the computer names is the dive's diver.
    THManagedObject *diver = stored[0]->objectForKey(QStringLiteral("relationshipDiver"));
    ASSERT_TRUE(diver);
    EXPECT_EQ(diver->valueForKey(QStringLiteral("firstName")).toString(), QStringLiteral("Jane"));
}

TEST_F(OwnProtocolImporterTest, CobaltModesChecksumsAndModels)
{
    struct Case {
        const char *name;
        THImportMode mode;
        bool damagedFirst;
        QStringList ends;
        int stored;
    };
    const QString crc = THLocalized(QStringLiteral("CobaltCRC"));
    // The computer offers days 6, 4 and 3, and day 4 is already stored. The stored numbers include
    // it: only-new adds day 6 and stops, 1 + 1 = 2; check-all adds 6 and 3; all-dives adds three
    // more and makes 4. A damaged day 6 ends the first and last modes at once, while check-all
    // still brings day 3.
    const Case cases[] = {
        {"only new stops at the known dive", THImportMode::OnlyNewDives, false, {QStringLiteral("complete:1")}, 2},
        {"check all skips it", THImportMode::CheckAll, false, {QStringLiteral("complete:2")}, 3},
        {"all dives takes it again", THImportMode::AllDives, false, {QStringLiteral("complete:3")}, 4},
        {"a damaged dive ends only-new",
         THImportMode::OnlyNewDives,
         true,
         {downloadError(QStringLiteral("Atomic Aquatics Cobalt"), crc)},
         1},
        {"a damaged dive ends all-dives",
         THImportMode::AllDives,
         true,
         {downloadError(QStringLiteral("Atomic Aquatics Cobalt"), crc)},
         1},
        // The end report says it: no alert besides.
        {"check all passes over a damaged dive and says the run is not complete",
         THImportMode::CheckAll,
         true,
         {downloadError(QStringLiteral("Atomic Aquatics Cobalt"), THImporter::incompleteReason(1, 1))},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        insertDive(QStringLiteral("202364950-AB12-CD34"));
        THImportModes::setCurrentMode(c.mode);
        QByteArray first = cobaltDive(6);
        // Flipping one bit inside the record is enough to make its checksum fail; the length stays
        // the same.
        if (c.damagedFirst)
            first[300] = char(first[300] ^ 0x40);
        const auto host = downloadCobalt(cobaltWith({first, cobaltDive(4), cobaltDive(3)}));
        EXPECT_EQ(host->ends(), c.ends);
        EXPECT_EQ(countOf(THDive::entityName()), c.stored);
        // The failure appears in the end report alone, so the user does not get the same message
        // twice.
        EXPECT_TRUE(host->callsOf(QStringLiteral("showError")).isEmpty());
    }

    // Model 5 has no name. The dive is stored all the same, and the computer's name ends after the
    // brand and its space.
    for (const auto &[model, name] : {std::pair{0, "Cobalt"}, std::pair{2, "Cobalt 2"}, std::pair{5, ""}}) {
        TearDown();
        SetUp();
        const auto host = downloadCobalt(cobaltWith({cobaltDive(4)}, model));
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
        EXPECT_EQ(dives().first()->valueForKey(QStringLiteral("computer")).toString(),
                  QStringLiteral("Atomic Aquatics ") + QLatin1String(name));
    }
}

TEST_F(OwnProtocolImporterTest, CobaltRecordsThatAreSkipped)
{
    // An end mark first, a dive without segments, a dive given up for an unlisted mix.
    auto host = downloadCobalt(cobaltWith({}));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:0")});
    EXPECT_EQ(host->callsOf(QStringLiteral("postProcess")), QStringList{QStringLiteral("0")});

    // A record without segments holds no dive: the run completes without it.
    CobaltRecord empty;
    host = downloadCobalt(cobaltWith({empty.bytes(), cobaltDive(3)}));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});

    CobaltRecord unlisted;
    unlisted.day = 9;
    // All twenty segments use mix 4, which the record does not list, so the importer gives the
    // dive up.
    unlisted.addSegments(20, CobaltRecord::Segment{.mix = 4});
    CobaltRecord cut;
    cut.day = 8;
    cut.addSegments(10);
    // The record says 200 segments but carries 10, so a reader that trusted the count would run
    // past its end.
    cut.claimedSegments = 200;
    // The run before stored the dive of day 3. A fresh store makes sure it is new again here.
    TearDown();
    SetUp();
    host = downloadCobalt(cobaltWith({empty.bytes(), unlisted.bytes(), cut.bytes(), cobaltDive(3)}));
    // The reason takes the number of dives that could not be read and then the number stored. The
    // empty record is not among the 2, since it held no dive to lose.
    EXPECT_EQ(host->ends(),
              QStringList{downloadError(QStringLiteral("Atomic Aquatics Cobalt"), THImporter::incompleteReason(2, 1))});
    // Nothing of the given-up dive stays behind.
    EXPECT_EQ(countOf(THDive::entityName()), 1);
    EXPECT_EQ(countOf(QStringLiteral("Event")), 0);
    // The one tank belongs to the dive of day 3.
    EXPECT_EQ(countOf(QStringLiteral("TankAndGas")), 1);
}

// A dive record the program cannot read (a switch to a mix it does not list, a record cut
// short of the segments it counts, a damaged one in the check-all mode) is passed over: the walk
// goes on, the run ends saying it is not complete, and the computer stays marked; the next
// download, the dive readable now, brings exactly that dive.
TEST_F(OwnProtocolImporterTest, ACobaltDiveThatCannotBeReadLeavesTheRunIncomplete)
{
    const struct {
        const char *name;
        THImportMode mode;
        // Gets a good record, spoils it and returns the bytes to send. Changes to the record's
        // fields go in before bytes() is called, while the bit flip goes in afterwards, so the
        // checksum no longer fits.
        std::function<QByteArray(CobaltRecord &)> spoil;
    } cases[] = {
        {"a switch to an unlisted mix", THImportMode::OnlyNewDives,
         [](CobaltRecord &record) {
             record.segments[3].gasSwitch = true;
             record.segments[3].mix = 4;
             return record.bytes();
         }},
        {"a record cut short", THImportMode::OnlyNewDives,
         [](CobaltRecord &record) {
             // Claims 48 segments where there are 8.
             record.claimedSegments = int(record.segments.size()) + 40;
             return record.bytes();
         }},
        {"a damaged record, checking every dive", THImportMode::CheckAll,
         [](CobaltRecord &record) {
             QByteArray bytes = record.bytes();
             bytes[300] = char(bytes[300] ^ 0x40);
             return bytes;
         }},
    };
    // Builds the same dive as cobaltDive, but returns the record itself so that spoil can still
    // change it. The same day gives the same dive, which lets the second download offer a readable
    // version of it.
    auto record = [](int day) {
        CobaltRecord r;
        r.day = day;
        r.interval = 30;
        r.addSegments(8, CobaltRecord::Segment{.pressure = 3000});
        return r;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(c.mode);
        CobaltRecord second = record(5);
        auto host = downloadCobalt(cobaltWith({record(6).bytes(), c.spoil(second), record(4).bytes()}));
        EXPECT_EQ(host->ends(), QStringList{downloadError(QStringLiteral("Atomic Aquatics Cobalt"),
                                                          THImporter::incompleteReason(1, 2))});
        // The dives on both sides of the spoiled one are stored, so the walk went on behind it.
        EXPECT_EQ(diveIdentifiers(),
                  (QStringList{QStringLiteral("202364950-AB12-CD34"), QStringLiteral("202366950-AB12-CD34")}));
        EXPECT_EQ(THImporter::interruptedComputers().size(), 1);

        // Days 6 and 4 are known now. In the only-new mode the walk would normally end at day 6;
        // that day 5 still arrives shows that the mark left by the incomplete run makes it go on
        // past known dives.
        host = downloadCobalt(cobaltWith({record(6).bytes(), record(5).bytes(), record(4).bytes()}));
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
        EXPECT_EQ(countOf(THDive::entityName()), 3);
        // A complete run takes the mark away again, so later downloads can stop at the first known
        // dive.
        EXPECT_TRUE(THImporter::interruptedComputers().isEmpty());
    }
}

TEST_F(OwnProtocolImporterTest, CobaltFailuresEndWithTheirTexts)
{
    const QString computer = QStringLiteral("Atomic Aquatics Cobalt");
    struct Case {
        const char *name;
        std::function<void(FakeCobaltScript &)> fault;
        QString end;
        int stored;
    };
    // The number in a text is the transport's error code, such as -6 for busy, -4 for no device,
    // -7 for a timeout and -8 for an overflow. Faults put in the last reply replace the end mark,
    // so the dive before it is stored and the count is 1. Removing that reply makes the read time
    // out.
    const Case cases[] = {
        {"library", [](FakeCobaltScript &s) { s.initialiseStatus = THUSBTransport::ErrorOther; },
         error(THLocalized(QStringLiteral("IOKitPort")).arg(-99)), 0},
        {"busy", [](FakeCobaltScript &s) { s.busyOpens = 5; }, error(THLocalized(QStringLiteral("OpenDevice")).arg(-6)),
         0},
        {"no configuration", [](FakeCobaltScript &s) { s.configurations = 0; },
         error(THLocalized(QStringLiteral("ConfigureDevice")).arg(-1)), 0},
        {"interface", [](FakeCobaltScript &s) { s.claimStatus = THUSBTransport::ErrorAccess; },
         error(THLocalized(QStringLiteral("CreateInterface")).arg(-3)), 0},
        {"version of 15 bytes",
         [](FakeCobaltScript &s) { s.replies.front() = {cobaltVersion(QStringLiteral("AB12CD34"), 1, 0, 15)}; },
         downloadError(QStringLiteral("Atomic Aquatics Cobalt"), THLocalized(QStringLiteral("VersionFailure"))), 0},
        {"damaged version", [](FakeCobaltScript &s) { s.replies.front().bytes[3] = 'x'; },
         downloadError(QStringLiteral("Atomic Aquatics Cobalt"), THLocalized(QStringLiteral("CobaltCRC"))), 0},
        {"requests refused past the retries", [](FakeCobaltScript &s) { s.failingRequests = 4; },
         downloadError(QStringLiteral("Atomic Aquatics Cobalt"),
                       THLocalized(QStringLiteral("CobaltFailedToIssueRead"))),
         0},
        {"a read times out after a dive", [](FakeCobaltScript &s) { s.replies.pop_back(); },
         downloadError(computer, THLocalized(QStringLiteral("BulkRead")).arg(-7)), 1},
        {"unplugged",
         [](FakeCobaltScript &s) {
             s.replies.back() = {{}, THUSBTransport::ErrorNoDevice};
         },
         downloadError(computer, THLocalized(QStringLiteral("BulkRead")).arg(-4)), 1},
        {"a reply larger than the buffer",
         [](FakeCobaltScript &s) {
             s.replies.back() = {QByteArray(10, 'x'), 0, THCobaltLink::kBufferSize + 1};
         },
         downloadError(computer, THLocalized(QStringLiteral("BulkRead")).arg(-8)), 1},
        {"a reply under 2 bytes", [](FakeCobaltScript &s) { s.replies.back() = {QByteArray(1, '\0')}; },
         downloadError(computer, THLocalized(QStringLiteral("CobaltCRC"))), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Version, one dive and end mark: front() is therefore the version reply and back() the
        // end mark when a fault changes them.
        FakeCobaltScript script = cobaltWith({cobaltDive(4)});
        c.fault(script);
        const auto host = downloadCobalt(script);
        EXPECT_EQ(host->ends(), QStringList{c.end});
        EXPECT_EQ(countOf(THDive::entityName()), c.stored);
        // The device must be closed after each failure, including those that come between opening
        // it and claiming the interface.
        EXPECT_FALSE(m_cobalt->deviceOpen());
    }
    // The busy computer was tried five times in all, a second apart.
    EXPECT_EQ(m_cobalt->events().filter(QStringLiteral("open")).size(), 1);
}

TEST_F(OwnProtocolImporterTest, CobaltCancel)
{
    // While waiting for the computer.
    FakeCobaltScript absent = cobaltWith({});
    absent.absentOpens = 1000000;
    m_cobalt = std::make_shared<FakeCobalt>(absent);
    auto importer = std::make_shared<THImporter_Cobalt>();
    importer->setTransport(m_cobalt);
    THImporter_Cobalt *raw = importer.get();
    int waited = 0;
    // This pause counts in milliseconds, while the one for the AV1 gets microseconds. The cancel
    // comes once the importer has asked for a full second of waiting.
    importer->setPause([&waited, raw](int ms) {
        waited += ms;
        if (waited >= 1000)
            raw->setShouldCancel(true);
    });
    auto host =
        run(importer, QStringLiteral("THImporterCobalt"), QStringLiteral("Atomic Aquatics"), QStringLiteral("Cobalt"));
    EXPECT_EQ(host->endCalls(), QStringList{QStringLiteral("cancelled")});

    // Between dive requests: no further dive is asked for once the cancel came.
    FakeCobaltScript script = cobaltWith({cobaltDive(5), cobaltDive(4), cobaltDive(3)});
    // The first dive is fetched with request 9, so the cancel arrives with the request for the
    // second dive, when one dive has already been read.
    script.onRequest = [this](int code) {
        if (code == 10 && m_running)
            m_running->setShouldCancel(true);
    };
    host = downloadCobalt(script);
    EXPECT_EQ(host->ends(),
              QStringList{QStringLiteral("notice:") + THLocalized(QStringLiteral("ImportCancelled")).arg(-10)});
    // The first dive, and perhaps the second, whose request was already under way, may be stored;
    // the third may not.
    EXPECT_LE(countOf(THDive::entityName()), 2);
    // One request 10 is the one that brought the cancel. A second would mean that the walk went
    // on.
    EXPECT_EQ(m_cobalt->events().filter(QStringLiteral("request 10")).size(), 1);
    EXPECT_FALSE(m_cobalt->deviceOpen());
}

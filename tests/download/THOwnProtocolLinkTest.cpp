// The AV1's feature-report memory protocol and the Cobalt's USB link, against simulated
// computers with injected faults; and the AV1's identifier bytes, dates and log table.

#include "THDownloadTestSupport.h"
#include "THOwnProtocolFakes.h"

#include "download/THAV1Log.h"
#include "download/THAV1Reader.h"
#include "download/THCobaltLink.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

using namespace THDownloadTest;

namespace {

// A clock the pause moves on, so a minute passes in no time.
struct FakeTime {
    // Milliseconds. Only a pause moves it, so code that waited without pausing would never reach
    // its deadline.
    std::int64_t now = 0;
    int pauses = 0;
    // When not 0, each pause counts as this many milliseconds, whatever length was asked for.
    int stepMs = 0;
    THAV1Reader::Clock clock()
    {
        // Both lambdas keep a pointer to this object, so a FakeTime must stay in place and outlive
        // the reader that uses them.
        return [this] { return now; };
    }
    THAV1Reader::Pause pause()
    {
        return [this](int microseconds) {
            ++pauses;
            // A pause below a millisecond still counts as one: 500 / 1000 is 0 in integers, and a
            // clock that stood still would make a wait endless.
            now += stepMs ? stepMs : std::max(1, microseconds / 1000);
        };
    }
};

QByteArray pattern(int size, int seed = 0)
{
    QByteArray bytes(size, '\0');
    // The values repeat only after 256 bytes, so neighbouring chunks of 128 differ (byte 0 is 0,
    // byte 128 is 128) and a chunk stored in its neighbour's place shows up.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

std::unique_ptr<THHIDTransport::Device> openAV1(FakeAV1 &computer)
{
    std::unique_ptr<THHIDTransport::Device> device;
    // EXPECT, because ASSERT returns without a value and so cannot be used in a function that
    // returns the device.
    EXPECT_EQ(computer.openWithManufacturer("VolgaTEC comp", device), THHIDTransport::OpenResult::Opened);
    return device;
}

}

// A read is split into chunks of 128 bytes, each with one request and then polls until the fitting
// reply arrives. Replies with a wrong first byte or a wrong address are dropped without a new
// request.
TEST(AV1ReaderTest, ReadsChunksAcrossIgnoredReplies)
{
    struct Case {
        const char *name;
        std::uint32_t length;
        int wrongFirstByte, wrongAddress;
    };
    const Case cases[] = {
        {"one chunk", 128, 0, 0},
        {"not a multiple of 128", 300, 0, 0},
        {"stale first bytes", 256, 3, 0},
        {"other addresses", 256, 0, 2},
        {"both", 130, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAV1Script script;
        script.memory[0x08032000] = pattern(1024);
        script.wrongFirstBytePolls = c.wrongFirstByte;
        script.wrongAddressPolls = c.wrongAddress;
        FakeAV1 computer(script);
        auto device = openAV1(computer);
        FakeTime time;
        THAV1Reader reader(*device, time.clock(), time.pause(), nullptr);
        // The 16 bytes of 0xEE behind the asked length are a guard that shows a write past the
        // end.
        QByteArray out(int(c.length) + 16, char(0xEE));
        EXPECT_EQ(reader.readMemory(0x08032000, c.length, reinterpret_cast<unsigned char *>(out.data())),
                  THAV1Reader::kSuccess);
        EXPECT_EQ(out.left(int(c.length)), pattern(1024).left(int(c.length)));
        // Nothing past the length is touched.
        EXPECT_EQ(out.mid(int(c.length)), QByteArray(16, char(0xEE)));
        // Rounded up: 300 bytes need (300 + 127) / 128 = 3 chunks, the last one only partly used.
        const int chunks = int((c.length + 127) / 128);
        EXPECT_EQ(computer.requests(), chunks);
        // The faults come back with every chunk. In the case "both", 130 bytes are 2 chunks, with
        // 2 * (1 + 2 + 2) = 10 polls and 8 pauses.
        EXPECT_EQ(computer.polls(), chunks * (1 + c.wrongFirstByte + c.wrongAddress));
        // Each ignored reply is followed by a pause, never an immediate poll.
        EXPECT_EQ(time.pauses, chunks * (c.wrongFirstByte + c.wrongAddress));
        EXPECT_TRUE(reader.error().isEmpty());
    }
}

// Each fault has to end in its own status and text. A send that fails is counted by the fake too,
// and failSendAt counts from 0, so a refusal at 1 leaves two requests. The silent address lies 128
// bytes into the block: the first chunk succeeds and the second runs into the deadline.
TEST(AV1ReaderTest, FailuresLeaveTheirTexts)
{
    struct Case {
        const char *name;
        std::function<void(FakeAV1Script &)> fault;
        std::uint32_t length;
        std::uint32_t status;
        const char *text;
        int requests;
    };
    const Case cases[] = {
        {"length 0 asks nothing", [](FakeAV1Script &) {}, 0, THAV1Reader::kTimeout, "", 0},
        {"request refused", [](FakeAV1Script &s) { s.failSendAt = 1; }, 512, THAV1Reader::kFailure,
         "Failed to send request: e00002bc", 2},
        {"poll fails", [](FakeAV1Script &s) { s.failPollAt = 0; }, 128, THAV1Reader::kFailure,
         "Failed to read report: e00002bc", 1},
        {"unplugged", [](FakeAV1Script &s) { s.unplugAfterRequests = 2; }, 1024, THAV1Reader::kFailure,
         "Failed to send request: e00002bc", 3},
        {"no answer within a minute", [](FakeAV1Script &s) { s.silentAddress = 0x08032080; }, 256,
         THAV1Reader::kTimeout, "Failed to read memory: e00002d6", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAV1Script script;
        script.memory[0x08032000] = pattern(1024);
        c.fault(script);
        FakeAV1 computer(script);
        auto device = openAV1(computer);
        FakeTime time;
        // One second for each pause brings the silent case past its minute after some sixty polls.
        time.stepMs = 1000;
        THAV1Reader reader(*device, time.clock(), time.pause(), nullptr);
        QByteArray out(1024, '\0');
        EXPECT_EQ(reader.readMemory(0x08032000, c.length, reinterpret_cast<unsigned char *>(out.data())), c.status);
        EXPECT_EQ(reader.error(), QString::fromLatin1(c.text));
        EXPECT_EQ(computer.requests(), c.requests);
    }
}

TEST(AV1ReaderTest, TheDeadlineIsAMinutePerChunk)
{
    FakeAV1Script script;
    script.silentAddress = 0x100;
    FakeAV1 computer(script);
    auto device = openAV1(computer);
    FakeTime time;
    // With steps of 500 ms the clock shows only multiples of 500, so the two limits below leave
    // 60500 as the single passing value: 121 pauses. At exactly 60000 the reader must still be
    // waiting.
    time.stepMs = 500;
    THAV1Reader reader(*device, time.clock(), time.pause(), nullptr);
    unsigned char out[128];
    EXPECT_EQ(reader.readMemory(0x100, 128, out), THAV1Reader::kTimeout);
    // Polling went on until more than 60 s had passed, and no longer.
    EXPECT_GT(time.now, 60000);
    EXPECT_LE(time.now, 60500);
}

// The read covers four chunks, and the cancel comes once the second request is out, so a count of
// 2 proves that the rest was never asked for. A cancel has its own status and leaves no error
// text.
TEST(AV1ReaderTest, CancelStopsBetweenChunksAndWhileWaiting)
{
    for (const bool whileWaiting : {false, true}) {
        SCOPED_TRACE(whileWaiting ? "while waiting" : "between chunks");
        FakeAV1Script script;
        if (whileWaiting)
            script.silentAddress = 0x80;
        FakeAV1 computer(script);
        auto device = openAV1(computer);
        FakeTime time;
        bool cancel = false;
        script.onRequest = nullptr;
        THAV1Reader reader(*device, time.clock(), time.pause(), [&] {
            // The silent case also lets three pauses go by first, so the cancel falls in the
            // middle of the wait and not right after the request.
            if (computer.requests() >= 2 && (whileWaiting ? time.pauses >= 3 : true))
                cancel = true;
            return cancel;
        });
        unsigned char out[512];
        EXPECT_EQ(reader.readMemory(0, 512, out), THAV1Reader::kAborted);
        EXPECT_EQ(computer.requests(), 2);
        EXPECT_TRUE(reader.error().isEmpty());
    }
}

// The serial is the sum of the first and third word as eight hex digits, then the upper half of
// the second word as four. 0x12345678 + 1 gives 12345679, and 0xABCD1234 adds ABCD. A sum of 0 in
// 32 bits means that there is no serial.
TEST(AV1LogTest, SerialFromTheIdentifierBlock)
{
    struct Case {
        std::uint32_t w0, w1, w2;
        const char *serial;
    };
    const Case cases[] = {
        {0x12345678, 0xABCD1234, 0x00000001, "12345679ABCD"},
        {0x0000000F, 0x00010000, 0x00000001, "000000100001"},
        {0x80000000, 0xFFFF0000, 0x80000001, "00000001FFFF"}, // the sum wraps
        {0xFFFFFFFF, 0x12340000, 0x00000001, ""}, // sums to 0: no serial
        {0, 0x12340000, 0, ""},
    };
    for (const Case &c : cases) {
        unsigned char block[12];
        for (int i = 0; i < 4; ++i) {
            // The words lie low byte first: 0x12345678 becomes 78 56 34 12.
            block[i] = (c.w0 >> (8 * i)) & 0xFF;
            block[4 + i] = (c.w1 >> (8 * i)) & 0xFF;
            block[8 + i] = (c.w2 >> (8 * i)) & 0xFF;
        }
        // Twelve digits and the closing zero.
        char serial[13] = {};
        av1_serial_from_id_block(block, sizeof block, serial);
        EXPECT_STREQ(serial, c.serial);
    }
    char serial[13] = {};
    // Eight bytes lack the third word of the sum, so no serial can be formed.
    const unsigned char shortBlock[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    av1_serial_from_id_block(shortBlock, sizeof shortBlock, serial);
    EXPECT_STREQ(serial, "");
}

// Every year has 365 days, counted from 2010, and the count of days starts at 0 where a calendar
// starts at 1. January therefore runs from 0 to 31, day 32 is February 1, and day 364 is December
// 30; one day later the result is day 0 of the next January. Identifiers depend on this, so it
// must not be turned into real dates.
TEST(AV1LogTest, DatesFromTheSecondCount)
{
    struct Case {
        std::uint32_t seconds;
        const char *identifier; // the date fields exactly as the computer counts
    };
    // 365 * 86400 seconds, with no leap day in any year.
    const std::uint32_t year = 31536000, day = 86400;
    const Case cases[] = {
        {0, "20100100000000-S"}, // day 0 of January
        {day - 1, "20100100235959-S"},
        {day, "20100101000000-S"},
        {31 * day, "20100131000000-S"},
        {32 * day + 3600 + 61, "20100201010101-S"},
        {59 * day, "20100228000000-S"},
        {60 * day, "20100301000000-S"}, // no leap days
        {364 * day + 12 * 3600, "20101230120000-S"},
        {year, "20110100000000-S"},
        {14 * year + 200 * day + 37230, "20240719102030-S"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THAV1::identifierFor(c.seconds, QStringLiteral("S")), QString::fromLatin1(c.identifier)) << c.seconds;
}

// The logs come out from the last slot to the first, so front() is the highest number here. An
// empty slot in the middle is skipped and does not end the walk.
TEST(AV1LogTest, TheTableIsWalkedBackwardsOverWholeEntries)
{
    AV1Image image;
    // More entries than the table has room for: those after the 121st are cut off by the left()
    // below.
    for (std::uint32_t i = 0; i < 125; ++i)
        image.entries.push_back({i + 1, 1000 + i, {}, 1.5f, 40, 18, 100 + i, 200 + i});
    image.entries[3].number = THAV1::kEmptySlot;
    const FakeAV1Script script = image.script();
    const QByteArray table = script.memory.at(THAV1::kLogAddress).left(THAV1::kLogSize);
    const std::vector<THAV1Log> logs = THAV1::logsFromTable(table);
    ASSERT_EQ(logs.size(), 120u); // 121 whole entries, one empty
    EXPECT_EQ(logs.front().diveNumber, 121u);
    EXPECT_EQ(logs.back().diveNumber, 1u);
    EXPECT_EQ(logs.back().diveStart, 1000u);
    // An entry holds its profile bounds as offsets (100 and 200 for the first one), and the log
    // has them as addresses, with the table's own address added.
    EXPECT_EQ(logs.back().profileStart, THAV1::kLogAddress + 100);
    EXPECT_EQ(logs.back().profileEnd, THAV1::kLogAddress + 200);
    EXPECT_EQ(logs.back().profileLength(), 100);
    EXPECT_FLOAT_EQ(logs.back().cns, 1.5f);
    EXPECT_EQ(logs.back().duration, 40u);
    EXPECT_EQ(logs.back().maxDepth, 18u);

    EXPECT_TRUE(THAV1::logsFromTable(QByteArray(THAV1::kLogSize, char(0xFF))).empty());
    // A cut table gives the entries that are whole in it.
    EXPECT_EQ(THAV1::logsFromTable(table.left(3 * 168 + 100)).size(), 3u);
}

// ---- Cobalt link ----------------------------------------------------------------------------

namespace {

// What one link test needs, kept together so that the link's callbacks can write to it and the
// test can read it afterwards.
struct LinkRun {
    std::shared_ptr<FakeCobalt> computer;
    std::unique_ptr<THCobaltLink> link;
    int pausedMs = 0;
    bool cancel = false;
};

std::unique_ptr<LinkRun> makeLink(FakeCobaltScript script)
{
    auto run = std::make_unique<LinkRun>();
    run->computer = std::make_shared<FakeCobalt>(std::move(script));
    // The callbacks keep this raw pointer. It stays good because the LinkRun lives on the heap and
    // only its unique_ptr is moved to the caller.
    LinkRun *r = run.get();
    run->link = std::make_unique<THCobaltLink>(
        run->computer, [r](int ms) { r->pausedMs += ms; }, [r] { return r->cancel; });
    return run;
}

}

// connect() goes through start, open, configure and claim, and reports the stage where it stopped.
// An absent computer is tried again after 250 ms (3 times is 750) and a busy one after 1000 ms.
// The fifth busy answer is final, which makes four pauses. Other open errors are not retried. Once
// the device has been opened, each later failure must close it again.
TEST(CobaltLinkTest, ConnectionStages)
{
    struct Case {
        const char *name;
        std::function<void(FakeCobaltScript &)> script;
        THCobaltLink::Stage stage;
        int status;
        int pausedMs;
        QStringList events;
    };
    const QStringList connected{QStringLiteral("open"), QStringLiteral("configure 1"), QStringLiteral("claim 0")};
    const Case cases[] = {
        {"attached", [](FakeCobaltScript &) {}, THCobaltLink::Stage::Connected, 0, 0, connected},
        {"appears later", [](FakeCobaltScript &s) { s.absentOpens = 3; }, THCobaltLink::Stage::Connected, 0, 750,
         connected},
        {"busy twice", [](FakeCobaltScript &s) { s.busyOpens = 2; }, THCobaltLink::Stage::Connected, 0, 2000,
         connected},
        {"busy five times",
         [](FakeCobaltScript &s) { s.busyOpens = 5; },
         THCobaltLink::Stage::OpenFailed,
         THUSBTransport::ErrorBusy,
         4000,
         {}},
        {"no access",
         [](FakeCobaltScript &s) { s.openStatus = THUSBTransport::ErrorAccess; },
         THCobaltLink::Stage::OpenFailed,
         THUSBTransport::ErrorAccess,
         0,
         {}},
        {"library",
         [](FakeCobaltScript &s) { s.initialiseStatus = THUSBTransport::ErrorOther; },
         THCobaltLink::Stage::StartFailed,
         THUSBTransport::ErrorOther,
         0,
         {}},
        {"no configuration",
         [](FakeCobaltScript &s) { s.configurations = 0; },
         THCobaltLink::Stage::ConfigureFailed,
         -1,
         0,
         {QStringLiteral("open"), QStringLiteral("close")}},
        {"configuration refused",
         [](FakeCobaltScript &s) { s.setConfigurationStatus = THUSBTransport::ErrorIO; },
         THCobaltLink::Stage::ConfigureFailed,
         -1,
         0,
         {QStringLiteral("open"), QStringLiteral("configure 1"), QStringLiteral("close")}},
        {"interface held",
         [](FakeCobaltScript &s) { s.claimStatus = THUSBTransport::ErrorBusy; },
         THCobaltLink::Stage::InterfaceFailed,
         THUSBTransport::ErrorBusy,
         0,
         {QStringLiteral("open"), QStringLiteral("configure 1"), QStringLiteral("claim 0"), QStringLiteral("close")}},
        {"two endpoints",
         [](FakeCobaltScript &s) { s.endpoints = 2; },
         THCobaltLink::Stage::InterfaceFailed,
         THUSBTransport::ErrorNotFound,
         0,
         {QStringLiteral("open"), QStringLiteral("configure 1"), QStringLiteral("claim 0"), QStringLiteral("close")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCobaltScript script;
        c.script(script);
        auto run = makeLink(script);
        const THCobaltLink::Connection connection = run->link->connect();
        EXPECT_EQ(connection.stage, c.stage);
        EXPECT_EQ(connection.status, c.status);
        EXPECT_EQ(run->pausedMs, c.pausedMs);
        EXPECT_EQ(run->computer->events(), c.events);
        // A failed connection must not leave the device open.
        EXPECT_EQ(run->computer->deviceOpen(), c.stage == THCobaltLink::Stage::Connected);
    }
}

TEST(CobaltLinkTest, WaitingEndsOnCancel)
{
    FakeCobaltScript script;
    script.absentOpens = 1000;
    auto run = makeLink(script);
    LinkRun *r = run.get();
    // The link from makeLink watches the cancel flag; this one replaces it and cancels by itself
    // after a second of pauses.
    run->link = std::make_unique<THCobaltLink>(
        run->computer, [r](int ms) { r->pausedMs += ms; }, [r] { return r->pausedMs >= 1000; });
    EXPECT_EQ(run->link->connect().stage, THCobaltLink::Stage::Cancelled);
    // Four pauses of 250 ms reach the second, and one more open follows before the cancel is
    // noticed.
    EXPECT_EQ(run->computer->opens(), 5);
}

// One try and up to three more: 3 failures still end well after 4 requests, while 4 failures use
// up the tries and return the pipe error.
TEST(CobaltLinkTest, RequestsAreRetriedThreeTimes)
{
    for (const int failing : {0, 3, 4}) {
        SCOPED_TRACE(failing);
        FakeCobaltScript script;
        script.failingRequests = failing;
        auto run = makeLink(script);
        ASSERT_EQ(run->link->connect().stage, THCobaltLink::Stage::Connected);
        const int status = run->link->sendRequest(THCobaltLink::FirstDive);
        EXPECT_EQ(status, failing > 3 ? int(THUSBTransport::ErrorPipe) : 0);
        // The first three events are open, configure and claim from connect().
        const QStringList events = run->computer->events().mid(3);
        EXPECT_EQ(events.count(QStringLiteral("request 9")), std::min(failing + 1, 4));
        // Each retry clears the stall of pipe 1 first.
        EXPECT_EQ(events.count(QStringLiteral("clear 01")), std::min(failing, 3));
    }
    auto run = makeLink({});
    ASSERT_EQ(run->link->connect().stage, THCobaltLink::Stage::Connected);
    // A request number without a code is refused with its own status.
    EXPECT_EQ(run->link->sendRequest(7), int(THCobaltLink::kBadRequest));
    EXPECT_EQ(THCobaltLink::requestCode(THCobaltLink::Version), 1);
    EXPECT_EQ(THCobaltLink::requestCode(THCobaltLink::NextDive), 10);
}

TEST(CobaltLinkTest, RepliesComeOnPipeThree)
{
    FakeCobaltScript script;
    // Eight bytes and two of checksum make the 10 that are read below.
    script.replies.push_back({withChecksum(QByteArray("ABCDEFGH", 8))});
    // The length it claims is one more than the buffer holds, though only 10 bytes exist. The link
    // has to go by the claimed length.
    script.replies.push_back({QByteArray(10, 'x'), 0, THCobaltLink::kBufferSize + 1});
    script.replies.push_back({{}, THUSBTransport::ErrorIO});
    auto run = makeLink(script);
    ASSERT_EQ(run->link->connect().stage, THCobaltLink::Stage::Connected);
    QByteArray reply;
    EXPECT_EQ(run->link->readReply(reply), 0);
    EXPECT_EQ(reply.size(), 10);
    EXPECT_TRUE(THCobaltLink::checksumValid(reply));
    EXPECT_EQ(run->link->readReply(reply), int(THUSBTransport::ErrorOverflow));
    // A failed read clears the reply, so bytes of the one before cannot be taken for new ones.
    EXPECT_TRUE(reply.isEmpty());
    EXPECT_EQ(run->link->readReply(reply), int(THUSBTransport::ErrorIO));
    // The script has no reply left, which the fake reports as a timeout.
    EXPECT_EQ(run->link->readReply(reply), int(THUSBTransport::ErrorTimeout));
    // The pipe address in hex: 3, with the top bit set for the direction towards the host.
    EXPECT_EQ(run->computer->events().filter(QStringLiteral("read")).first(), QStringLiteral("read 83"));
}

TEST(CobaltLinkTest, Checksum)
{
    EXPECT_TRUE(THCobaltLink::checksumValid(withChecksum({})));
    // The bytes add up to 1000 * 255 = 255000, more than 16 bits can hold.
    EXPECT_TRUE(THCobaltLink::checksumValid(withChecksum(QByteArray(1000, char(0xFF))))); // wraps past 65535
    // One byte is too short to hold a checksum at all, and must be refused without reading past
    // the end.
    EXPECT_FALSE(THCobaltLink::checksumValid(QByteArray("\x01", 1)));
    QByteArray bad = withChecksum(QByteArray("dive", 4));
    // Changed after the checksum was made, with the length kept, so only the sum can tell.
    bad[1] = 'X';
    EXPECT_FALSE(THCobaltLink::checksumValid(bad));
}

// The FTDI cable channel over simulated cables.

#include "THDownloadTestSupport.h"

#include "download/THFTDIChannel.h"
#include "platform/dc/THDc.h"
#include "support/THTestSupport.h"

#include <QElapsedTimer>

using namespace THDownloadTest;

namespace {

// Opens a stream on the cable vid/pid; null when it does not open.
thdc::iostream_t *openStream(unsigned int vid, unsigned int pid, thdc::status_t *status = nullptr)
{
    // Starts as null, so a failed open cannot hand back an indeterminate pointer. The status goes
    // out through the optional pointer on success and on failure alike, which lets a test tell why
    // it got null.
    thdc::iostream_t *stream = nullptr;
    const thdc::status_t result = d2xx_iostream_open(&stream, nullptr, vid, pid);
    if (status)
        *status = result;
    return result == thdc::STATUS_SUCCESS ? stream : nullptr;
}

// Scans forward from the given position and gives the first event that starts with the prefix, or
// -1 when none does. Matching by prefix lets "read" find a read event whatever follows the word.
qsizetype indexOf(const QStringList &events, const QString &prefix, qsizetype from = 0)
{
    for (qsizetype i = from; i < events.size(); ++i) {
        if (events.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

}

TEST(FTDIChannelTest, OpensTheFirstListedCableWithBothIds)
{
    // The second and third cables carry the same ids, so the ids alone do not settle which one
    // opens. The event "open 1" counts from 0 and names the second cable, the earlier of the two.
    FakeCables cables({FakeCableScript{0x0403, 0x6001, {}, 0, false}, FakeCableScript{0x0403, 0x87D0, {}, 0, false},
                       FakeCableScript{0x0403, 0x87D0, {}, 0, false}});
    THTest::LogCapture log;
    FT_SetVIDPID(0x0403, 0x87D0);

    thdc::iostream_t *stream = openStream(0x0403, 0x87D0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(thdc::iostream_get_transport(stream), thdc::TRANSPORT_SERIAL);
    EXPECT_EQ(cables.backend().events(), QStringList{QStringLiteral("open 1")});
    // The logged id packs both numbers into one: 0x0403 shifted up by 16 bits plus 0x6001 is
    // 0x4036001. It shows that the first cable was looked at and passed over.
    EXPECT_TRUE(log.contains(QStringLiteral("[D2XX] Check ID=0x4036001")));
    EXPECT_TRUE(log.contains(QStringLiteral("[D2XX] Found device 0x0403, 0x87d0")));
    EXPECT_EQ(thdc::iostream_close(stream), thdc::STATUS_SUCCESS);
    EXPECT_EQ(cables.backend().events().last(), QStringLiteral("close"));
}

TEST(FTDIChannelTest, CablesAreListedOnlyForRegisteredIdsAndFailuresGiveTheirStatus)
{
    // The last field decides whether the cable refuses to open: false for the first cable, true
    // for the second.
    FakeCables cables({FakeCableScript{0x1234, 0x5678, {}, 0, false}, FakeCableScript{0x0403, 0x6015, {}, 0, true}});
    thdc::status_t status = thdc::STATUS_SUCCESS;

    // Not FTDI's own ids: unseen until registered.
    EXPECT_EQ(openStream(0x1234, 0x5678, &status), nullptr);
    EXPECT_EQ(status, thdc::STATUS_NODEVICE);
    // After this call the very same open that just gave STATUS_NODEVICE succeeds, so the
    // registration is what makes the cable visible.
    FT_SetVIDPID(0x1234, 0x5678);
    thdc::iostream_t *stream = openStream(0x1234, 0x5678, &status);
    EXPECT_NE(stream, nullptr);
    thdc::iostream_close(stream);

    // Listed (an FTDI id) but refusing to open.
    THTest::LogCapture log;
    EXPECT_EQ(openStream(0x0403, 0x6015, &status), nullptr);
    // STATUS_IO keeps a cable that is present but will not open apart from one that is not listed,
    // which gave STATUS_NODEVICE above.
    EXPECT_EQ(status, thdc::STATUS_IO);
    EXPECT_TRUE(log.contains(QStringLiteral("[D2XX] Failed to open device: ")));
}

TEST(FTDIChannelTest, AShortReadIsATimeoutThatReportsNothingRead)
{
    // Thirteen bytes serve two reads of ten: the first is filled completely, the second finds just
    // "abc" and has to time out.
    FakeCables cables({FakeCableScript{0x0403, 0x6001, QByteArray("0123456789abc"), 0, false}});
    thdc::iostream_t *stream = openStream(0x0403, 0x6001);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(thdc::iostream_set_timeout(stream, 30), thdc::STATUS_SUCCESS);

    char buffer[16] = {};
    // The odd starting value 99 makes sure the count is really written by the read; a count left
    // untouched would fail the checks. The second read sets it again for the same reason.
    size_t actual = 99;
    EXPECT_EQ(thdc::iostream_read(stream, buffer, 10, &actual), thdc::STATUS_SUCCESS);
    EXPECT_EQ(actual, 10u);
    EXPECT_EQ(QByteArray(buffer, 10), QByteArray("0123456789"));

    THTest::LogCapture log;
    actual = 99;
    EXPECT_EQ(thdc::iostream_read(stream, buffer, 10, &actual), thdc::STATUS_TIMEOUT);
    // The three bytes that did arrive are not reported to the caller: the count is 0, and the
    // number received shows up just in the log.
    EXPECT_EQ(actual, 0u);
    EXPECT_TRUE(log.contains(QStringLiteral("[D2XX] received != size (3 != 10)")));
    thdc::iostream_close(stream);
}

TEST(FTDIChannelTest, AWriteReturnsOnlyOnceTheCableHasSentEverything)
{
    // The cable holds the answer "ok" from the start, so nothing in the data itself forces the
    // read to wait for the write. The order has to come from the channel polling until the cable
    // is empty.
    FakeCables cables({FakeCableScript{0x0403, 0x6001, QByteArray("ok"), 3, false}});
    thdc::iostream_t *stream = openStream(0x0403, 0x6001);
    ASSERT_NE(stream, nullptr);
    size_t actual = 0;
    ASSERT_EQ(thdc::iostream_write(stream, "\x10\x20", 2, &actual), thdc::STATUS_SUCCESS);
    EXPECT_EQ(actual, 2u);
    char answer[2];
    ASSERT_EQ(thdc::iostream_read(stream, answer, 2, &actual), thdc::STATUS_SUCCESS);

    const QStringList events = cables.backend().events();
    const qsizetype write = indexOf(events, QStringLiteral("write 1020"));
    // The search starts at the write, so a status taken before it cannot pass for the drained one.
    const qsizetype empty = indexOf(events, QStringLiteral("status tx=0"), write);
    const qsizetype read = indexOf(events, QStringLiteral("read"));
    ASSERT_GE(write, 0);
    // The three polls directly after the write still find bytes queued. A write that returned
    // after a single poll would break this.
    EXPECT_EQ(events.mid(write + 1, 3), QStringList(3, QStringLiteral("status tx=3")));
    EXPECT_LT(write, empty);
    EXPECT_LT(empty, read) << events.join(QLatin1Char(',')).toStdString();
    thdc::iostream_close(stream);
}

TEST(FTDIChannelTest, ACableThatNeverDrainsFailsTheWriteAtItsDeadline)
{
    // With -1 the cable keeps its bytes queued for good, so the deadline is the one way out of the
    // write.
    FakeCables cables({FakeCableScript{0x0403, 0x6001, {}, -1, false}});
    thdc::iostream_t *stream = openStream(0x0403, 0x6001);
    ASSERT_NE(stream, nullptr);
    // The line speed is set so that the expected deadline can be computed below from the same
    // numbers, 3 bytes at 115200 baud.
    ASSERT_EQ(
        thdc::iostream_configure(stream, 115200, 8, thdc::PARITY_NONE, thdc::STOPBITS_ONE, thdc::FLOWCONTROL_NONE),
        thdc::STATUS_SUCCESS);
    THTest::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    size_t actual = 0;
    EXPECT_EQ(thdc::iostream_write(stream, "abc", 3, &actual), thdc::STATUS_TIMEOUT);
    // The write must not give up before the computed deadline. The upper bound of ten seconds is
    // loose, so a busy machine does not fail the test.
    EXPECT_GE(clock.elapsed(), d2xx_drain_deadline_ms(3, 115200));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(log.contains(QStringLiteral("[D2XX] Waiting for 3 pending bytes")));
    thdc::iostream_close(stream);
}

TEST(FTDIChannelTest, LineSettingsUseTheCablesNumbering)
{
    struct Case {
        unsigned int baudrate;
        unsigned int databits;
        thdc::parity_t parity;
        thdc::stopbits_t stopbits;
        thdc::flowcontrol_t flow;
        QStringList events;
    };
    // The "data" event lists data bits, stop bits and parity in that order. The second case has 2
    // for both of the last values and could not reveal a swap; the third can, with 1 for one and a
    // half stop bits and 4 for space parity.
    const std::vector<Case> cases = {
        {9600,
         8,
         thdc::PARITY_NONE,
         thdc::STOPBITS_ONE,
         thdc::FLOWCONTROL_NONE,
         {QStringLiteral("baud 9600"), QStringLiteral("data 8 0 0"), QStringLiteral("flow 0x0000")}},
        {115200,
         7,
         thdc::PARITY_EVEN,
         thdc::STOPBITS_TWO,
         thdc::FLOWCONTROL_HARDWARE,
         {QStringLiteral("baud 115200"), QStringLiteral("data 7 2 2"), QStringLiteral("flow 0x0100")}},
        {38400,
         8,
         thdc::PARITY_SPACE,
         thdc::STOPBITS_ONEPOINTFIVE,
         thdc::FLOWCONTROL_SOFTWARE,
         {QStringLiteral("baud 38400"), QStringLiteral("data 8 1 4"), QStringLiteral("flow 0x0400")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baudrate);
        FakeCables cables({FakeCableScript{}});
        thdc::iostream_t *stream = openStream(0x0403, 0x6001);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(thdc::iostream_configure(stream, c.baudrate, c.databits, c.parity, c.stopbits, c.flow),
                  thdc::STATUS_SUCCESS);
        // Skipping the "open" event and comparing the whole rest also catches extra calls and a
        // changed order.
        EXPECT_EQ(cables.backend().events().mid(1), c.events);
        thdc::iostream_close(stream);
    }
}

TEST(FTDIChannelTest, ControlSlotsReachTheCableAndEmptySlotsAreUnsupported)
{
    FakeCables cables({FakeCableScript{0x0403, 0x6001, QByteArray("xyz"), 0, false}});
    thdc::iostream_t *stream = openStream(0x0403, 0x6001);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(thdc::iostream_set_dtr(stream, 1), thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::iostream_set_rts(stream, 0), thdc::STATUS_SUCCESS);
    EXPECT_EQ(thdc::iostream_set_break(stream, 1), thdc::STATUS_SUCCESS);
    size_t available = 0;
    EXPECT_EQ(thdc::iostream_get_available(stream, &available), thdc::STATUS_SUCCESS);
    EXPECT_EQ(available, 3u);
    EXPECT_EQ(thdc::iostream_purge(stream, thdc::DIRECTION_INPUT), thdc::STATUS_SUCCESS);
    // The "status tx=0" between break and purge comes from asking for the available bytes: the
    // channel reads that count from the cable's status. The purge carries 1 for the input
    // direction.
    EXPECT_EQ(cables.backend().events().mid(1, 5),
              (QStringList{QStringLiteral("dtr 1"), QStringLiteral("rts 0"), QStringLiteral("break 1"),
                           QStringLiteral("status tx=0"), QStringLiteral("purge 1")}));
    EXPECT_EQ(thdc::iostream_get_available(stream, &available), thdc::STATUS_SUCCESS);
    EXPECT_EQ(available, 0u) << "the purge dropped the received bytes";

    unsigned int lines = 0;
    char name[8];
    // These three calls have no counterpart in the channel and must answer with a status, leaving
    // the stream usable until the close below.
    EXPECT_EQ(thdc::iostream_get_lines(stream, &lines), thdc::STATUS_UNSUPPORTED);
    EXPECT_EQ(thdc::iostream_poll(stream, 0), thdc::STATUS_UNSUPPORTED);
    EXPECT_EQ(thdc::iostream_ioctl(stream, thdc::IOCTL_BLE_GET_NAME, name, sizeof name), thdc::STATUS_UNSUPPORTED);
    thdc::iostream_close(stream);
}

// The serial stream (termios) against a pseudo-terminal pair: the stream opens the terminal
// side, the test plays the dive computer on the controlling side.

#include "platform/dc/THDc.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Exercises a serial stream without hardware by playing the device on the controlling side of a
// pseudo-terminal. Each fixture test starts with a fresh pair whose terminal side is already open
// as m_stream. The test drives that stream through the iostream calls, while send and receive act
// as the far end on m_controller. Closing the controller early plays a line that hangs up. The
// last test needs no terminal and checks only how opening a bad path is refused.
class SerialStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        m_controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_controller, 0);
        char name[256] = {};
        // The terminal side stays locked until unlockpt, so both calls must come before
        // serial_open.
        ASSERT_EQ(grantpt(m_controller), 0);
        ASSERT_EQ(unlockpt(m_controller), 0);
        ASSERT_EQ(ptsname_r(m_controller, name, sizeof name), 0);
        m_path = name;
        ASSERT_EQ(thdc::serial_open(&m_stream, nullptr, m_path.c_str()), thdc::STATUS_SUCCESS);
    }

    void TearDown() override
    {
        thdc::iostream_close(m_stream);
        closeController();
    }

    void send(const QByteArray &bytes)
    {
        // A short write fails too. The assertion leaves only this helper, so the calling test goes
        // on after the failure.
        ASSERT_EQ(::write(m_controller, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    }

    QByteArray receive(int size)
    {
        QByteArray bytes;
        struct pollfd entry {
            m_controller, POLLIN, 0
        };
        // Each poll waits up to 500 ms afresh, so a silent line ends the loop with fewer bytes
        // than asked and the caller's comparison fails. With 5 of 8 bytes in, the next read asks
        // for 3 at most, leaving later bytes queued.
        while (bytes.size() < size && ::poll(&entry, 1, 500) > 0) {
            char chunk[64];
            const ssize_t n = ::read(m_controller, chunk, std::min<size_t>(sizeof chunk, size - bytes.size()));
            if (n <= 0)
                break;
            bytes.append(chunk, n);
        }
        return bytes;
    }

    void closeController()
    {
        if (m_controller >= 0)
            ::close(m_controller);
        // Makes a second call do nothing: TearDown calls this again after a test that hung up the
        // line, when the descriptor number could already belong to something else.
        m_controller = -1;
    }

    int m_controller = -1;
    std::string m_path;
    thdc::iostream_t *m_stream = nullptr;
};

}

TEST_F(SerialStreamTest, BytesTravelBothWaysUnchangedInRawMode)
{
    ASSERT_EQ(
        thdc::iostream_configure(m_stream, 9600, 8, thdc::PARITY_NONE, thdc::STOPBITS_ONE, thdc::FLOWCONTROL_NONE),
        thdc::STATUS_SUCCESS);
    ASSERT_EQ(thdc::iostream_set_timeout(m_stream, 1000), thdc::STATUS_SUCCESS);
    // Bytes a terminal would treat as line endings, signals or end of input pass untouched.
    const QByteArray command("\x0d\x0a\x03\x04\x11\x13\x7f\xff", 8);
    size_t written = 0;
    ASSERT_EQ(thdc::iostream_write(m_stream, command.constData(), static_cast<size_t>(command.size()), &written),
              thdc::STATUS_SUCCESS);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(receive(8), command);

    send(command);
    char answer[8] = {};
    size_t actual = 0;
    ASSERT_EQ(thdc::iostream_read(m_stream, answer, sizeof answer, &actual), thdc::STATUS_SUCCESS);
    EXPECT_EQ(QByteArray(answer, static_cast<qsizetype>(actual)), command);
}

TEST_F(SerialStreamTest, AReadCollectsLateBytesAndStopsAtItsTimeout)
{
    ASSERT_EQ(thdc::iostream_set_timeout(m_stream, 150), thdc::STATUS_SUCCESS);
    send("abc");
    char buffer[8] = {};
    size_t actual = 0;
    QElapsedTimer clock;
    clock.start();
    // Three of the six bytes are there, so the read waits out its 150 ms for the rest, then
    // reports the timeout and still hands over the three.
    EXPECT_EQ(thdc::iostream_read(m_stream, buffer, 6, &actual), thdc::STATUS_TIMEOUT);
    // Ten milliseconds of slack for timer rounding.
    EXPECT_GE(clock.elapsed(), 140);
    EXPECT_EQ(QByteArray(buffer, static_cast<qsizetype>(actual)), QByteArray("abc"));

    // With no wait at all, only what is there.
    ASSERT_EQ(thdc::iostream_set_timeout(m_stream, 0), thdc::STATUS_SUCCESS);
    clock.restart();
    // The queue is empty by now, and actual must drop from 3 to 0.
    EXPECT_EQ(thdc::iostream_read(m_stream, buffer, 1, &actual), thdc::STATUS_TIMEOUT);
    EXPECT_EQ(actual, 0u);
    // The bound lies below the earlier 150 ms, so a read still using the old timeout would fail
    // here.
    EXPECT_LT(clock.elapsed(), 100);
}

TEST_F(SerialStreamTest, AvailablePollAndPurgeSeeTheReceiveQueue)
{
    EXPECT_EQ(thdc::iostream_poll(m_stream, 20), thdc::STATUS_TIMEOUT);
    send("12345");
    EXPECT_EQ(thdc::iostream_poll(m_stream, 500), thdc::STATUS_SUCCESS);
    size_t available = 0;
    ASSERT_EQ(thdc::iostream_get_available(m_stream, &available), thdc::STATUS_SUCCESS);
    EXPECT_EQ(available, 5u);
    // The count falls from 5 to 0 although nothing was read.
    ASSERT_EQ(thdc::iostream_purge(m_stream, thdc::DIRECTION_INPUT), thdc::STATUS_SUCCESS);
    ASSERT_EQ(thdc::iostream_get_available(m_stream, &available), thdc::STATUS_SUCCESS);
    EXPECT_EQ(available, 0u);
}

TEST_F(SerialStreamTest, AHungUpLineFailsTheReadInsteadOfWaitingForever)
{
    // A negative timeout sets no limit, so only the hang-up can end the read below.
    ASSERT_EQ(thdc::iostream_set_timeout(m_stream, -1), thdc::STATUS_SUCCESS);
    closeController();
    char buffer[4];
    size_t actual = 0;
    EXPECT_EQ(thdc::iostream_read(m_stream, buffer, sizeof buffer, &actual), thdc::STATUS_IO);
    EXPECT_EQ(actual, 0u);
}

TEST_F(SerialStreamTest, APortIsUsedByOneStreamAtATimeAndFreedByClose)
{
    thdc::iostream_t *second = nullptr;
    // The fixture's stream still holds the port.
    EXPECT_EQ(thdc::serial_open(&second, nullptr, m_path.c_str()), thdc::STATUS_NOACCESS);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(thdc::iostream_close(m_stream), thdc::STATUS_SUCCESS);
    // Cleared before reopening, so that TearDown does not close the old stream twice if the open
    // fails.
    m_stream = nullptr;
    ASSERT_EQ(thdc::serial_open(&m_stream, nullptr, m_path.c_str()), thdc::STATUS_SUCCESS);
}

// A pseudo-terminal has no modem lines: setting DTR, RTS or the break is taken without effect
// (a protocol that powers its cable through them still runs there), while asking for the lines'
// state is still refused.
TEST_F(SerialStreamTest, ALineWithoutModemControlTakesLineSettingsWithoutEffect)
{
    for (unsigned int value : {1u, 0u}) {
        EXPECT_EQ(thdc::iostream_set_dtr(m_stream, value), thdc::STATUS_SUCCESS);
        EXPECT_EQ(thdc::iostream_set_rts(m_stream, value), thdc::STATUS_SUCCESS);
    }
    EXPECT_EQ(thdc::iostream_set_break(m_stream, 0), thdc::STATUS_SUCCESS);
    unsigned int lines = 0;
    EXPECT_EQ(thdc::iostream_get_lines(m_stream, &lines), thdc::STATUS_UNSUPPORTED);
}

TEST_F(SerialStreamTest, UnsupportedLineSettingsAreRefused)
{
    // The three refusals differ: 12345 baud and one and a half stop bits are unsupported, while
    // nine data bits are an invalid argument.
    EXPECT_EQ(
        thdc::iostream_configure(m_stream, 12345, 8, thdc::PARITY_NONE, thdc::STOPBITS_ONE, thdc::FLOWCONTROL_NONE),
        thdc::STATUS_UNSUPPORTED);
    EXPECT_EQ(
        thdc::iostream_configure(m_stream, 9600, 9, thdc::PARITY_NONE, thdc::STOPBITS_ONE, thdc::FLOWCONTROL_NONE),
        thdc::STATUS_INVALIDARGS);
    EXPECT_EQ(thdc::iostream_configure(m_stream, 9600, 8, thdc::PARITY_NONE, thdc::STOPBITS_ONEPOINTFIVE,
                                       thdc::FLOWCONTROL_NONE),
              thdc::STATUS_UNSUPPORTED);
    EXPECT_EQ(
        thdc::iostream_configure(m_stream, 19200, 7, thdc::PARITY_EVEN, thdc::STOPBITS_TWO, thdc::FLOWCONTROL_SOFTWARE),
        thdc::STATUS_SUCCESS);
}

TEST(SerialOpenTest, PathsThatAreNoSerialPortAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case {
        std::string path;
        thdc::status_t status;
    };
    const std::vector<Case> cases = {
        {dir.filePath(QStringLiteral("missing")).toStdString(), thdc::STATUS_NODEVICE},
        {plain.fileName().toStdString(), thdc::STATUS_IO},
        {"", thdc::STATUS_INVALIDARGS},
    };
    for (const Case &c : cases) {
        // A marker that is never dereferenced. It tells a pointer left alone from one set to null:
        // the empty path leaves it as it was, the other two failures store null.
        thdc::iostream_t *stream = reinterpret_cast<thdc::iostream_t *>(0x1);
        EXPECT_EQ(thdc::serial_open(&stream, nullptr, c.path.c_str()), c.status) << c.path;
        EXPECT_EQ(stream, c.status == thdc::STATUS_INVALIDARGS ? reinterpret_cast<thdc::iostream_t *>(0x1) : nullptr);
    }
}

// The older Shearwater transport: the log image in parts, the firmware dialogue and its answers.

#include "BluetoothTestSupport.h"

#include "bluetooth/ShearwaterTransport2.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace BluetoothTest;

namespace {

// The older transport on a fake link in front of a computer that speaks the text protocol.
struct OlderRig {
    // The delegate, the link and the recorder are all in place before connect(), so nothing
    // reported from the connection onwards is missed. The link works on this rig's own computer,
    // which is why a test can still change the computer's data after construction.
    OlderRig()
    {
        computer.protocol = ShearwaterSim::Protocol::Older;
        link = std::make_unique<FakeDiveCANConnection>(computer);
        transport.setDelegate(&delegate);
        transport.setDeviceConnection(link.get());
        statuses = std::make_unique<StatusRecorder>(&transport, &delegate.calls);
        link->connect();
    }
    // Takes the link away from the transport while both still exist; the members are destroyed
    // only after this body.
    ~OlderRig() { transport.setDeviceConnection(nullptr); }

    // Runs the line until the transport ends the link.
    bool run(const QString &line, int timeoutMs = 5000)
    {
        // A transfer ends in a disconnect and a refused line in a completion, so either one stops
        // the wait. The result is false only when neither came within the timeout.
        transport.sendCommand(line);
        return THTest::waitUntil([&] { return link->disconnects > 0 || delegate.completions() > 0; }, timeoutMs);
    }

    // Members are destroyed in reverse order, so the computer outlives the link that was built on
    // it.
    ShearwaterSim::SimulatedShearwater computer;
    std::unique_ptr<FakeDiveCANConnection> link;
    ShearwaterTransport2 transport;
    RecordingTransportDelegate delegate;
    std::unique_ptr<StatusRecorder> statuses;
};

// Fills the buffer with a pattern that repeats every 251 bytes: 0, 31, 62 and so on, with index 9
// giving 279 % 251 = 28. Neither 990 nor 2048 is a multiple of 251, so a part that is lost,
// doubled or swapped changes the content.
QByteArray image(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31) % 251);
    return bytes;
}

TEST(ShearwaterTransport2Test, LogImageArrivesInPartsIntoTheFile)
{
    QTemporaryDir dir;
    // The folder does not exist yet, so the download has to create it before it can write the
    // file.
    const QString path = dir.filePath(QStringLiteral("new folder/predator.bin"));
    OlderRig rig;
    rig.computer.logImage = image(ShearwaterTransport2::logSize);
    ASSERT_TRUE(rig.run(QStringLiteral("receivelog ") + path));
    EXPECT_EQ(rig.computer.textCommands, QList<QByteArray>{"DL1"});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), rig.computer.logImage);
    EXPECT_EQ(statusesOf(rig.delegate.calls), (QStringList{"Info:200,Downloading from dive computer...",
                                                           "Info:205,Download from dive computer complete."}));
    // 131,200 bytes in parts of 990: 133 parts, the last of 520.
    const QStringList progress = rig.delegate.calls.filter(QStringLiteral("progress:"));
    EXPECT_EQ(progress.size(), 133);
    EXPECT_EQ(progress.first(), QStringLiteral("progress:0,990,131200"));
    EXPECT_EQ(progress.last(), QStringLiteral("progress:0,131200,131200"));
    EXPECT_EQ(rig.link->disconnects, 1);
    // The transport ended this run by closing the link, not through the delegate's completion
    // call.
    EXPECT_EQ(rig.delegate.completions(), 0);

    // One byte over logSize is enough to fail the transfer, and no file may stay behind.
    OlderRig over;
    over.computer.logImage = image(ShearwaterTransport2::logSize + 1);
    ASSERT_TRUE(over.run(QStringLiteral("receivelog ") + dir.filePath(QStringLiteral("over.bin"))));
    EXPECT_EQ(statusesOf(over.delegate.calls).last(), QStringLiteral("Error:255,Download from dive computer failed."));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("over.bin"))));
    EXPECT_EQ(over.link->disconnects, 1);

    // A computer that stops sending ends the transfer too.
    OlderRig silent;
    // 5000 bytes are fewer than logSize, so the transport goes on waiting for the rest. The reply
    // timeout of 40 ms ends that wait long before the 5000 ms of run().
    silent.computer.logImage = image(5000);
    silent.transport.setReplyTimeout(40);
    ASSERT_TRUE(silent.run(QStringLiteral("receivelog ") + dir.filePath(QStringLiteral("short.bin"))));
    EXPECT_EQ(statusesOf(silent.delegate.calls).last(),
              QStringLiteral("Error:275,Download from dive computer timed out."));
}

TEST(ShearwaterTransport2Test, FirmwareDialogue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.bin"));
    const QByteArray firmware = image(4096);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(firmware);
    file.close();

    OlderRig rig;
    ASSERT_TRUE(rig.run(QStringLiteral("sendfirmware ") + path));
    EXPECT_EQ(rig.computer.received, firmware);
    // The size travels as a little-endian word, 4096 = 0x1000 giving 00 10 00 00, followed by a
    // word of zeros.
    EXPECT_EQ(rig.computer.firmwareSize.toHex(), QByteArray("0010000000000000"));
    // DF1, the length word, the zero word, two chunks of 2048.
    QList<qsizetype> writes;
    for (const QByteArray &w : rig.link->sent)
        writes.append(w.size());
    EXPECT_EQ(writes, (QList<qsizetype>{3, 4, 4, 2048, 2048}));
    // These are the values left after the last chunk. Its answer has four letters, where the
    // earlier ones have two.
    EXPECT_EQ(rig.transport.sendFirmwareState(), 3);
    EXPECT_EQ(rig.transport.answerLength(), 4);
    EXPECT_EQ(rig.delegate.calls,
              (QStringList{"Info:305,Sending to dive computer...", "progress:1,0,0", "progress:1,2048,4096",
                           "progress:1,4096,4096", "Info:310,Send to dive computer complete."}));

    // The answers are used in order: to DF1, to the size words, to the first chunk and to the last
    // one. In the last answer the first pair of letters stands for the chunk and the second for
    // the CRC, so "OKNO" is a CRC failure and "NOOK" a failed send.
    const struct {
        QList<QByteArray> answers;
        QString status;
        int chunks;
    } cases[] = {
        {{"NO"}, "Error:355,Send rejected by dive computer.", 0},
        {{"OK", "NO"}, "Error:360,Send data size rejected by dive computer.", 0},
        {{"OK", "OK", "NO"}, "Error:350,Send to dive computer failed.", 1},
        {{"OK", "OK", "OK", "OKNO"}, "Error:365,Send data failed CRC check.", 2},
        {{"OK", "OK", "OK", "NOOK"}, "Error:350,Send to dive computer failed.", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        OlderRig r;
        r.computer.firmwareAnswers = c.answers;
        ASSERT_TRUE(r.run(QStringLiteral("sendfirmware ") + path));
        EXPECT_EQ(statusesOf(r.delegate.calls).last(), c.status);
        // For example, {"OK", "OK", "NO"} has one chunk on its way before the refusal, which makes
        // 3 + 1 = 4 writes.
        EXPECT_EQ(r.link->disconnects, 1);
        // DF1 alone when it is refused, else with the two words and the chunks sent.
        EXPECT_EQ(r.link->sent.size(), c.answers.size() == 1 ? 1 : 3 + c.chunks);
    }

    // The error is the only call: a file that cannot be read ends the run before the sending
    // status and the first progress.
    OlderRig missing;
    ASSERT_TRUE(missing.run(QStringLiteral("sendfirmware ") + dir.filePath(QStringLiteral("none.bin"))));
    EXPECT_EQ(missing.delegate.calls, QStringList{"Error:350,Send to dive computer failed."});
}

// A known word without its path and the computer's own "DL1" are refused like an unknown line. The
// result is checked right after sendCommand without a wait, so the refusal has to be reported
// within that call.
TEST(ShearwaterTransport2Test, OtherLinesAreFormatErrors)
{
    for (const char *line : {"upload 1 E0000000 600", "receivelog", "DL1", ""}) {
        OlderRig rig;
        rig.transport.sendCommand(QString::fromLatin1(line));
        EXPECT_EQ(rig.delegate.calls, (QStringList{"Error:55,Command format not recognized.", "complete"})) << line;
        EXPECT_TRUE(rig.link->sent.isEmpty());
    }
}

}

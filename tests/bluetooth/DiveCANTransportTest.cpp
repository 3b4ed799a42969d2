// Both DiveCAN transports against the simulated computer: command lines, uploads, downloads,
// single-message commands, the device listing, negative replies, faults and time-outs.

#include "BluetoothTestSupport.h"

#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/SLIPUtil.h"
#include "parsers/THParserShearwater.h"
#include "parsers/support/ShearwaterEncoder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace BluetoothTest;
using ShearwaterSim::Fault;
using ShearwaterSim::FaultKind;

namespace {

// Refused blocks, negative replies and stalled transfers in an upload all end in this one status,
// so the tests below share it.
const QString kUploadFailed = QStringLiteral("Error:255,Download from dive computer failed.");

// Eight hexadecimal digits without a prefix, padded with zeros, as the command lines take an
// address: 0x80000010 becomes "80000010".
QString address(std::uint32_t value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// with the expected bytes.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The manifest page as the computer sends it: its records, then zeros to 1536 bytes.
QByteArray manifestPage(const ShearwaterSim::SimulatedShearwater &computer)
{
    QByteArray page = computer.manifest();
    page.append(QByteArray(1536 - page.size(), '\0'));
    return page;
}

TEST(DiveCANTransportTest, ManifestUploadRequestsNumberedBlocks)
{
    TransportRig rig(true);
    rig.computer.dives = smallDives(3);
    ASSERT_TRUE(rig.run(QStringLiteral("upload 1 E0000000 600")));

    // The whole frame as sent: source ff, target 01, then the length 0a, which counts the nine
    // message bytes and the 00 before them, then the message and the closing c0. In the message,
    // 24 announces two size bytes and four address bytes, here 0600 and e0000000.
    EXPECT_EQ(QString::fromLatin1(rig.link->sent.first().toHex()), QStringLiteral("ff010a00350024e00000000600c0"));
    // 1536 bytes in blocks of 240: seven blocks, then the end of the transfer.
    EXPECT_EQ(rig.sentMessages(),
              (QStringList{"350024e00000000600", "3601", "3602", "3603", "3604", "3605", "3606", "3607", "37"}));
    EXPECT_EQ(rig.delegate.calls.first(), QStringLiteral("Info:200,Downloading from dive computer..."));
    // The first number is the direction, 0 for an upload and 1 for a download to the computer. The
    // opening report is 0 of 0, so a receiver that divides must handle a zero total.
    EXPECT_EQ(rig.delegate.calls.at(1), QStringLiteral("progress:0,0,0"));
    EXPECT_EQ(rig.delegate.calls.at(2), QStringLiteral("progress:0,240,1536"));
    // The data is handed over before the command completes, so a listener already holds the
    // manifest when it hears the end.
    EXPECT_EQ(rig.delegate.calls.mid(rig.delegate.calls.size() - 3),
              (QStringList{"progress:0,1536,1536", "manifest:1536", "complete"}));
    EXPECT_EQ(rig.delegate.manifest, manifestPage(rig.computer));
    for (const auto &frame : rig.computer.frames) {
        EXPECT_EQ(frame.source, 0xFF);
        EXPECT_EQ(frame.target, 1);
    }
}

// The classic transport stores the upload in a file and does not hand it to the delegate. The
// expected page comes from a separate computer holding the same dives, so it does not depend on
// the transfer under test.
TEST(DiveCANTransportTest, ClassicUploadWritesTheFileWhateverHowRepliesAreCut)
{
    QTemporaryDir dir;
    // The folder does not exist yet and its name holds a blank: the transport has to create it,
    // and has to take the rest of the line as one path.
    const QString path = dir.filePath(QStringLiteral("sub folder/manifest.bin"));
    ShearwaterSim::SimulatedShearwater reference;
    reference.dives = smallDives(3);
    const QByteArray expected = manifestPage(reference);

    // Every reply frame cut at every offset; then in three parts.
    for (qsizetype cut = 0; cut <= 250; ++cut) {
        SCOPED_TRACE(cut);
        TransportRig rig(false);
        rig.computer.dives = smallDives(3);
        if (cut == 250)
            rig.link->split = [](const QByteArray &) { return QList<qsizetype>{3, 5}; };
        else if (cut > 0)
            rig.link->split = [cut](const QByteArray &) { return QList<qsizetype>{cut}; };
        // Without this, a pass that wrote nothing could succeed on the file of the pass before.
        QFile::remove(path);
        THTest::LogCapture log;
        ASSERT_TRUE(rig.run(QStringLiteral("upload 1 E0000000 600 ") + path));
        EXPECT_EQ(readFile(path), expected);
        EXPECT_EQ(statusesOf(rig.delegate.calls), (QStringList{"Info:200,Downloading from dive computer...",
                                                               "Info:205,Download from dive computer complete."}));
        // One request, seven blocks and the end of the transfer: a cut reply must not make the
        // transport ask for a block twice.
        EXPECT_EQ(rig.sentMessages().size(), 9);
        EXPECT_FALSE(rig.delegate.calls.contains(QStringLiteral("manifest:1536")));
        // Parts of a frame wait quietly for the rest.
        EXPECT_FALSE(log.contains(QStringLiteral("Error")));
    }
}

// The Low Energy transport ignores words after the size, while the classic one needs a path there
// and refuses the line before sending anything.
TEST(DiveCANTransportTest, UploadTokenRulesDifferBetweenTheTransports)
{
    TransportRig le(true);
    le.computer.dives = smallDives(3);
    ASSERT_TRUE(le.run(QStringLiteral("upload 1 E0000000 600 extra words")));
    EXPECT_TRUE(le.delegate.calls.contains(QStringLiteral("manifest:1536")));

    TransportRig classic(false);
    ASSERT_TRUE(classic.run(QStringLiteral("upload 1 E0000000 600")));
    EXPECT_EQ(statusesOf(classic.delegate.calls), QStringList{"Error:55,Command format not recognized."});
    EXPECT_TRUE(classic.computer.frames.isEmpty());
}

TEST(DiveCANTransportTest, PackedUploadOfTheRealLogEndsAtItsEndCode)
{
    const QString fixture = THTest::sharedFixture(QStringLiteral("shearwater/dive_log_01.bin"));
    if (fixture.isEmpty())
        GTEST_SKIP() << "The shared Shearwater fixture is not available.";
    TransportRig rig(true);
    ShearwaterSim::Dive dive;
    dive.plainLog = readFile(fixture);
    ASSERT_EQ(dive.plainLog.size(), 14592);
    rig.computer.dives = {dive};
    rig.computer.maxBlockLength = 128;
    const QByteArray packed = rig.computer.packedLog(0);

    // Served in 128-byte blocks, the packed log has a block ending in a zero byte long before its
    // end: a transfer that stopped there would cut the dive.
    int zeroEnds = 0;
    // Looks at the last byte of each full block: 127, 255 and so on. The bound leaves out the
    // final byte of the log, since a zero there would not be an early end.
    for (qsizetype at = 127; at < packed.size() - 1; at += 128)
        zeroEnds += packed.at(at) == 0;
    // Guards the test itself: if no block ended in zero, the upload below would pass without
    // having met the case it is meant for.
    EXPECT_GE(zeroEnds, 1);

    // The size asked for, ffffff, is far more than the packed log holds, so reaching the requested
    // length cannot be what stops the transfer.
    ASSERT_TRUE(rig.run(QStringLiteral("uploadcompressed 1 %1 ffffff 10").arg(address(rig.computer.uploadAddress(0)))));
    EXPECT_EQ(rig.delegate.dive, packed);
    EXPECT_EQ(THParserShearwater::decodeLog(rig.delegate.dive), dive.plainLog);
    EXPECT_EQ(rig.sentMessages().last(), QStringLiteral("37"));
    EXPECT_EQ(rig.delegate.calls.last(), QStringLiteral("complete"));
}

TEST(DiveCANTransportTest, RefusedBlocksEndTheUpload)
{
    // Here the transport is the one that refuses: it answers a bad block with its own negative
    // reply. In 7f7673, 7f marks the refusal, 76 is the reply being refused and 73 the reason.
    // That refusal must be the last message sent, with no 37 after it.
    const struct {
        const char *name;
        Fault fault;
        const char *line;
        QString refusal;
    } cases[] = {
        {"wrong counter", Fault{FaultKind::WrongCounter, 0x36, 2}, "upload 1 E0000000 600", "7f7673"},
        {"longer than announced", Fault{FaultKind::OversizeBlock, 0x36, 1}, "upload 1 E0000000 600", "7f7624"},
        // A block of 128 bytes for a buffer of 0x40.
        {"overflow", Fault{FaultKind::Silence, 0x99, 1}, "uploadcompressed 1 %1 40 10", "7f7671"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TransportRig rig(true);
        rig.computer.dives = smallDives(3);
        rig.computer.maxBlockLength = 128;
        rig.computer.dives[0].plainLog.append(QByteArray(2000, '\x33'));
        rig.computer.faults = {c.fault};
        QString line = QString::fromLatin1(c.line);
        // Only the packed upload has a place for the address; calling arg() on a line without a
        // marker would make Qt log a warning.
        if (line.contains(QLatin1String("%1")))
            line = line.arg(address(rig.computer.uploadAddress(0)));
        ASSERT_TRUE(rig.run(line));
        EXPECT_EQ(rig.sentMessages().last(), c.refusal);
        EXPECT_EQ(statusesOf(rig.delegate.calls).last(), kUploadFailed);
        EXPECT_EQ(rig.delegate.completions(), 1);
        EXPECT_FALSE(rig.delegate.calls.contains(QStringLiteral("manifest:1536")));
    }
}

TEST(DiveCANTransportTest, NegativeRepliesEndEachCommandWithItsError)
{
    // A fault names the service it hits and which request of that service, counted from 1: 0x36
    // with 3 refuses the third block. Refusing 0x37 fails the upload too, although all its data
    // has arrived by then. The single-message commands each report an error code of their own.
    const struct {
        const char *line;
        Fault fault;
        bool lowEnergy;
        QString error;
    } cases[] = {
        {"upload 1 E0000000 600", Fault{FaultKind::Negative, 0x35, 1, 0x31}, true, kUploadFailed},
        {"upload 1 E0000000 600", Fault{FaultKind::Negative, 0x36, 3, 0x72}, true, kUploadFailed},
        {"upload 1 E0000000 600", Fault{FaultKind::Negative, 0x37, 1, 0x72}, true, kUploadFailed},
        {"uds 1 2E 90 20 00", Fault{FaultKind::Negative, 0x2E, 1}, true, "Error:505,UDS message error."},
        {"wdbi 1 9020 00", Fault{FaultKind::Negative, 0x2E, 1}, false, "Error:515,WDBI message error."},
        {"rdbi 1 8010", Fault{FaultKind::Negative, 0x22, 1}, true, "Error:525,RDBI message error."},
        {"rdbi 1 8010", Fault{FaultKind::Negative, 0x22, 1}, false, "Error:525,RDBI message error."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        TransportRig rig(c.lowEnergy);
        rig.computer.dives = smallDives(3);
        rig.computer.faults = {c.fault};
        THTest::LogCapture log;
        ASSERT_TRUE(rig.run(QString::fromLatin1(c.line)));
        EXPECT_EQ(statusesOf(rig.delegate.calls).last(), c.error);
        EXPECT_EQ(rig.delegate.completions(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("[DiveCANTransport] Received UDS Negative Response")));
    }
}

TEST(DiveCANTransportTest, SingleMessageCommands)
{
    TransportRig le(true);
    ASSERT_TRUE(le.run(QStringLiteral("RDBI 1 8010")));
    // The command word may be in capitals. The raw reply is handed over complete, while the status
    // leaves out its first three bytes, 62 80 10. What remains is ASCII: 30 41 31 42 32 43 33 44
    // reads "0A1B2C3D".
    EXPECT_EQ(le.delegate.calls, (QStringList{"Info:520,RDBI message sent.", "raw:6280103041314232433344",
                                              "Info:521,30 41 31 42 32 43 33 44", "complete"}));
    ASSERT_TRUE(le.run(QStringLiteral("wdbi 1 9020 00")));
    ASSERT_TRUE(le.run(QStringLiteral("uds 1 2E 90 20 00")));
    // wdbi with an identifier and uds with single bytes lead to the same message, 2e902000. They
    // differ in their statuses: wdbi reports success in words, uds prints the whole reply.
    EXPECT_EQ(le.sentMessages(), (QStringList{"228010", "2e902000", "2e902000"}));
    // The calls of all three commands are still in the list, so the first two statuses, those of
    // rdbi, are skipped.
    EXPECT_EQ(statusesOf(le.delegate.calls).mid(2),
              (QStringList{"Info:510,WDBI message sent.", "Info:511,WDBI returned successfully.",
                           "Info:500,UDS message sent.", "Info:501,6E 90 20"}));

    // The classic transport does not hand the raw reply over.
    TransportRig classic(false);
    ASSERT_TRUE(classic.run(QStringLiteral("rdbi 1 8011")));
    EXPECT_EQ(classic.delegate.calls, (QStringList{"Info:520,RDBI message sent.", "Info:521,56 39 32", "complete"}));
}

TEST(DiveCANTransportTest, MalformedLinesEndWithAFormatError)
{
    // Too few or too many tokens, a digit that is not hexadecimal, more than eight digits, an
    // unknown word and an empty line. The doubled blank in "rdbi  1 8010" also counts as an error;
    // blanks are not merged.
    const char *lines[] = {"rdbi 1",
                           "rdbi 1 8010 00",
                           "rdbi 1 80g0",
                           "rdbi 1 123456789",
                           "frob 1 2",
                           "upload",
                           "",
                           "wdbi 1 9020",
                           "uds 1 2E",
                           "devicelist",
                           "devicelist 1 2",
                           "rdbi  1 8010",
                           "download 1",
                           "uploadcompressed 1 0 ffffff"};
    for (const bool lowEnergy : {true, false}) {
        // One rig serves all the lines, so each refusal must also leave the transport ready for
        // the next command.
        TransportRig rig(lowEnergy);
        for (const char *line : lines) {
            SCOPED_TRACE(line);
            rig.delegate.calls.clear();
            // The calls are compared without running the event loop, so both the error and the
            // completion have to be delivered before sendCommand returns.
            rig.transport->sendCommand(QString::fromLatin1(line));
            EXPECT_EQ(rig.delegate.calls, (QStringList{"Error:55,Command format not recognized.", "complete"}));
        }
        // Bytes that would not fit one frame.
        QString many = QStringLiteral("uds 1");
        // The length byte of a frame counts the message plus one, so a message can have 254 bytes
        // at most. These 255 would need a length of 256, which does not fit the byte.
        for (int i = 0; i < 255; ++i)
            many += QStringLiteral(" 1");
        rig.delegate.calls.clear();
        rig.transport->sendCommand(many);
        EXPECT_EQ(rig.delegate.calls, (QStringList{"Error:55,Command format not recognized.", "complete"}));
        EXPECT_TRUE(rig.computer.frames.isEmpty());
    }
}

TEST(DiveCANTransportTest, DownloadSendsBlocksAndReportsTheVerdict)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.bin"));
    QByteArray firmware(600, '\0');
    // Seven is odd, so each run of 256 bytes holds every value once, including 0xC0 and 0xDB,
    // which SLIP must escape. Neighbouring 128-byte blocks differ, so swapping two of them would
    // show.
    for (int i = 0; i < firmware.size(); ++i)
        firmware[i] = char(i * 7);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(firmware);
    // Closing flushes the buffered bytes to disk; the transport opens the file by its path and
    // must find all 600.
    file.close();

    TransportRig rig(false);
    ASSERT_TRUE(rig.run(QStringLiteral("download 1 90000000 ") + path));
    const QStringList sent = rig.sentMessages();
    ASSERT_EQ(sent.size(), 7);
    EXPECT_EQ(sent.first(), QStringLiteral("340024900000000258"));
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(sent.at(i).left(4), QStringLiteral("36%1").arg(i, 2, 10, QLatin1Char('0')));
        // Two hexadecimal digits make a byte, and 36 and the counter are taken off. The 600 bytes
        // go out as four blocks of 128 and one of 88.
        EXPECT_EQ(sent.at(i).size() / 2 - 2, i < 5 ? 128 : 88);
    }
    EXPECT_EQ(sent.last(), QStringLiteral("37"));
    EXPECT_EQ(rig.computer.received, firmware);
    EXPECT_EQ(rig.delegate.calls,
              (QStringList{"Info:305,Sending to dive computer...", "progress:1,0,0", "progress:1,128,600",
                           "progress:1,256,600", "progress:1,384,600", "progress:1,512,600", "progress:1,600,600",
                           "Info:310,Send to dive computer complete.", "complete"}));

    // The verdict arrives after the data has been sent. 0 is success, 1 and 2 have errors of their
    // own, and 7 and -1 fall to the general failure. The last two rows keep the good verdict and
    // vary only the block maximum.
    const struct {
        int verdict;
        std::uint32_t maxBlock;
        QString status;
    } verdicts[] = {
        {1, 0x82, "Error:365,Send data failed CRC check."},
        {2, 0x82, "Error:375,Send data version rejected by dive computer."},
        {7, 0x82, "Error:350,Send to dive computer failed."},
        {-1, 0x82, "Error:350,Send to dive computer failed."},
        // Blocks are held to what a frame carries; a maximum under 3 leaves no room for data.
        {0, 0x1000, "Info:310,Send to dive computer complete."},
        {0, 2, "Error:350,Send to dive computer failed."},
    };
    for (const auto &v : verdicts) {
        // Two statuses occur twice in the table, so the block maximum is added to tell the rows
        // apart.
        SCOPED_TRACE(v.status.toStdString() + " " + std::to_string(v.maxBlock));
        TransportRig r(false);
        r.computer.downloadVerdict = v.verdict;
        r.computer.downloadMaxBlockLength = v.maxBlock;
        ASSERT_TRUE(r.run(QStringLiteral("download 1 90000000 ") + path));
        EXPECT_EQ(statusesOf(r.delegate.calls).last(), v.status);
        EXPECT_EQ(r.delegate.completions(), 1);
        if (v.maxBlock == 0x1000) {
            // 254 bytes are 36, the counter and 252 bytes of file data, although the computer
            // would accept 4096. The 600 bytes then travel as 252, 252 and 96.
            EXPECT_EQ(r.sentMessages().at(1).size() / 2, 254);
            EXPECT_EQ(r.computer.received, firmware);
        }
    }

    // The file is read before the computer is contacted, so a missing one ends the command with no
    // frame sent and no status about a transfer.
    TransportRig missing(false);
    ASSERT_TRUE(missing.run(QStringLiteral("download 1 90000000 ") + dir.filePath(QStringLiteral("none.bin"))));
    EXPECT_EQ(missing.delegate.calls, (QStringList{"Error:370,Read send data from file failed.", "complete"}));
    EXPECT_TRUE(missing.computer.frames.isEmpty());
}

TEST(DiveCANTransportTest, DeviceListingOfTwoDevices)
{
    for (const bool lowEnergy : {true, false}) {
        SCOPED_TRACE(lowEnergy ? "Bluetooth LE" : "classic");
        TransportRig rig(lowEnergy);
        rig.computer.busAddresses = QByteArray("\x01\x02", 2);
        rig.computer.identities.insert(2, QByteArray("\x05", 1)); // a manufacturer only
        rig.computer.knowsHardwareType = false;
        rig.computer.logSupport = QByteArray("\x01\x80\x00\x00\x10", 5); // flag and address only
        ASSERT_TRUE(rig.run(QStringLiteral("devicelist 1")));

        // 8000 fetches the bus addresses. For each device, 8101 or 8102 then asks for its
        // identity, and the requests from 8010 on ask for its details. The order matters to the
        // fault counts in the failure test below.
        QStringList expectedRequests{"228000", "228101", "228010", "228011", "228021", "228050", "228020",
                                     "228102", "228010", "228011", "228021", "228050", "228020"};
        // The classic transport does not ask for the hardware type, so its requests for each
        // device are one fewer.
        if (!lowEnergy)
            expectedRequests.removeAll(QStringLiteral("228050"));
        EXPECT_EQ(rig.sentMessages(), expectedRequests);
        // Gateway questions go to the gateway, device questions to the device.
        EXPECT_EQ(rig.computer.frames.at(2).target, 1);
        // This is the second device's 8010 request. It follows 8000 and the first device's six
        // requests and then 8102, which makes index 8; without 8050 it is index 7.
        EXPECT_EQ(rig.computer.frames.at(lowEnergy ? 8 : 7).target, 2);
        EXPECT_EQ(statusesOf(rig.delegate.calls),
                  (QStringList{"Info:400,Listing Dive CAN devices...",
                               "Info:405,1, 0A1B2C3D, 1 Petrel, V92, DF=1 90000000 40000, UL=1 80000010 0",
                               "Info:405,2, 0A1B2C3D, 5 , V92, DF=1 90000000 40000, UL=1 80000010 0",
                               "Info:410,2 device(s) found."}));
        EXPECT_EQ(rig.delegate.completions(), 1);
        if (lowEnergy) {
            ASSERT_EQ(rig.transport->deviceList().size(), 2);
            // Without an answer to the hardware type the entry keeps its placeholder.
            EXPECT_EQ(rig.transport->deviceList().at(0).hardwareType, QStringLiteral("xx-xx"));
            // An identity without a name does not end the listing: the device is still counted,
            // its status has a blank where the name would be, and its description stays null.
            EXPECT_TRUE(rig.transport->deviceList().at(1).description.isNull());
        }
    }

    TransportRig withType(true);
    ASSERT_TRUE(withType.run(QStringLiteral("devicelist 1")));
    EXPECT_EQ(withType.transport->deviceList().at(0).hardwareType, QStringLiteral("12-34"));
}

TEST(DiveCANTransportTest, DeviceListingFailures)
{
    // The last number counts the 0x22 requests: the first is the address list, the third the
    // serial number. The sixth is 8020 on the classic transport; on Low Energy it would be 8050,
    // which a listing can do without, so that case needs the classic one. An empty address list is
    // a result, not an error.
    const struct {
        const char *name;
        bool lowEnergy;
        QByteArray addresses;
        Fault fault;
        QString status;
    } cases[] = {
        {"no devices", true, QByteArray(), Fault{FaultKind::Silence, 0x99}, "Info:410,0 device(s) found."},
        {"no address list", true, QByteArray("\x01", 1), Fault{FaultKind::Negative, 0x22, 1},
         "Error:425,Could not retrive device list."},
        {"no serial number", true, QByteArray("\x01", 1), Fault{FaultKind::Negative, 0x22, 3},
         "Error:425,Could not retrive device list."},
        {"no firmware layout, classic", false, QByteArray("\x01", 1), Fault{FaultKind::Negative, 0x22, 6},
         "Error:425,Could not retrive device list."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TransportRig rig(c.lowEnergy);
        rig.computer.busAddresses = c.addresses;
        rig.computer.faults = {c.fault};
        ASSERT_TRUE(rig.run(QStringLiteral("devicelist 1")));
        EXPECT_EQ(statusesOf(rig.delegate.calls).last(), c.status);
        EXPECT_EQ(rig.delegate.completions(), 1);
    }
}

TEST(DiveCANTransportTest, ASilentComputerTimesOut)
{
    // The silence begins at different stages: at the only request, at the third block with data
    // already received, and at the fourth question of a listing. All of them end in the same
    // status, whose text speaks of a download even for rdbi and devicelist.
    const struct {
        const char *line;
        Fault fault;
    } cases[] = {
        {"rdbi 1 8010", Fault{FaultKind::Silence, -1, 1}},
        {"upload 1 E0000000 600", Fault{FaultKind::Silence, 0x36, 3}},
        {"devicelist 1", Fault{FaultKind::Silence, 0x22, 4}},
        // Garbage is dropped; the command still waits for its reply.
        {"upload 1 E0000000 600", Fault{FaultKind::Garbage, 0x36, 2}},
    };
    for (const bool lowEnergy : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.line);
            TransportRig rig(lowEnergy);
            rig.computer.faults = {c.fault};
            rig.transport->setReplyTimeout(40);
            THTest::LogCapture log;
            QString line = QString::fromLatin1(c.line);
            if (!lowEnergy && line.startsWith(QLatin1String("upload")))
                line += QStringLiteral(" /dev/null");
            ASSERT_TRUE(rig.run(line));
            EXPECT_EQ(statusesOf(rig.delegate.calls).last(),
                      QStringLiteral("Error:275,Download from dive computer timed out."));
            EXPECT_EQ(rig.delegate.completions(), 1);
            // A command that timed out must also release the transport, or it would still count as
            // running.
            EXPECT_FALSE(rig.transport->isCommandRunning());
        }
    }
}

TEST(DiveCANTransportTest, StuckOrUnaskedReplies)
{
    // A computer that answers every block with no data.
    TransportRig rig(true);
    rig.computer.maxBlockLength = 0;
    ASSERT_TRUE(rig.run(QStringLiteral("upload 1 E0000000 600")));
    // The upload request and sixteen block requests, with no 37 after them. Empty blocks bring the
    // transfer no nearer to its size, so the transport gives up after sixteen instead of asking
    // for ever.
    EXPECT_EQ(rig.sentMessages().size(), 1 + 16);
    EXPECT_EQ(statusesOf(rig.delegate.calls).last(), kUploadFailed);

    // A reply that answers no command: no delegate call, nothing sent.
    for (const bool lowEnergy : {true, false}) {
        TransportRig idle(lowEnergy);
        THTest::LogCapture log;
        idle.transport->dataReceived(
            SLIPUtil::encode(DiveCANLinkMessage(1, 0xFF, 0, QByteArray::fromHex("62800001")).dataGram()));
        EXPECT_TRUE(idle.delegate.calls.isEmpty());
        EXPECT_TRUE(idle.computer.frames.isEmpty());
    }
}

}

// Random and damaged bytes from a peer into both receive paths: nothing breaks, every command
// still ends exactly once, and the next good command works.

#include "BluetoothTestSupport.h"

#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/SLIPUtil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <random>

using namespace BluetoothTest;

namespace {

// The message goes into a link message between addresses 1 and 0xFF and is then SLIP-encoded, so
// an undamaged piece is a complete frame ending in 0xC0.
QByteArray frameOf(const QByteArray &message)
{
    return SLIPUtil::encode(DiveCANLinkMessage(1, 0xFF, 0, message).dataGram());
}

// Replies of every kind the transports read, as a computer would send them.
std::vector<QByteArray> typicalReplies()
{
    // The block of 0x5A bytes passes through the encoder unchanged. The 17 bytes of 0xC0 equal the
    // frame end, so each becomes an escape pair, and a flip or a cut can land inside a pair.
    return {frameOf(QByteArray::fromHex("7520f000")),
            frameOf(QByteArray::fromHex("7601") + QByteArray(240, '\x5A')),
            frameOf(QByteArray::fromHex("7602") + QByteArray(17, '\xC0')),
            frameOf(QByteArray::fromHex("77")),
            frameOf(QByteArray::fromHex("7701")),
            frameOf(QByteArray::fromHex("744082000000")),
            frameOf(QByteArray::fromHex("62800001020304")),
            frameOf(QByteArray::fromHex("6281010150657472656c")),
            frameOf(QByteArray::fromHex("6e9020")),
            frameOf(QByteArray::fromHex("7f3672"))};
}

// Joins one to three pieces, each damaged in its own way or left intact. Every choice is drawn
// from the caller's generator, so a failing seed replays the same bytes; adding or moving a draw
// changes the streams of all seeds. The result can be empty, when a piece is cut to nothing or a
// random piece gets length 0.
QByteArray damaged(std::mt19937 &random)
{
    static const std::vector<QByteArray> replies = typicalReplies();
    QByteArray bytes;
    const int pieces = 1 + int(random() % 3);
    for (int i = 0; i < pieces; ++i) {
        QByteArray piece = replies[random() % replies.size()];
        switch (random() % 4) {
        case 0: // flipped bytes
            // The limit is drawn again on each pass. The first pass runs whatever is drawn and f =
            // 4 fails even the largest limit, so one to four bytes are overwritten, low counts
            // being likelier.
            for (int f = 0; f < 1 + int(random() % 4); ++f)
                piece[qsizetype(random() % piece.size())] = char(random() % 256);
            break;
        case 1: // cut short
            // The new length is at most size - 1, so the closing 0xC0 is lost and the next piece
            // runs into this unfinished frame.
            piece.truncate(qsizetype(random() % piece.size()));
            break;
        case 2: { // random bytes rich in the framing bytes
            piece = QByteArray(qsizetype(random() % 600), '\0');
            for (char &c : piece)
                c = random() % 3 == 0 ? (random() % 2 ? char(0xC0) : char(0xDB)) : char(random() % 256);
            break;
        }
        default:
            break; // intact
        }
        bytes.append(piece);
    }
    return bytes;
}

TEST(DiveCANRobustnessTest, DamagedStreamsIntoBothReceivePaths)
{
    THTest::LogCapture log;
    for (const bool lowEnergy : {true, false}) {
        for (quint32 seed = 1; seed <= 150; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937 random(seed);
            TransportRig rig(lowEnergy);
            // A damaged stream can swallow the computer's real reply, and the command then ends by
            // this time-out. A short one keeps 300 rounds quick.
            rig.transport->setReplyTimeout(30);
            ShearwaterSim::Dive dive;
            dive.plainLog = QByteArray(3000, '\x11');
            rig.computer.dives = {dive};

            // While idle: dropped, nothing answered.
            for (int i = 0; i < 5; ++i)
                rig.transport->dataReceived(damaged(random));
            EXPECT_TRUE(rig.delegate.calls.isEmpty());
            EXPECT_TRUE(rig.computer.frames.isEmpty());

            // During a command, in parts of any size, between the computer's real replies.
            const char *lines[] = {"upload 1 E0000000 600", "devicelist 1", "rdbi 1 8021", "uds 1 22 80 10"};
            QString line = QString::fromLatin1(lines[seed % 4]);
            // The classic transport wants a target file as the last token; without it the line
            // would be a format error and no transfer would run.
            if (!lowEnergy && line.startsWith(QLatin1String("upload")))
                line += QStringLiteral(" /dev/null");
            rig.transport->sendCommand(line);
            // Damage stops once the command has completed. Handling events after each stream lets
            // the computer's replies arrive between the damaged ones.
            for (int i = 0; i < 6 && rig.delegate.completions() == 0; ++i) {
                const QByteArray bytes = damaged(random);
                for (qsizetype at = 0; at < bytes.size();) {
                    const qsizetype part = 1 + qsizetype(random() % 64);
                    rig.transport->dataReceived(bytes.mid(at, part));
                    at += part;
                }
                QCoreApplication::processEvents();
            }
            ASSERT_TRUE(THTest::waitUntil([&] { return rig.delegate.completions() > 0; }));
            // Another round of events gives a second completion the chance to show before the
            // count is checked.
            QCoreApplication::processEvents();
            EXPECT_EQ(rig.delegate.completions(), 1);

            // The next good command works.
            rig.delegate.calls.clear();
            ASSERT_TRUE(rig.run(QStringLiteral("rdbi 1 8010")));
            EXPECT_EQ(statusesOf(rig.delegate.calls).last(), QStringLiteral("Info:521,30 41 31 42 32 43 33 44"));
            EXPECT_EQ(rig.delegate.completions(), 1);
        }
    }
}

}

// Status strings: completing the entries with directives and taking strings apart.

#include "bluetooth/ShearwaterStatusCodes.h"

#include <gtest/gtest.h>

namespace {

using namespace ShearwaterStatusCodes;

// Each row goes through split and is checked for both halves of its result. The device entry is
// the hard one, because its message holds five more commas that must survive the cut.
TEST(ShearwaterStatusCodesTest, SplitAtTheFirstCommaOnly)
{
    // The upper addresses do not fit a signed 32-bit int, so they are passed as qint64. They come
    // out as plain hexadecimal without a prefix: 0x90000000 becomes 90000000.
    const QString device =
        format(deviceFound, {1, QStringLiteral("0A1B2C3D"), 1, QStringLiteral("Petrel"), QStringLiteral("V92"), 1,
                             qint64(0x90000000), qint64(0x40000), 1, qint64(0x80000000), qint64(0x800000)});
    EXPECT_EQ(device, QStringLiteral("405,1, 0A1B2C3D, 1 Petrel, V92, DF=1 90000000 40000, UL=1 80000000 800000"));

    // The hand-made rows fix the edge cases. Leading digits count, so "12x" gives 12, while "abc"
    // and an empty code give 0. Without a comma the whole string becomes the message with code 0,
    // and an empty string gives 0 and an empty message.
    const struct {
        QString status;
        int code;
        QString message;
    } cases[] = {
        {device, 405, QStringLiteral("1, 0A1B2C3D, 1 Petrel, V92, DF=1 90000000 40000, UL=1 80000000 800000")},
        {format(rdbiReply, {QStringLiteral("30 41 31 42")}), 521, QStringLiteral("30 41 31 42")},
        {format(devicesFound, {2}), 410, QStringLiteral("2 device(s) found.")},
        {deviceListFailed, 425, QStringLiteral("Could not retrive device list.")},
        {QStringLiteral("abc,Something happened, twice"), 0, QStringLiteral("Something happened, twice")},
        {QStringLiteral("12x,Twelve"), 12, QStringLiteral("Twelve")},
        {QStringLiteral("No comma at all"), 0, QStringLiteral("No comma at all")},
        {QStringLiteral(",Empty code"), 0, QStringLiteral("Empty code")},
        {QString(), 0, QString()},
    };
    for (const auto &c : cases) {
        const Status s = split(c.status);
        EXPECT_EQ(s.code, c.code) << c.status.toStdString();
        EXPECT_EQ(s.message, c.message) << c.status.toStdString();
    }
}

TEST(ShearwaterStatusCodesTest, EveryEntryIsCodeCommaMessage)
{
    // The array must stand in ascending order of the codes, since the loop below compares each
    // entry with the one before it. A new entry belongs at the place of its code, not at the end.
    const QString entries[] = {waitTimedOut,
                               commandFormat,
                               connecting,
                               shearwaterConnection,
                               diveCANConnection,
                               scanning,
                               scanFound,
                               connectingPrevious,
                               irdaNotAvailable,
                               radioNotAvailable,
                               connectFailed,
                               connectTimedOut,
                               scanFoundNone,
                               alreadyConnected,
                               scanFailed,
                               downloading,
                               downloadComplete,
                               downloadFailed,
                               writeFileFailed,
                               downloadChecksum,
                               downloadTimedOut,
                               sending,
                               sendComplete,
                               sendFailed,
                               sendRejected,
                               sendSizeRejected,
                               sendCRC,
                               readSendFile,
                               sendVersionRejected,
                               listing,
                               deviceFound,
                               devicesFound,
                               deviceListFailed,
                               udsSent,
                               udsReply,
                               udsError,
                               udsText,
                               wdbiSent,
                               wdbiSuccess,
                               wdbiError,
                               wdbiNegative,
                               rdbiSent,
                               rdbiReply,
                               rdbiError,
                               rdbiNegative};
    // Starting from 0 makes an entry without a readable code fail too, because split returns 0 for
    // it.
    int previous = 0;
    for (const QString &entry : entries) {
        const Status s = split(entry);
        EXPECT_GT(s.code, previous) << entry.toStdString();
        EXPECT_FALSE(s.message.isEmpty()) << entry.toStdString();
        previous = s.code;
    }
    // This is the code of the last entry, so it changes when an entry with a higher code is
    // appended.
    EXPECT_EQ(previous, 526);
    // "%d%%" with 7 gives "7%", and "%@" takes the string. Nothing is left for "%X", which leaves
    // no text, so only the space before it remains at the end.
    EXPECT_EQ(format(QStringLiteral("%d%% %@ %X"), {7, QStringLiteral("x")}), QStringLiteral("7% x "));
}

}

// SLIP framing, DiveCAN link frames and the bit counts of the variable-length fields.

#include "bluetooth/BitBuddy.h"
#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/SLIPUtil.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Checks three small codecs against byte vectors written by hand as hexadecimal text: the SLIP
// encoder and decoder, the link frame that carries a message between two addresses, and the bit
// and byte counts of a number. SLIP is also tried on random data. hexBytes turns the text into
// bytes, and results are mostly compared as hexadecimal text so that a failure shows readable
// bytes. The tests share no state.
QByteArray hexBytes(const char *text)
{
    return QByteArray::fromHex(text);
}

TEST(SLIPUtilTest, EncodeAndDecodeVectors)
{
    // Encoding escapes both special bytes and closes with one END; decoding undoes it.
    const struct {
        QByteArray plain;
        QByteArray framed;
    } both[] = {
        {hexBytes("C0DB01"), hexBytes("DBDCDBDD01C0")},
        {QByteArray(), hexBytes("C0")},
        {hexBytes("0102"), hexBytes("0102C0")},
    };
    // C0 becomes DB DC and DB becomes DB DD, so C0 DB 01 takes five bytes plus the END.
    for (const auto &c : both) {
        EXPECT_EQ(SLIPUtil::encode(c.plain).toHex(), c.framed.toHex());
        // An empty message encodes to a lone END, which decode skips as a leading one, so it
        // cannot come back.
        if (!c.plain.isEmpty()) {
            ASSERT_TRUE(SLIPUtil::decode(c.framed).has_value()) << c.framed.toHex().constData();
            EXPECT_EQ(SLIPUtil::decode(c.framed)->toHex(), c.plain.toHex());
        }
    }

    // Leading ENDs are skipped, the rest after the closing END ignored; no closed non-empty
    // frame is nothing; an escape of another byte keeps that byte.
    const struct {
        QByteArray input;
        std::optional<QByteArray> frame;
    } decoded[] = {
        {hexBytes("C0C00102C003C0"), hexBytes("0102")},
        {hexBytes("0102"), std::nullopt},
        {hexBytes("C0"), std::nullopt},
        {QByteArray(), std::nullopt},
        {hexBytes("DB41C0"), hexBytes("41")},
        {hexBytes("01DB"), std::nullopt},
        {hexBytes("01DBC0"), std::nullopt}, // the END is escaped data, and then the input ends
    };
    for (const auto &c : decoded) {
        const auto frame = SLIPUtil::decode(c.input);
        ASSERT_EQ(frame.has_value(), c.frame.has_value()) << c.input.toHex().constData();
        if (frame) {
            EXPECT_EQ(frame->toHex(), c.frame->toHex());
        }
    }
}

TEST(SLIPUtilTest, RandomBytesRichInSpecialBytesComeBack)
{
    std::mt19937 random(33);
    const char special[] = {char(0xC0), char(0xDB), char(0xDC), char(0xDD)};
    for (int round = 0; round < 500; ++round) {
        // At least one byte, because an empty message does not survive the round trip.
        QByteArray plain(qsizetype(1 + random() % 300), '\0');
        for (char &c : plain)
            c = random() % 2 ? special[random() % 4] : char(random() % 256);
        const QByteArray framed = SLIPUtil::encode(plain);
        // At worst each byte is escaped to two and the END is added: 300 bytes give at most 601.
        ASSERT_LE(framed.size(), 2 * plain.size() + 1);
        EXPECT_EQ(framed.count(char(0xC0)), 1);
        qsizetype consumed = 0;
        // The added bytes are a second frame; decode must stop at the first END and report only
        // the first frame's length as consumed.
        const auto back = SLIPUtil::decode(framed + hexBytes("AABBC0"), &consumed);
        ASSERT_TRUE(back.has_value()) << "round " << round;
        EXPECT_EQ(*back, plain) << "round " << round;
        EXPECT_EQ(consumed, framed.size());
    }
}

TEST(DiveCANLinkMessageTest, FramesBothWaysAndRefusals)
{
    // The third byte counts the type and the data, so three data bytes give 04.
    const DiveCANLinkMessage probe(0xFF, 1, 0, hexBytes("228010"));
    EXPECT_EQ(probe.dataGram().toHex(), QByteArray("ff010400228010"));
    // Header values are written as their low byte.
    EXPECT_EQ(DiveCANLinkMessage(0x1FF, 0x180, 0x100, QByteArray()).dataGram().toHex(), QByteArray("ff800100"));

    const struct {
        QByteArray bytes;
        bool parses;
        // For refused bytes these are fillers that are not compared.
        int source, target, type;
        QByteArray data;
    } cases[] = {
        {hexBytes("ff010400228010"), true, 0xFF, 1, 0, hexBytes("228010")},
        {hexBytes("ff010100"), true, 0xFF, 1, 0, QByteArray()},
        {hexBytes("01ff02007f99"), true, 1, 0xFF, 0, hexBytes("7f")}, // bytes past the length are ignored
        {hexBytes("ff010000"), false, 0, 0, 0, {}}, // zero length byte
        {hexBytes("ff01050062"), false, 0, 0, 0, {}}, // announces more than is there
        {hexBytes("ff0101"), false, 0, 0, 0, {}}, // shorter than 4 bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().constData());
        const auto message = DiveCANLinkMessage::parse(c.bytes);
        ASSERT_EQ(message.has_value(), c.parses);
        if (!message)
            continue;
        EXPECT_EQ(message->sourceAddress(), c.source);
        EXPECT_EQ(message->targetAddress(), c.target);
        EXPECT_EQ(message->messageType(), c.type);
        EXPECT_EQ(message->data().toHex(), c.data.toHex());
    }
}

TEST(DiveCANLinkMessageTest, DataThatDoesNotFitAFrameIsNeverBuilt)
{
    const QByteArray most(DiveCANLinkMessage::maxDataLength, 'x');
    const QByteArray frame = DiveCANLinkMessage(0xFF, 1, 0, most).dataGram();
    // The length byte holds at most 255, which is the type and 254 data bytes; with the three
    // bytes before the type that makes 258. One more data byte would need 256.
    ASSERT_EQ(frame.size(), 258);
    EXPECT_EQ(quint8(frame.at(2)), 255);
    EXPECT_EQ(DiveCANLinkMessage::parse(frame)->data(), most);
    EXPECT_TRUE(DiveCANLinkMessage(0xFF, 1, 0, most + 'y').dataGram().isEmpty());
}

TEST(BitBuddyTest, BitAndByteLengths)
{
    // 0 needs no bits and no bytes; otherwise bits round up to whole bytes, as 0x600 with 11 bits
    // takes 2.
    const struct {
        std::uint32_t value;
        int bits;
        int bytes;
    } cases[] = {{0, 0, 0},      {1, 1, 1},         {0xFF, 8, 1},        {0x100, 9, 2},
                 {0x600, 11, 2}, {0xFFFFFF, 24, 3}, {0x80000000, 32, 4}, {0xE0000000, 32, 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(BitBuddy::bitLength(c.value), c.bits) << c.value;
        EXPECT_EQ(BitBuddy::byteLength(c.value), c.bytes) << c.value;
    }
}

}

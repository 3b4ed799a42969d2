// The diagnostic-service messages: each encodes to its layout and decodes back, refuses what
// is too short or malformed, and never reads past its input.

#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/NegativeResponse.h"
#include "bluetooth/ReadDataByIdentifierMessage.h"
#include "bluetooth/ReadDataByIdentifierResponse.h"
#include "bluetooth/RequestDownloadMessage.h"
#include "bluetooth/RequestDownloadResponse.h"
#include "bluetooth/RequestTransferExitMessage.h"
#include "bluetooth/RequestTransferExitResponse.h"
#include "bluetooth/RequestUploadMessage.h"
#include "bluetooth/RequestUploadResponse.h"
#include "bluetooth/SLIPUtil.h"
#include "bluetooth/TransferDataMessage.h"
#include "bluetooth/TransferDataResponse.h"
#include "bluetooth/WriteDataByIdentifierMessage.h"
#include "bluetooth/WriteDataByIdentifierResponse.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// Runs the message classes through one table of byte vectors and checks what they read and write.
// Each class is wrapped in a Kind, two functions that hide its type: one gives the parsed fields
// as text, the other the bytes written from the parsed message. kinds() finds the wrapper by
// service id, and vectors() names the id, the bytes and the expected text. Two tests loop over
// both tables, so a new class needs an entry in kinds() and examples in vectors(); messages built
// from numbers are checked in a list of their own.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QString h(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// A message class seen through its parse: its fields as text, and its bytes written again.
struct Kind {
    // Nothing when the class refuses the bytes, so a refusal is compared like any other result.
    std::function<std::optional<QString>(const QByteArray &)> fields;
    // Written from the parsed message, so it can differ from the input, for example when surplus
    // bytes were dropped.
    std::function<std::optional<QByteArray>(const QByteArray &)> again;
};

template <typename M> std::optional<QByteArray> again(const QByteArray &bytes)
{
    const auto m = M::parse(bytes);
    return m ? std::optional<QByteArray>(m->dataGram()) : std::nullopt;
}

template <typename M> Kind identifierKind()
{
    return {[](const QByteArray &b) -> std::optional<QString> {
                const auto m = M::parse(b);
                return m ? std::optional<QString>(QStringLiteral("id=%1").arg(m->dataIdentifier(), 0, 16))
                         : std::nullopt;
            },
            again<M>};
}

// For messages with an identifier and data after it, the read response and the write request. No
// data shows as an empty text after records=, which differs from a refusal.
template <typename M> Kind recordsKind()
{
    return {[](const QByteArray &b) -> std::optional<QString> {
                const auto m = M::parse(b);
                if (!m)
                    return std::nullopt;
                return QStringLiteral("id=%1 records=%2").arg(m->dataIdentifier(), 0, 16).arg(h(m->dataRecords()));
            },
            again<M>};
}

// Serves the download and the upload request, whose fields are the same. Numbers appear in
// hexadecimal without leading zeros, so the size bytes 06 00 read as 600.
template <typename M> Kind requestKind()
{
    return {[](const QByteArray &b) -> std::optional<QString> {
                const auto m = M::parse(b);
                if (!m)
                    return std::nullopt;
                return QStringLiteral("format=%1 address=%2 size=%3")
                    .arg(m->dataFormat(), 0, 16)
                    .arg(m->memoryAddress(), 0, 16)
                    .arg(m->memorySize(), 0, 16);
            },
            again<M>};
}

// The length is shown in hexadecimal, so max=80 stands for 128.
template <typename M> Kind blockLengthKind()
{
    return {[](const QByteArray &b) -> std::optional<QString> {
                const auto m = M::parse(b);
                return m ? std::optional<QString>(QStringLiteral("max=%1").arg(m->maxBlockLength(), 0, 16))
                         : std::nullopt;
            },
            again<M>};
}

// The counter is shown in decimal, unlike the other numbers here.
template <typename M> Kind counterKind()
{
    return {[](const QByteArray &b) -> std::optional<QString> {
                const auto m = M::parse(b);
                return m ? std::optional<QString>(
                           QStringLiteral("counter=%1 data=%2").arg(m->blockCounter()).arg(h(m->data())))
                         : std::nullopt;
            },
            again<M>};
}

// These messages may be the service byte alone; records= is then followed by nothing.
template <typename M> Kind exitKind()
{
    return {[](const QByteArray &b) -> std::optional<QString> {
                const auto m = M::parse(b);
                return m ? std::optional<QString>(QStringLiteral("records=%1").arg(h(m->paramRecords())))
                         : std::nullopt;
            },
            again<M>};
}

// Keyed by the first byte of the message. A response has its request's id plus 0x40, as 0x22 and
// 0x62; 0x7F, the negative response, stands outside that pairing. The table is built on the first
// call and then shared by the tests.
const std::map<int, Kind> &kinds()
{
    static const std::map<int, Kind> table = {
        {0x22, identifierKind<ReadDataByIdentifierMessage>()},
        {0x62, recordsKind<ReadDataByIdentifierResponse>()},
        {0x2E, recordsKind<WriteDataByIdentifierMessage>()},
        {0x6E, identifierKind<WriteDataByIdentifierResponse>()},
        {0x34, requestKind<RequestDownloadMessage>()},
        {0x74, blockLengthKind<RequestDownloadResponse>()},
        {0x35, requestKind<RequestUploadMessage>()},
        {0x75, blockLengthKind<RequestUploadResponse>()},
        {0x36, counterKind<TransferDataMessage>()},
        {0x76, counterKind<TransferDataResponse>()},
        {0x37, exitKind<RequestTransferExitMessage>()},
        {0x77, exitKind<RequestTransferExitResponse>()},
        {0x7F,
         {[](const QByteArray &b) -> std::optional<QString> {
              const auto m = NegativeResponse::parse(b);
              return m ? std::optional<QString>(QStringLiteral("service=%1 code=%2")
                                                    .arg(m->requestServiceId(), 0, 16)
                                                    .arg(m->responseCode(), 0, 16))
                       : std::nullopt;
          },
          again<NegativeResponse>}},
    };
    return table;
}

struct Vector {
    // Key into kinds(), which must have it, since at() throws for an unknown one.
    int kind;
    QByteArray bytes;
    std::optional<QString> fields; // nothing: the bytes are refused
    QByteArray writtenAgain = {}; // how the parsed message writes itself, when not as bytes
};

// In requests the third byte tells the field widths: its high digit counts the size bytes, its low
// digit the address bytes. 24 e0000000 0600 thus has a four-byte address and a two-byte size. In
// the 74 and 75 responses the high digit of the second byte counts the length bytes, so 20 00 01
// reads as 0x100. The low digit is ignored there: 4f 82 00 00 00 gives 0x82 and is written again
// in its shortest form, 10 82.
const std::vector<Vector> &vectors()
{
    static const std::vector<Vector> table = {
        {0x22, hex("228010"), QStringLiteral("id=8010")},
        {0x22, hex("2280"), std::nullopt},
        {0x62, hex("628010"), QStringLiteral("id=8010 records=")},
        {0x62, hex("6280104142"), QStringLiteral("id=8010 records=4142")},
        {0x62, hex("6280"), std::nullopt},
        {0x2E, hex("2e902000"), QStringLiteral("id=9020 records=00")},
        {0x6E, hex("6e9020"), QStringLiteral("id=9020")},
        {0x6E, hex("6e90"), std::nullopt},
        // The manifest page request and a packed dive request.
        {0x35, hex("350024e00000000600"), QStringLiteral("format=0 address=e0000000 size=600")},
        {0x35, hex("351034c1020304ffffff"), QStringLiteral("format=10 address=c1020304 size=ffffff")},
        // A request is at least five bytes long, announces at most 4 bytes per number and has them.
        {0x35, hex("35001010"), std::nullopt},
        {0x35, hex("3500101000"), QStringLiteral("format=0 address=0 size=10"), hex("35001010")},
        {0x35, hex("350044e000"), std::nullopt},
        {0x34, hex("34003412345678010203"), QStringLiteral("format=0 address=12345678 size=10203")},
        {0x34, hex("34005012345678"), std::nullopt},
        // The maximum block length comes least significant byte first.
        {0x75, hex("751080"), QStringLiteral("max=80")},
        {0x75, hex("75200001"), QStringLiteral("max=100")},
        {0x75, hex("7500"), QStringLiteral("max=0")},
        {0x75, hex("752000"), std::nullopt},
        {0x75, hex("7550000102030405"), std::nullopt},
        {0x74, hex("741082"), QStringLiteral("max=82")},
        {0x74, hex("744f82000000"), QStringLiteral("max=82"), hex("741082")},
        {0x36, hex("3601"), QStringLiteral("counter=1 data=")},
        {0x36, hex("3605aabb"), QStringLiteral("counter=5 data=aabb")},
        {0x76, hex("7601"), QStringLiteral("counter=1 data=")},
        {0x76, hex("76"), std::nullopt},
        {0x37, hex("37"), QStringLiteral("records=")},
        {0x77, hex("77"), QStringLiteral("records=")},
        {0x77, hex("7701"), QStringLiteral("records=01")},
        {0x7F, hex("7f2231"), QStringLiteral("service=22 code=31")},
        {0x7F, hex("7f22"), std::nullopt},
        {0x7F, hex("7f223100"), std::nullopt},
    };
    return table;
}

TEST(DiveCANMessagesTest, VectorsDecodeAndEncodeBack)
{
    THTest::LogCapture log;
    for (const Vector &v : vectors()) {
        SCOPED_TRACE(v.bytes.toHex().constData());
        const Kind &kind = kinds().at(v.kind);
        const auto fields = kind.fields(v.bytes);
        EXPECT_EQ(fields, v.fields);
        if (fields) {
            // An empty writtenAgain means the input itself is expected back.
            EXPECT_EQ(h(*kind.again(v.bytes)), h(v.writtenAgain.isEmpty() ? v.bytes : v.writtenAgain));
        }
    }
    // A message of another service is refused by every class.
    for (const auto &[id, kind] : kinds())
        for (const auto &[otherId, other] : kinds())
            if (id != otherId) {
                // All 13 kinds meet the 12 foreign ids, 156 pairs. The ids print in decimal, so
                // "34 as 98" means that bytes starting with 0x22 were accepted by the 0x62 class.
                EXPECT_FALSE(other.fields(QByteArray(1, char(id)) + hex("8010ffffffffffff")).has_value())
                    << id << " as " << otherId;
            }
}

TEST(DiveCANMessagesTest, ConstructedMessagesHaveTheirLayouts)
{
    // Numbers take the fewest bytes that hold them: address 0x00012340 and size 0xFFFFFF need
    // three each, hence 33, and address 0 takes none, hence 10 with the one size byte. Counter 256
    // is written as its low byte, 00.
    const struct {
        QByteArray bytes;
        QByteArray expected;
    } cases[] = {
        {ReadDataByIdentifierMessage(0x8010).dataGram(), hex("228010")},
        {WriteDataByIdentifierMessage(0x9020, hex("00")).dataGram(), hex("2e902000")},
        {RequestUploadMessage(0, 0xE0000000, 0x600).dataGram(), hex("350024e00000000600")},
        {RequestUploadMessage(0x10, 0x00012340, 0xFFFFFF).dataGram(), hex("351033012340ffffff")},
        {RequestUploadMessage(0, 0xDD000000, 0x20080).dataGram(), hex("350034dd000000020080")},
        {RequestUploadMessage(0, 0, 0x10).dataGram(), hex("35001010")},
        {RequestDownloadMessage(0, 0x90000000, 600).dataGram(), hex("340024900000000258")},
        {RequestUploadResponse(0x100).dataGram(), hex("75200001")},
        {TransferDataMessage(1).dataGram(), hex("3601")},
        {TransferDataMessage(256, hex("aa")).dataGram(), hex("3600aa")},
        {RequestTransferExitMessage().dataGram(), hex("37")},
        {NegativeResponse(0x76, 0x73).dataGram(), hex("7f7673")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(h(c.bytes), h(c.expected));
}

// Every prefix of every vector (and of the frames around them) parses to nothing or to a value,
// and nothing is read past the input (the sanitizer build checks that part).
TEST(DiveCANMessagesTest, TruncatedVectorsNeverReadPastTheirInput)
{
    THTest::LogCapture log;
    for (const Vector &v : vectors()) {
        const QByteArray framed = SLIPUtil::encode(DiveCANLinkMessage(1, 0xFF, 0, v.bytes).dataGram());
        // The framed form is longer than the message, so this count also covers each prefix of the
        // message; past its end, left returns the whole of it.
        for (qsizetype n = 0; n <= framed.size(); ++n) {
            const QByteArray part = framed.left(n);
            // Encoding puts the only END last, so a frame comes back just when n is the full size.
            const auto frame = SLIPUtil::decode(part);
            if (frame)
                (void)DiveCANLinkMessage::parse(*frame);
            const QByteArray bytes = v.bytes.left(n);
            // Every class tries each prefix, not just the one the vector belongs to.
            for (const auto &[id, kind] : kinds()) {
                const auto fields = kind.fields(bytes);
                if (fields) {
                    // What parses writes itself in no more bytes than a full-length form of it.
                    EXPECT_LE(kind.again(bytes)->size(), bytes.size() + 8);
                }
            }
        }
    }
}

}

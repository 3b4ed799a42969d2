// Reading property lists: lists written by another program's writer, the test's own binary
// lists, and damaged and hostile ones.

#include "THForeignTestSupport.h"
#include "THPlistTestWriter.h"

#include "foreign/THPropertyList.h"

#include <QDateTime>

using namespace THForeignTest;

namespace {

// Lists written by Python's plistlib, an independent writer of both encodings.
const char *const kArchive =
    "62706c6973743030d401020304050615185924617263686976657258246f626a656374735424746f70582476657273696f6e5f100f4e53"
    "4b657965644172636869766572a307080f55246e756c6cd3090a0b0c0d0e5624636c617373586c61746974756465596c6f6e676974756465"
    "800223c04495355475a31a234065c707c84b5dccd2101112135824636c61737365735a24636c6173736e616d65a213145a434c4c6f63617469"
    "6f6e584e534f626a656374d1161754726f6f74800112000186a008111b24293244484e555c656f717a8388919c9faab3b6bbbd000000000000"
    "01010000000000000019000000000000000000000000000000c2";
const char *const kDepths = "62706c6973743030a30102034400000000440000b0404400004441080c111600000000000001010000000000"
                            "0000040000000000000000000000000000001b";
const char *const kMixed =
    "62706c6973743030d701020304050607080b0c0d0e0f1053617272556173636969536269675166536e65675173547768656ea2090a404378"
    "797a536162631300000100000000000813fffffffffffffffb6200e420ac3341c1deca9280000008171b2125272b2d3235363a3e4748515600"
    "0000000000010100000000000000110000000000000000000000000000005f";

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

}

TEST(THPropertyListTest, ListsOfAnotherWriter)
{
    QString error;
    const auto archive = THPropertyList::read(hex(kArchive), &error);
    ASSERT_TRUE(archive) << error.toStdString();
    const QVariantList objects = archive->toMap().value(QStringLiteral("$objects")).toList();
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects[0].toString(), QStringLiteral("$null"));
    EXPECT_DOUBLE_EQ(objects[1].toMap().value(QStringLiteral("latitude")).toDouble(), -41.16569);
    // The class reference of a keyed archive is a Uid, a type of its own and not an integer, so it
    // has to be taken out of the variant as one.
    EXPECT_EQ(objects[1].toMap().value(QStringLiteral("$class")).value<THPropertyList::Uid>().value, 2u);

    const auto depths = THPropertyList::read(hex(kDepths));
    ASSERT_TRUE(depths);
    ASSERT_EQ(depths->toList().size(), 3);
    // The length is given because the bytes start with a zero, which would end a C string at once.
    EXPECT_EQ(depths->toList()[2].toByteArray(), QByteArray("\x00\x00\x44\x41", 4));

    const auto mixed = THPropertyList::read(hex(kMixed), &error);
    ASSERT_TRUE(mixed) << error.toStdString();
    const QVariantMap map = mixed->toMap();
    // 1 << 40 is 1099511627776, beyond 32 bits, so the value must come through as a 64-bit
    // integer.
    EXPECT_EQ(map.value(QStringLiteral("big")).toLongLong(), qint64(1) << 40);
    EXPECT_EQ(map.value(QStringLiteral("neg")).toLongLong(), -5);
    // The euro sign lies outside Latin-1, so this string cannot be read as one byte per character.
    EXPECT_EQ(map.value(QStringLiteral("s")).toString(), QString::fromUtf8("\u00E4\u20AC"));
    EXPECT_EQ(map.value(QStringLiteral("ascii")).toString(), QStringLiteral("abc"));
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_FALSE(map.value(QStringLiteral("f")).toBool());
    EXPECT_EQ(map.value(QStringLiteral("arr")).toList().value(1).toByteArray(), QByteArray("xyz"));

    // The XML encoding goes through the same read(). The line breaks and tabs around the base64
    // text must not count as data: AQI= is the two bytes 1 and 2.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\"><dict><key>a</key><array><integer>1</integer><real>2.5</real><true/>"
                           "<string>t\xC3\xA4</string><data>\n\t\tAQI=\n\t\t</data></array><key>n</key>"
                           "<integer>-7</integer></dict></plist>\n";
    const auto fromXml = THPropertyList::read(xml, &error);
    ASSERT_TRUE(fromXml) << error.toStdString();
    const QVariantList a = fromXml->toMap().value(QStringLiteral("a")).toList();
    ASSERT_EQ(a.size(), 5);
    EXPECT_EQ(a[0].toLongLong(), 1);
    EXPECT_DOUBLE_EQ(a[1].toDouble(), 2.5);
    EXPECT_TRUE(a[2].toBool());
    EXPECT_EQ(a[3].toString(), QString::fromUtf8("t\u00E4"));
    EXPECT_EQ(a[4].toByteArray(), QByteArray("\x01\x02", 2));
    EXPECT_EQ(fromXml->toMap().value(QStringLiteral("n")).toLongLong(), -7);
}

TEST(THPropertyListTest, HostileListsAreRefused)
{
    using THPlistTest::BinaryList;
    struct Case {
        const char *name;
        QByteArray data;
    };
    // An array that holds itself, and one that holds an array holding the first.
    BinaryList cycle;
    // The array becomes object 0 and names object 0.
    cycle.array({0});
    BinaryList indirect;
    // Object 0 names 1 and object 1 names 0, so comparing an object only with its own references
    // would not find the loop.
    indirect.array({1});
    indirect.array({0});
    // An array that claims far more items than the list has bytes.
    QByteArray huge = BinaryList::withObjects({QByteArray("\xAF\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10)});
    // Offsets and references that point outside.
    QByteArray farOffset = BinaryList::withObjects({QByteArray("\x09", 1)});
    // The offset table ends right before the 32-byte trailer, so this is the low byte of the only
    // offset: 8 becomes 127 in a list of 45 bytes.
    farOffset[farOffset.size() - 32 - 1] = char(0x7F);
    BinaryList badRef;
    badRef.array({9});
    QByteArray topBeyond = BinaryList::withObjects({QByteArray("\x09", 1)});
    // Size - 9 is byte 23 of the trailer, the low byte of the top object's index: it becomes 5
    // while the object count stays 1.
    topBeyond[topBeyond.size() - 9] = char(5);
    // Nesting beyond the limit: each array holds the next.
    BinaryList deep;
    // Object i names i + 1, and the last array names the plain value added after the loop. No
    // object repeats and every reference exists, so the depth alone is the reason to refuse this
    // list.
    for (int i = 0; i < THPropertyList::kMaximumDepth + 5; ++i)
        deep.array({i + 1});
    deep.raw(QByteArray("\x09", 1));
    const Case cases[] = {
        {"cycle", cycle.bytes()},
        {"indirect cycle", indirect.bytes()},
        {"huge count", huge},
        {"offset past the objects", farOffset},
        {"reference to no object", badRef.bytes()},
        {"top object beyond the count", topBeyond},
        {"nesting", deep.bytes()},
        {"no trailer", QByteArray("bplist00\x09", 9)},
        {"XML entities",
         QByteArray("<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">]><plist><string>&a;&a;</string></plist>")},
        {"XML without plist", QByteArray("<dict/>")},
        {"not a list", QByteArray("hello")},
    };
    // A refusal must also give a reason. The error string is new for each case, so a message from
    // an earlier case cannot pass for this one.
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(THPropertyList::read(c.data, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }

    // An object shared by many collections is read once: a list of 20 levels, each holding the
    // next twice, would otherwise be a million items.
    BinaryList shared;
    // Both references of object i name i + 1, so following every path would reach the last object
    // 2^20 = 1048576 times. The 20 levels have to stay within kMaximumDepth, or the list would be
    // refused for its nesting.
    for (int i = 0; i < 20; ++i)
        shared.array({i + 1, i + 1});
    shared.raw(QByteArray("\x09", 1));
    EXPECT_TRUE(THPropertyList::read(shared.bytes()));
}

// What a damaged list yields is not compared with anything: the test holds that read() comes back
// from each one, with a value or without. The fixed seed gives the random part the same start in
// each run.
TEST(THPropertyListTest, DamagedListsGiveNothingOrAValue)
{
    QList<QByteArray> lists = {hex(kArchive), hex(kDepths), hex(kMixed)};
    THPlistTest::BinaryList profile;
    QList<QByteArray> items;
    // Forty items are more than the 14 a marker byte can count, so this list also brings the
    // longer form of a count into the damage.
    for (int i = 0; i < 40; ++i)
        items.append(QByteArray(5, char(i)));
    lists.append(THPlistTest::BinaryList::dataArray(items));
    SeededRandom random(106);
    int read = 0;
    for (const QByteArray &list : lists) {
        // Each cut of the list, from nothing at all up to all but its last byte.
        for (qsizetype length = 0; length < list.size(); ++length)
            read += THPropertyList::read(list.left(length)).has_value() ? 1 : 0;
        for (int i = 0; i < 300; ++i) {
            QByteArray flipped = list;
            // The bound is drawn anew before each pass, so one to three bytes are overwritten, and
            // fewer is likelier than more. A byte may be hit twice or get the value it had.
            for (int k = 0; k < 1 + int(random.below(3)); ++k)
                flipped[random.below(quint32(flipped.size()))] = char(random.below(256));
            read += THPropertyList::read(flipped).has_value() ? 1 : 0;
        }
    }
    // Some changed lists must still be readable, or the loops would have exercised refusals only.
    // A change inside the bytes of a data item, for example, leaves the structure whole.
    EXPECT_GT(read, 0);
}

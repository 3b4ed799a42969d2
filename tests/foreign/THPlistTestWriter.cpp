/*
 * Collects encoded objects in one list and turns them into a binary property list on demand. The
 * methods that add an object build its marker and contents, then hand it to raw(), which answers
 * the object's index. References are plain numbers and are not checked, so an object may name one
 * added later or one that never exists. bytes() lays out header, objects, offset table and trailer
 * without changing the list.
 */
#include "THPlistTestWriter.h"

#include <cstring>

namespace THPlistTest {

// The high half of the byte is the type, the low half the count: an array of 3 gives 0xA3. From 15
// on the low half is 0xF and the count follows, so 40 items give 0xAF 0x12 0x00 0x00 0x00 0x28.
QByteArray BinaryList::marker(int type, qsizetype count)
{
    QByteArray out;
    if (count < 15) {
        out.append(char(type << 4 | int(count)));
    } else {
        out.append(char(type << 4 | 0x0F));
        out.append(char(0x12)); // a four-byte integer follows
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((quint32(count) >> shift) & 0xFF));
    }
    return out;
}

// Two bytes, high byte first, to match the reference size in the trailer; an index above 65535
// would lose its upper bits.
static QByteArray reference(int index)
{
    return QByteArray(1, char((index >> 8) & 0xFF)) + QByteArray(1, char(index & 0xFF));
}

int BinaryList::array(const QList<int> &references)
{
    QByteArray object = marker(0xA, references.size());
    for (int r : references)
        object += reference(r);
    return raw(object);
}

int BinaryList::dictionary(const QList<std::pair<int, int>> &keyValueReferences)
{
    // The key references all come before the value references: {{5, 7}, {6, 8}} is written as 5,
    // 6, 7, 8.
    QByteArray object = marker(0xD, keyValueReferences.size());
    for (const auto &kv : keyValueReferences)
        object += reference(kv.first);
    for (const auto &kv : keyValueReferences)
        object += reference(kv.second);
    return raw(object);
}

int BinaryList::string(const QString &text)
{
    return raw(marker(0x5, text.size()) + text.toLatin1());
}

int BinaryList::data(const QByteArray &bytes)
{
    return raw(marker(0x4, bytes.size()) + bytes);
}

int BinaryList::real(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray object(1, char(0x23));
    for (int shift = 56; shift >= 0; shift -= 8)
        object.append(char((bits >> shift) & 0xFF));
    return raw(object);
}

int BinaryList::raw(const QByteArray &object)
{
    m_objects.append(object);
    return int(m_objects.size() - 1);
}

QByteArray BinaryList::bytes() const
{
    QByteArray out("bplist00");
    QList<quint32> offsets;
    for (const QByteArray &object : m_objects) {
        // Offsets count from the start of the file, so the first object, behind the eight header
        // bytes, is at 8.
        offsets.append(quint32(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (quint32 offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((offset >> shift) & 0xFF));
    QByteArray trailer(32, char(0));
    // Bytes 6 and 7 are the sizes of an offset and of a reference; they must agree with the offset
    // loop above and with reference().
    trailer[6] = 4;
    trailer[7] = 2;
    auto put64 = [&](int at, quint64 value) {
        for (int i = 0; i < 8; ++i)
            trailer[at + i] = char((value >> (56 - 8 * i)) & 0xFF);
    };
    put64(8, quint64(m_objects.size()));
    put64(16, 0);
    put64(24, table);
    return out + trailer;
}

QByteArray BinaryList::withObjects(const QList<QByteArray> &objects)
{
    BinaryList list;
    for (const QByteArray &object : objects)
        list.raw(object);
    return list.bytes();
}

QByteArray BinaryList::dataArray(const QList<QByteArray> &items)
{
    BinaryList list;
    QList<int> references;
    // The array itself is object 0, so item i becomes object i + 1.
    for (qsizetype i = 0; i < items.size(); ++i)
        references.append(int(i + 1));
    list.array(references);
    for (const QByteArray &item : items)
        list.data(item);
    return list.bytes();
}

QByteArray BinaryList::keyedLocation(double latitude, double longitude)
{
    BinaryList list;
    list.dictionary({{1, 2}}); // 0
    list.string(QStringLiteral("$objects")); // 1
    list.array({3, 4}); // 2
    list.string(QStringLiteral("$null")); // 3
    list.dictionary({{5, 7}, {6, 8}}); // 4
    list.string(QStringLiteral("latitude")); // 5
    list.string(QStringLiteral("longitude")); // 6
    list.real(latitude); // 7
    list.real(longitude); // 8
    return list.bytes();
}

QByteArray floatItem(float value, int lead)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray item(lead, char(0x01));
    // Lowest byte first, the reverse of real().
    for (int i = 0; i < 4; ++i)
        item.append(char((bits >> (8 * i)) & 0xFF));
    return item;
}

}

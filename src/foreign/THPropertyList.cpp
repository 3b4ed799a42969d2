/*
 * Turns a property list, binary or XML, into nested QVariants. read() caps the size, picks a
 * reader by the first bytes and uses it for that one list; the reader then descends recursively
 * from the top value. Both readers stop at the first failure, keep its message in error and hand
 * out no partial result. BinaryReader jumps about in raw bytes by offsets, so its trailer must be
 * checked before any object is read, while XmlReader moves forward through tokens and relies on
 * each value consuming its own end tag.
 */
#include "THPropertyList.h"

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <vector>

namespace THPropertyList {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
constexpr qint64 kReferenceDate = 978307200;

// Counts from 2001 in UTC, keeping milliseconds: 0.5 becomes 978307200500 ms since 1970, half a
// second into 2001. The limit of 1e11 seconds, over 3000 years either way, keeps the product well
// inside qint64 for llround. A number outside it, or one that is not finite, gives an invalid date
// rather than a failed read.
QDateTime dateFromReference(double seconds)
{
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e11)
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + double(kReferenceDate)) * 1000.0)), Qt::UTC);
}

// ---- Binary lists ---------------------------------------------------------------------------

class BinaryReader {
public:
    // Keeps a pointer into the bytes, not a copy, so the array must outlive the reader.
    BinaryReader(const QByteArray &data)
        : m_data(reinterpret_cast<const unsigned char *>(data.constData())), m_size(data.size())
    {
    }

    std::optional<QVariant> read()
    {
        if (!readTrailer())
            return std::nullopt;
        // Sized only after readTrailer() has capped the object count, so a forged count cannot ask
        // for huge vectors.
        m_state.assign(size_t(m_objects), 0);
        m_values.resize(size_t(m_objects));
        return object(m_top, 0);
    }

    QString error;

private:
    // Keeps the first message: the innermost failure is the one reported, whatever the callers add
    // while the recursion unwinds.
    std::optional<QVariant> fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return std::nullopt;
    }

    // Reads a big-endian number: the bytes 01 02 give 1 * 256 + 2 = 258. It checks no bounds, so
    // callers must make sure that width bytes exist at that position and that width is at most 8.
    quint64 uintAt(qsizetype at, int width) const
    {
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | m_data[at + i];
        return value;
    }

    // Takes the layout from the last 32 bytes: the two widths at 6 and 7, then three eight-byte
    // numbers for the object count, the top object and the start of the offset table. The later
    // reads rest on these checks, as they index the table and the state vectors without testing
    // them again.
    bool readTrailer()
    {
        // The smallest size is 41 bytes: the header of 8, at least one byte of objects and the
        // trailer of 32.
        if (m_size < 8 + 1 + 32 || std::memcmp(m_data, "bplist00", 8) != 0) {
            fail(QStringLiteral("not a binary property list"));
            return false;
        }
        const qsizetype trailer = m_size - 32;
        m_offsetSize = m_data[trailer + 6];
        m_refSize = m_data[trailer + 7];
        m_objects = uintAt(trailer + 8, 8);
        m_top = uintAt(trailer + 16, 8);
        const quint64 table = uintAt(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) {
            fail(QStringLiteral("impossible offset sizes"));
            return false;
        }
        // The top index is checked here because object() uses its index unchecked. The cap on the
        // count also comes before the multiplication by the offset size below.
        if (m_objects == 0 || m_objects > kMaximumObjects || m_top >= m_objects) {
            fail(QStringLiteral("impossible object count"));
            return false;
        }
        // The offset table lies between the objects and the trailer.
        if (table < 9 || table > quint64(trailer) || m_objects * quint64(m_offsetSize) > quint64(trailer) - table) {
            fail(QStringLiteral("the offset table lies outside the list"));
            return false;
        }
        m_table = qsizetype(table);
        return true;
    }

    // The size or count of an object: the marker's low nibble, or the integer object after it.
    std::optional<quint64> count(qsizetype &pos, int info)
    {
        if (info != 0x0F)
            return quint64(info);
        if (pos >= m_table)
            return std::nullopt;
        const unsigned char marker = m_data[pos++];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return std::nullopt;
        const int width = 1 << (marker & 0x0F);
        if (m_table - pos < width)
            return std::nullopt;
        const quint64 value = uintAt(pos, width);
        pos += width;
        return value;
    }

    // Returns the value of one object, parsing it at the first request and taking it from m_values
    // after that, so an object shared by many collections is parsed once. The index must be below
    // m_objects: the trailer check ensures it for the top object and the collection loops for
    // references.
    std::optional<QVariant> object(quint64 index, int depth)
    {
        // The recursion uses the call stack, so the depth is limited even where no object repeats.
        if (depth > kMaximumDepth)
            return fail(QStringLiteral("nested deeper than %1").arg(kMaximumDepth));
        if (m_state[index] == 2)
            return m_values[index];
        // Still being read means that the reference came from inside this very object; following
        // it would recurse without an end.
        if (m_state[index] == 1)
            return fail(QStringLiteral("an object contains itself"));
        m_state[index] = 1;
        std::optional<QVariant> value = parse(index, depth);
        if (!value)
            return std::nullopt;
        m_state[index] = 2;
        m_values[index] = *value;
        return value;
    }

    std::optional<QVariant> parse(quint64 index, int depth)
    {
        // An eight-byte offset with its top bit set turns negative in the cast, and the lower
        // bound then refuses it.
        const qsizetype offset = qsizetype(uintAt(m_table + qsizetype(index) * m_offsetSize, m_offsetSize));
        if (offset < 8 || offset >= m_table)
            return fail(QStringLiteral("an object offset lies outside the list"));
        qsizetype pos = offset;
        const unsigned char marker = m_data[pos++];
        const int type = marker >> 4;
        const int info = marker & 0x0F;
        // Objects end where the offset table begins, so lengths are measured against m_table and
        // not against the end of the data.
        const qsizetype left = m_table - pos;
        switch (type) {
        case 0x0:
            if (info == 0x08)
                return QVariant(false);
            if (info == 0x09)
                return QVariant(true);
            // An empty QVariant is still a value, unlike nullopt, so the read goes on.
            return QVariant();
        case 0x1: {
            if (info > 4)
                return fail(QStringLiteral("an integer of impossible size"));
            // The nibble is a power of two: the marker 12 means 1 << 2 = 4 bytes.
            const int width = 1 << info;
            if (left < width)
                return fail(QStringLiteral("an integer runs past the objects"));
            // Shorter integers are filled up with zeros, so a single byte FF is 255, while eight
            // bytes of FF give -1 through the cast to qint64.
            const quint64 value = uintAt(pos + (width == 16 ? 8 : 0), std::min(width, 8));
            if (width == 8)
                return QVariant(qint64(value));
            return QVariant(qint64(value));
        }
        case 0x2: {
            if (info != 2 && info != 3)
                return fail(QStringLiteral("a real of impossible size"));
            const int width = 1 << info;
            if (left < width)
                return fail(QStringLiteral("a real runs past the objects"));
            const quint64 bits = uintAt(pos, width);
            if (width == 4) {
                float f;
                const quint32 b = quint32(bits);
                // The bits are copied, not converted: uintAt() has already put the bytes in order,
                // and memcpy reinterprets them without breaking the aliasing rules.
                std::memcpy(&f, &b, sizeof f);
                return QVariant(double(f));
            }
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return QVariant(d);
        }
        case 0x3: {
            if (info != 3 || left < 8)
                return fail(QStringLiteral("a date of impossible size"));
            double seconds;
            const quint64 bits = uintAt(pos, 8);
            std::memcpy(&seconds, &bits, sizeof seconds);
            return QVariant(dateFromReference(seconds));
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            const std::optional<quint64> n = count(pos, info);
            const quint64 unit = type == 0x6 ? 2 : 1;
            // Dividing the space left, rather than multiplying the count, avoids an overflow with
            // a huge count. For type 6 the count is in two-byte units: with 10 bytes left, 5 units
            // fit and 6 are refused.
            if (!n || *n > quint64(m_table - pos) / unit)
                return fail(QStringLiteral("a string or data runs past the objects"));
            const char *bytes = reinterpret_cast<const char *>(m_data + pos);
            if (type == 0x4)
                return QVariant(QByteArray(bytes, qsizetype(*n)));
            if (type == 0x5)
                return QVariant(QString::fromLatin1(bytes, qsizetype(*n)));
            QString text(qsizetype(*n), Qt::Uninitialized);
            // Each unit is a big-endian pair, so 00 E9 becomes U+00E9. A character outside the
            // basic plane takes two units, which are copied as they stand and form the surrogate
            // pair QString expects.
            for (quint64 i = 0; i < *n; ++i)
                text[qsizetype(i)] = QChar(char16_t(m_data[pos + 2 * i] << 8 | m_data[pos + 2 * i + 1]));
            return QVariant(text);
        }
        case 0x8: {
            const int width = info + 1;
            if (width > 8 || left < width)
                return fail(QStringLiteral("a reference of impossible size"));
            // Kept as its own type, so a caller can tell a reference of a keyed archive from a
            // plain integer.
            return QVariant::fromValue(Uid{uintAt(pos, width)});
        }
        case 0xA:
        case 0xC:
        case 0xD: {
            const std::optional<quint64> n = count(pos, info);
            const quint64 refs = type == 0xD ? 2 : 1;
            // Checked before the list reserves room, so the count is bounded by the bytes really
            // present. A dictionary needs two references for each entry.
            if (!n || *n > quint64(m_table - pos) / (refs * quint64(m_refSize)))
                return fail(QStringLiteral("a collection runs past the objects"));
            auto refAt = [&](quint64 i) { return uintAt(pos + qsizetype(i) * m_refSize, m_refSize); };
            // Types A and C both become a list, in the order stored.
            if (type != 0xD) {
                QVariantList list;
                list.reserve(qsizetype(*n));
                for (quint64 i = 0; i < *n; ++i) {
                    const quint64 ref = refAt(i);
                    if (ref >= m_objects)
                        return fail(QStringLiteral("a reference to no object"));
                    const std::optional<QVariant> item = object(ref, depth + 1);
                    if (!item)
                        return std::nullopt;
                    list.append(*item);
                }
                return QVariant(list);
            }
            QVariantMap map;
            for (quint64 i = 0; i < *n; ++i) {
                // All key references come first and the value references after them: with 3
                // entries, entry 1 has its key at reference 1 and its value at reference 3 + 1 =
                // 4.
                const quint64 keyRef = refAt(i), valueRef = refAt(*n + i);
                if (keyRef >= m_objects || valueRef >= m_objects)
                    return fail(QStringLiteral("a reference to no object"));
                const std::optional<QVariant> key = object(keyRef, depth + 1);
                if (!key)
                    return std::nullopt;
                if (key->typeId() != QMetaType::QString)
                    return fail(QStringLiteral("a dictionary key that is not a string"));
                const std::optional<QVariant> value = object(valueRef, depth + 1);
                if (!value)
                    return std::nullopt;
                // A repeated key keeps the later value, and the map sorts by key, so the stored
                // order of the entries is lost.
                map.insert(key->toString(), *value);
            }
            return QVariant(map);
        }
        default:
            return fail(QStringLiteral("an object of unknown type %1").arg(type));
        }
    }

    const unsigned char *m_data;
    qsizetype m_size;
    int m_offsetSize = 0, m_refSize = 0;
    quint64 m_objects = 0, m_top = 0;
    // Start of the offset table, and so also the end of the space objects may occupy.
    qsizetype m_table = 0;
    std::vector<char> m_state; // 0 unread, 1 being read, 2 read
    std::vector<QVariant> m_values;
};

// ---- XML lists ------------------------------------------------------------------------------

class XmlReader {
public:
    explicit XmlReader(const QByteArray &data) : m_xml(data) {}

    std::optional<QVariant> read()
    {
        while (!m_xml.atEnd()) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            // Entities could expand a small file into a very large text, so a document type that
            // declares some is refused; one that declares none passes.
            if (token == QXmlStreamReader::DTD && !m_xml.entityDeclarations().isEmpty())
                return fail(QStringLiteral("a document type that declares entities"));
            if (token == QXmlStreamReader::StartElement) {
                if (m_xml.name() != QLatin1String("plist"))
                    return fail(QStringLiteral("not a property list"));
                if (!nextElement())
                    return fail(QStringLiteral("an empty property list"));
                return value(0);
            }
        }
        return fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("not a property list"));
    }

    QString error;

private:
    std::optional<QVariant> fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return std::nullopt;
    }

    // The next start element inside the current one; false at its end.
    bool nextElement()
    {
        while (!m_xml.atEnd()) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::DTD && !m_xml.entityDeclarations().isEmpty())
                return false;
            if (token == QXmlStreamReader::StartElement)
                return true;
            if (token == QXmlStreamReader::EndElement)
                return false;
        }
        return false;
    }

    std::optional<QString> text()
    {
        // Reads up to and including the end tag; a child element inside the text raises an error
        // in the reader.
        const QString t = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            return std::nullopt;
        return t;
    }

    // Expects the reader to stand on a start element and leaves it on the matching end element
    // when it succeeds, which is what nextElement() needs to find the next sibling.
    std::optional<QVariant> value(int depth)
    {
        if (depth > kMaximumDepth)
            return fail(QStringLiteral("nested deeper than %1").arg(kMaximumDepth));
        // Counts values over the whole document, nested ones included; dictionary keys are not
        // counted.
        if (++m_count > kMaximumObjects)
            return fail(QStringLiteral("more than %1 objects").arg(kMaximumObjects));
        const QStringView name = m_xml.name();
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            while (nextElement()) {
                if (m_xml.name() != QLatin1String("key"))
                    return fail(QStringLiteral("a dictionary entry without a key"));
                const std::optional<QString> key = text();
                if (!key || !nextElement())
                    return fail(QStringLiteral("a dictionary key without a value"));
                const std::optional<QVariant> item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                map.insert(*key, *item);
            }
            // The loop ends in the same way at the end tag and at broken XML, so this test keeps a
            // truncated dictionary from passing as a complete one.
            return m_xml.hasError() ? fail(m_xml.errorString()) : std::optional<QVariant>(map);
        }
        if (name == QLatin1String("array")) {
            QVariantList list;
            while (nextElement()) {
                const std::optional<QVariant> item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                list.append(*item);
            }
            return m_xml.hasError() ? fail(m_xml.errorString()) : std::optional<QVariant>(list);
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // Taken before the element is skipped, as name is a view into the reader and does not
            // survive further reading.
            const bool flag = name == QLatin1String("true");
            m_xml.skipCurrentElement();
            return QVariant(flag);
        }
        // Copied for the same reason: text() moves the reader on, and the comparisons below still
        // need the name.
        const QString kind = name.toString();
        const std::optional<QString> t = text();
        if (!t)
            return fail(m_xml.errorString());
        if (kind == QLatin1String("string"))
            return QVariant(*t);
        if (kind == QLatin1String("data")) {
            // Encoded data is often wrapped and indented. simplified() turns line breaks and tabs
            // into spaces and remove() drops those, so "AQ", a line break and "ID" are joined to
            // "AQID", the bytes 1, 2 and 3.
            const auto decoded = QByteArray::fromBase64Encoding(t->simplified().remove(QLatin1Char(' ')).toLatin1());
            if (!decoded)
                return fail(QStringLiteral("data that is not base 64"));
            return QVariant(*decoded);
        }
        if (kind == QLatin1String("integer")) {
            bool ok = false;
            const qint64 number = t->trimmed().toLongLong(&ok);
            if (ok)
                return QVariant(number);
            // Numbers above the signed range are tried again as unsigned: 9223372036854775808 does
            // not fit qint64 and comes back as quint64, so callers can meet either type.
            const quint64 unsignedNumber = t->trimmed().toULongLong(&ok);
            return ok ? std::optional<QVariant>(QVariant(unsignedNumber)) : fail(QStringLiteral("not an integer"));
        }
        if (kind == QLatin1String("real")) {
            bool ok = false;
            const double number = t->trimmed().toDouble(&ok);
            return ok ? std::optional<QVariant>(QVariant(number)) : fail(QStringLiteral("not a real"));
        }
        if (kind == QLatin1String("date")) {
            const QDateTime date = QDateTime::fromString(t->trimmed(), Qt::ISODate);
            // Converted to UTC to match the dates of binary lists. Unlike there, a date that
            // cannot be read fails the whole list.
            return date.isValid() ? std::optional<QVariant>(QVariant(date.toUTC()))
                                  : fail(QStringLiteral("not a date"));
        }
        return fail(QStringLiteral("an unknown element %1").arg(kind));
    }

    QXmlStreamReader m_xml;
    quint64 m_count = 0;
};

}

// The entry point for both formats. A null error pointer is allowed, and the message is written
// only on failure, so the caller's string stays untouched on success.
std::optional<QVariant> read(const QByteArray &data, QString *error)
{
    auto failWith = [&](const QString &why) -> std::optional<QVariant> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (data.size() > kMaximumSize)
        return failWith(QStringLiteral("larger than %1 bytes").arg(kMaximumSize));
    // Tests only the prefix without the version digits, so a binary list of another version gets
    // the binary reader's message instead of an XML parse error.
    if (data.startsWith("bplist")) {
        BinaryReader reader(data);
        const std::optional<QVariant> value = reader.read();
        return value ? value : failWith(reader.error);
    }
    XmlReader reader(data);
    const std::optional<QVariant> value = reader.read();
    return value ? value : failWith(reader.error);
}

}

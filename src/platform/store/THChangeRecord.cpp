/*
 * Turns a change record into a flat run of bytes and back, refusing on the way in whatever the
 * given model does not know. Encoding goes through Writer, which appends to one growing array;
 * decoding goes through Reader, which holds a single position and checks what is left before each
 * move. The bytes carry no field numbers or markers between sections, so encode and decode must go
 * through the same fields in the same order and widths. Decoding needs the model because a value's
 * tag is matched against the type of its attribute.
 */
#include "THChangeRecord.h"

#include <QDateTime>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace {

// Value tags of the binary form.
enum Tag : quint8 { TagNull = 0, TagInteger = 1, TagDouble = 2, TagText = 3, TagBytes = 4, TagBool = 5, TagDate = 6 };

// Longest uuid accepted from outside (ours are 36 characters; other programs' ids are shorter).
constexpr qsizetype kMaxUUIDLength = 128;
constexpr qsizetype kMaxNameLength = 256;

class Writer {
public:
    QByteArray bytes;
    void u8(quint8 v) { bytes.append(char(v)); }
    void u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
    }
    void i64(qint64 v)
    {
        char b[8];
        qToLittleEndian(v, b);
        bytes.append(b, 8);
    }
    void raw(const QByteArray &data)
    {
        u32(quint32(data.size()));
        bytes.append(data);
    }
    void text(const QString &s) { raw(s.toUtf8()); }
};

// Keeps a reference, not a copy: the array must outlive the reader. A failed read may already have
// passed a length, so reading can't go on after it.
class Reader {
public:
    explicit Reader(const QByteArray &b) : m_bytes(b) {}
    bool u8(quint8 *v)
    {
        if (left() < 1)
            return false;
        *v = quint8(m_bytes[m_pos++]);
        return true;
    }
    bool u32(quint32 *v)
    {
        if (left() < 4)
            return false;
        *v = qFromLittleEndian<quint32>(m_bytes.constData() + m_pos);
        m_pos += 4;
        return true;
    }
    bool i64(qint64 *v)
    {
        if (left() < 8)
            return false;
        *v = qFromLittleEndian<qint64>(m_bytes.constData() + m_pos);
        m_pos += 8;
        return true;
    }
    bool raw(QByteArray *out, qsizetype max)
    {
        quint32 n = 0;
        // The length is read first, so left() here no longer counts its 4 bytes. Without this
        // check mid would quietly return fewer bytes than announced.
        if (!u32(&n) || qsizetype(n) > left() || qsizetype(n) > max)
            return false;
        *out = m_bytes.mid(m_pos, qsizetype(n));
        m_pos += qsizetype(n);
        return true;
    }
    bool text(QString *out, qsizetype max)
    {
        QByteArray b;
        if (!raw(&b, max))
            return false;
        *out = QString::fromUtf8(b);
        return true;
    }
    // A count of items, each at least minSize bytes: never more than what is left can hold.
    bool count(quint32 *n, qsizetype minSize) { return u32(n) && qsizetype(*n) <= left() / minSize; }
    qsizetype left() const { return m_bytes.size() - m_pos; }

private:
    const QByteArray &m_bytes;
    qsizetype m_pos = 0;
};

// Refuses control characters and both slashes, besides overlong ids. Whether an empty uuid passes
// depends on its place: it may be a link's target, but not the name of an object or member.
bool saneUUID(const QString &uuid, bool allowEmpty)
{
    if (uuid.isEmpty())
        return allowEmpty;
    if (uuid.size() > kMaxUUIDLength)
        return false;
    for (QChar c : uuid)
        if (c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    return true;
}

// The tag follows the type the variant holds, as no attribute is at hand here. A value must
// therefore already have its attribute's type: an int held for a Boolean attribute goes out as
// TagInteger, which readValue refuses.
void writeValue(Writer &w, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        w.u8(TagNull);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        w.u8(TagBool);
        w.u8(value.toBool() ? 1 : 0);
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
        w.u8(TagInteger);
        w.i64(value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        w.u8(TagDouble);
        const double d = value.toDouble();
        qint64 bits;
        // The bit pattern is copied, not converted, so the double comes through exactly; i64 then
        // gives it the fixed byte order.
        std::memcpy(&bits, &d, 8);
        w.i64(bits);
        return;
    }
    case QMetaType::QDateTime:
        w.u8(TagDate);
        // Only the instant is kept, not the time zone: readValue gives it back in UTC.
        w.i64(value.toDateTime().toMSecsSinceEpoch());
        return;
    case QMetaType::QByteArray:
        w.u8(TagBytes);
        w.raw(value.toByteArray());
        return;
    default:
        w.u8(TagText);
        w.text(value.toString());
    }
}

// Reads the tag, then the payload it announces, and hands the result to canonicalValue, which has
// the last word. A tag that doesn't suit the attribute's type fails the whole record rather than
// being converted.
bool readValue(Reader &r, const THAttributeDescription &attribute, QVariant *value)
{
    quint8 tag = 0;
    if (!r.u8(&tag))
        return false;
    const THAttributeType type = attribute.attributeType();
    QVariant raw;
    switch (tag) {
    case TagNull:
        *value = QVariant();
        // Null is accepted whatever the attribute's type, and without asking canonicalValue.
        return true;
    case TagBool: {
        quint8 b = 0;
        if (type != THAttributeType::Boolean || !r.u8(&b) || b > 1)
            return false;
        raw = bool(b);
        break;
    }
    case TagInteger: {
        qint64 v = 0;
        if (!r.i64(&v))
            return false;
        if (type != THAttributeType::Integer16 && type != THAttributeType::Integer32
            && type != THAttributeType::Integer64)
            return false;
        raw = QVariant::fromValue<qlonglong>(v);
        break;
    }
    case TagDouble: {
        qint64 bits = 0;
        if (!r.i64(&bits) || (type != THAttributeType::Double && type != THAttributeType::Float))
            return false;
        double d;
        std::memcpy(&d, &bits, 8);
        if (std::isnan(d)) {
            *value = QVariant();
            return true;
        }
        raw = d;
        break;
    }
    case TagDate: {
        qint64 ms = 0;
        if (!r.i64(&ms) || type != THAttributeType::Date)
            return false;
        raw = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        break;
    }
    case TagBytes: {
        QByteArray b;
        if (type != THAttributeType::Binary || !r.raw(&b, r.left()))
            return false;
        // An empty blob must stay different from an absent one, so it is not left as a null array;
        // texts get the same care below.
        if (b.isNull())
            b = QByteArray("", 0);
        raw = b;
        break;
    }
    case TagText: {
        QString s;
        if (type != THAttributeType::String || !r.text(&s, r.left()))
            return false;
        if (s.isNull())
            s = QLatin1String("");
        raw = s;
        break;
    }
    default:
        return false;
    }
    bool ok = false;
    *value = attribute.canonicalValue(raw, &ok);
    return ok;
}

}

// Writes kind, entity and uuid, then four counted lists, each count present even when zero. A
// deletion of entity "A" with uuid "b" and empty lists takes 27 bytes: 1 for the kind, 5 for each
// text (4 of length, 1 letter) and 4 for each count. Nothing is checked here: a uuid over 128
// bytes is written, but decode refuses it.
QByteArray THChangeRecord::encode() const
{
    Writer w;
    w.u8(quint8(kind));
    w.text(entity);
    w.text(uuid);
    w.u32(quint32(attributes.size()));
    for (const auto &[name, value] : attributes) {
        w.text(name);
        writeValue(w, value);
    }
    w.u32(quint32(deferred.size()));
    for (const QString &name : deferred)
        w.text(name);
    w.u32(quint32(toOne.size()));
    for (const auto &[name, target] : toOne) {
        w.text(name);
        w.text(target);
    }
    w.u32(quint32(toMany.size()));
    for (const Member &m : toMany) {
        w.text(m.relationship);
        w.text(m.uuid);
        w.u8(m.added ? 1 : 0);
    }
    return w.bytes;
}

bool THChangeRecord::decode(const QByteArray &bytes, const THManagedObjectModel &model, THChangeRecord *record,
                            QString *why)
{
    auto fail = [&](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    Reader r(bytes);
    // Filled piece by piece and moved into *record only after the last check, so a failure leaves
    // *record as it was.
    THChangeRecord c;
    quint8 kind = 0;
    if (!r.u8(&kind) || kind < 1 || kind > 3)
        return fail(QStringLiteral("bad record kind"));
    c.kind = Kind(kind);
    if (!r.text(&c.entity, kMaxNameLength) || !r.text(&c.uuid, kMaxUUIDLength))
        return fail(QStringLiteral("bad record name"));
    const THEntityDescription *entity = model.entityForName(c.entity);
    if (!entity)
        return fail(QStringLiteral("unknown entity %1").arg(c.entity.left(64)));
    if (!saneUUID(c.uuid, false))
        return fail(QStringLiteral("bad uuid"));

    quint32 n = 0;
    // An attribute takes at least 5 bytes, 4 for its name's length and 1 for the tag. With 23
    // bytes left after the count, a count above 4 is refused, which keeps reserve below from
    // asking for memory the input could never fill. The later lists use 4, 8 and 9 in the same
    // way.
    if (!r.count(&n, 5))
        return fail(QStringLiteral("bad attribute count"));
    c.attributes.reserve(n);
    for (quint32 i = 0; i < n; ++i) {
        QString name;
        if (!r.text(&name, kMaxNameLength))
            return fail(QStringLiteral("bad attribute name"));
        const THAttributeDescription *attribute = entity->attributeNamed(name);
        if (!attribute)
            return fail(QStringLiteral("unknown attribute %1.%2").arg(c.entity, name.left(64)));
        QVariant value;
        if (!readValue(r, *attribute, &value))
            return fail(QStringLiteral("bad value of %1.%2").arg(c.entity, name));
        c.attributes.emplace_back(name, value);
    }
    if (!r.count(&n, 4))
        return fail(QStringLiteral("bad deferred count"));
    for (quint32 i = 0; i < n; ++i) {
        QString name;
        if (!r.text(&name, kMaxNameLength) || !entity->attributeNamed(name))
            return fail(QStringLiteral("bad deferred attribute"));
        c.deferred.append(name);
    }
    if (!r.count(&n, 8))
        return fail(QStringLiteral("bad link count"));
    for (quint32 i = 0; i < n; ++i) {
        QString name, target;
        if (!r.text(&name, kMaxNameLength) || !r.text(&target, kMaxUUIDLength))
            return fail(QStringLiteral("bad link"));
        const THRelationshipDescription *rel = entity->relationshipNamed(name);
        if (!rel || rel->isToMany() || !saneUUID(target, true))
            return fail(QStringLiteral("bad link %1.%2").arg(c.entity, name.left(64)));
        c.toOne.emplace_back(name, target);
    }
    if (!r.count(&n, 9))
        return fail(QStringLiteral("bad member count"));
    for (quint32 i = 0; i < n; ++i) {
        Member m;
        quint8 added = 0;
        if (!r.text(&m.relationship, kMaxNameLength) || !r.text(&m.uuid, kMaxUUIDLength) || !r.u8(&added) || added > 1)
            return fail(QStringLiteral("bad member"));
        const THRelationshipDescription *rel = entity->relationshipNamed(m.relationship);
        // Unlike a link's target, a member must name an object, so an empty uuid fails.
        if (!rel || !rel->isToMany() || !saneUUID(m.uuid, false))
            return fail(QStringLiteral("bad member %1.%2").arg(c.entity, m.relationship.left(64)));
        m.added = added == 1;
        c.toMany.push_back(m);
    }
    // The bytes must hold exactly one record, ending with its last member.
    if (r.left() != 0)
        return fail(QStringLiteral("trailing bytes"));
    *record = std::move(c);
    return true;
}

// Order counts: the same attributes or members listed in another order make unequal records. The
// sizes are compared first because the loops index both records by one counter.
bool THChangeRecord::operator==(const THChangeRecord &o) const
{
    if (kind != o.kind || entity != o.entity || uuid != o.uuid || deferred != o.deferred || toOne != o.toOne
        || attributes.size() != o.attributes.size() || toMany.size() != o.toMany.size())
        return false;
    for (size_t i = 0; i < attributes.size(); ++i)
        if (attributes[i].first != o.attributes[i].first || attributes[i].second != o.attributes[i].second)
            return false;
    for (size_t i = 0; i < toMany.size(); ++i)
        if (toMany[i].relationship != o.toMany[i].relationship || toMany[i].uuid != o.toMany[i].uuid
            || toMany[i].added != o.toMany[i].added)
            return false;
    return true;
}

/*
 * Packs the stored values of one entity row into a single malloc block and turns them back into
 * QVariants and link keys. fromValues() collects the values through its callbacks, measures texts
 * and blobs, and feeds a Builder, whose finish() writes header, presence bits, present values and
 * data area in that order. Reading goes the other way: attribute() and toOne() map a model index
 * to a slot, test its presence bit, and let value() find the word. Both directions rely on the
 * entity's slot tables, so a row must be read with the slot layout it was built with.
 */
#include "THPackedRow.h"

#include <QDateTime>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A text or blob slot holds its offset in the data area (high half) and its size (low half).
uint64_t span(size_t offset, size_t size)
{
    // An offset of 5 and a size of 3 give 0x0000000500000003. The offset counts from the start of
    // the data area, not from an address, so it still holds after finish() copies the bytes into
    // the row.
    return (uint64_t(offset) << 32) | uint64_t(uint32_t(size));
}

}

void THPackedRow::Deleter::operator()(THPackedRow *row) const
{
    // The row is built by placement new in malloc memory, so destroying it and freeing the block
    // are two steps; a plain delete would not match the allocation.
    if (row) {
        row->~THPackedRow();
        std::free(row);
    }
}

// Every presence bit starts set, and setNull() alone clears one. The data area gets its full size
// here because setBytes() never grows it.
THPackedRow::Builder::Builder(int slotCount, size_t dataBytes, qint64 version)
    : m_values(slotCount, 0),
      m_present(qsizetype(presentWords(uint32_t(slotCount))), ~uint64_t(0)),
      m_data(qsizetype(dataBytes)),
      m_version(version)
{
}

void THPackedRow::Builder::setNull(int slot)
{
    // Slot 70 is bit 6 of word 1. No setter sets the bit again, so a slot once made null stays
    // null.
    m_present[slot >> 6] &= ~(uint64_t(1) << (slot & 63));
}

void THPackedRow::Builder::setInteger(int slot, qint64 value)
{
    std::memcpy(&m_values[slot], &value, sizeof value);
}

void THPackedRow::Builder::setDouble(int slot, double value)
{
    // Keeps the bit pattern of the double instead of converting it to an integer; attribute()
    // copies it back the same way.
    std::memcpy(&m_values[slot], &value, sizeof value);
}

// Appends at m_used, so the sizes of all calls together must not exceed the dataBytes given to the
// constructor.
void THPackedRow::Builder::setBytes(int slot, const char *data, size_t size)
{
    // memcpy must not be given a null pointer, even for zero bytes, and an empty value may come
    // with one.
    if (size)
        std::memcpy(m_data.data() + m_used, data, size);
    // An empty value is still recorded as a present slot of size 0, which keeps it apart from
    // null.
    m_values[slot] = span(m_used, size);
    m_used += size;
}

THPackedRow::Ptr THPackedRow::Builder::finish()
{
    const auto slotCount = uint16_t(m_values.size());
    const size_t words = size_t(m_present.size());
    // Counts the set bits, then takes off the surplus. 70 slots need 2 words, or 128 bits, 58 of
    // them past the end; with 3 nulls the count is 125, and 125 - 58 leaves 67 values.
    uint16_t present = 0;
    for (uint64_t word : m_present)
        present += uint16_t(std::popcount(word));
    // The bits past the last slot are set too.
    present -= uint16_t(words * 64 - slotCount);
    const size_t size = sizeof(THPackedRow) + sizeof(uint64_t) * (words + present) + size_t(m_data.size());
    void *memory = std::malloc(size);
    if (!memory)
        throw std::bad_alloc();
    // From here the Ptr owns the block.
    Ptr row(new (memory) THPackedRow());
    row->m_version = m_version;
    // Both counts must be set before values() and data() are called, since those work out their
    // addresses from them.
    row->m_slotCount = slotCount;
    row->m_valueCount = present;
    row->m_size = uint32_t(size);
    std::memcpy(row->present(), m_present.constData(), sizeof(uint64_t) * words);
    uint64_t *values = row->values();
    // isNull() reads the presence bits copied just above. Null slots are skipped, so the values
    // lie without gaps and a slot number is no longer an index into them.
    for (int slot = 0; slot < slotCount; ++slot)
        if (!row->isNull(slot))
            *values++ = m_values[slot];
    if (!m_data.isEmpty())
        std::memcpy(row->data(), m_data.constData(), size_t(m_data.size()));
    return row;
}

THPackedRow::Ptr THPackedRow::fromValues(const THEntityDescription *entity, qint64 version,
                                         const std::function<QVariant(int attribute)> &attribute,
                                         const std::function<THLinkKey(int relationship)> &toOne)
{
    const auto &s = entity->storage();
    const auto &attributes = entity->attributes();
    // The Builder needs the data size before the first value, hence two passes. The values are
    // kept between them, so the callback runs once per stored attribute.
    std::vector<QVariant> values(attributes.size());
    std::vector<QByteArray> texts(attributes.size());
    size_t dataBytes = 0;
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (s.attributeSlot[i] < 0)
            continue;
        values[i] = attribute(int(i));
        if (!values[i].isValid() || values[i].isNull())
            continue;
        if (attributes[i].attributeType() == THAttributeType::String) {
            // The UTF-8 form is kept so that the bytes counted here are the bytes copied later.
            // The length of the QString would not do: "é" is one QChar but two bytes.
            texts[i] = values[i].toString().toUtf8();
            dataBytes += size_t(texts[i].size());
        } else if (attributes[i].attributeType() == THAttributeType::Binary) {
            if (values[i].typeId() == QMetaType::QByteArray)
                dataBytes += size_t(values[i].toByteArray().size());
        }
    }
    Builder b(s.slotCount, dataBytes, version);
    for (size_t i = 0; i < attributes.size(); ++i) {
        const int slot = s.attributeSlot[i];
        if (slot < 0)
            continue;
        const QVariant &v = values[i];
        if (!v.isValid() || v.isNull()) {
            b.setNull(slot);
            continue;
        }
        switch (attributes[i].attributeType()) {
        case THAttributeType::Integer16:
        case THAttributeType::Integer32:
        case THAttributeType::Integer64:
            b.setInteger(slot, v.toLongLong());
            break;
        case THAttributeType::Boolean:
            b.setInteger(slot, v.toBool() ? 1 : 0);
            break;
        case THAttributeType::Date:
            // Stored as an instant in milliseconds; attribute() gives it back in UTC, so the
            // original time zone is not kept.
            b.setInteger(slot, v.toDateTime().toMSecsSinceEpoch());
            break;
        case THAttributeType::Double:
        case THAttributeType::Float:
            b.setDouble(slot, v.toDouble());
            break;
        case THAttributeType::String:
            b.setBytes(slot, texts[i].constData(), size_t(texts[i].size()));
            break;
        case THAttributeType::Binary:
            if (v.typeId() == QMetaType::QByteArray) {
                // Reads the array inside the QVariant without a copy, which the type check above
                // makes valid.
                const QByteArray &bytes = *static_cast<const QByteArray *>(v.constData());
                b.setBytes(slot, bytes.constData(), size_t(bytes.size()));
            } else {
                // The first pass counted no bytes for a value of another type, so the slot becomes
                // null.
                b.setNull(slot);
            }
            break;
        }
    }
    for (size_t j = 0; j < entity->relationships().size(); ++j) {
        const int slot = s.relationshipSlot[j];
        if (slot < 0)
            continue;
        if (const THLinkKey key = toOne(int(j)))
            b.setInteger(slot, key.key());
        else
            b.setNull(slot);
    }
    return b.finish();
}

uint64_t THPackedRow::value(int slot) const
{
    // Its place among the values: the present slots before it.
    const uint64_t *words = present();
    size_t index = 0;
    for (int word = 0; word < (slot >> 6); ++word)
        index += size_t(std::popcount(words[word]));
    // The mask keeps the bits below the slot. For slot 66 with slots 1 and 65 null, word 0 gives
    // 63 and the masked word 1 gives 1, so the index is 64. The slot itself must be present, or
    // the index belongs to another value.
    index += size_t(std::popcount(words[slot >> 6] & ((uint64_t(1) << (slot & 63)) - 1)));
    return values()[index];
}

QVariant THPackedRow::attribute(const THEntityDescription *entity, int attribute) const
{
    const int slot = entity->storage().attributeSlot[size_t(attribute)];
    if (slot < 0 || isNull(slot))
        return {};
    const uint64_t raw = value(slot);
    qint64 integer;
    double real;
    // The same 8 bytes are read both ways; the attribute type below decides which reading counts.
    std::memcpy(&integer, &raw, sizeof integer);
    std::memcpy(&real, &raw, sizeof real);
    switch (entity->attributes()[size_t(attribute)].attributeType()) {
    case THAttributeType::Integer16:
    case THAttributeType::Integer32:
        return QVariant(int(integer));
    case THAttributeType::Integer64:
        return QVariant::fromValue<qlonglong>(integer);
    case THAttributeType::Boolean:
        return QVariant(integer != 0);
    case THAttributeType::Date:
        return QVariant(QDateTime::fromMSecsSinceEpoch(integer, Qt::UTC));
    case THAttributeType::Double:
        return QVariant(real);
    case THAttributeType::Float:
        return QVariant(float(real));
    case THAttributeType::String: {
        // The cast drops the offset in the high half and leaves the size.
        const size_t size = uint32_t(raw);
        if (size == 0)
            return QVariant(QString(QLatin1String("")));
        return QVariant(QString::fromUtf8(data() + (raw >> 32), qsizetype(size)));
    }
    case THAttributeType::Binary: {
        const size_t size = uint32_t(raw);
        if (size == 0)
            return QVariant(QByteArray("", 0));
        // The constructor copies the bytes, so the result may outlive the row.
        return QVariant(QByteArray(data() + (raw >> 32), qsizetype(size)));
    }
    }
    return {};
}

THLinkKey THPackedRow::toOne(const THEntityDescription *entity, int relationship) const
{
    const int slot = entity->storage().relationshipSlot[size_t(relationship)];
    if (slot < 0 || isNull(slot))
        return {};
    qint64 key;
    const uint64_t raw = value(slot);
    std::memcpy(&key, &raw, sizeof key);
    return THLinkKey(key);
}

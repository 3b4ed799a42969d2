#pragma once

#include "THEntityDescription.h"
#include "THLinkKey.h"

#include <QVarLengthArray>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>

// The stored values of one entity row as the store last read or wrote them, held in one block
// of memory: a bit per slot (one per non-lazy attribute and per to-one relationship: the
// entity's Storage::attributeSlot and relationshipSlot) telling whether it holds a value, an
// 8-byte value for each slot that does, in slot order, and the bytes of texts (UTF-8) and
// blobs after them. Absent values take no room: a dive leaves half of its many columns empty,
// and a long logbook keeps a row per dive. Values become QVariants only when read, so a fetch
// of many rows costs one allocation per row and nothing per value. Immutable once built; the
// row's optimistic-locking version (Z_OPT) travels with it.
class THPackedRow {
public:
    struct Deleter {
        void operator()(THPackedRow *row) const;
    };
    using Ptr = std::unique_ptr<THPackedRow, Deleter>;

    // Fills a new row slot by slot (a slot not set holds 0). Texts and blobs are copied; the
    // sizes of all of them must be known up front (dataBytes).
    class Builder {
    public:
        Builder(int slotCount, size_t dataBytes, qint64 version);
        void setNull(int slot);
        void setInteger(int slot, qint64 value);
        void setDouble(int slot, double value);
        void setBytes(int slot, const char *data, size_t size);
        Ptr finish();

    private:
        // The values of every slot while they are set (a usual row's on the stack); the row is
        // made at the end with room for the present ones only.
        QVarLengthArray<uint64_t, 64> m_values;
        QVarLengthArray<uint64_t, 2> m_present;
        QVarLengthArray<char, 512> m_data;
        qint64 m_version = 0;
        size_t m_used = 0;
    };

    // A row holding the given values (attribute values by attribute index, to-one keys by
    // relationship index; lazy attributes and to-many relationships are ignored).
    static Ptr fromValues(const THEntityDescription *entity, qint64 version,
                          const std::function<QVariant(int attribute)> &attribute,
                          const std::function<THLinkKey(int relationship)> &toOne);

    qint64 version() const { return m_version; }
    // The value of a non-lazy attribute, in the attribute's canonical type; absent when NULL.
    QVariant attribute(const THEntityDescription *entity, int attribute) const;
    bool isNull(int slot) const { return !((present()[slot >> 6] >> (slot & 63)) & 1); }
    // The link of a to-one relationship (none when its slot is empty).
    THLinkKey toOne(const THEntityDescription *entity, int relationship) const;
    // Memory held by the row.
    size_t byteSize() const { return m_size; }

private:
    THPackedRow() = default;
    static size_t presentWords(uint32_t slotCount) { return (size_t(slotCount) + 63) / 64; }
    uint64_t *present() { return reinterpret_cast<uint64_t *>(this + 1); }
    const uint64_t *present() const { return reinterpret_cast<const uint64_t *>(this + 1); }
    // One value per present slot.
    uint64_t *values() { return present() + presentWords(m_slotCount); }
    const uint64_t *values() const { return present() + presentWords(m_slotCount); }
    // The value of a present slot.
    uint64_t value(int slot) const;
    char *data() { return reinterpret_cast<char *>(values() + m_valueCount); }
    const char *data() const { return reinterpret_cast<const char *>(values() + m_valueCount); }

    qint64 m_version = 0;
    // An entity's slots are its table's columns: far fewer than 65,536.
    uint16_t m_slotCount = 0;
    uint16_t m_valueCount = 0; // the present slots
    uint32_t m_size = 0;
};

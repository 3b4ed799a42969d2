#pragma once

#include "THEntityDescription.h"

#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>

// The stored values of one entity row as the store last read or wrote them, held in one block
// of memory: a fixed 8-byte slot per non-lazy attribute and per to-one relationship (the
// entity's Storage::attributeSlot and relationshipSlot), a bit per slot for absent values and
// the bytes of texts (UTF-8) and blobs after them. Values become QVariants only when read, so
// a fetch of many rows costs one allocation per row and nothing per value. Immutable once
// built; the row's optimistic-locking version (Z_OPT) travels with it.
class THPackedRow {
public:
    struct Deleter {
        void operator()(THPackedRow *row) const;
    };
    using Ptr = std::unique_ptr<THPackedRow, Deleter>;

    // Fills a new row slot by slot. Texts and blobs are copied; the sizes of all of them must be
    // known up front (dataBytes).
    class Builder {
    public:
        Builder(int slotCount, size_t dataBytes, qint64 version);
        void setNull(int slot);
        void setInteger(int slot, qint64 value);
        void setDouble(int slot, double value);
        void setBytes(int slot, const char *data, size_t size);
        Ptr finish();

    private:
        Ptr m_row;
        size_t m_used = 0;
    };

    // A row holding the given values (attribute values by attribute index, to-one keys by
    // relationship index; lazy attributes and to-many relationships are ignored).
    static Ptr fromValues(const THEntityDescription *entity, qint64 version,
                          const std::function<QVariant(int attribute)> &attribute,
                          const std::function<qint64(int relationship)> &toOne);

    qint64 version() const { return m_version; }
    // The value of a non-lazy attribute, in the attribute's canonical type; absent when NULL.
    QVariant attribute(const THEntityDescription *entity, int attribute) const;
    bool isNull(int slot) const { return (nulls()[slot >> 3] >> (slot & 7)) & 1; }
    // The destination key of a to-one relationship, 0 for none.
    qint64 toOne(const THEntityDescription *entity, int relationship) const;
    // Memory held by the row.
    size_t byteSize() const { return m_size; }

private:
    THPackedRow() = default;
    static size_t headerBytes(int slotCount);
    uint64_t *slots() { return reinterpret_cast<uint64_t *>(this + 1); }
    const uint64_t *slots() const { return reinterpret_cast<const uint64_t *>(this + 1); }
    uint8_t *nulls() { return reinterpret_cast<uint8_t *>(slots() + m_slotCount); }
    const uint8_t *nulls() const { return reinterpret_cast<const uint8_t *>(slots() + m_slotCount); }
    char *data() { return reinterpret_cast<char *>(this) + headerBytes(m_slotCount); }
    const char *data() const { return reinterpret_cast<const char *>(this) + headerBytes(m_slotCount); }

    qint64 m_version = 0;
    uint32_t m_slotCount = 0;
    uint32_t m_size = 0;
};

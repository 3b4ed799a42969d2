/*
 * Reads the field values of one data message out of its raw content, guided by the message's
 * definition. Numeric access goes through one lookup that finds the field, picks an array element
 * and assembles its bytes into a raw 64-bit value; validity and conversion then depend on the base
 * type kept beside it. Text is read straight from the content. A timestamp taken from a compressed
 * header is answered as if it were a field.
 */
#include "THFitMessage.h"

#include "platform/fit/THFitDecoder.h"
#include "platform/fit/THFitProfile.h"

#include <cmath>
#include <cstring>

namespace THFit {

namespace {

// The base type's invalid value, as the raw element.
std::uint64_t invalidValue(std::uint8_t baseType)
{
    // Raw elements are zero-extended, so signed types compare against their positive maximum
    // without sign handling.
    switch (baseType) {
    case SInt8:
        return 0x7F;
    case SInt16:
        return 0x7FFF;
    case SInt32:
        return 0x7FFFFFFF;
    case SInt64:
        return 0x7FFFFFFFFFFFFFFFull;
    case UInt16:
        return 0xFFFF;
    case UInt32:
    case Float32:
        return 0xFFFFFFFF;
    case UInt64:
    case Float64:
        return 0xFFFFFFFFFFFFFFFFull;
    case String:
    case UInt8z:
    case UInt16z:
    case UInt32z:
    case UInt64z:
        return 0;
    default: // Enum, UInt8, Byte
        return 0xFF;
    }
}

bool isSigned(std::uint8_t baseType)
{
    return baseType == SInt8 || baseType == SInt16 || baseType == SInt32 || baseType == SInt64;
}

}

// The table is indexed by field number and holds positions from 1, with 0 for a field the
// definition lacks.
const FieldDefinition *THFitMessage::find(std::uint8_t field) const
{
    const std::uint16_t position = m_definition.position[field];
    return position ? &m_definition.fields[position - 1] : nullptr;
}

// True only when the time came from the header alone and the definition has no timestamp field.
bool THFitMessage::hasExpandedTimestamp() const
{
    return m_timestamp.has_value() && !find(THFitProfile::kTimestamp);
}

bool THFitMessage::hasField(std::uint8_t field) const
{
    return find(field) != nullptr || (field == THFitProfile::kTimestamp && m_timestamp);
}

THFitMessage::Element THFitMessage::element(std::uint8_t field, int index) const
{
    Element e;
    // The expanded timestamp goes before a stored field and has a single element; other indexes
    // are absent.
    if (field == THFitProfile::kTimestamp && m_timestamp) {
        if (index == 0) {
            e.present = true;
            e.raw = *m_timestamp;
            e.baseType = UInt32;
        }
        return e;
    }
    const FieldDefinition *definition = find(field);
    if (!definition || index < 0)
        return e;
    const int size = THFitDecoder::baseTypeSize(definition->baseType);
    // The whole element must lie inside the field: with 6 bytes of a 2-byte type, index 2 ends at
    // 6 and passes, index 3 would end at 8.
    if (size <= 0 || (index + 1) * size > definition->size)
        return e;
    const std::uint8_t *p = m_content + definition->offset + index * size;
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        // Bytes 0x12 0x34 give 0x1234 in big-endian order and 0x3412 in little-endian order.
        const int shift = m_definition.bigEndian ? 8 * (size - 1 - i) : 8 * i;
        value |= std::uint64_t(p[i]) << shift;
    }
    e.present = true;
    e.raw = value;
    e.baseType = definition->baseType;
    return e;
}

bool THFitMessage::Element::valid() const
{
    if (!present || raw == invalidValue(baseType))
        return false;
    // Floats have more unusable patterns than the one invalid value, so NaN and the infinities are
    // refused as well.
    if (baseType == Float32) {
        float f;
        const std::uint32_t bits = std::uint32_t(raw);
        std::memcpy(&f, &bits, sizeof f);
        return std::isfinite(f);
    }
    if (baseType == Float64) {
        double d;
        std::memcpy(&d, &raw, sizeof d);
        return std::isfinite(d);
    }
    return true;
}

// Converts whatever the element holds, so callers test valid() first.
double THFitMessage::Element::number() const
{
    if (baseType == Float32) {
        float f;
        const std::uint32_t bits = std::uint32_t(raw);
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    if (baseType == Float64) {
        double d;
        std::memcpy(&d, &raw, sizeof d);
        return d;
    }
    if (isSigned(baseType)) {
        const int bits = 8 * THFitDecoder::baseTypeSize(baseType);
        // Shifting up and back down spreads the sign bit: an SInt8 of 0xFE goes up 56 bits and
        // returns as -2.
        return double(bits == 64 ? std::int64_t(raw) : std::int64_t(raw << (64 - bits)) >> (64 - bits));
    }
    return double(raw);
}

// Also gives the type's invalid value; it is empty only when the element is absent.
std::optional<std::uint64_t> THFitMessage::raw(std::uint8_t field, int index) const
{
    const Element e = element(field, index);
    return e.present ? std::optional<std::uint64_t>(e.raw) : std::nullopt;
}

bool THFitMessage::isValid(std::uint8_t field, int index) const
{
    return element(field, index).valid();
}

// Divides first, then subtracts: raw 3000 with scale 5 and offset 500 gives 100. An invalid
// element or a zero scale gives nothing.
std::optional<double> THFitMessage::scaled(std::uint8_t field, double scale, double offset, int index) const
{
    const Element e = element(field, index);
    if (!e.valid() || scale == 0)
        return std::nullopt;
    return e.number() / scale - offset;
}

std::optional<std::int64_t> THFitMessage::integer(std::uint8_t field, int index) const
{
    const Element e = element(field, index);
    if (!e.valid())
        return std::nullopt;
    // These skip the double, which holds whole numbers exactly only up to 2^53.
    if (e.baseType == UInt64 || e.baseType == UInt64z || e.baseType == SInt64)
        return std::int64_t(e.raw);
    const double value = e.number();
    // Whole numbers of the narrower types fit a double exactly; floats beyond the range are no integer.
    if (value >= 9.2e18 || value <= -9.2e18)
        return std::nullopt;
    // Drops the fraction towards zero, so -2.75 becomes -2.
    return std::int64_t(value);
}

QString THFitMessage::string(std::uint8_t field) const
{
    const FieldDefinition *definition = find(field);
    if (!definition)
        return QString();
    const char *text = reinterpret_cast<const char *>(m_content + definition->offset);
    qsizetype length = 0;
    // The field size bounds the scan, since text that fills its field has no terminator.
    while (length < definition->size && text[length] != 0)
        ++length;
    return QString::fromUtf8(text, length);
}

}

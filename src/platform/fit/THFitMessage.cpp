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

const FieldDefinition *THFitMessage::find(std::uint8_t field) const
{
    for (const FieldDefinition &definition : m_definition.fields) {
        if (definition.number == field)
            return &definition;
    }
    return nullptr;
}

bool THFitMessage::hasExpandedTimestamp() const
{
    return m_timestamp.has_value() && !find(THFitProfile::kTimestamp);
}

bool THFitMessage::hasField(std::uint8_t field) const
{
    return find(field) != nullptr || (field == THFitProfile::kTimestamp && m_timestamp);
}

std::optional<std::uint64_t> THFitMessage::raw(std::uint8_t field, int index) const
{
    if (field == THFitProfile::kTimestamp && m_timestamp)
        return index == 0 ? std::optional<std::uint64_t>(*m_timestamp) : std::nullopt;
    const FieldDefinition *definition = find(field);
    if (!definition || index < 0)
        return std::nullopt;
    const int size = THFitDecoder::baseTypeSize(definition->baseType);
    if (size <= 0 || (index + 1) * size > definition->size)
        return std::nullopt;
    const std::uint8_t *p = m_content + definition->offset + index * size;
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        const int shift = m_definition.bigEndian ? 8 * (size - 1 - i) : 8 * i;
        value |= std::uint64_t(p[i]) << shift;
    }
    return value;
}

bool THFitMessage::isValid(std::uint8_t field, int index) const
{
    const std::optional<std::uint64_t> value = raw(field, index);
    if (!value)
        return false;
    if (field == THFitProfile::kTimestamp && m_timestamp)
        return *value != 0xFFFFFFFF;
    const std::uint8_t baseType = find(field)->baseType;
    if (*value == invalidValue(baseType))
        return false;
    if (baseType == Float32) {
        float f;
        const std::uint32_t bits = std::uint32_t(*value);
        std::memcpy(&f, &bits, sizeof f);
        return std::isfinite(f);
    }
    if (baseType == Float64) {
        double d;
        std::memcpy(&d, &*value, sizeof d);
        return std::isfinite(d);
    }
    return true;
}

std::optional<double> THFitMessage::scaled(std::uint8_t field, double scale, double offset, int index) const
{
    if (!isValid(field, index))
        return std::nullopt;
    const std::uint64_t value = *raw(field, index);
    const std::uint8_t baseType =
        (field == THFitProfile::kTimestamp && m_timestamp) ? std::uint8_t(UInt32) : find(field)->baseType;
    double number = 0;
    if (baseType == Float32) {
        float f;
        const std::uint32_t bits = std::uint32_t(value);
        std::memcpy(&f, &bits, sizeof f);
        number = f;
    } else if (baseType == Float64) {
        std::memcpy(&number, &value, sizeof number);
    } else if (isSigned(baseType)) {
        const int bits = 8 * THFitDecoder::baseTypeSize(baseType);
        const std::int64_t extended =
            bits == 64 ? std::int64_t(value) : std::int64_t(value << (64 - bits)) >> (64 - bits);
        number = double(extended);
    } else {
        number = double(value);
    }
    if (scale == 0)
        return std::nullopt;
    return number / scale - offset;
}

std::optional<std::int64_t> THFitMessage::integer(std::uint8_t field, int index) const
{
    const std::optional<double> value = scaled(field, 1.0, 0.0, index);
    if (!value)
        return std::nullopt;
    // Whole numbers of every integer type fit a double exactly up to 2^53; beyond, only floats.
    if (*value >= 9.2e18 || *value <= -9.2e18)
        return std::nullopt;
    const std::uint8_t baseType =
        (field == THFitProfile::kTimestamp && m_timestamp) ? std::uint8_t(UInt32) : find(field)->baseType;
    if (baseType != Float32 && baseType != Float64 && (baseType == UInt64 || baseType == UInt64z || baseType == SInt64))
        return std::int64_t(*raw(field, index));
    return std::int64_t(*value);
}

QString THFitMessage::string(std::uint8_t field) const
{
    const FieldDefinition *definition = find(field);
    if (!definition)
        return QString();
    const char *text = reinterpret_cast<const char *>(m_content + definition->offset);
    qsizetype length = 0;
    while (length < definition->size && text[length] != 0)
        ++length;
    return QString::fromUtf8(text, length);
}

}

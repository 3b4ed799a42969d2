#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The messages of a FIT file as THFitDecoder hands them out.
namespace THFit {

// Base types (low five bits of a field's base type byte) and their sizes.
enum BaseType : std::uint8_t {
    Enum = 0x00,
    SInt8 = 0x01,
    UInt8 = 0x02,
    SInt16 = 0x03,
    UInt16 = 0x04,
    SInt32 = 0x05,
    UInt32 = 0x06,
    String = 0x07,
    Float32 = 0x08,
    Float64 = 0x09,
    UInt8z = 0x0A,
    UInt16z = 0x0B,
    UInt32z = 0x0C,
    Byte = 0x0D,
    SInt64 = 0x0E,
    UInt64 = 0x0F,
    UInt64z = 0x10,
};

struct FieldDefinition {
    std::uint8_t number = 0;
    std::uint8_t size = 0; // bytes, a whole number of elements for arrays
    std::uint8_t baseType = 0; // low five bits
    std::uint16_t offset = 0; // from the start of the message's content
};

struct MessageDefinition {
    std::uint16_t globalNumber = 0;
    bool bigEndian = false;
    std::vector<FieldDefinition> fields;
    std::uint32_t contentSize = 0; // fields and developer fields
    // Position + 1 in fields of each field number (0: not in the message); the first of a number
    // that a definition lists twice.
    std::array<std::uint16_t, 256> position{};
};

// One data message: its fields read on demand from the file's bytes. Valid only during the
// listener call that receives it.
class THFitMessage {
public:
    THFitMessage(const MessageDefinition &definition, const std::uint8_t *content,
                 std::optional<std::uint32_t> compressedTimestamp)
        : m_definition(definition), m_content(content), m_timestamp(compressedTimestamp)
    {
    }

    std::uint16_t number() const { return m_definition.globalNumber; }
    int fieldCount() const { return int(m_definition.fields.size()) + (hasExpandedTimestamp() ? 1 : 0); }

    // Whether the field is in the message (any value), and whether element index holds a value
    // other than its base type's invalid value.
    bool hasField(std::uint8_t field) const;
    bool isValid(std::uint8_t field, int index = 0) const;

    // The element as an integer of its base type (float types are rounded towards zero); absent
    // when the field is missing or the element is invalid.
    std::optional<std::int64_t> integer(std::uint8_t field, int index = 0) const;
    // The element divided by scale, minus offset; absent as above.
    std::optional<double> scaled(std::uint8_t field, double scale = 1.0, double offset = 0.0, int index = 0) const;
    // A string field up to its first zero byte (UTF-8); empty when missing.
    QString string(std::uint8_t field) const;
    // The raw element (absent when missing), whatever its validity.
    std::optional<std::uint64_t> raw(std::uint8_t field, int index = 0) const;

private:
    // One element as stored, with its base type.
    struct Element {
        bool present = false;
        std::uint64_t raw = 0;
        std::uint8_t baseType = 0;
        bool valid() const;
        double number() const;
    };
    Element element(std::uint8_t field, int index) const;
    bool hasExpandedTimestamp() const;
    const FieldDefinition *find(std::uint8_t field) const;

    const MessageDefinition &m_definition;
    const std::uint8_t *m_content;
    std::optional<std::uint32_t> m_timestamp;
};

}

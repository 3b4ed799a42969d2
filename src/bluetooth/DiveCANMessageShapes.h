/*
 * Binds a service identifier at compile time to one of six message layouts. Sending goes from the
 * constructor's values through dataGram to a function of DiveCANMessageFields; receiving goes
 * through the matching parse function there, whose fields become a new message, or nothing when it
 * refuses the bytes. Constructors check nothing, so a value too wide for its field is kept as
 * given and cut only in dataGram. Two services with the same layout are still distinct types and
 * cannot be mixed up.
 */
#pragma once

#include "bluetooth/DiveCANMessageFields.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

// The shapes the diagnostic-service messages come in; each message class is one of them with its
// service identifier (ReadDataByIdentifierMessage is DiveCANIdentifierMessage<0x22> ...). Every
// message is an immutable value with dataGram (its bytes) and parse (nothing for bytes of another
// service, too short, or announcing more than they hold).

// Service, data identifier.
template <std::uint8_t Service> class DiveCANIdentifierMessage {
public:
    // Makes the service byte available to code that knows only the message type.
    static constexpr std::uint8_t serviceId = Service;
    // An identifier above 0xFFFF stays whole in dataIdentifier, while dataGram sends its low 16
    // bits.
    explicit DiveCANIdentifierMessage(int dataIdentifier) : m_dataIdentifier(dataIdentifier) {}
    int dataIdentifier() const { return m_dataIdentifier; }
    QByteArray dataGram() const { return DiveCANMessageFields::identifierMessage(Service, m_dataIdentifier); }
    // Bytes after the identifier are accepted and dropped: for service 0x22, the bytes 22 80 10 AA
    // parse to identifier 0x8010, and dataGram then gives just 22 80 10.
    static std::optional<DiveCANIdentifierMessage> parse(const QByteArray &bytes)
    {
        const auto fields = DiveCANMessageFields::parseIdentifierMessage(Service, bytes);
        if (!fields)
            return std::nullopt;
        return DiveCANIdentifierMessage(fields->dataIdentifier);
    }

private:
    int m_dataIdentifier;
};

// Service, data identifier, records.
template <std::uint8_t Service> class DiveCANIdentifierRecordsMessage {
public:
    static constexpr std::uint8_t serviceId = Service;
    DiveCANIdentifierRecordsMessage(int dataIdentifier, QByteArray dataRecords)
        : m_dataIdentifier(dataIdentifier), m_dataRecords(std::move(dataRecords))
    {
    }
    int dataIdentifier() const { return m_dataIdentifier; }
    // Refers into this message, so it must not outlive it; take a copy when the message is a
    // temporary, such as a parse result used directly.
    const QByteArray &dataRecords() const { return m_dataRecords; }
    QByteArray dataGram() const
    {
        return DiveCANMessageFields::identifierMessage(Service, m_dataIdentifier, m_dataRecords);
    }
    static std::optional<DiveCANIdentifierRecordsMessage> parse(const QByteArray &bytes)
    {
        // Not const, so that the records can be moved out below; with const the std::move would
        // quietly copy them.
        auto fields = DiveCANMessageFields::parseIdentifierMessage(Service, bytes);
        if (!fields)
            return std::nullopt;
        // For service 0x62, the bytes 62 80 10 41 give identifier 0x8010 and the single record
        // byte 41.
        return DiveCANIdentifierRecordsMessage(fields->dataIdentifier, std::move(fields->records));
    }

private:
    int m_dataIdentifier;
    QByteArray m_dataRecords;
};

// Service, data format, length format, address, size.
template <std::uint8_t Service> class DiveCANTransferRequest {
public:
    static constexpr std::uint8_t serviceId = Service;
    DiveCANTransferRequest(int dataFormat, std::uint32_t memoryAddress, std::uint32_t memorySize)
        : m_dataFormat(dataFormat), m_memoryAddress(memoryAddress), m_memorySize(memorySize)
    {
    }
    int dataFormat() const { return m_dataFormat; }
    std::uint32_t memoryAddress() const { return m_memoryAddress; }
    std::uint32_t memorySize() const { return m_memorySize; }
    // The field widths are worked out afresh from the values. A parsed request that padded its
    // address with leading zero bytes can therefore come out shorter than it arrived, although
    // address and size are the same.
    QByteArray dataGram() const
    {
        return DiveCANMessageFields::transferRequest(Service, m_dataFormat, m_memoryAddress, m_memorySize);
    }
    static std::optional<DiveCANTransferRequest> parse(const QByteArray &bytes)
    {
        const auto fields = DiveCANMessageFields::parseTransferRequest(Service, bytes);
        if (!fields)
            return std::nullopt;
        return DiveCANTransferRequest(fields->dataFormat, fields->memoryAddress, fields->memorySize);
    }

private:
    int m_dataFormat;
    std::uint32_t m_memoryAddress;
    std::uint32_t m_memorySize;
};

// Service, length format, maximum block length (least significant byte first).
template <std::uint8_t Service> class DiveCANTransferResponse {
public:
    static constexpr std::uint8_t serviceId = Service;
    explicit DiveCANTransferResponse(std::uint32_t maxBlockLength) : m_maxBlockLength(maxBlockLength) {}
    std::uint32_t maxBlockLength() const { return m_maxBlockLength; }
    // A length of 0x0F82 takes two bytes, so the message is the service byte followed by 20 82 0F.
    QByteArray dataGram() const { return DiveCANMessageFields::transferResponse(Service, m_maxBlockLength); }
    static std::optional<DiveCANTransferResponse> parse(const QByteArray &bytes)
    {
        const auto length = DiveCANMessageFields::parseTransferResponse(Service, bytes);
        // Tests whether there is a value, not whether it is zero: a response announcing a width of
        // 0 parses to a maximum block length of 0, which whoever divides data into blocks has to
        // handle.
        if (!length)
            return std::nullopt;
        return DiveCANTransferResponse(*length);
    }

private:
    std::uint32_t m_maxBlockLength;
};

// Service, block counter, data.
template <std::uint8_t Service> class DiveCANCounterMessage {
public:
    static constexpr std::uint8_t serviceId = Service;
    // Without data the message is two bytes, service and counter. Being explicit, it keeps a plain
    // int from turning into a message unnoticed.
    explicit DiveCANCounterMessage(int blockCounter, QByteArray data = QByteArray())
        : m_blockCounter(blockCounter), m_data(std::move(data))
    {
    }
    // Returns the number as constructed, which may exceed 255, whereas a parsed message holds only
    // the byte sent. Compare a running counter with a received one by its low byte: 257 comes back
    // as 1.
    int blockCounter() const { return m_blockCounter; }
    const QByteArray &data() const { return m_data; }
    QByteArray dataGram() const { return DiveCANMessageFields::counterMessage(Service, m_blockCounter, m_data); }
    static std::optional<DiveCANCounterMessage> parse(const QByteArray &bytes)
    {
        auto fields = DiveCANMessageFields::parseCounterMessage(Service, bytes);
        if (!fields)
            return std::nullopt;
        return DiveCANCounterMessage(fields->blockCounter, std::move(fields->data));
    }

private:
    int m_blockCounter;
    QByteArray m_data;
};

// Service, records.
template <std::uint8_t Service> class DiveCANRecordsMessage {
public:
    static constexpr std::uint8_t serviceId = Service;
    // A message without records; its dataGram is the service byte alone.
    DiveCANRecordsMessage() = default;
    explicit DiveCANRecordsMessage(QByteArray paramRecords) : m_paramRecords(std::move(paramRecords)) {}
    const QByteArray &paramRecords() const { return m_paramRecords; }
    QByteArray dataGram() const { return DiveCANMessageFields::recordsMessage(Service, m_paramRecords); }
    // Any bytes that begin with the service are accepted, since this layout has no further fixed
    // field. Whether the records make sense is left to the caller, who must also expect them to be
    // empty.
    static std::optional<DiveCANRecordsMessage> parse(const QByteArray &bytes)
    {
        auto records = DiveCANMessageFields::parseRecordsMessage(Service, bytes);
        if (!records)
            return std::nullopt;
        return DiveCANRecordsMessage(std::move(*records));
    }

private:
    QByteArray m_paramRecords;
};

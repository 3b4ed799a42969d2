#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

// The field layouts the diagnostic-service messages share, for their dataGram and parse. A
// message always starts with its service identifier; numbers are big-endian except the maximum
// block length of the upload and download responses, which computers send least significant
// byte first.
namespace DiveCANMessageFields {

// Service identifier, then the 16-bit identifier (big-endian), then the records.
QByteArray identifierMessage(std::uint8_t service, int dataIdentifier, const QByteArray &records = QByteArray());
struct IdentifierFields {
    int dataIdentifier = 0;
    QByteArray records;
};
// At least 3 bytes starting with service; the records are every byte after the identifier.
std::optional<IdentifierFields> parseIdentifierMessage(std::uint8_t service, const QByteArray &bytes);

// Service, data format, length format (address byte count in the low nibble, size byte count
// in the high one, each the least that holds the value), address and size big-endian.
QByteArray transferRequest(std::uint8_t service, int dataFormat, std::uint32_t address, std::uint32_t size);
struct TransferRequestFields {
    int dataFormat = 0;
    std::uint32_t memoryAddress = 0;
    std::uint32_t memorySize = 0;
};
std::optional<TransferRequestFields> parseTransferRequest(std::uint8_t service, const QByteArray &bytes);

// Service, 16 × n (n the byte count of the value), then the value least significant byte first.
QByteArray transferResponse(std::uint8_t service, std::uint32_t maxBlockLength);
// n is the high nibble of byte 1 (its low nibble is ignored); n = 0 gives 0.
std::optional<std::uint32_t> parseTransferResponse(std::uint8_t service, const QByteArray &bytes);

// Service, one counter byte, data.
QByteArray counterMessage(std::uint8_t service, int blockCounter, const QByteArray &data);
struct CounterFields {
    int blockCounter = 0;
    QByteArray data;
};
std::optional<CounterFields> parseCounterMessage(std::uint8_t service, const QByteArray &bytes);

// Service, records.
QByteArray recordsMessage(std::uint8_t service, const QByteArray &records);
std::optional<QByteArray> parseRecordsMessage(std::uint8_t service, const QByteArray &bytes);

}

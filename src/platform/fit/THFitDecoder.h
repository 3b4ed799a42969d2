#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "platform/fit/THFitMessage.h"

#include <cstdint>
#include <functional>

// A decoder of FIT files (the published Flexible and Interoperable Data Transfer format of Garmin
// and others), in place of the maker's SDK: it checks the file header and both CRCs, reads the
// definition messages in either byte order, and hands each data message to a listener as a
// THFitMessage. Compressed-timestamp headers are expanded into the message's timestamp field;
// developer fields are skipped. Nothing here knows what a message means.
//
// The decoder takes untrusted bytes: every length is checked before it is read, and files over
// kMaximumFileSize or with more than kMaximumRecords messages are refused. A file is refused as
// a whole (no message is delivered) when its header, a CRC or a definition is wrong.

namespace THFit {

struct DecodeResult {
    bool ok = false;
    QString error; // why the file was refused
    int messages = 0; // data messages delivered
    bool headerCrcChecked = false; // the header carried a CRC (and it was right)
};

class THFitDecoder {
public:
    static constexpr qsizetype kMaximumFileSize = qsizetype(64) * 1024 * 1024;
    static constexpr int kMaximumRecords = 1'000'000;

    using Listener = std::function<void(const THFitMessage &)>;

    // Checks the whole file first (header, sizes, CRCs, every record's bounds and definitions),
    // then delivers every data message in file order. Files that follow one another in one
    // stream (chained FIT files) are decoded one after the other.
    static DecodeResult decode(QByteArrayView bytes, const Listener &listener);

    // The FIT CRC-16 of the bytes (polynomial 0x8005 reflected, start 0).
    static std::uint16_t crc(QByteArrayView bytes, std::uint16_t start = 0);
    // Size in bytes of one element of a base type; 0 for an unknown one.
    static int baseTypeSize(std::uint8_t baseType);
};

}

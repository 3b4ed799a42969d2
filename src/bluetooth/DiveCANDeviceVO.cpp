/*
 * Decodes the raw records read from one bus device into its fields. The setters check a record's
 * length before reading, and a field the record is too short for keeps its former value. They
 * write separate fields, so they can run in any order.
 */
#include "DiveCANDeviceVO.h"

#include "parsers/THByteReader.h"

#include <QStringDecoder>

QString DiveCANDeviceVO::textFromRecord(const QByteArray &record)
{
    const qsizetype zero = record.indexOf('\0');
    const QByteArray bytes = zero < 0 ? record : record.left(zero);
    // Stateless makes a multi-byte character cut off at the end count as an error instead of being
    // held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    // Null is reserved for invalid text, so a valid but empty record must come out as an empty,
    // non-null string.
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

void DiveCANDeviceVO::setIdentity(const QByteArray &record)
{
    const THByteReader reader(record);
    if (!reader.has(0, 1))
        return;
    manufacturerId = reader.u8(0);
    if (reader.size() > 1)
        description = textFromRecord(record.mid(1));
}

namespace {

// Flag, address and size of a support record.
void readSupport(const QByteArray &record, bool &flag, std::uint32_t &address, std::uint32_t &size)
{
    const THByteReader reader(record);
    if (!reader.has(0, 1))
        return;
    flag = reader.u8(0) != 0;
    if (reader.size() > 4)
        address = reader.beBits(1, 4);
    // Flag, address and size add up to 1 + 4 + 4 = 9 bytes; a record of 10 bytes still sets the
    // address but not the size.
    if (reader.size() == 9)
        size = reader.beBits(5, 4);
}

}

void DiveCANDeviceVO::setFirmwareSupport(const QByteArray &record)
{
    readSupport(record, firmwareDownloadSupported, firmwareMemAddress, firmwareMemMaxSize);
}

void DiveCANDeviceVO::setLogSupport(const QByteArray &record)
{
    readSupport(record, logUploadSupported, logMemAddress, logMemSize);
}

void DiveCANDeviceVO::setHardwareType(const QByteArray &record)
{
    const THByteReader reader(record);
    if (!reader.has(0, 2))
        return;
    // Two hex digits each, zero-padded: bytes 0x0A and 0x1F give "0A-1F".
    hardwareType = QStringLiteral("%1-%2")
                       .arg(reader.u8(0), 2, 16, QLatin1Char('0'))
                       .arg(reader.u8(1), 2, 16, QLatin1Char('0'))
                       .toUpper();
}

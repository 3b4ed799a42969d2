#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// One device on a computer's DiveCAN bus, as the device listing reads it. Texts are null when
// the computer sent none or sent no valid UTF-8.
class DiveCANDeviceVO {
public:
    int id = 0; // bus address
    int manufacturerId = 0;
    QString description;
    QString serialNumber;
    QString softwareVersion;
    // "xx-xx" until the hardware type is read ("%02X-%02X" of its two bytes); null on the
    // classic transport, which does not ask.
    QString hardwareType;
    bool firmwareDownloadSupported = false;
    std::uint32_t firmwareMemAddress = 0;
    std::uint32_t firmwareMemMaxSize = 0;
    bool logUploadSupported = false;
    std::uint32_t logMemAddress = 0;
    std::uint32_t logMemSize = 0;

    // The text of a record: its bytes up to the first zero byte (or the end); null when they are
    // not valid UTF-8.
    static QString textFromRecord(const QByteArray &record);
    // Fills manufacturerId and description from the record of identifier 0x8100 + address.
    void setIdentity(const QByteArray &record);
    // Fills the flag, address (bytes 1-4, when the record is longer than 4 bytes) and size
    // (bytes 5-8, when it is exactly 9 bytes) of the firmware download or the log upload.
    void setFirmwareSupport(const QByteArray &record);
    void setLogSupport(const QByteArray &record);
    // The hardware type from its two bytes; a shorter record leaves it as it is.
    void setHardwareType(const QByteArray &record);
};

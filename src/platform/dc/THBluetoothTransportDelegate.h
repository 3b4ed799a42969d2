#pragma once

#include <cstdint>

// What the Bluetooth LE channel (thdc::ble_iostream_open) calls on the importer that holds the link to
// the dive computer. Results are the device layer's status codes (thdc::status_t values; 0 success).
// The channel's operations arrive on the download's thread.
class THBluetoothTransportDelegate {
public:
    virtual ~THBluetoothTransportDelegate() = default;

    // Sends size bytes to the computer.
    virtual int writeCommand(const char *bytes, unsigned int size) = 0;
    // Reads up to size bytes into buffer: what is buffered now, else what arrives within the
    // importer's wait. *bytesRead (when given) counts them.
    virtual int readBytes(unsigned int size, char *buffer, unsigned int *bytesRead) = 0;
    // A control request (thdc::IOCTL_BLE_GET_NAME ...). An importer without control requests keeps
    // this answer: unsupported.
    virtual int ioctl(std::uint32_t request, void *data, unsigned int size)
    {
        (void)request;
        (void)data;
        (void)size;
        return -1;
    }
};

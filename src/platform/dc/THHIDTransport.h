#pragma once

#include <cstddef>
#include <memory>
#include <string>

// HID devices reached by feature reports, for computers that speak their own memory protocol
// over HID rather than through a device-layer driver. The system transport is hidapi (hidraw);
// tests give an importer a transport of their own, so the protocol above it runs unchanged
// against a simulated device.
//
// A device is used by one thread at a time and is closed when it is destroyed.
class THHIDTransport {
public:
    class Device {
    public:
        virtual ~Device() = default;
        // Sends one feature report: data[0] is the report number (0 when the device numbers no
        // reports), the report's bytes follow. The number of bytes sent, or -1.
        virtual int sendFeatureReport(const unsigned char *data, std::size_t size) = 0;
        // Reads one feature report into data, whose first byte names the report number on
        // entry; the reply starts with that number. The number of bytes read, or -1.
        virtual int getFeatureReport(unsigned char *data, std::size_t size) = 0;
        // A text for the last failure, for log lines.
        virtual std::string lastError() const { return {}; }
    };

    enum class [[nodiscard]] OpenResult{
        Opened,
        NotFound, // no such device is attached
        Failed, // attached, but it could not be opened (access rights, a vanished device ...)
    };

    virtual ~THHIDTransport() = default;
    // Opens the first attached HID device whose manufacturer string equals manufacturer.
    virtual OpenResult openWithManufacturer(const std::string &manufacturer, std::unique_ptr<Device> &device) = 0;

    // The transport over hidapi.
    static std::shared_ptr<THHIDTransport> system();
};

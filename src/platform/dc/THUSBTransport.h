#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Raw USB devices reached by control and bulk transfers, for computers that speak their own
// protocol over USB. The system transport is libusb-1.0; tests give an importer a transport of
// their own, so the protocol above it runs unchanged against a simulated device.
//
// Statuses are 0 for success and the negative numbers below (libusb's), so log lines and
// error texts read the same whichever transport answered. A device is used by one thread at a
// time; destroying it releases its claimed interfaces and closes it.
class THUSBTransport {
public:
    enum [[nodiscard]] Status : int{
        Success = 0,
        ErrorIO = -1,
        ErrorInvalidParam = -2,
        ErrorAccess = -3,
        ErrorNoDevice = -4,
        ErrorNotFound = -5,
        ErrorBusy = -6,
        ErrorTimeout = -7,
        ErrorOverflow = -8,
        ErrorPipe = -9, // a stalled endpoint
        ErrorInterrupted = -10,
        ErrorNoMemory = -11,
        ErrorNotSupported = -12,
        ErrorOther = -99,
    };

    // Endpoint transfer types (the low two bits of an endpoint's attributes).
    enum TransferType : std::uint8_t {
        Control = 0,
        Isochronous = 1,
        Bulk = 2,
        Interrupt = 3,
    };

    struct Endpoint {
        std::uint8_t address = 0; // bit 7 set: device to host
        std::uint8_t attributes = 0;
        std::uint16_t maxPacketSize = 0;
        bool isInput() const { return (address & 0x80) != 0; }
        TransferType transferType() const { return static_cast<TransferType>(attributes & 0x03); }
    };

    struct Interface {
        int number = 0;
        int alternateSetting = 0;
        std::uint8_t interfaceClass = 0;
        std::uint8_t interfaceSubclass = 0;
        std::vector<Endpoint> endpoints; // in descriptor order
    };

    struct Configuration {
        int value = 0; // bConfigurationValue
        std::vector<Interface> interfaces; // the first alternate setting of each, in order
    };

    class Device {
    public:
        virtual ~Device() = default;
        virtual int configurationCount() = 0;
        // The configuration descriptor at the index (0 is the first).
        virtual int configuration(int index, Configuration &out) = 0;
        virtual int setConfiguration(int value) = 0;
        // Claims the interface, detaching a kernel driver that holds it first.
        virtual int claimInterface(int number) = 0;
        // A control transfer; the number of bytes of the data stage, or a negative status.
        virtual int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                    std::uint16_t index, unsigned char *data, std::uint16_t length,
                                    unsigned int timeoutMs) = 0;
        // A bulk transfer of at most length bytes; *transferred counts what moved, also on a
        // failure. A reply longer than length is ErrorOverflow.
        virtual int bulkTransfer(std::uint8_t endpoint, unsigned char *data, int length, int *transferred,
                                 unsigned int timeoutMs) = 0;
        // Clears a stall of the endpoint.
        virtual int clearHalt(std::uint8_t endpoint) = 0;
    };

    virtual ~THUSBTransport() = default;
    // Starts the library; every other call needs it.
    virtual int initialise() = 0;
    // Opens the first attached device with the ids: ErrorNotFound when none is attached,
    // ErrorBusy when another program holds it, ErrorAccess when it may not be opened.
    virtual int open(std::uint16_t vendor, std::uint16_t product, std::unique_ptr<Device> &device) = 0;

    // The transport over libusb-1.0.
    static std::shared_ptr<THUSBTransport> system();
    // A short English name of a status, for log lines.
    static std::string statusName(int status);
};

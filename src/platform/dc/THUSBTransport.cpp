// Raw USB through libusb-1.0. Kept thin: everything about a protocol lives in the importer above
// it.

#include "THUSBTransport.h"

#include <libusb-1.0/libusb.h>

#include <mutex>

// The transport's statuses are libusb's numbers.
static_assert(int(THUSBTransport::ErrorIO) == int(LIBUSB_ERROR_IO));
static_assert(int(THUSBTransport::ErrorInvalidParam) == int(LIBUSB_ERROR_INVALID_PARAM));
static_assert(int(THUSBTransport::ErrorAccess) == int(LIBUSB_ERROR_ACCESS));
static_assert(int(THUSBTransport::ErrorNoDevice) == int(LIBUSB_ERROR_NO_DEVICE));
static_assert(int(THUSBTransport::ErrorNotFound) == int(LIBUSB_ERROR_NOT_FOUND));
static_assert(int(THUSBTransport::ErrorBusy) == int(LIBUSB_ERROR_BUSY));
static_assert(int(THUSBTransport::ErrorTimeout) == int(LIBUSB_ERROR_TIMEOUT));
static_assert(int(THUSBTransport::ErrorOverflow) == int(LIBUSB_ERROR_OVERFLOW));
static_assert(int(THUSBTransport::ErrorPipe) == int(LIBUSB_ERROR_PIPE));
static_assert(int(THUSBTransport::ErrorInterrupted) == int(LIBUSB_ERROR_INTERRUPTED));
static_assert(int(THUSBTransport::ErrorNoMemory) == int(LIBUSB_ERROR_NO_MEM));
static_assert(int(THUSBTransport::ErrorNotSupported) == int(LIBUSB_ERROR_NOT_SUPPORTED));
static_assert(int(THUSBTransport::ErrorOther) == int(LIBUSB_ERROR_OTHER));

namespace {

class LibusbDevice : public THUSBTransport::Device {
public:
    explicit LibusbDevice(libusb_device_handle *handle) : m_handle(handle) {}
    ~LibusbDevice() override
    {
        for (int number : m_claimed)
            libusb_release_interface(m_handle, number);
        libusb_close(m_handle);
    }

    int configurationCount() override
    {
        libusb_device_descriptor descriptor{};
        const int status = libusb_get_device_descriptor(libusb_get_device(m_handle), &descriptor);
        return status < 0 ? status : descriptor.bNumConfigurations;
    }

    int configuration(int index, THUSBTransport::Configuration &out) override
    {
        if (index < 0 || index > 255)
            return THUSBTransport::ErrorInvalidParam;
        libusb_config_descriptor *config = nullptr;
        const int status =
            libusb_get_config_descriptor(libusb_get_device(m_handle), static_cast<std::uint8_t>(index), &config);
        if (status < 0)
            return status;
        out = {};
        out.value = config->bConfigurationValue;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface &entry = config->interface[i];
            if (entry.num_altsetting < 1)
                continue;
            const libusb_interface_descriptor &setting = entry.altsetting[0];
            THUSBTransport::Interface interface;
            interface.number = setting.bInterfaceNumber;
            interface.alternateSetting = setting.bAlternateSetting;
            interface.interfaceClass = setting.bInterfaceClass;
            interface.interfaceSubclass = setting.bInterfaceSubClass;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor &endpoint = setting.endpoint[e];
                interface.endpoints.push_back(
                    {endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize});
            }
            out.interfaces.push_back(std::move(interface));
        }
        libusb_free_config_descriptor(config);
        return THUSBTransport::Success;
    }

    int setConfiguration(int value) override { return libusb_set_configuration(m_handle, value); }

    int claimInterface(int number) override
    {
        if (libusb_kernel_driver_active(m_handle, number) == 1) {
            const int detached = libusb_detach_kernel_driver(m_handle, number);
            if (detached < 0 && detached != LIBUSB_ERROR_NOT_FOUND)
                return detached;
        }
        const int status = libusb_claim_interface(m_handle, number);
        if (status == 0)
            m_claimed.push_back(number);
        return status;
    }

    int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        unsigned char *data, std::uint16_t length, unsigned int timeoutMs) override
    {
        return libusb_control_transfer(m_handle, requestType, request, value, index, data, length, timeoutMs);
    }

    int bulkTransfer(std::uint8_t endpoint, unsigned char *data, int length, int *transferred,
                     unsigned int timeoutMs) override
    {
        int moved = 0;
        const int status = libusb_bulk_transfer(m_handle, endpoint, data, length, &moved, timeoutMs);
        if (transferred)
            *transferred = moved;
        return status;
    }

    int clearHalt(std::uint8_t endpoint) override { return libusb_clear_halt(m_handle, endpoint); }

private:
    libusb_device_handle *const m_handle;
    std::vector<int> m_claimed;
};

class LibusbTransport : public THUSBTransport {
public:
    ~LibusbTransport() override
    {
        if (m_context)
            libusb_exit(m_context);
    }

    int initialise() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_context)
            return Success;
        return libusb_init(&m_context);
    }

    int open(std::uint16_t vendor, std::uint16_t product, std::unique_ptr<Device> &device) override
    {
        device.reset();
        if (const int status = initialise(); status < 0)
            return status;
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context, &list);
        if (count < 0)
            return static_cast<int>(count);
        int status = ErrorNotFound;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) < 0 || descriptor.idVendor != vendor
                || descriptor.idProduct != product)
                continue;
            libusb_device_handle *handle = nullptr;
            status = libusb_open(list[i], &handle);
            if (status == 0)
                device = std::make_unique<LibusbDevice>(handle);
            break;
        }
        libusb_free_device_list(list, 1);
        return status;
    }

private:
    std::mutex m_mutex;
    libusb_context *m_context = nullptr;
};

}

std::shared_ptr<THUSBTransport> THUSBTransport::system()
{
    static const std::shared_ptr<THUSBTransport> transport = std::make_shared<LibusbTransport>();
    return transport;
}

std::string THUSBTransport::statusName(int status)
{
    if (status >= 0)
        return "success";
    return libusb_error_name(status);
}

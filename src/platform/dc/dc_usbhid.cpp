// USB-HID devices through hidapi (hidraw).

#include "dc_driver.h"
#include "dc_simulator.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct dc_usbhid_device_t {
    unsigned short vid = 0;
    unsigned short pid = 0;
    std::string path;
};

namespace {

// The path of a simulated computer listed as a USB-HID device (dc_simulator.h).
const char *const kSimulatedPath = "simulated:usbhid";

bool initialiseHidapi(dc_context_t *context)
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = hid_init() == 0; });
    if (!ready)
        DC_LOG_ERROR(context, "The USB-HID library could not start");
    return ready;
}

struct UsbHidIterator : dc_iterator_t {
    std::vector<dc_usbhid_device_t> devices;
    size_t index = 0;

    dc_status_t next(void *item) override
    {
        if (index >= devices.size())
            return DC_STATUS_DONE;
        auto *copy = new (std::nothrow) dc_usbhid_device_t(devices[index++]);
        if (!copy)
            return DC_STATUS_NOMEMORY;
        *static_cast<dc_usbhid_device_t **>(item) = copy;
        return DC_STATUS_SUCCESS;
    }
};

struct UsbHidStream : dc_iostream_t {
    UsbHidStream(dc_context_t *ctx, hid_device *device)
        : dc_iostream_t(ctx, DC_TRANSPORT_USBHID), handle(device)
    {
    }

    dc_status_t setTimeout(int value) override
    {
        timeout = value;
        return DC_STATUS_SUCCESS;
    }

    dc_status_t poll(int milliseconds) override
    {
        if (pending.empty()) {
            unsigned char report[256];
            const int n = hid_read_timeout(handle, report, sizeof report, milliseconds);
            if (n < 0)
                return failure("Polling");
            if (n == 0)
                return DC_STATUS_TIMEOUT;
            pending.assign(report, report + n);
        }
        return DC_STATUS_SUCCESS;
    }

    // One input report per read; a report held back by poll comes first.
    dc_status_t read(void *data, size_t size, size_t *actual) override
    {
        if (pending.empty()) {
            const int n = hid_read_timeout(handle, static_cast<unsigned char *>(data), size, timeout);
            if (n < 0)
                return failure("Reading");
            *actual = static_cast<size_t>(n);
            return n == 0 && size > 0 ? DC_STATUS_TIMEOUT : DC_STATUS_SUCCESS;
        }
        const size_t n = pending.size() < size ? pending.size() : size;
        std::copy(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n),
                  static_cast<unsigned char *>(data));
        pending.clear();
        *actual = n;
        return DC_STATUS_SUCCESS;
    }

    dc_status_t write(const void *data, size_t size, size_t *actual) override
    {
        const int n = hid_write(handle, static_cast<const unsigned char *>(data), size);
        if (n < 0)
            return failure("Writing");
        *actual = static_cast<size_t>(n);
        return static_cast<size_t>(n) == size ? DC_STATUS_SUCCESS : DC_STATUS_IO;
    }

    dc_status_t purge(dc_direction_t direction) override
    {
        if (direction & DC_DIRECTION_INPUT)
            pending.clear();
        return DC_STATUS_SUCCESS;
    }

    dc_status_t close() override
    {
        hid_close(handle);
        return DC_STATUS_SUCCESS;
    }

    dc_status_t failure(const char *what)
    {
        const wchar_t *message = hid_error(handle);
        DC_LOG_ERROR(context, "%s failed (%ls)", what, message ? message : L"unknown error");
        return DC_STATUS_IO;
    }

    hid_device *const handle;
    int timeout = -1;
    std::vector<unsigned char> pending;
};

// The stream of a simulated computer: the simulated device talks to no stream, so writes are
// taken and reads find nothing.
struct SimulatedHidStream : dc_iostream_t {
    explicit SimulatedHidStream(dc_context_t *ctx) : dc_iostream_t(ctx, DC_TRANSPORT_USBHID) {}
    dc_status_t read(void *, size_t, size_t *actual) override
    {
        *actual = 0;
        return DC_STATUS_TIMEOUT;
    }
    dc_status_t write(const void *, size_t size, size_t *actual) override
    {
        *actual = size;
        return DC_STATUS_SUCCESS;
    }
};

}

dc_status_t dc_usbhid_iterator_new(dc_iterator_t **iterator, dc_context_t *context, dc_descriptor_t *descriptor)
{
    if (!iterator)
        return DC_STATUS_INVALIDARGS;
    *iterator = nullptr;
    auto *list = new (std::nothrow) UsbHidIterator;
    if (!list)
        return DC_STATUS_NOMEMORY;
    const std::shared_ptr<dc_simulation> simulation =
        descriptor ? dc_simulation_for_family(dc_descriptor_get_type(descriptor)) : nullptr;
    if (simulation && simulation->config().usbhidAttached) {
        list->devices.push_back({descriptor->usbVendor[0], descriptor->usbProduct[0], kSimulatedPath});
        *iterator = list;
        return DC_STATUS_SUCCESS;
    }
    if (!initialiseHidapi(context)) {
        delete list;
        return DC_STATUS_IO;
    }
    hid_device_info *devices = hid_enumerate(0, 0);
    for (hid_device_info *info = devices; info; info = info->next) {
        if (!info->path || !dc_descriptor_matches_usb(descriptor, info->vendor_id, info->product_id))
            continue;
        bool seen = false; // a device with several interfaces is listed once per interface
        for (const auto &known : list->devices)
            seen = seen || (known.vid == info->vendor_id && known.pid == info->product_id && known.path == info->path);
        if (!seen)
            list->devices.push_back({info->vendor_id, info->product_id, info->path});
        DC_LOG_DEBUG(context, "USB-HID device %04x:%04x at %s", info->vendor_id, info->product_id, info->path);
    }
    hid_free_enumeration(devices);
    *iterator = list;
    return DC_STATUS_SUCCESS;
}

unsigned int dc_usbhid_device_get_vid(dc_usbhid_device_t *device)
{
    return device ? device->vid : 0;
}

unsigned int dc_usbhid_device_get_pid(dc_usbhid_device_t *device)
{
    return device ? device->pid : 0;
}

void dc_usbhid_device_free(dc_usbhid_device_t *device)
{
    delete device;
}

dc_status_t dc_usbhid_open(dc_iostream_t **out, dc_context_t *context, dc_usbhid_device_t *device)
{
    if (!out || !device)
        return DC_STATUS_INVALIDARGS;
    *out = nullptr;
    if (device->path == kSimulatedPath) {
        *out = new (std::nothrow) SimulatedHidStream(context);
        return *out ? DC_STATUS_SUCCESS : DC_STATUS_NOMEMORY;
    }
    if (!initialiseHidapi(context))
        return DC_STATUS_IO;
    DC_LOG_INFO(context, "Open: vid=%04x, pid=%04x, path=%s", device->vid, device->pid, device->path.c_str());
    hid_device *handle = hid_open_path(device->path.c_str());
    if (!handle) {
        DC_LOG_ERROR(context, "Opening the USB-HID device %s failed", device->path.c_str());
        return DC_STATUS_NOACCESS;
    }
    *out = new (std::nothrow) UsbHidStream(context, handle);
    if (!*out) {
        hid_close(handle);
        return DC_STATUS_NOMEMORY;
    }
    return DC_STATUS_SUCCESS;
}

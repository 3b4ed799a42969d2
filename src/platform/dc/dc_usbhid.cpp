// USB-HID devices through a backend: hidapi (hidraw) unless a test gives its own.

#include "dc_driver.h"
#include "dc_simulator.h"
#include "dc_usbhid_backend.h"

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

class HidapiPort : public dc_usbhid_port {
public:
    explicit HidapiPort(hid_device *device) : m_handle(device) {}
    ~HidapiPort() override { hid_close(m_handle); }
    int read(unsigned char *data, size_t size, int timeout) override
    {
        return hid_read_timeout(m_handle, data, size, timeout);
    }
    int write(const unsigned char *data, size_t size) override { return hid_write(m_handle, data, size); }
    std::string lastError() const override
    {
        const wchar_t *message = hid_error(m_handle);
        if (!message)
            return "unknown error";
        std::string text;
        for (const wchar_t *c = message; *c; ++c)
            text.push_back(*c < 0x80 ? char(*c) : '?');
        return text;
    }

private:
    hid_device *const m_handle;
};

class HidapiBackend : public dc_usbhid_backend {
public:
    bool ready() override
    {
        static std::once_flag once;
        static bool started = false;
        std::call_once(once, [] { started = hid_init() == 0; });
        return started;
    }
    std::vector<dc_usbhid_listing> list() override
    {
        std::vector<dc_usbhid_listing> listed;
        hid_device_info *devices = hid_enumerate(0, 0);
        for (hid_device_info *info = devices; info; info = info->next) {
            if (info->path)
                listed.push_back({info->vendor_id, info->product_id, info->path});
        }
        hid_free_enumeration(devices);
        return listed;
    }
    std::unique_ptr<dc_usbhid_port> open(const std::string &path) override
    {
        hid_device *handle = hid_open_path(path.c_str());
        if (!handle)
            return nullptr;
        return std::make_unique<HidapiPort>(handle);
    }
};

std::mutex g_backendMutex;
std::shared_ptr<dc_usbhid_backend> g_backend;

std::shared_ptr<dc_usbhid_backend> backend()
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    if (!g_backend)
        g_backend = std::make_shared<HidapiBackend>();
    return g_backend;
}

bool startBackend(dc_usbhid_backend &hid, dc_context_t *context)
{
    if (hid.ready())
        return true;
    DC_LOG_ERROR(context, "The USB-HID library could not start");
    return false;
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
    UsbHidStream(dc_context_t *ctx, std::unique_ptr<dc_usbhid_port> device)
        : dc_iostream_t(ctx, DC_TRANSPORT_USBHID), port(std::move(device))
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
            const int n = port->read(report, sizeof report, milliseconds);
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
            const int n = port->read(static_cast<unsigned char *>(data), size, timeout);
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
        const int n = port->write(static_cast<const unsigned char *>(data), size);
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
        port.reset();
        return DC_STATUS_SUCCESS;
    }

    dc_status_t failure(const char *what)
    {
        DC_LOG_ERROR(context, "%s failed (%s)", what, port->lastError().c_str());
        return DC_STATUS_IO;
    }

    std::unique_ptr<dc_usbhid_port> port;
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
    const std::shared_ptr<dc_usbhid_backend> hid = backend();
    if (!startBackend(*hid, context)) {
        delete list;
        return DC_STATUS_IO;
    }
    for (const dc_usbhid_listing &info : hid->list()) {
        if (info.path.empty() || !dc_descriptor_matches_usb(descriptor, info.vid, info.pid))
            continue;
        bool seen = false; // a device with several interfaces is listed once per interface
        for (const auto &known : list->devices)
            seen = seen || (known.vid == info.vid && known.pid == info.pid && known.path == info.path);
        if (!seen)
            list->devices.push_back({info.vid, info.pid, info.path});
        DC_LOG_DEBUG(context, "USB-HID device %04x:%04x at %s", info.vid, info.pid, info.path.c_str());
    }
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
    const std::shared_ptr<dc_usbhid_backend> hid = backend();
    if (!startBackend(*hid, context))
        return DC_STATUS_IO;
    DC_LOG_INFO(context, "Open: vid=%04x, pid=%04x, path=%s", device->vid, device->pid, device->path.c_str());
    std::unique_ptr<dc_usbhid_port> port = hid->open(device->path);
    if (!port) {
        DC_LOG_ERROR(context, "Opening the USB-HID device %s failed", device->path.c_str());
        return DC_STATUS_NOACCESS;
    }
    *out = new (std::nothrow) UsbHidStream(context, std::move(port));
    return *out ? DC_STATUS_SUCCESS : DC_STATUS_NOMEMORY;
}

void dc_usbhid_set_backend(std::shared_ptr<dc_usbhid_backend> replacement)
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    g_backend = std::move(replacement);
}

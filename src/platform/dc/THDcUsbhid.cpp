// USB-HID devices through a backend: hidapi (hidraw) unless a test gives its own.

#include "THDcDriver.h"
#include "THDcHooks.h"
#include "THDcUsbhidBackend.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace thdc {

struct usbhid_device_t {
    unsigned short vid = 0;
    unsigned short pid = 0;
    std::string path;
    // Listed through the hooks (THDcHooks.h): opened by them, not by the backend.
    bool standIn = false;
};

namespace {

class HidapiPort : public usbhid_port {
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

class HidapiBackend : public usbhid_backend {
public:
    // hid_init runs once in the program, whichever HidapiBackend asks first, and its answer is
    // kept: a failed start is not tried again.
    bool ready() override
    {
        static std::once_flag once;
        static bool started = false;
        std::call_once(once, [] { started = hid_init() == 0; });
        return started;
    }
    std::vector<usbhid_listing> list() override
    {
        std::vector<usbhid_listing> listed;
        // 0 and 0 match any vendor and product; the descriptor makes its choice later. The list
        // belongs to hidapi, so the paths are copied into listed before it is freed.
        hid_device_info *devices = hid_enumerate(0, 0);
        for (hid_device_info *info = devices; info; info = info->next) {
            if (info->path)
                listed.push_back({info->vendor_id, info->product_id, info->path});
        }
        hid_free_enumeration(devices);
        return listed;
    }
    std::unique_ptr<usbhid_port> open(const std::string &path) override
    {
        hid_device *handle = hid_open_path(path.c_str());
        if (!handle)
            return nullptr;
        return std::make_unique<HidapiPort>(handle);
    }
};

std::mutex g_backendMutex;
std::shared_ptr<usbhid_backend> g_backend;

// Returns a shared pointer, so a caller keeps its backend alive even while usbhid_set_backend puts
// another in its place.
std::shared_ptr<usbhid_backend> backend()
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    if (!g_backend)
        g_backend = std::make_shared<HidapiBackend>();
    return g_backend;
}

bool startBackend(usbhid_backend &hid, context_t *context)
{
    if (hid.ready())
        return true;
    THDC_LOG_ERROR(context, "The USB-HID library could not start");
    return false;
}

struct UsbHidIterator : iterator_t {
    std::vector<usbhid_device_t> devices;
    size_t index = 0;

    // item is the address of a usbhid_device_t pointer, which receives a copy of its own that
    // stays good after the iterator is gone.
    status_t next(void *item) override
    {
        if (index >= devices.size())
            return STATUS_DONE;
        auto *copy = new (std::nothrow) usbhid_device_t(devices[index++]);
        if (!copy)
            return STATUS_NOMEMORY;
        *static_cast<usbhid_device_t **>(item) = copy;
        return STATUS_SUCCESS;
    }
};

struct UsbHidStream : iostream_t {
    UsbHidStream(context_t *ctx, std::unique_ptr<usbhid_port> device)
        : iostream_t(ctx, TRANSPORT_USBHID), port(std::move(device))
    {
    }

    status_t setTimeout(int value) override
    {
        timeout = value;
        return STATUS_SUCCESS;
    }

    // A report can only be taken, not looked at, so the one that ends the wait is kept in pending
    // for the next read. While one is held, poll succeeds at once without asking the port.
    status_t poll(int milliseconds) override
    {
        if (pending.empty()) {
            unsigned char report[256];
            const int n = port->read(report, sizeof report, milliseconds);
            if (n < 0)
                return failure("Polling");
            if (n == 0)
                return STATUS_TIMEOUT;
            pending.assign(report, report + n);
        }
        return STATUS_SUCCESS;
    }

    // One input report per read; a report held back by poll comes first.
    status_t read(void *data, size_t size, size_t *actual) override
    {
        if (pending.empty()) {
            const int n = port->read(static_cast<unsigned char *>(data), size, timeout);
            if (n < 0)
                return failure("Reading");
            *actual = static_cast<size_t>(n);
            // A report shorter than size is a full success, as reports are not joined; only an
            // empty answer to a read that asked for bytes is a time-out.
            return n == 0 && size > 0 ? STATUS_TIMEOUT : STATUS_SUCCESS;
        }
        // What does not fit is dropped with the report: of 64 held bytes a read of 32 gets the
        // first 32, and the next read begins with a new report.
        const size_t n = pending.size() < size ? pending.size() : size;
        std::copy(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n),
                  static_cast<unsigned char *>(data));
        pending.clear();
        *actual = n;
        return STATUS_SUCCESS;
    }

    status_t write(const void *data, size_t size, size_t *actual) override
    {
        const int n = port->write(static_cast<const unsigned char *>(data), size);
        if (n < 0)
            return failure("Writing");
        *actual = static_cast<size_t>(n);
        // A report counts as sent only when the port took all of it; the rest is not sent on, as
        // it would go out as a report of its own.
        return static_cast<size_t>(n) == size ? STATUS_SUCCESS : STATUS_IO;
    }

    status_t purge(direction_t direction) override
    {
        if (direction & DIRECTION_INPUT)
            pending.clear();
        return STATUS_SUCCESS;
    }

    // Destroying the port closes the device. read, write and poll, and failure for its text, use
    // the port, so none of them may follow.
    status_t close() override
    {
        port.reset();
        return STATUS_SUCCESS;
    }

    status_t failure(const char *what)
    {
        THDC_LOG_ERROR(context, "%s failed (%s)", what, port->lastError().c_str());
        return STATUS_IO;
    }

    std::unique_ptr<usbhid_port> port;
    int timeout = -1;
    std::vector<unsigned char> pending;
};

}

status_t usbhid_iterator_new(iterator_t **iterator, context_t *context, descriptor_t *descriptor)
{
    if (!iterator)
        return STATUS_INVALIDARGS;
    *iterator = nullptr;
    auto *list = new (std::nothrow) UsbHidIterator;
    if (!list)
        return STATUS_NOMEMORY;
    const hooks *standIns = installed_hooks();
    if (descriptor && standIns && standIns->usbhid_attached && standIns->usbhid_attached(descriptor)) {
        list->devices.push_back({descriptor->usbVendor[0], descriptor->usbProduct[0], std::string(), true});
        *iterator = list;
        return STATUS_SUCCESS;
    }
    const std::shared_ptr<usbhid_backend> hid = backend();
    if (!startBackend(*hid, context)) {
        delete list;
        return STATUS_IO;
    }
    for (const usbhid_listing &info : hid->list()) {
        if (info.path.empty() || !descriptor_matches_usb(descriptor, info.vid, info.pid))
            continue;
        bool seen = false; // a device with several interfaces is listed once per interface
        // All three must be equal: two computers of one model at different paths stay two entries,
        // while the same path listed twice becomes one.
        for (const auto &known : list->devices)
            seen = seen || (known.vid == info.vid && known.pid == info.pid && known.path == info.path);
        if (!seen)
            list->devices.push_back({info.vid, info.pid, info.path});
        THDC_LOG_DEBUG(context, "USB-HID device %04x:%04x at %s", info.vid, info.pid, info.path.c_str());
    }
    *iterator = list;
    return STATUS_SUCCESS;
}

unsigned int usbhid_device_get_vid(usbhid_device_t *device)
{
    return device ? device->vid : 0;
}

unsigned int usbhid_device_get_pid(usbhid_device_t *device)
{
    return device ? device->pid : 0;
}

void usbhid_device_free(usbhid_device_t *device)
{
    delete device;
}

status_t usbhid_open(iostream_t **out, context_t *context, usbhid_device_t *device)
{
    if (!out || !device)
        return STATUS_INVALIDARGS;
    *out = nullptr;
    // The hooks may have changed since the listing, so they are asked for anew, and no real device
    // is tried in their place.
    if (device->standIn) {
        const hooks *standIns = installed_hooks();
        if (!standIns || !standIns->usbhid_open) {
            THDC_LOG_ERROR(context, "The USB-HID device listed by a stand-in is gone");
            return STATUS_NODEVICE;
        }
        return standIns->usbhid_open(out, context);
    }
    const std::shared_ptr<usbhid_backend> hid = backend();
    if (!startBackend(*hid, context))
        return STATUS_IO;
    THDC_LOG_INFO(context, "Open: vid=%04x, pid=%04x, path=%s", device->vid, device->pid, device->path.c_str());
    std::unique_ptr<usbhid_port> port = hid->open(device->path);
    if (!port) {
        THDC_LOG_ERROR(context, "Opening the USB-HID device %s failed", device->path.c_str());
        return STATUS_NOACCESS;
    }
    *out = new (std::nothrow) UsbHidStream(context, std::move(port));
    return *out ? STATUS_SUCCESS : STATUS_NOMEMORY;
}

// Takes effect with the next listing or opening; streams already open own their port and go on
// using it.
void usbhid_set_backend(std::shared_ptr<usbhid_backend> replacement)
{
    std::lock_guard<std::mutex> lock(g_backendMutex);
    g_backend = std::move(replacement);
}

} // namespace thdc

// HID feature reports through hidapi (hidraw). Kept thin: everything about a protocol lives in
// the importer above it.

#include "THHIDTransport.h"

#include <hidapi/hidapi.h>

#include <mutex>

namespace {

// Runs hid_init once for the process, however many threads ask at the same time, and keeps its
// result. A failed start counts as done for std::call_once, so later calls answer false without a
// new try.
bool initialiseHidapi()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = hid_init() == 0; });
    return ready;
}

std::wstring wide(const std::string &text)
{
    // Manufacturer names are ASCII; anything else is widened byte by byte and so never matches
    // a differently encoded name by accident.
    return std::wstring(text.begin(), text.end());
}

// A null text gives an empty string, which covers a hid_error that has nothing to tell. A
// character of 0x80 or above becomes a single '?', so the result is plain ASCII for the log.
std::string narrow(const wchar_t *text)
{
    std::string out;
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

class HidapiDevice : public THHIDTransport::Device {
public:
    explicit HidapiDevice(hid_device *handle) : m_handle(handle) {}
    ~HidapiDevice() override { hid_close(m_handle); }

    int sendFeatureReport(const unsigned char *data, std::size_t size) override
    {
        return hid_send_feature_report(m_handle, data, size);
    }
    int getFeatureReport(unsigned char *data, std::size_t size) override
    {
        return hid_get_feature_report(m_handle, data, size);
    }
    std::string lastError() const override { return narrow(hid_error(m_handle)); }

private:
    // Owned from construction on and closed by the destructor, so the handle must not be null nor
    // be closed elsewhere.
    hid_device *const m_handle;
};

class HidapiTransport : public THHIDTransport {
public:
    OpenResult openWithManufacturer(const std::string &manufacturer, std::unique_ptr<Device> &device) override
    {
        // A device the caller still holds is closed before the search, and the pointer stays empty
        // on each return but Opened.
        device.reset();
        if (!initialiseHidapi())
            return OpenResult::Failed;
        const std::wstring wanted = wide(manufacturer);
        std::string path;
        // Zero for vendor and product id matches every attached HID device; the manufacturer
        // string alone selects.
        hid_device_info *list = hid_enumerate(0, 0);
        for (hid_device_info *info = list; info; info = info->next) {
            if (info->path && info->manufacturer_string && wanted == info->manufacturer_string) {
                // Copied, since the list owns the text and is freed before the path is opened.
                path = info->path;
                break;
            }
        }
        hid_free_enumeration(list);
        if (path.empty())
            return OpenResult::NotFound;
        hid_device *handle = hid_open_path(path.c_str());
        if (!handle)
            return OpenResult::Failed;
        device = std::make_unique<HidapiDevice>(handle);
        return OpenResult::Opened;
    }
};

}

std::shared_ptr<THHIDTransport> THHIDTransport::system()
{
    static const std::shared_ptr<THHIDTransport> transport = std::make_shared<HidapiTransport>();
    return transport;
}

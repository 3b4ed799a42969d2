#pragma once

// The USB-HID access under the layer's USB-HID streams (usbhid_iterator_new, usbhid_open):
// hidapi over hidraw by default. Tests put a backend of their own devices in its place, so that
// a computer's USB-HID protocol runs unchanged against a simulated device.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace thdc {

struct usbhid_listing {
    unsigned short vid = 0;
    unsigned short pid = 0;
    std::string path;
};

// One opened device, used by one thread at a time; closed when destroyed.
class usbhid_port {
public:
    virtual ~usbhid_port() = default;
    // One input report into data, waiting up to timeout milliseconds (negative: without end).
    // The bytes read, 0 when no report came in time, negative on a failure.
    virtual int read(unsigned char *data, size_t size, int timeout) = 0;
    // One output report: data[0] is the report number (0 when the device numbers none). The
    // bytes written, negative on a failure.
    virtual int write(const unsigned char *data, size_t size) = 0;
    // A text for the last failure, for log lines.
    virtual std::string lastError() const { return {}; }
};

class usbhid_backend {
public:
    virtual ~usbhid_backend() = default;
    // False when the devices cannot be looked at (the library does not start).
    virtual bool ready() { return true; }
    // Every attached USB-HID device (a device with several interfaces may be listed once per
    // interface).
    virtual std::vector<usbhid_listing> list() = 0;
    // Opens the device at the path; null when it cannot be opened.
    virtual std::unique_ptr<usbhid_port> open(const std::string &path) = 0;
};

// Replaces the backend (null: hidapi again).
void usbhid_set_backend(std::shared_ptr<usbhid_backend> backend);

} // namespace thdc

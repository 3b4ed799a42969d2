// The driver of every family that libdivecomputer reads: the device is libdivecomputer's device
// for the descriptor's family and model (THLibdivecomputer.h), talking over the stream it was
// opened with (serial port, FTDI cable, USB-HID or Bluetooth). Its events, cancel polls and dives
// come back through this layer's device, so importers see a real computer exactly as they see a
// simulated one.
//
// A cancel reaches libdivecomputer's cancel callback, which its protocols poll between packets;
// while the computer is opened and while a transfer runs, the stream also answers a read or
// write with "cancelled" once the cancel is asked for, a read that would wait long (or for ever)
// waits in short slices and asks between them, and a walk hands no further dive to the importer,
// so that families whose protocol never polls (an opening handshake, a whole-memory read) or
// waits for the diver stop as promptly. A cancel during the open ends it as cancelled.
//
// Between the library and the line sits the family's walk stream (THDcWalkStream.h): it carries
// the library's reads and writes and decides which dives of a walk reach the program, and
// which it leaves out because the line did not carry them whole. Unless the program gave a
// fingerprint of its own, a walk is given one that no dive of the family holds: the program
// tells known dives from new ones itself.
//
// A failed open or transfer leaves one error line in the log that names the computer and
// libdivecomputer's status.

#include "THLibdivecomputer.h"
#include "THDcDriver.h"
#include "THDcHandles.h"
#include "THDcHooks.h"
#include "THDcWalkStream.h"

#include "platform/THLocalization.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <vector>

namespace thdc {

namespace {

status_t asStatus(int status)
{
    return static_cast<status_t>(status);
}

QString computerName(descriptor_t *descriptor)
{
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(descriptor_get_vendor(descriptor)),
                                       QString::fromUtf8(descriptor_get_product(descriptor)));
}

// The lines after a failed open or transfer: the error a diver is shown (a computer that did not
// answer is told apart, since that is what a diver can mend) and, for support, which of
// libdivecomputer's computers answered how. The error does not name the computer: the download's
// own message names the one the diver chose, which the descriptor may only stand in for.
void logFailure(context_t *context, descriptor_t *descriptor, status_t status)
{
    THDC_LOG_WARNING(context, "libdivecomputer's %s (family 0x%x, model 0x%x) answered %d (%s)",
                     computerName(descriptor).toUtf8().constData(), unsigned(descriptor_get_type(descriptor)),
                     descriptor_get_model(descriptor), int(status), status_name(status));
    const QString key =
        status == STATUS_TIMEOUT ? QStringLiteral("DeviceNoAnswer") : QStringLiteral("DeviceTransferFailed");
    const QString text = THLocalized(key).arg(int(status)).arg(QString::fromUtf8(status_name(status)));
    THDC_LOG_ERROR(context, "%s", text.toUtf8().constData());
}

// The milliseconds a protocol's time-out or pause lasts: as it asks, unless a test runs the
// protocol on a faster clock.
int protocolMilliseconds(int milliseconds, bool pause)
{
    const hooks *standIns = installed_hooks();
    if (milliseconds <= 0 || !standIns || !standIns->protocol_milliseconds)
        return milliseconds;
    return standIns->protocol_milliseconds(milliseconds, pause);
}

class LibdivecomputerDevice final : public device_t, public THLibdivecomputer::Peer {
public:
    LibdivecomputerDevice(context_t *ctx, descriptor_t *desc, iostream_t *stream)
        : device_t(ctx, desc, stream),
          m_line(*this),
          m_walk(THDcWalkStream::forFamily(family, unsigned(iostream_get_transport(stream))))
    {
    }

    status_t open()
    {
        THLibdivecomputer::Computer computer;
        computer.family = unsigned(descriptor->type);
        computer.model = descriptor->model;
        computer.vendor = descriptor->vendor ? descriptor->vendor : "";
        computer.product = descriptor->product ? descriptor->product : "";
        m_talking = true;
        m_cancelSeen = false;
        status_t status =
            asStatus(THLibdivecomputer::open(THDcOut(m_device), computer, unsigned(iostream_get_transport(iostream)),
                                             this, int(context_get_loglevel(context))));
        m_talking = false;
        // A protocol may take a refused read or pause for a computer that did not answer and go
        // on (another speed, another try): an open the cancel reached is cancelled all the same.
        if (m_cancelSeen || (status != STATUS_SUCCESS && cancelled())) {
            m_device.reset();
            return STATUS_CANCELLED;
        }
        if (status != STATUS_SUCCESS)
            logFailure(context, descriptor, status);
        return status;
    }

    // ---- This layer's device operations ---------------------------------------------------------

    status_t setFingerprint(const unsigned char *data, unsigned int size) override
    {
        const status_t status = asStatus(THLibdivecomputer::setFingerprint(m_device.get(), data, size));
        if (status == STATUS_SUCCESS)
            m_fingerprintGiven = size > 0;
        return status;
    }
    status_t read(unsigned int address, unsigned char *data, unsigned int size) override
    {
        return transfer([&] { return THLibdivecomputer::read(m_device.get(), address, data, size); });
    }
    status_t write(unsigned int address, const unsigned char *data, unsigned int size) override
    {
        return transfer([&] { return THLibdivecomputer::write(m_device.get(), address, data, size); });
    }
    status_t dump(buffer_t *buffer) override
    {
        std::vector<unsigned char> memory;
        const status_t status = transfer([&] { return THLibdivecomputer::dump(m_device.get(), memory); });
        if (status == STATUS_SUCCESS && !buffer_append(buffer, memory.data(), memory.size()))
            return STATUS_NOMEMORY;
        return status;
    }
    status_t foreach (dive_callback_t callback, void *userdata) override
    {
        m_diveCallback = callback;
        m_diveUserdata = userdata;
        m_walk->begin();
        if (!m_fingerprintGiven) {
            // Filled with a byte no dive of the family holds where the library compares.
            if (const std::optional<unsigned char> byte = m_walk->unmatchedFingerprintByte())
                THLibdivecomputer::setFingerprintFilled(m_device.get(), *byte);
        }
        const status_t status = transfer(
            [&] { return m_walk->end(m_line, asStatus(THLibdivecomputer::foreach (m_device.get())), deliverer()); });
        m_diveCallback = nullptr;
        m_diveUserdata = nullptr;
        return status;
    }
    unsigned int divesLeftOut() override { return m_walk->divesLeftOut(); }
    status_t timesync(const datetime_t *datetime) override
    {
        return transfer([&] {
            return THLibdivecomputer::timesync(m_device.get(), datetime->year, datetime->month, datetime->day,
                                               datetime->hour, datetime->minute, datetime->second, datetime->timezone);
        });
    }
    status_t close() override { return asStatus(THLibdivecomputer::close(m_device.release())); }
    status_t frogDisplay(const char *text) override
    {
        return transfer([&] { return THLibdivecomputer::frogDisplay(m_device.get(), text); });
    }
    status_t sensusUltraHandshake(unsigned char *data, unsigned int size) override
    {
        return asStatus(THLibdivecomputer::sensusUltraHandshake(m_device.get(), data, size));
    }

    // ---- libdivecomputer's side: the stream ---------------------------------------------------------

    int setTimeout(int milliseconds) override
    {
        milliseconds = protocolMilliseconds(milliseconds, false);
        const int status = iostream_set_timeout(iostream, milliseconds);
        if (status == STATUS_SUCCESS)
            m_timeout = milliseconds;
        return status;
    }
    int setBreak(unsigned int value) override { return iostream_set_break(iostream, value); }
    int setDtr(unsigned int value) override { return iostream_set_dtr(iostream, value); }
    int setRts(unsigned int value) override { return iostream_set_rts(iostream, value); }
    int getLines(unsigned int *value) override { return iostream_get_lines(iostream, value); }
    int getAvailable(size_t *value) override { return iostream_get_available(iostream, value); }
    int configure(unsigned int baudrate, unsigned int databits, int parity, int stopbits, int flowcontrol) override
    {
        return iostream_configure(iostream, baudrate, databits, static_cast<parity_t>(parity),
                                  static_cast<stopbits_t>(stopbits), static_cast<flowcontrol_t>(flowcontrol));
    }
    int poll(int timeout) override { return iostream_poll(iostream, timeout); }
    int read(void *data, size_t size, size_t *actual) override
    {
        if (actual)
            *actual = 0;
        if (stopAsked())
            return STATUS_CANCELLED;
        return m_walk->read(m_line, data, size, actual);
    }
    int write(const void *data, size_t size, size_t *actual) override
    {
        if (stopAsked()) {
            if (actual)
                *actual = 0;
            return STATUS_CANCELLED;
        }
        return m_walk->write(m_line, data, size, actual);
    }
    int ioctl(unsigned int request, void *data, size_t size) override
    {
        return iostream_ioctl(iostream, request, data, size);
    }
    int flush() override { return iostream_flush(iostream); }
    int purge(int direction) override { return m_walk->purge(m_line, direction); }
    int sleep(unsigned int milliseconds) override
    {
        milliseconds = unsigned(protocolMilliseconds(int(milliseconds), true));
        // A long pause (a protocol waiting for the diver) ends at a cancel.
        while (milliseconds > unsigned(kSliceMs) && m_talking && cancelCallback) {
            if (stopAsked())
                return STATUS_CANCELLED;
            const int status = iostream_sleep(iostream, unsigned(kSliceMs));
            if (status != STATUS_SUCCESS)
                return status;
            milliseconds -= unsigned(kSliceMs);
        }
        return iostream_sleep(iostream, milliseconds);
    }

    // ---- libdivecomputer's side: the device ---------------------------------------------------------

    void log(int level, const char *file, unsigned int line, const char *function, const char *message) override
    {
        context_log(context, static_cast<loglevel_t>(level), file, line, function, "%s", message ? message : "");
    }

    void event(const THLibdivecomputer::Event &event) override
    {
        switch (event.type) {
        case EVENT_PROGRESS: {
            // A library counting past its own maximum is shown as done, not as a fault.
            const event_progress_t progress{event.values[0] < event.values[1] ? event.values[0] : event.values[1],
                                            event.values[1]};
            emitEvent(EVENT_PROGRESS, &progress);
            break;
        }
        case EVENT_DEVINFO: {
            const event_devinfo_t information{event.values[0], event.values[1], event.values[2]};
            emitEvent(EVENT_DEVINFO, &information);
            break;
        }
        case EVENT_CLOCK: {
            const event_clock_t time{event.values[0], event.ticks};
            emitEvent(EVENT_CLOCK, &time);
            break;
        }
        case EVENT_VENDOR: {
            const event_vendor_t vendor{event.data, event.size};
            emitEvent(EVENT_VENDOR, &vendor);
            break;
        }
        case EVENT_WAITING:
            // The computer waits for the diver (to start the transfer on it, say).
            emitEvent(EVENT_WAITING, nullptr);
            break;
        default:
            break;
        }
    }

    bool cancelled() override
    {
        if (!isCancelled())
            return false;
        m_cancelSeen = true;
        return true;
    }

    int dive(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
             unsigned int fsize) override
    {
        if (cancelled())
            return 0;
        return m_walk->dive(m_line, THDcWalkDive{data, size, fingerprint, fsize}, deliverer());
    }

private:
    static constexpr int kSliceMs = 200;

    // The line under the family's walk stream: this device's stream, its long waits in slices.
    class Line final : public THDcLine {
    public:
        explicit Line(LibdivecomputerDevice &device) : m_device(device) {}
        int read(void *data, size_t size, size_t *actual, int timeout) override
        {
            return m_device.timedRead(data, size, actual, timeout);
        }
        int write(const void *data, size_t size, size_t *actual) override
        {
            return iostream_write(m_device.iostream, data, size, actual);
        }
        int available(size_t *count) override { return iostream_get_available(m_device.iostream, count); }
        int purge(int direction) override
        {
            return iostream_purge(m_device.iostream, static_cast<direction_t>(direction));
        }
        int timeout() const override { return m_device.m_timeout; }
        context_t *logContext() const override { return m_device.context; }

    private:
        LibdivecomputerDevice &m_device;
    };

    // The program's dive callback, for the walk stream; a cancel ends the walk before it.
    THDcWalkStream::Deliver deliverer()
    {
        return [this](const THDcWalkDive &dive) {
            if (cancelled())
                return 0;
            return m_diveCallback ? m_diveCallback(dive.data, dive.size, dive.fingerprint, dive.fsize, m_diveUserdata)
                                  : 1;
        };
    }

    // Reads up to the time-out (-1: for ever). A long or endless wait of a talk the cancel may
    // stop goes in slices: the bytes and the time-out are the same, but a cancel is seen within
    // a slice.
    int timedRead(void *data, size_t size, size_t *actual, int timeout)
    {
        if (actual)
            *actual = 0;
        if (!m_talking || !cancelCallback || timeout == 0 || (timeout > 0 && timeout <= kSliceMs)) {
            if (timeout == m_timeout)
                return iostream_read(iostream, data, size, actual);
            int status = iostream_set_timeout(iostream, timeout);
            if (status == STATUS_SUCCESS)
                status = iostream_read(iostream, data, size, actual);
            iostream_set_timeout(iostream, m_timeout);
            return status;
        }
        using Clock = std::chrono::steady_clock;
        const std::optional<Clock::time_point> deadline =
            timeout > 0 ? std::optional(Clock::now() + std::chrono::milliseconds(timeout)) : std::nullopt;
        auto *bytes = static_cast<unsigned char *>(data);
        size_t got = 0;
        int status = iostream_set_timeout(iostream, kSliceMs);
        if (status != STATUS_SUCCESS)
            return iostream_read(iostream, data, size, actual);
        for (;;) {
            size_t n = 0;
            status = iostream_read(iostream, bytes + got, size - got, &n);
            got += n;
            if (status != STATUS_TIMEOUT || got == size)
                break;
            if (stopAsked()) {
                status = STATUS_CANCELLED;
                break;
            }
            if (deadline && Clock::now() >= *deadline)
                break;
        }
        iostream_set_timeout(iostream, m_timeout);
        if (actual)
            *actual = got;
        return status;
    }

    // True, while the computer is opened or a transfer runs, once a cancel is asked for.
    bool stopAsked() { return m_talking && cancelled(); }

    template <typename Operation> status_t transfer(Operation operation)
    {
        if (!m_device)
            return STATUS_INVALIDARGS;
        m_talking = true;
        m_cancelSeen = false;
        status_t status = asStatus(operation());
        m_talking = false;
        // A transfer the cancel cut short counts as cancelled, whatever the protocol made of the
        // refused read; a walk that stopped handing over dives for it too.
        if (m_cancelSeen)
            status = STATUS_CANCELLED;
        if (status != STATUS_SUCCESS && status != STATUS_CANCELLED)
            logFailure(context, descriptor, status);
        return status;
    }

    THDcHandle<THLibdivecomputer::Device, THLibdivecomputer::close> m_device;
    // True while the computer is opened or a transfer runs.
    bool m_talking = false;
    bool m_cancelSeen = false;
    dive_callback_t m_diveCallback = nullptr;
    void *m_diveUserdata = nullptr;
    // The stream's time-out as the protocol last set it (-1: wait for ever).
    int m_timeout = -1;
    // Whether the program gave the walk a fingerprint.
    bool m_fingerprintGiven = false;
    Line m_line;
    const std::unique_ptr<THDcWalkStream> m_walk;
};

}

status_t libdivecomputer_open(device_t **out, context_t *context, descriptor_t *descriptor, iostream_t *iostream)
{
    if (!libdivecomputer_available()) {
        const QString text = THLocalized(QStringLiteral("LibdivecomputerMissing")).arg(computerName(descriptor));
        THDC_LOG_ERROR(context, "%s", text.toUtf8().constData());
        return STATUS_UNSUPPORTED;
    }
    auto *device = new (std::nothrow) LibdivecomputerDevice(context, descriptor, iostream);
    if (!device)
        return STATUS_NOMEMORY;
    const status_t status = device->open();
    if (status != STATUS_SUCCESS) {
        delete device;
        return status;
    }
    *out = device;
    return STATUS_SUCCESS;
}

bool libdivecomputer_available()
{
    const hooks *standIns = installed_hooks();
    if (standIns && standIns->libdivecomputer_withheld && standIns->libdivecomputer_withheld())
        return false;
    return THLibdivecomputer::isAvailable();
}

const char *libdivecomputer_version()
{
    static const std::string version = THLibdivecomputer::version();
    return version.c_str();
}

} // namespace thdc

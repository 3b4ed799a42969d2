#include "ftdi_d2xx.h"

#include <libftdi1/ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// ---- libftdi1 -------------------------------------------------------------------------------

class LibftdiCable : public FT_Cable {
public:
    explicit LibftdiCable(ftdi_context *context) : m_context(context) {}
    ~LibftdiCable() override { close(); }

    FT_STATUS read(unsigned char *buffer, DWORD size, DWORD *got) override
    {
        DWORD n = std::min<DWORD>(size, static_cast<DWORD>(m_pending.size()));
        std::copy_n(m_pending.begin(), n, buffer);
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
        if (n < size) {
            const int more = ftdi_read_data(m_context, buffer + n, static_cast<int>(size - n));
            if (more < 0) {
                *got = n;
                return FT_IO_ERROR;
            }
            n += static_cast<DWORD>(more);
        }
        *got = n;
        return FT_OK;
    }

    FT_STATUS write(const unsigned char *buffer, DWORD size, DWORD *written) override
    {
        const int n = ftdi_write_data(m_context, buffer, static_cast<int>(size));
        if (n < 0) {
            *written = 0;
            return FT_IO_ERROR;
        }
        *written = static_cast<DWORD>(n);
        return FT_OK;
    }

    // The chip reports no queue lengths: received bytes are pulled into a local queue and
    // counted there; the transmit side is "1" until the chip says its transmitter is empty.
    FT_STATUS queueStatus(DWORD *rxBytes, DWORD *txBytes) override
    {
        unsigned char chunk[512];
        const int n = ftdi_read_data(m_context, chunk, sizeof chunk);
        if (n < 0)
            return FT_IO_ERROR;
        m_pending.insert(m_pending.end(), chunk, chunk + n);
        unsigned short status = 0;
        if (ftdi_poll_modem_status(m_context, &status) < 0)
            return FT_IO_ERROR;
        constexpr unsigned short transmitterEmpty = 0x40 << 8;
        *rxBytes = static_cast<DWORD>(m_pending.size());
        *txBytes = (status & transmitterEmpty) ? 0 : 1;
        return FT_OK;
    }

    FT_STATUS purge(ULONG mask) override
    {
        if (mask & FT_PURGE_RX) {
            m_pending.clear();
            if (ftdi_tciflush(m_context) < 0)
                return FT_IO_ERROR;
        }
        if ((mask & FT_PURGE_TX) && ftdi_tcoflush(m_context) < 0)
            return FT_IO_ERROR;
        return FT_OK;
    }

    FT_STATUS setBaudRate(ULONG baudRate) override
    {
        return ftdi_set_baudrate(m_context, static_cast<int>(baudRate)) < 0 ? FT_INVALID_BAUD_RATE : FT_OK;
    }

    FT_STATUS setDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) override
    {
        if ((wordLength != 7 && wordLength != 8) || stopBits > 2 || parity > 4)
            return FT_INVALID_PARAMETER;
        m_bits = wordLength == 7 ? BITS_7 : BITS_8;
        m_stop = stopBits == 0 ? STOP_BIT_1 : stopBits == 1 ? STOP_BIT_15 : STOP_BIT_2;
        m_parity = static_cast<ftdi_parity_type>(parity);
        return applyLine();
    }

    FT_STATUS setFlowControl(USHORT flowControl, UCHAR xon, UCHAR xoff) override
    {
        int result = 0;
        switch (flowControl) {
        case FT_FLOW_NONE:
            result = ftdi_setflowctrl(m_context, SIO_DISABLE_FLOW_CTRL);
            break;
        case FT_FLOW_RTS_CTS:
            result = ftdi_setflowctrl(m_context, SIO_RTS_CTS_HS);
            break;
        case FT_FLOW_DTR_DSR:
            result = ftdi_setflowctrl(m_context, SIO_DTR_DSR_HS);
            break;
        case FT_FLOW_XON_XOFF:
            result = ftdi_setflowctrl_xonxoff(m_context, xon, xoff);
            break;
        default:
            return FT_INVALID_PARAMETER;
        }
        return result < 0 ? FT_IO_ERROR : FT_OK;
    }

    FT_STATUS setDtr(bool on) override { return ftdi_setdtr(m_context, on ? 1 : 0) < 0 ? FT_IO_ERROR : FT_OK; }
    FT_STATUS setRts(bool on) override { return ftdi_setrts(m_context, on ? 1 : 0) < 0 ? FT_IO_ERROR : FT_OK; }
    FT_STATUS setBreak(bool on) override
    {
        m_break = on ? BREAK_ON : BREAK_OFF;
        return applyLine();
    }

    FT_STATUS close() override
    {
        if (!m_context)
            return FT_OK;
        const int result = ftdi_usb_close(m_context);
        ftdi_free(m_context);
        m_context = nullptr;
        return result < 0 ? FT_IO_ERROR : FT_OK;
    }

private:
    FT_STATUS applyLine()
    {
        return ftdi_set_line_property2(m_context, m_bits, m_stop, m_parity, m_break) < 0 ? FT_IO_ERROR : FT_OK;
    }

    ftdi_context *m_context;
    std::vector<unsigned char> m_pending;
    ftdi_bits_type m_bits = BITS_8;
    ftdi_stopbits_type m_stop = STOP_BIT_1;
    ftdi_parity_type m_parity = NONE;
    ftdi_break_type m_break = BREAK_OFF;
};

class LibftdiBackend : public FT_Backend {
public:
    ~LibftdiBackend() override { forget(); }

    FT_STATUS list(const std::vector<DWORD> &ids, std::vector<FT_ListedCable> &cables) override
    {
        forget();
        cables.clear();
        ftdi_context *context = ftdi_new();
        if (!context)
            return FT_INSUFFICIENT_RESOURCES;
        FT_STATUS status = FT_OK;
        for (DWORD id : ids) {
            ftdi_device_list *found = nullptr;
            const int count =
                ftdi_usb_find_all(context, &found, static_cast<int>(id >> 16), static_cast<int>(id & 0xFFFF));
            if (count < 0) {
                status = FT_OTHER_ERROR; // libusb could not list the bus
                break;
            }
            for (ftdi_device_list *entry = found; entry; entry = entry->next) {
                libusb_device *device = entry->dev;
                if (std::find(m_devices.begin(), m_devices.end(), device) != m_devices.end())
                    continue;
                FT_ListedCable cable;
                cable.id = id;
                cable.location =
                    static_cast<DWORD>(libusb_get_bus_number(device)) << 8 | libusb_get_device_address(device);
                char description[64] = {};
                char serial[16] = {};
                if (ftdi_usb_get_strings2(context, device, nullptr, 0, description, sizeof description, serial,
                                          sizeof serial)
                    == 0) {
                    cable.description = description;
                    cable.serialNumber = serial;
                }
                m_devices.push_back(libusb_ref_device(device));
                cables.push_back(cable);
            }
            ftdi_list_free(&found);
        }
        ftdi_free(context);
        return status;
    }

    FT_STATUS open(DWORD index, std::unique_ptr<FT_Cable> &cable) override
    {
        if (index >= m_devices.size())
            return FT_DEVICE_NOT_FOUND;
        ftdi_context *context = ftdi_new();
        if (!context)
            return FT_INSUFFICIENT_RESOURCES;
        if (ftdi_usb_open_dev(context, m_devices[index]) < 0) {
            ftdi_free(context);
            return FT_DEVICE_NOT_OPENED;
        }
        cable = std::make_unique<LibftdiCable>(context);
        return FT_OK;
    }

private:
    void forget()
    {
        for (libusb_device *device : m_devices)
            libusb_unref_device(device);
        m_devices.clear();
    }

    std::vector<libusb_device *> m_devices;
};

// ---- The D2XX functions -------------------------------------------------------------------

struct Handle {
    std::unique_ptr<FT_Cable> cable;
    ULONG readTimeout = 0;
    ULONG writeTimeout = 0;
};

struct State {
    std::mutex mutex;
    std::shared_ptr<FT_Backend> backend;
    std::vector<DWORD> ids;
    std::vector<FT_ListedCable> listed;
};

State &state()
{
    static State s;
    return s;
}

std::shared_ptr<FT_Backend> backendLocked(State &s)
{
    if (!s.backend)
        s.backend = std::make_shared<LibftdiBackend>();
    return s.backend;
}

const DWORD g_ftdiIds[] = {0x04036001, 0x04036010, 0x04036011, 0x04036014, 0x04036015};

Handle *handleOf(FT_HANDLE handle)
{
    return static_cast<Handle *>(handle);
}

void copyText(void *target, size_t capacity, const std::string &text)
{
    if (!target)
        return;
    auto *bytes = static_cast<char *>(target);
    const size_t n = std::min(capacity - 1, text.size());
    std::memcpy(bytes, text.data(), n);
    bytes[n] = '\0';
}

}

void FT_SetBackend(std::shared_ptr<FT_Backend> backend)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.backend = std::move(backend);
    s.ids.clear();
    s.listed.clear();
}

FT_STATUS FT_SetVIDPID(DWORD vid, DWORD pid)
{
    if (vid > 0xFFFF || pid > 0xFFFF)
        return FT_INVALID_PARAMETER;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const DWORD id = vid << 16 | pid;
    if (std::find(s.ids.begin(), s.ids.end(), id) == s.ids.end())
        s.ids.push_back(id);
    return FT_OK;
}

FT_STATUS FT_CreateDeviceInfoList(DWORD *count)
{
    if (!count)
        return FT_INVALID_PARAMETER;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<DWORD> ids(std::begin(g_ftdiIds), std::end(g_ftdiIds));
    for (DWORD id : s.ids) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    s.listed.clear();
    const FT_STATUS status = backendLocked(s)->list(ids, s.listed);
    *count = status == FT_OK ? static_cast<DWORD>(s.listed.size()) : 0;
    return status;
}

FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD *flags, DWORD *type, DWORD *id, DWORD *location, void *serialNumber,
                                 void *description, FT_HANDLE *handle)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index >= s.listed.size())
        return FT_DEVICE_NOT_FOUND;
    const FT_ListedCable &cable = s.listed[index];
    if (flags)
        *flags = 0;
    if (type)
        *type = 0;
    if (id)
        *id = cable.id;
    if (location)
        *location = cable.location;
    copyText(serialNumber, 16, cable.serialNumber);
    copyText(description, 64, cable.description);
    if (handle)
        *handle = nullptr;
    return FT_OK;
}

FT_STATUS FT_Open(int index, FT_HANDLE *handle)
{
    if (!handle || index < 0)
        return FT_INVALID_PARAMETER;
    *handle = nullptr;
    std::unique_ptr<FT_Cable> cable;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (static_cast<size_t>(index) >= s.listed.size())
            return FT_DEVICE_NOT_FOUND;
        const FT_STATUS status = backendLocked(s)->open(static_cast<DWORD>(index), cable);
        if (status != FT_OK)
            return status;
    }
    if (!cable)
        return FT_DEVICE_NOT_OPENED;
    auto *opened = new Handle;
    opened->cable = std::move(cable);
    *handle = opened;
    return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE handle)
{
    Handle *h = handleOf(handle);
    if (!h)
        return FT_INVALID_HANDLE;
    const FT_STATUS status = h->cable->close();
    delete h;
    return status;
}

FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned)
{
    Handle *h = handleOf(handle);
    if (!h)
        return FT_INVALID_HANDLE;
    if (!bytesReturned || (!buffer && bytesToRead))
        return FT_INVALID_PARAMETER;
    auto *bytes = static_cast<unsigned char *>(buffer);
    DWORD total = 0;
    // A timeout of 0xFFFFFFFF ms or more (a -1 passed through) waits without end.
    const bool endless = h->readTimeout >= 0xFFFFFFFFul;
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds(endless ? 0 : static_cast<long long>(h->readTimeout));
    for (;;) {
        DWORD got = 0;
        const FT_STATUS status = h->cable->read(bytes + total, bytesToRead - total, &got);
        total += std::min(got, bytesToRead - total);
        if (status != FT_OK) {
            *bytesReturned = total;
            return status;
        }
        if (total >= bytesToRead || (!endless && std::chrono::steady_clock::now() >= deadline))
            break;
        if (got == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *bytesReturned = total;
    return FT_OK;
}

FT_STATUS FT_Write(FT_HANDLE handle, const void *buffer, DWORD bytesToWrite, DWORD *bytesWritten)
{
    Handle *h = handleOf(handle);
    if (!h)
        return FT_INVALID_HANDLE;
    if (!bytesWritten || (!buffer && bytesToWrite))
        return FT_INVALID_PARAMETER;
    return h->cable->write(static_cast<const unsigned char *>(buffer), bytesToWrite, bytesWritten);
}

FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD *rxBytes, DWORD *txBytes, DWORD *eventStatus)
{
    Handle *h = handleOf(handle);
    if (!h)
        return FT_INVALID_HANDLE;
    DWORD rx = 0;
    DWORD tx = 0;
    const FT_STATUS status = h->cable->queueStatus(&rx, &tx);
    if (rxBytes)
        *rxBytes = rx;
    if (txBytes)
        *txBytes = tx;
    if (eventStatus)
        *eventStatus = 0;
    return status;
}

FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->purge(mask) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout)
{
    Handle *h = handleOf(handle);
    if (!h)
        return FT_INVALID_HANDLE;
    h->readTimeout = readTimeout;
    h->writeTimeout = writeTimeout;
    return FT_OK;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->setBaudRate(baudRate) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->setDataCharacteristics(wordLength, stopBits, parity) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->setFlowControl(flowControl, xon, xoff) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetDtr(FT_HANDLE handle)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->setDtr(true) : FT_INVALID_HANDLE;
}

FT_STATUS FT_ClrDtr(FT_HANDLE handle)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->setDtr(false) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetRts(FT_HANDLE handle)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->setRts(true) : FT_INVALID_HANDLE;
}

FT_STATUS FT_ClrRts(FT_HANDLE handle)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->setRts(false) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetBreakOn(FT_HANDLE handle)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->setBreak(true) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetBreakOff(FT_HANDLE handle)
{
    Handle *h = handleOf(handle);
    return h ? h->cable->setBreak(false) : FT_INVALID_HANDLE;
}

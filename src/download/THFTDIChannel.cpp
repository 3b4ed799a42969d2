/*
 * Drives an FTDI cable through D2XX calls behind the callbacks of a custom serial stream.
 * d2xx_iostream_open finds and opens the cable and hands its channel record to custom_open as user
 * data, and the callbacks that touch the cable get the record back through channelOf. The record
 * also keeps the baud rate set by d2xx_configure, from which d2xx_write works out how long it may
 * wait for its bytes to leave. Callers see thdc statuses, while D2XX's own codes appear at most in
 * the log. d2xx_close ends the record's life.
 */
#include "THFTDIChannel.h"

#include "platform/THLog.h"
#include "platform/dc/ftdi_d2xx.h"

#include <QElapsedTimer>
#include <QThread>
#include <cerrno>
#include <ctime>

struct d2xx_channel {
    FT_HANDLE handle = nullptr;
    // The rate assumed until d2xx_configure sets one; it serves only to work out the write
    // deadline.
    unsigned int baudrate = 9600;
};

namespace {

// The cast is unchecked: userdata has to be the d2xx_channel that was given to custom_open, and
// not yet closed.
d2xx_channel *channelOf(void *userdata)
{
    return static_cast<d2xx_channel *>(userdata);
}

// One value sets both the read and the write timeout, in milliseconds. d2xx_read depends on it to
// return when too few bytes arrive.
thdc::status_t d2xx_set_timeout(void *userdata, int timeout)
{
    // -1 (wait without end) passes as it is: the cable layer reads it as "no deadline".
    const FT_STATUS status =
        FT_SetTimeouts(channelOf(userdata)->handle, static_cast<ULONG>(timeout), static_cast<ULONG>(timeout));
    if (status != FT_OK) {
        THLog(QStringLiteral("[D2XX] Failed to set timeout: %1").arg(status));
        return thdc::STATUS_IO;
    }
    return thdc::STATUS_SUCCESS;
}

// Any nonzero value starts the break condition, which then lasts until a call with 0 ends it.
thdc::status_t d2xx_set_break(void *userdata, unsigned int value)
{
    FT_HANDLE handle = channelOf(userdata)->handle;
    const FT_STATUS status = value ? FT_SetBreakOn(handle) : FT_SetBreakOff(handle);
    if (status != FT_OK) {
        THLog(QStringLiteral("[D2XX] Failed to set break %1: %2").arg(value).arg(status));
        return thdc::STATUS_IO;
    }
    return thdc::STATUS_SUCCESS;
}

// D2XX has separate calls to raise and to clear the line, so value only picks one: nonzero raises
// DTR, 0 clears it.
thdc::status_t d2xx_set_dtr(void *userdata, unsigned int value)
{
    FT_HANDLE handle = channelOf(userdata)->handle;
    const FT_STATUS status = value ? FT_SetDtr(handle) : FT_ClrDtr(handle);
    if (status != FT_OK) {
        THLog(QStringLiteral("[D2XX] Failed to set DTR %1: %2").arg(value).arg(status));
        return thdc::STATUS_IO;
    }
    return thdc::STATUS_SUCCESS;
}

// Works like d2xx_set_dtr, for the RTS line.
thdc::status_t d2xx_set_rts(void *userdata, unsigned int value)
{
    FT_HANDLE handle = channelOf(userdata)->handle;
    const FT_STATUS status = value ? FT_SetRts(handle) : FT_ClrRts(handle);
    if (status != FT_OK) {
        THLog(QStringLiteral("[D2XX] Failed to set RTS %1: %2").arg(value).arg(status));
        return thdc::STATUS_IO;
    }
    return thdc::STATUS_SUCCESS;
}

// Reports the bytes waiting in the receive queue. FT_GetStatus also gives the transmit count and
// the events, which are needed here only as arguments or for the log. On failure *value is left
// untouched.
thdc::status_t d2xx_get_available(void *userdata, size_t *value)
{
    DWORD rx = 0;
    DWORD tx = 0;
    DWORD events = 0;
    const FT_STATUS status = FT_GetStatus(channelOf(userdata)->handle, &rx, &tx, &events);
    THLog(QStringLiteral("[D2XX] Available rx: %1, tx: %2, status: %3").arg(rx).arg(tx).arg(status));
    if (status != FT_OK)
        return thdc::STATUS_IO;
    *value = rx;
    return thdc::STATUS_SUCCESS;
}

// Applies the rate, then the character format, then the flow control, and stops at the first
// failure. Settings made before it stay in force, as nothing is rolled back.
thdc::status_t d2xx_configure(void *userdata, unsigned int baudrate, unsigned int databits, thdc::parity_t parity,
                              thdc::stopbits_t stopbits, thdc::flowcontrol_t flowcontrol)
{
    d2xx_channel *channel = channelOf(userdata);
    FT_STATUS status = FT_SetBaudRate(channel->handle, baudrate);
    if (status != FT_OK) {
        THLog(QStringLiteral("[D2XX] Failed to set baud rate %1: %2").arg(baudrate).arg(status));
        return thdc::STATUS_IO;
    }
    // Noted as soon as the cable has accepted it, so that the write deadline matches the real line
    // speed even when a later setting fails.
    channel->baudrate = baudrate;
    const auto bits = static_cast<UCHAR>(databits);
    // Stop bits and parity are passed on by number, so the thdc values have to be the same as
    // those D2XX uses.
    const auto stop = static_cast<UCHAR>(stopbits);
    const auto par = static_cast<UCHAR>(parity);
    status = FT_SetDataCharacteristics(channel->handle, bits, stop, par);
    if (status != FT_OK) {
        THLog(QStringLiteral("[D2XX] Failed to set characteristics %1 %2 %3: %4")
                  .arg(bits)
                  .arg(stop)
                  .arg(par)
                  .arg(status));
        return thdc::STATUS_IO;
    }
    // Any value other than hardware or software means no flow control.
    USHORT flow = FT_FLOW_NONE;
    if (flowcontrol == thdc::FLOWCONTROL_HARDWARE)
        flow = FT_FLOW_RTS_CTS;
    else if (flowcontrol == thdc::FLOWCONTROL_SOFTWARE)
        flow = FT_FLOW_XON_XOFF;
    status = FT_SetFlowControl(channel->handle, flow, 0, 0);
    if (status != FT_OK) {
        THLog(QStringLiteral("[D2XX] Failed to set flow control %1: %2").arg(flow).arg(status));
        return thdc::STATUS_IO;
    }
    return thdc::STATUS_SUCCESS;
}

// Exactly size bytes, or a timeout with nothing reported read: the bytes of a short read are
// consumed and dropped.
thdc::status_t d2xx_read(void *userdata, void *data, size_t size, size_t *actual)
{
    DWORD received = 0;
    FT_Read(channelOf(userdata)->handle, data, static_cast<DWORD>(size), &received);
    // FT_Read comes back with fewer bytes when the read timeout passes first. Only the full count
    // is a success; a request for 0 bytes meets it at once.
    if (received != size) {
        THLog(QStringLiteral("[D2XX] received != size (%1 != %2)").arg(received).arg(size));
        if (actual)
            *actual = 0;
        return thdc::STATUS_TIMEOUT;
    }
    if (actual)
        *actual = size;
    return thdc::STATUS_SUCCESS;
}

// Writes all bytes, then waits until the cable has sent them, so that a following read starts
// after the command has left. The wait has a deadline: a cable that never reports an empty
// transmit queue fails the write with a timeout instead of hanging the download.
thdc::status_t d2xx_write(void *userdata, const void *data, size_t size, size_t *actual)
{
    d2xx_channel *channel = channelOf(userdata);
    DWORD written = 0;
    const FT_STATUS status = FT_Write(channel->handle, data, static_cast<DWORD>(size), &written);
    if (status != FT_OK) {
        THLog(QStringLiteral("[D2XX] Failed to write data: %1").arg(status));
        if (actual)
            *actual = 0;
        return thdc::STATUS_IO;
    }
    // Set before the wait, so a caller who gets a timeout below still learns how many bytes the
    // driver accepted.
    if (actual)
        *actual = written;

    // The clock starts only after FT_Write has returned, so time spent inside that call does not
    // count against the deadline.
    const int deadline = d2xx_drain_deadline_ms(size, channel->baudrate);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        DWORD rx = 0;
        DWORD tx = 0;
        DWORD events = 0;
        const FT_STATUS query = FT_GetStatus(channel->handle, &rx, &tx, &events);
        THLog(QStringLiteral("[D2XX] pending rx: %1, tx: %2, status: %3").arg(rx).arg(tx).arg(query));
        if (query != FT_OK || tx == 0)
            break;
        // Looked at only after a query that still found bytes, so a queue that has just emptied is
        // a success even when the deadline has passed.
        if (clock.elapsed() > deadline) {
            THLog(QStringLiteral("[D2XX] Transmit queue still holds %1 bytes after %2 ms; giving up")
                      .arg(tx)
                      .arg(deadline));
            return thdc::STATUS_TIMEOUT;
        }
        THLog(QStringLiteral("[D2XX] Waiting for %1 pending bytes").arg(tx));
        // A short pause between queries keeps a cable that reports slowly from spinning the CPU.
        QThread::usleep(500);
    }
    return thdc::STATUS_SUCCESS;
}

// The mask keeps the two bits D2XX defines for purging, 1 for the receive and 2 for the transmit
// queue, so 3 clears both.
thdc::status_t d2xx_purge(void *userdata, thdc::direction_t direction)
{
    const FT_STATUS status = FT_Purge(channelOf(userdata)->handle, static_cast<ULONG>(direction) & 0x03);
    THLog(QStringLiteral("[D2XX] Purge status: %1").arg(status));
    return status == FT_OK ? thdc::STATUS_SUCCESS : thdc::STATUS_IO;
}

// Needs no channel, only the time: 1500 ms becomes 1 s and 500000000 ns, which keeps tv_nsec below
// the one second that nanosleep demands.
thdc::status_t d2xx_sleep(void *, unsigned int milliseconds)
{
    THLog(QStringLiteral("[D2XX] Sleep=%1").arg(milliseconds));
    struct timespec remaining {};
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When a signal cuts the sleep short, nanosleep writes the time left into the same struct, so
    // the next round sleeps only the rest. Any other error ends the call.
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR)
            return thdc::STATUS_PROTOCOL;
    }
    return thdc::STATUS_SUCCESS;
}

// Deletes the record whether or not FT_Close succeeds, so the channel must not be used again after
// either result.
thdc::status_t d2xx_close(void *userdata)
{
    d2xx_channel *channel = channelOf(userdata);
    const FT_STATUS status = FT_Close(channel->handle);
    THLog(QStringLiteral("[D2XX] Close Status: %1").arg(status));
    delete channel;
    return status == FT_OK ? thdc::STATUS_SUCCESS : thdc::STATUS_IO;
}

}

// The entries are matched by position, so their order has to follow the members of custom_cbs_t,
// with nullptr holding the place of an operation that is not offered.
const thdc::custom_cbs_t d2xx_callbacks = {
    d2xx_set_timeout, // set timeout
    d2xx_set_break, // set break
    d2xx_set_dtr, // set DTR
    d2xx_set_rts, // set RTS
    nullptr, // get lines
    d2xx_get_available, // get available
    d2xx_configure, // configure
    nullptr, // poll
    d2xx_read, // read
    d2xx_write, // write
    nullptr, // ioctl
    nullptr, // flush
    d2xx_purge, // purge
    d2xx_sleep, // sleep
    d2xx_close, // close
};

// 960 bytes at 9600 baud take 960 * 11 * 1000 / 9600 = 1100 ms on the line, which gives a deadline
// of 2700 ms. With no bytes it is 500 ms.
int d2xx_drain_deadline_ms(size_t bytes, unsigned int baudrate)
{
    // A rate of 0 would divide by zero below.
    const unsigned int rate = baudrate ? baudrate : 9600;
    // Eleven bit times per byte covers start, eight data, parity and stop bits.
    const double lineMs = static_cast<double>(bytes) * 11.0 * 1000.0 / rate;
    const double total = 2.0 * lineMs + 500.0;
    // Capped at ten minutes. The comparison is made in double, before the cast, so a huge size
    // cannot overflow the int.
    return total > 600000.0 ? 600000 : static_cast<int>(total);
}

thdc::status_t d2xx_device_open(d2xx_channel **channel, unsigned int vid, unsigned int pid)
{
    if (!channel)
        return thdc::STATUS_INVALIDARGS;
    *channel = nullptr;
    DWORD count = 0;
    // Builds the driver's device list, which the index in the calls below refers to; it has to
    // come first.
    if (FT_CreateDeviceInfoList(&count) != FT_OK) {
        THLog(QStringLiteral("Failed to create device list."));
        return thdc::STATUS_PROTOCOL;
    }
    THLog(QStringLiteral("[D2XX] Found %1 device(s)").arg(count));
    for (DWORD index = 0; index < count; ++index) {
        DWORD flags = 0;
        DWORD type = 0;
        DWORD id = 0;
        DWORD location = 0;
        char serial[16] = {};
        char description[64] = {};
        FT_HANDLE listed = nullptr;
        // An entry whose details cannot be read is passed over, so it does not hide a matching
        // cable further on.
        if (FT_GetDeviceInfoDetail(index, &flags, &type, &id, &location, serial, description, &listed) != FT_OK)
            continue;
        THLog(QString::asprintf("[D2XX] Check ID=0x%x", id));
        // Vendor 0x0403 with product 0x6001, for example, is listed as the id 0x04036001.
        if ((id >> 16) != vid || (id & 0xFFFF) != pid)
            continue;
        THLog(QString::asprintf("[D2XX] Found device 0x%04x, 0x%04x", vid, pid));
        FT_HANDLE handle = nullptr;
        const FT_STATUS status = FT_Open(static_cast<int>(index), &handle);
        // The first match decides: when it does not open, no later cable with the same ids is
        // tried.
        if (status != FT_OK) {
            THLog(QStringLiteral("[D2XX] Failed to open device: %1").arg(status));
            return thdc::STATUS_IO;
        }
        THLog(QStringLiteral("[D2XX] Opened device."));
        *channel = new d2xx_channel;
        (*channel)->handle = handle;
        return thdc::STATUS_SUCCESS;
    }
    THLog(QStringLiteral("[D2XX] Failed to find a matching device"));
    return thdc::STATUS_NODEVICE;
}

thdc::status_t d2xx_iostream_open(thdc::iostream_t **iostream, thdc::context_t *context, unsigned int vid,
                                  unsigned int pid)
{
    if (!iostream)
        return thdc::STATUS_INVALIDARGS;
    *iostream = nullptr;
    THLog(QString::asprintf("[D2XX] Opening Device 0x%x, 0x%x", vid, pid));
    d2xx_channel *channel = nullptr;
    thdc::status_t status = d2xx_device_open(&channel, vid, pid);
    if (status != thdc::STATUS_SUCCESS) {
        THLog(QStringLiteral("[D2XX] Failed to open device: %1").arg(status));
        return status;
    }
    // On success the stream holds the channel, and d2xx_close frees it when the stream is closed.
    status = thdc::custom_open(iostream, context, thdc::TRANSPORT_SERIAL, &d2xx_callbacks, channel);
    if (status != thdc::STATUS_SUCCESS) {
        THLog(QStringLiteral("[D2XX] Failed to custom_open device."));
        // Without a stream nothing would call d2xx_close, so the handle and the record are given
        // back here.
        FT_Close(channel->handle);
        delete channel;
        return status;
    }
    return thdc::STATUS_SUCCESS;
}

/*
 * Stands between callers and the kinds of streams: the iostream functions check their arguments,
 * log most operations and call the stream's virtual method. Reads and writes are logged after the
 * call, when the number of bytes is known. CustomStream is a stream made of a table of callbacks,
 * which falls back to the base class where a slot is null. custom_open creates it, and
 * iostream_close closes and deletes it like any other stream.
 */
#include "THDcDriver.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace thdc {

status_t sleep_milliseconds(unsigned int milliseconds)
{
    // nanosleep refuses a tv_nsec of 1,000,000,000 or more, hence the split: 2500 ms becomes 2 s
    // and 500,000,000 ns.
    struct timespec remaining {};
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // An interrupted nanosleep writes the time still left into its second argument, so the next
    // round sleeps only the rest and signals do not start the wait over.
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR)
            return STATUS_IO;
    }
    return STATUS_SUCCESS;
}

status_t iostream_t::sleep(unsigned int milliseconds)
{
    return sleep_milliseconds(milliseconds);
}

transport_t iostream_get_transport(iostream_t *iostream)
{
    return iostream ? iostream->transport : TRANSPORT_NONE;
}

status_t iostream_set_timeout(iostream_t *iostream, int timeout)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    // Logged before the call, so a setting that the stream then refuses is in the log too.
    THDC_LOG_INFO(iostream->context, "Timeout: value=%i", timeout);
    return iostream->setTimeout(timeout);
}

status_t iostream_set_break(iostream_t *iostream, unsigned int value)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    THDC_LOG_INFO(iostream->context, "Break: value=%u", value);
    return iostream->setBreak(value);
}

status_t iostream_set_dtr(iostream_t *iostream, unsigned int value)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    THDC_LOG_INFO(iostream->context, "DTR: value=%u", value);
    return iostream->setDtr(value);
}

status_t iostream_set_rts(iostream_t *iostream, unsigned int value)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    THDC_LOG_INFO(iostream->context, "RTS: value=%u", value);
    return iostream->setRts(value);
}

status_t iostream_get_lines(iostream_t *iostream, unsigned int *value)
{
    if (!iostream || !value)
        return STATUS_INVALIDARGS;
    *value = 0;
    // The value is already 0 here, so a stream that cannot report its lines still leaves the
    // caller a defined value.
    return iostream->getLines(value);
}

status_t iostream_get_available(iostream_t *iostream, size_t *value)
{
    if (!iostream || !value)
        return STATUS_INVALIDARGS;
    *value = 0;
    return iostream->getAvailable(value);
}

status_t iostream_configure(iostream_t *iostream, unsigned int baudrate, unsigned int databits, parity_t parity,
                            stopbits_t stopbits, flowcontrol_t flowcontrol)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    THDC_LOG_INFO(iostream->context, "Configure: baudrate=%u, databits=%u, parity=%i, stopbits=%i, flowcontrol=%i",
                  baudrate, databits, parity, stopbits, flowcontrol);
    return iostream->configure(baudrate, databits, parity, stopbits, flowcontrol);
}

status_t iostream_poll(iostream_t *iostream, int timeout)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    // A stream kind without poll answers STATUS_UNSUPPORTED, unlike the settings, whose default is
    // success: a caller cannot mistake it for data that is ready.
    return iostream->poll(timeout);
}

status_t iostream_read(iostream_t *iostream, void *data, size_t size, size_t *actual)
{
    // Counting in a local lets the caller pass a null actual, and sets *actual on every path: 0
    // when the arguments are refused, and the count the stream reported when a read fails partway.
    size_t got = 0;
    status_t status = STATUS_INVALIDARGS;
    if (iostream && (data || size == 0)) {
        status = iostream->read(data, size, &got);
        if (got > size) // a misbehaving callback never makes the caller read past its buffer
            got = size;
        THDC_LOG_HEXDUMP(iostream->context, LOGLEVEL_INFO, "Read", static_cast<const unsigned char *>(data), got);
    }
    if (actual)
        *actual = got;
    return status;
}

status_t iostream_write(iostream_t *iostream, const void *data, size_t size, size_t *actual)
{
    size_t done = 0;
    status_t status = STATUS_INVALIDARGS;
    if (iostream && (data || size == 0)) {
        status = iostream->write(data, size, &done);
        // The dump below reads this many bytes from data, so a stream that reports 12 of 10
        // written counts as 10.
        if (done > size)
            done = size;
        THDC_LOG_HEXDUMP(iostream->context, LOGLEVEL_INFO, "Write", static_cast<const unsigned char *>(data), done);
    }
    if (actual)
        *actual = done;
    return status;
}

status_t iostream_ioctl(iostream_t *iostream, unsigned int request, void *data, size_t size)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    THDC_LOG_INFO(iostream->context, "Ioctl: request=0x%08x, size=%zu", request, size);
    return iostream->ioctl(request, data, size);
}

status_t iostream_flush(iostream_t *iostream)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    THDC_LOG_INFO(iostream->context, "Flush: none");
    return iostream->flush();
}

status_t iostream_purge(iostream_t *iostream, direction_t direction)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    THDC_LOG_INFO(iostream->context, "Purge: direction=%u", static_cast<unsigned int>(direction));
    return iostream->purge(direction);
}

status_t iostream_sleep(iostream_t *iostream, unsigned int milliseconds)
{
    if (!iostream)
        return STATUS_INVALIDARGS;
    THDC_LOG_INFO(iostream->context, "Sleep: value=%u", milliseconds);
    return iostream->sleep(milliseconds);
}

status_t iostream_close(iostream_t *iostream)
{
    if (!iostream)
        return STATUS_SUCCESS;
    // The status is saved because the object is gone when it is returned. The stream is freed even
    // when closing fails, so a failed close cannot be tried again.
    const status_t status = iostream->close();
    delete iostream;
    return status;
}

// ---- Streams made of callbacks ------------------------------------------------------------

namespace {

// Each operation calls its slot with userdata first, or the base method when the slot is null. A
// missing setting, flush or purge thus counts as success, while a missing read, write, poll,
// ioctl, getLines or getAvailable answers STATUS_UNSUPPORTED.
struct CustomStream : iostream_t {
    CustomStream(context_t *ctx, transport_t kind, const custom_cbs_t &callbacks, void *user)
        : iostream_t(ctx, kind), cbs(callbacks), userdata(user)
    {
    }

    status_t setTimeout(int timeout) override
    {
        return cbs.set_timeout ? cbs.set_timeout(userdata, timeout) : iostream_t::setTimeout(timeout);
    }
    status_t setBreak(unsigned int value) override
    {
        return cbs.set_break ? cbs.set_break(userdata, value) : iostream_t::setBreak(value);
    }
    status_t setDtr(unsigned int value) override
    {
        return cbs.set_dtr ? cbs.set_dtr(userdata, value) : iostream_t::setDtr(value);
    }
    status_t setRts(unsigned int value) override
    {
        return cbs.set_rts ? cbs.set_rts(userdata, value) : iostream_t::setRts(value);
    }
    status_t getLines(unsigned int *value) override
    {
        return cbs.get_lines ? cbs.get_lines(userdata, value) : iostream_t::getLines(value);
    }
    status_t getAvailable(size_t *value) override
    {
        return cbs.get_available ? cbs.get_available(userdata, value) : iostream_t::getAvailable(value);
    }
    status_t configure(unsigned int baudrate, unsigned int databits, parity_t parity, stopbits_t stopbits,
                       flowcontrol_t flowcontrol) override
    {
        if (!cbs.configure)
            return iostream_t::configure(baudrate, databits, parity, stopbits, flowcontrol);
        return cbs.configure(userdata, baudrate, databits, parity, stopbits, flowcontrol);
    }
    status_t poll(int timeout) override { return cbs.poll ? cbs.poll(userdata, timeout) : iostream_t::poll(timeout); }
    status_t read(void *data, size_t size, size_t *actual) override
    {
        // When called through iostream_read, actual is never null and its count starts at 0, so a
        // callback that got nothing may leave it alone.
        return cbs.read ? cbs.read(userdata, data, size, actual) : iostream_t::read(data, size, actual);
    }
    status_t write(const void *data, size_t size, size_t *actual) override
    {
        return cbs.write ? cbs.write(userdata, data, size, actual) : iostream_t::write(data, size, actual);
    }
    status_t ioctl(unsigned int request, void *data, size_t size) override
    {
        return cbs.ioctl ? cbs.ioctl(userdata, request, data, size) : iostream_t::ioctl(request, data, size);
    }
    status_t flush() override { return cbs.flush ? cbs.flush(userdata) : iostream_t::flush(); }
    status_t purge(direction_t direction) override
    {
        return cbs.purge ? cbs.purge(userdata, direction) : iostream_t::purge(direction);
    }
    status_t sleep(unsigned int milliseconds) override
    {
        // Without a slot the calling thread really sleeps. A callback may return sooner, for a
        // stream with no real line behind it.
        return cbs.sleep ? cbs.sleep(userdata, milliseconds) : iostream_t::sleep(milliseconds);
    }
    status_t close() override { return cbs.close ? cbs.close(userdata) : iostream_t::close(); }

    // A copy, so the caller's table may go away after custom_open. What userdata points to is not
    // copied and must stay valid as long as the callbacks use it.
    const custom_cbs_t cbs;
    void *const userdata;
};

}

status_t custom_open(iostream_t **out, context_t *context, transport_t transport, const custom_cbs_t *callbacks,
                     void *userdata)
{
    // Refused arguments leave *out as it was, whereas a failed allocation sets it to null, since
    // the nothrow new returns null instead of throwing.
    if (!out || !callbacks)
        return STATUS_INVALIDARGS;
    *out = new (std::nothrow) CustomStream(context, transport, *callbacks, userdata);
    return *out ? STATUS_SUCCESS : STATUS_NOMEMORY;
}

} // namespace thdc

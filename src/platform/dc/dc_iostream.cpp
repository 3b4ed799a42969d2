#include "dc_driver.h"

#include <cerrno>
#include <ctime>
#include <new>

dc_status_t dc_sleep_milliseconds(unsigned int milliseconds)
{
    struct timespec remaining {};
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR)
            return DC_STATUS_IO;
    }
    return DC_STATUS_SUCCESS;
}

dc_status_t dc_iostream_t::sleep(unsigned int milliseconds)
{
    return dc_sleep_milliseconds(milliseconds);
}

dc_transport_t dc_iostream_get_transport(dc_iostream_t *iostream)
{
    return iostream ? iostream->transport : DC_TRANSPORT_NONE;
}

dc_status_t dc_iostream_set_timeout(dc_iostream_t *iostream, int timeout)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    DC_LOG_INFO(iostream->context, "Timeout: value=%i", timeout);
    return iostream->setTimeout(timeout);
}

dc_status_t dc_iostream_set_break(dc_iostream_t *iostream, unsigned int value)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    DC_LOG_INFO(iostream->context, "Break: value=%u", value);
    return iostream->setBreak(value);
}

dc_status_t dc_iostream_set_dtr(dc_iostream_t *iostream, unsigned int value)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    DC_LOG_INFO(iostream->context, "DTR: value=%u", value);
    return iostream->setDtr(value);
}

dc_status_t dc_iostream_set_rts(dc_iostream_t *iostream, unsigned int value)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    DC_LOG_INFO(iostream->context, "RTS: value=%u", value);
    return iostream->setRts(value);
}

dc_status_t dc_iostream_get_lines(dc_iostream_t *iostream, unsigned int *value)
{
    if (!iostream || !value)
        return DC_STATUS_INVALIDARGS;
    *value = 0;
    return iostream->getLines(value);
}

dc_status_t dc_iostream_get_available(dc_iostream_t *iostream, size_t *value)
{
    if (!iostream || !value)
        return DC_STATUS_INVALIDARGS;
    *value = 0;
    return iostream->getAvailable(value);
}

dc_status_t dc_iostream_configure(dc_iostream_t *iostream, unsigned int baudrate, unsigned int databits,
                                  dc_parity_t parity, dc_stopbits_t stopbits, dc_flowcontrol_t flowcontrol)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    DC_LOG_INFO(iostream->context, "Configure: baudrate=%u, databits=%u, parity=%i, stopbits=%i, flowcontrol=%i",
                baudrate, databits, parity, stopbits, flowcontrol);
    return iostream->configure(baudrate, databits, parity, stopbits, flowcontrol);
}

dc_status_t dc_iostream_poll(dc_iostream_t *iostream, int timeout)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    return iostream->poll(timeout);
}

dc_status_t dc_iostream_read(dc_iostream_t *iostream, void *data, size_t size, size_t *actual)
{
    size_t got = 0;
    dc_status_t status = DC_STATUS_INVALIDARGS;
    if (iostream && (data || size == 0)) {
        status = iostream->read(data, size, &got);
        if (got > size) // a misbehaving callback never makes the caller read past its buffer
            got = size;
        DC_LOG_HEXDUMP(iostream->context, DC_LOGLEVEL_INFO, "Read", static_cast<const unsigned char *>(data), got);
    }
    if (actual)
        *actual = got;
    return status;
}

dc_status_t dc_iostream_write(dc_iostream_t *iostream, const void *data, size_t size, size_t *actual)
{
    size_t done = 0;
    dc_status_t status = DC_STATUS_INVALIDARGS;
    if (iostream && (data || size == 0)) {
        status = iostream->write(data, size, &done);
        if (done > size)
            done = size;
        DC_LOG_HEXDUMP(iostream->context, DC_LOGLEVEL_INFO, "Write", static_cast<const unsigned char *>(data), done);
    }
    if (actual)
        *actual = done;
    return status;
}

dc_status_t dc_iostream_ioctl(dc_iostream_t *iostream, unsigned int request, void *data, size_t size)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    DC_LOG_INFO(iostream->context, "Ioctl: request=0x%08x, size=%zu", request, size);
    return iostream->ioctl(request, data, size);
}

dc_status_t dc_iostream_flush(dc_iostream_t *iostream)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    DC_LOG_INFO(iostream->context, "Flush: none");
    return iostream->flush();
}

dc_status_t dc_iostream_purge(dc_iostream_t *iostream, dc_direction_t direction)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    DC_LOG_INFO(iostream->context, "Purge: direction=%u", static_cast<unsigned int>(direction));
    return iostream->purge(direction);
}

dc_status_t dc_iostream_sleep(dc_iostream_t *iostream, unsigned int milliseconds)
{
    if (!iostream)
        return DC_STATUS_INVALIDARGS;
    DC_LOG_INFO(iostream->context, "Sleep: value=%u", milliseconds);
    return iostream->sleep(milliseconds);
}

dc_status_t dc_iostream_close(dc_iostream_t *iostream)
{
    if (!iostream)
        return DC_STATUS_SUCCESS;
    const dc_status_t status = iostream->close();
    delete iostream;
    return status;
}

// ---- Streams made of callbacks ------------------------------------------------------------

namespace {

struct CustomStream : dc_iostream_t {
    CustomStream(dc_context_t *ctx, dc_transport_t kind, const dc_custom_cbs_t &callbacks, void *user)
        : dc_iostream_t(ctx, kind), cbs(callbacks), userdata(user)
    {
    }

    dc_status_t setTimeout(int timeout) override
    {
        return cbs.set_timeout ? cbs.set_timeout(userdata, timeout) : dc_iostream_t::setTimeout(timeout);
    }
    dc_status_t setBreak(unsigned int value) override
    {
        return cbs.set_break ? cbs.set_break(userdata, value) : dc_iostream_t::setBreak(value);
    }
    dc_status_t setDtr(unsigned int value) override
    {
        return cbs.set_dtr ? cbs.set_dtr(userdata, value) : dc_iostream_t::setDtr(value);
    }
    dc_status_t setRts(unsigned int value) override
    {
        return cbs.set_rts ? cbs.set_rts(userdata, value) : dc_iostream_t::setRts(value);
    }
    dc_status_t getLines(unsigned int *value) override
    {
        return cbs.get_lines ? cbs.get_lines(userdata, value) : dc_iostream_t::getLines(value);
    }
    dc_status_t getAvailable(size_t *value) override
    {
        return cbs.get_available ? cbs.get_available(userdata, value) : dc_iostream_t::getAvailable(value);
    }
    dc_status_t configure(unsigned int baudrate, unsigned int databits, dc_parity_t parity, dc_stopbits_t stopbits,
                          dc_flowcontrol_t flowcontrol) override
    {
        if (!cbs.configure)
            return dc_iostream_t::configure(baudrate, databits, parity, stopbits, flowcontrol);
        return cbs.configure(userdata, baudrate, databits, parity, stopbits, flowcontrol);
    }
    dc_status_t poll(int timeout) override
    {
        return cbs.poll ? cbs.poll(userdata, timeout) : dc_iostream_t::poll(timeout);
    }
    dc_status_t read(void *data, size_t size, size_t *actual) override
    {
        return cbs.read ? cbs.read(userdata, data, size, actual) : dc_iostream_t::read(data, size, actual);
    }
    dc_status_t write(const void *data, size_t size, size_t *actual) override
    {
        return cbs.write ? cbs.write(userdata, data, size, actual) : dc_iostream_t::write(data, size, actual);
    }
    dc_status_t ioctl(unsigned int request, void *data, size_t size) override
    {
        return cbs.ioctl ? cbs.ioctl(userdata, request, data, size) : dc_iostream_t::ioctl(request, data, size);
    }
    dc_status_t flush() override { return cbs.flush ? cbs.flush(userdata) : dc_iostream_t::flush(); }
    dc_status_t purge(dc_direction_t direction) override
    {
        return cbs.purge ? cbs.purge(userdata, direction) : dc_iostream_t::purge(direction);
    }
    dc_status_t sleep(unsigned int milliseconds) override
    {
        return cbs.sleep ? cbs.sleep(userdata, milliseconds) : dc_iostream_t::sleep(milliseconds);
    }
    dc_status_t close() override { return cbs.close ? cbs.close(userdata) : dc_iostream_t::close(); }

    const dc_custom_cbs_t cbs;
    void *const userdata;
};

}

dc_status_t dc_custom_open(dc_iostream_t **out, dc_context_t *context, dc_transport_t transport,
                           const dc_custom_cbs_t *callbacks, void *userdata)
{
    if (!out || !callbacks)
        return DC_STATUS_INVALIDARGS;
    *out = new (std::nothrow) CustomStream(context, transport, *callbacks, userdata);
    return *out ? DC_STATUS_SUCCESS : DC_STATUS_NOMEMORY;
}

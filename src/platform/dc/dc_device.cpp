#include "dc_driver.h"

dc_device_t::dc_device_t(dc_context_t *ctx, dc_descriptor_t *desc, dc_iostream_t *stream)
    : context(ctx), descriptor(desc), iostream(stream), family(dc_descriptor_get_type(desc))
{
}

void dc_device_t::emitEvent(dc_event_type_t event, const void *data)
{
    switch (event) {
    case DC_EVENT_PROGRESS: {
        const auto *progress = static_cast<const dc_event_progress_t *>(data);
        if (!progress || progress->current > progress->maximum) {
            DC_LOG_ERROR(context, "Progress beyond its maximum (%u of %u) is not reported",
                         progress ? progress->current : 0, progress ? progress->maximum : 0);
            return;
        }
        break;
    }
    case DC_EVENT_DEVINFO:
        if (!data)
            return;
        devinfo = *static_cast<const dc_event_devinfo_t *>(data);
        hasDevinfo = true;
        break;
    case DC_EVENT_CLOCK:
        if (!data)
            return;
        clock = *static_cast<const dc_event_clock_t *>(data);
        hasClock = true;
        break;
    default:
        break;
    }
    if (eventCallback && (eventMask & event))
        eventCallback(this, event, data, eventUserdata);
}

bool dc_device_t::isCancelled()
{
    return cancelCallback && cancelCallback(cancelUserdata) != 0;
}

dc_status_t dc_device_open(dc_device_t **out, dc_context_t *context, dc_descriptor_t *descriptor,
                           dc_iostream_t *iostream)
{
    if (!out)
        return DC_STATUS_INVALIDARGS;
    *out = nullptr;
    if (!descriptor) {
        DC_LOG_ERROR(context, "No device descriptor was given");
        return DC_STATUS_INVALIDARGS;
    }
    if (!iostream) {
        DC_LOG_ERROR(context, "No stream was given for %s %s", descriptor->vendor, descriptor->product);
        return DC_STATUS_INVALIDARGS;
    }
    dc_driver_open_t open = dc_simulation_driver_for_family(descriptor->type);
    if (!open)
        open = dc_driver_for_family(descriptor->type);
    if (!open) {
        DC_LOG_ERROR(context, "No transfer protocol is available for %s %s (family 0x%x)", descriptor->vendor,
                     descriptor->product, static_cast<unsigned int>(descriptor->type));
        return DC_STATUS_UNSUPPORTED;
    }
    const dc_status_t status = open(out, context, descriptor, iostream);
    if (status != DC_STATUS_SUCCESS && *out) {
        delete *out;
        *out = nullptr;
    }
    return status;
}

dc_family_t dc_device_get_type(dc_device_t *device)
{
    return device ? device->family : DC_FAMILY_NULL;
}

dc_status_t dc_device_set_events(dc_device_t *device, unsigned int events, dc_event_callback_t callback, void *userdata)
{
    if (!device)
        return DC_STATUS_INVALIDARGS;
    const dc_status_t status = device->acceptEvents(events);
    if (status != DC_STATUS_SUCCESS)
        return status;
    device->eventMask = events;
    device->eventCallback = callback;
    device->eventUserdata = userdata;
    return DC_STATUS_SUCCESS;
}

dc_status_t dc_device_set_cancel(dc_device_t *device, dc_cancel_callback_t callback, void *userdata)
{
    if (!device)
        return DC_STATUS_INVALIDARGS;
    device->cancelCallback = callback;
    device->cancelUserdata = userdata;
    return DC_STATUS_SUCCESS;
}

dc_status_t dc_device_set_fingerprint(dc_device_t *device, const unsigned char *data, unsigned int size)
{
    if (!device || (!data && size))
        return DC_STATUS_INVALIDARGS;
    return device->setFingerprint(data, size);
}

dc_status_t dc_device_read(dc_device_t *device, unsigned int address, unsigned char *data, unsigned int size)
{
    if (!device || (!data && size))
        return DC_STATUS_INVALIDARGS;
    return device->read(address, data, size);
}

dc_status_t dc_device_write(dc_device_t *device, unsigned int address, const unsigned char *data, unsigned int size)
{
    if (!device || (!data && size))
        return DC_STATUS_INVALIDARGS;
    return device->write(address, data, size);
}

dc_status_t dc_device_dump(dc_device_t *device, dc_buffer_t *buffer)
{
    if (!device || !buffer)
        return DC_STATUS_INVALIDARGS;
    dc_buffer_clear(buffer);
    return device->dump(buffer);
}

dc_status_t dc_device_foreach(dc_device_t *device, dc_dive_callback_t callback, void *userdata)
{
    if (!device)
        return DC_STATUS_INVALIDARGS;
    return device->foreach (callback, userdata);
}

dc_status_t dc_device_timesync(dc_device_t *device, const dc_datetime_t *datetime)
{
    if (!device || !datetime)
        return DC_STATUS_INVALIDARGS;
    return device->timesync(datetime);
}

dc_status_t dc_device_close(dc_device_t *device)
{
    if (!device)
        return DC_STATUS_SUCCESS;
    const dc_status_t status = device->close();
    delete device;
    return status;
}

dc_status_t hw_frog_device_display(dc_device_t *device, const char *text)
{
    if (!device || !text)
        return DC_STATUS_INVALIDARGS;
    if (device->family != DC_FAMILY_HW_FROG)
        return DC_STATUS_INVALIDARGS;
    return device->frogDisplay(text);
}

dc_status_t reefnet_sensusultra_device_get_handshake(dc_device_t *device, unsigned char data[], unsigned int size)
{
    if (!device || !data)
        return DC_STATUS_INVALIDARGS;
    if (device->family != DC_FAMILY_REEFNET_SENSUSULTRA)
        return DC_STATUS_INVALIDARGS;
    return device->sensusUltraHandshake(data, size);
}

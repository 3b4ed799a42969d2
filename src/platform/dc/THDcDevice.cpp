/*
 * Checks the arguments of a device call and hands it to the driver's virtual method, where the
 * family's own work is done. Opening chooses the driver, asking an installed hook first and then
 * the driver table. The device lives from a successful open until device_close deletes it, and it
 * carries the event and cancel callbacks that the driver reaches through emitEvent and
 * isCancelled. The cancel callback of an open travels in a thread-local, because a driver's open
 * function has no parameter for it.
 */
#include "THDcDriver.h"
#include "THDcHooks.h"

#include <atomic>

namespace thdc {

namespace {

// The cancel callback of the device that device_open is making on this thread, which the
// device takes from its construction on, so that its driver's open asks it too.
struct OpeningCancel {
    cancel_callback_t callback = nullptr;
    void *userdata = nullptr;
};
thread_local OpeningCancel t_openingCancel;

}

// The cancel callback is null unless a device_open that was given one is running on this thread. A
// driver must therefore construct its device on the thread that called its open function.
device_t::device_t(context_t *ctx, descriptor_t *desc, iostream_t *stream)
    : context(ctx),
      descriptor(desc),
      iostream(stream),
      family(descriptor_get_type(desc)),
      cancelCallback(t_openingCancel.callback),
      cancelUserdata(t_openingCancel.userdata)
{
}

void device_t::emitEvent(event_type_t event, const void *data)
{
    switch (event) {
    case EVENT_PROGRESS: {
        const auto *progress = static_cast<const event_progress_t *>(data);
        // Current equal to maximum passes: 4 of 4 is reported, 5 of 4 is not. A null pointer is
        // logged as 0 of 0.
        if (!progress || progress->current > progress->maximum) {
            THDC_LOG_ERROR(context, "Progress beyond its maximum (%u of %u) is not reported",
                           progress ? progress->current : 0, progress ? progress->maximum : 0);
            return;
        }
        break;
    }
    case EVENT_DEVINFO:
        if (!data)
            return;
        // Kept before the mask is tested, so the device information is there even when no callback
        // asked for it. A later event overwrites it.
        devinfo = *static_cast<const event_devinfo_t *>(data);
        hasDevinfo = true;
        break;
    case EVENT_CLOCK:
        if (!data)
            return;
        clock = *static_cast<const event_clock_t *>(data);
        hasClock = true;
        break;
    default:
        break;
    }
    if (eventCallback && (eventMask & event))
        eventCallback(this, event, data, eventUserdata);
}

bool device_t::isCancelled()
{
    return cancelCallback && cancelCallback(cancelUserdata) != 0;
}

status_t device_open(device_t **out, context_t *context, descriptor_t *descriptor, iostream_t *iostream,
                     cancel_callback_t cancel, void *userdata)
{
    // Putting the outer value back lets an open made inside another one on this thread leave the
    // outer callback in place, and keeps a later open without a callback from picking up this one.
    const OpeningCancel outer = t_openingCancel;
    t_openingCancel = {cancel, userdata};
    const status_t status = device_open(out, context, descriptor, iostream);
    t_openingCancel = outer;
    return status;
}

status_t device_open(device_t **out, context_t *context, descriptor_t *descriptor, iostream_t *iostream)
{
    if (!out)
        return STATUS_INVALIDARGS;
    *out = nullptr;
    if (!descriptor) {
        THDC_LOG_ERROR(context, "No device descriptor was given");
        return STATUS_INVALIDARGS;
    }
    if (!iostream) {
        THDC_LOG_ERROR(context, "No stream was given for %s %s", descriptor->vendor, descriptor->product);
        return STATUS_INVALIDARGS;
    }
    const hooks *standIns = installed_hooks();
    driver_open_t open = standIns && standIns->device_open ? standIns->device_open(descriptor) : nullptr;
    if (!open)
        open = driver_for_family(descriptor->type);
    if (!open) {
        THDC_LOG_ERROR(context, "No transfer protocol is available for %s %s (family 0x%x)", descriptor->vendor,
                       descriptor->product, static_cast<unsigned int>(descriptor->type));
        return STATUS_UNSUPPORTED;
    }
    const status_t status = open(out, context, descriptor, iostream);
    // A driver may fail after it has stored its device. That device is deleted without a call to
    // close(), so its destructor has to release what the open took.
    if (status != STATUS_SUCCESS && *out) {
        delete *out;
        *out = nullptr;
    }
    return status;
}

family_t device_get_type(device_t *device)
{
    return device ? device->family : FAMILY_NULL;
}

status_t device_set_events(device_t *device, unsigned int events, event_callback_t callback, void *userdata)
{
    if (!device)
        return STATUS_INVALIDARGS;
    // The driver is asked first: when it refuses the mask, the earlier mask and callback stay in
    // force.
    const status_t status = device->acceptEvents(events);
    if (status != STATUS_SUCCESS)
        return status;
    device->eventMask = events;
    device->eventCallback = callback;
    device->eventUserdata = userdata;
    return STATUS_SUCCESS;
}

status_t device_set_cancel(device_t *device, cancel_callback_t callback, void *userdata)
{
    if (!device)
        return STATUS_INVALIDARGS;
    device->cancelCallback = callback;
    device->cancelUserdata = userdata;
    return STATUS_SUCCESS;
}

status_t device_set_fingerprint(device_t *device, const unsigned char *data, unsigned int size)
{
    // Null data is accepted only with size 0. Which other sizes fit is for the driver's
    // setFingerprint to decide.
    if (!device || (!data && size))
        return STATUS_INVALIDARGS;
    return device->setFingerprint(data, size);
}

status_t device_read(device_t *device, unsigned int address, unsigned char *data, unsigned int size)
{
    if (!device || (!data && size))
        return STATUS_INVALIDARGS;
    return device->read(address, data, size);
}

status_t device_write(device_t *device, unsigned int address, const unsigned char *data, unsigned int size)
{
    if (!device || (!data && size))
        return STATUS_INVALIDARGS;
    return device->write(address, data, size);
}

status_t device_dump(device_t *device, buffer_t *buffer)
{
    if (!device || !buffer)
        return STATUS_INVALIDARGS;
    // Emptied first, so bytes of an earlier dump do not stay in front of the new ones. This
    // happens even when the driver cannot dump.
    buffer_clear(buffer);
    return device->dump(buffer);
}

status_t device_foreach(device_t *device, dive_callback_t callback, void *userdata)
{
    if (!device)
        return STATUS_INVALIDARGS;
    return device->foreach (callback, userdata);
}

unsigned int device_dives_left_out(device_t *device)
{
    return device ? device->divesLeftOut() : 0;
}

status_t device_timesync(device_t *device, const datetime_t *datetime)
{
    if (!device || !datetime)
        return STATUS_INVALIDARGS;
    return device->timesync(datetime);
}

status_t device_close(device_t *device)
{
    if (!device)
        return STATUS_SUCCESS;
    // The driver's close() runs while the object is still whole. The delete follows even if it
    // fails, so the pointer must not be used again, whatever the status.
    const status_t status = device->close();
    delete device;
    return status;
}

status_t hw_frog_device_display(device_t *device, const char *text)
{
    if (!device || !text)
        return STATUS_INVALIDARGS;
    // A device of another family gets STATUS_INVALIDARGS here, not the STATUS_UNSUPPORTED of the
    // base method.
    if (device->family != FAMILY_HW_FROG)
        return STATUS_INVALIDARGS;
    return device->frogDisplay(text);
}

status_t reefnet_sensusultra_device_get_handshake(device_t *device, unsigned char data[], unsigned int size)
{
    if (!device || !data)
        return STATUS_INVALIDARGS;
    if (device->family != FAMILY_REEFNET_SENSUSULTRA)
        return STATUS_INVALIDARGS;
    return device->sensusUltraHandshake(data, size);
}

namespace {
// Atomic because threads may read it while it is set. Only the pointer is exchanged, not the table
// behind it.
std::atomic<const hooks *> g_hooks{nullptr};
}

void set_hooks(const hooks *installed)
{
    g_hooks.store(installed);
}

const hooks *installed_hooks()
{
    return g_hooks.load();
}

} // namespace thdc

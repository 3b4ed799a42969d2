/*
 * Connects the device layer's generic stream to an importer that holds a Bluetooth LE link.
 * Opening wraps the importer pointer in a small heap object and passes it to custom_open with a
 * table of callbacks; each stream operation then gets that object back as userdata and forwards to
 * the importer, whose int results are cast to status_t. The object lives until the stream's close
 * callback deletes it.
 */
#include "THDcBle.h"

#include "THBluetoothTransportDelegate.h"
#include "THDcContext.h"
#include "THDcIostream.h"

#include "platform/THLog.h"

#include <new>

namespace thdc {

namespace {

// The stream's user data: where the importer is.
struct BleChannel {
    // Borrowed: deleting the channel leaves the importer alone.
    THBluetoothTransportDelegate *importer = nullptr;
};

THBluetoothTransportDelegate *importerOf(void *userdata)
{
    // Gives null both for missing user data and for a channel opened without an importer, so the
    // callbacks need a single check.
    return userdata ? static_cast<BleChannel *>(userdata)->importer : nullptr;
}

status_t ble_read(void *userdata, void *data, size_t size, size_t *actual)
{
    THBluetoothTransportDelegate *importer = importerOf(userdata);
    if (!importer)
        return STATUS_IO;
    // Reads are asked for a few bytes at a time; the count fits what the importer takes.
    unsigned int read = 0;
    // The importer counts in 32 bits. Without the cap a size of 0x100000000 would be cut to 0 and
    // ask for nothing.
    const auto status = status_t(
        importer->readBytes(unsigned(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), static_cast<char *>(data), &read));
    // The count is passed on whatever the status, so bytes that came before a failure are still
    // reported.
    if (actual)
        *actual = read;
    return status;
}

status_t ble_write(void *userdata, const void *data, size_t size, size_t *actual)
{
    THBluetoothTransportDelegate *importer = importerOf(userdata);
    if (!importer)
        return STATUS_IO;
    const auto status = status_t(importer->writeCommand(static_cast<const char *>(data), unsigned(size)));
    // writeCommand returns a status but no count, so the status alone tells whether the write
    // worked.
    if (actual)
        *actual = size;
    return status;
}

status_t ble_ioctl(void *userdata, unsigned int request, void *data, size_t size)
{
    THBluetoothTransportDelegate *importer = importerOf(userdata);
    if (!importer)
        return STATUS_UNSUPPORTED;
    return status_t(importer->ioctl(request, data, unsigned(size)));
}

status_t ble_sleep(void *, unsigned int milliseconds)
{
    // Pauses a driver asks for between commands are skipped on this channel.
    THLog(QStringLiteral("[BLE-T] Sleep=%1").arg(milliseconds));
    return STATUS_SUCCESS;
}

status_t ble_close(void *userdata)
{
    delete static_cast<BleChannel *>(userdata);
    return STATUS_SUCCESS;
}

// The entries are matched by position, so their order must follow the fields of custom_cbs_t.
const custom_cbs_t ble_callbacks = {
    nullptr, // set_timeout
    nullptr, // set_break
    nullptr, // set_dtr
    nullptr, // set_rts
    nullptr, // get_lines
    nullptr, // get_available
    nullptr, // configure
    nullptr, // poll
    ble_read,  ble_write, ble_ioctl,
    nullptr, // flush
    nullptr, // purge
    ble_sleep, ble_close,
};

}

status_t ble_iostream_open(iostream_t **out, context_t *context, THBluetoothTransportDelegate *importer)
{
    THLog(QStringLiteral("[BLE-T] Opening Device..."));
    auto *channel = new (std::nothrow) BleChannel{importer};
    if (!channel)
        return STATUS_NOMEMORY;
    // From a successful open on, the channel belongs to the stream and ble_close frees it; after a
    // failure it is deleted here.
    const status_t status = custom_open(out, context, TRANSPORT_BLE, &ble_callbacks, channel);
    if (status != STATUS_SUCCESS) {
        THLog(QStringLiteral("[BLE-T] Failed to custom_open device."));
        delete channel;
    }
    return status;
}

} // namespace thdc

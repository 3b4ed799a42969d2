// The bridge to libdivecomputer: the only file that includes the library's headers (see
// THLibdivecomputer.h). The peer's stream becomes one of the library's custom streams, and the
// library's log, events, cancel question and dives go back to the peer.

#include "THLibdivecomputer.h"

#ifdef THALVON_HAVE_LIBDIVECOMPUTER

#include "THDcHandles.h"

#include <libdivecomputer/buffer.h>
#include <libdivecomputer/context.h>
#include <libdivecomputer/custom.h>
#include <libdivecomputer/descriptor.h>
#include <libdivecomputer/device.h>
#include <libdivecomputer/hw_frog.h>
#include <libdivecomputer/iterator.h>
#include <libdivecomputer/reefnet_sensusultra.h>
#include <libdivecomputer/version.h>

#include <memory>
#include <strings.h>

// The interface passes the library's numbers through unchanged.
static_assert(DC_STATUS_SUCCESS == 0 && DC_STATUS_UNSUPPORTED == -1 && DC_STATUS_INVALIDARGS == -2
              && DC_STATUS_NOMEMORY == -3 && DC_STATUS_TIMEOUT == -7 && DC_STATUS_CANCELLED == -10);
static_assert(DC_TRANSPORT_SERIAL == 1 && DC_TRANSPORT_USB == 2 && DC_TRANSPORT_USBHID == 4
              && DC_TRANSPORT_BLUETOOTH == 16 && DC_TRANSPORT_BLE == 32);
static_assert(DC_EVENT_WAITING == 1 && DC_EVENT_PROGRESS == 2 && DC_EVENT_DEVINFO == 4 && DC_EVENT_CLOCK == 8
              && DC_EVENT_VENDOR == 16);
// The clamp in open() relies on these bounds: 0 is the lowest level and 5 the highest.
static_assert(DC_LOGLEVEL_NONE == 0 && DC_LOGLEVEL_ERROR == 1 && DC_LOGLEVEL_ALL == 5);
static_assert(DC_PARITY_NONE == 0 && DC_PARITY_SPACE == 4 && DC_STOPBITS_TWO == 2 && DC_FLOWCONTROL_SOFTWARE == 2);
static_assert(DC_DIRECTION_INPUT == 1 && DC_DIRECTION_OUTPUT == 2);

namespace {

// The library's handles, each released by the library's own free or close function.
using LibraryContext = THDcHandle<dc_context_t, dc_context_free>;
using LibraryDescriptor = THDcHandle<dc_descriptor_t, dc_descriptor_free>;
using LibraryIterator = THDcHandle<dc_iterator_t, dc_iterator_free>;
using LibraryStream = THDcHandle<dc_iostream_t, dc_iostream_close>;
using LibraryDevice = THDcHandle<dc_device_t, dc_device_close>;
using LibraryBuffer = THDcHandle<dc_buffer_t, dc_buffer_free>;

}

// What a caller holds between open() and close(). The peer is borrowed: it is not deleted here and
// must outlive the device, since even closing the device can still log and use the stream through
// it.
struct THLibdivecomputer::Device {
    Peer *peer = nullptr;
    // In the order of making: a device is let go before its stream, the stream before the
    // descriptor and the context.
    LibraryContext context;
    LibraryDescriptor descriptor;
    LibraryStream stream;
    LibraryDevice device;
};

namespace {

using THLibdivecomputer::Peer;

// The userdata of every callback below is the Peer pointer that open() or foreach() handed to the
// library. It must go in as exactly a Peer pointer, because the cast back from void adjusts
// nothing for a derived type.
Peer *peerOf(void *userdata)
{
    return static_cast<Peer *>(userdata);
}

// A cast, not a translation: the peer answers in the library's own numbers (0 for success, -7 for
// a time-out, -10 for a cancel), which the assertions above hold in step with the interface.
dc_status_t asStatus(int status)
{
    return static_cast<dc_status_t>(status);
}

// ---- The peer's stream as the library's custom stream ----------------------------------------

dc_status_t streamSetTimeout(void *userdata, int timeout)
{
    return asStatus(peerOf(userdata)->setTimeout(timeout));
}
dc_status_t streamSetBreak(void *userdata, unsigned int value)
{
    return asStatus(peerOf(userdata)->setBreak(value));
}
dc_status_t streamSetDtr(void *userdata, unsigned int value)
{
    return asStatus(peerOf(userdata)->setDtr(value));
}
dc_status_t streamSetRts(void *userdata, unsigned int value)
{
    return asStatus(peerOf(userdata)->setRts(value));
}
dc_status_t streamGetLines(void *userdata, unsigned int *value)
{
    return asStatus(peerOf(userdata)->getLines(value));
}
dc_status_t streamGetAvailable(void *userdata, size_t *value)
{
    return asStatus(peerOf(userdata)->getAvailable(value));
}
dc_status_t streamConfigure(void *userdata, unsigned int baudrate, unsigned int databits, dc_parity_t parity,
                            dc_stopbits_t stopbits, dc_flowcontrol_t flowcontrol)
{
    // The enums go to the peer as plain numbers, so that its interface needs none of the library's
    // types.
    return asStatus(peerOf(userdata)->configure(baudrate, databits, int(parity), int(stopbits), int(flowcontrol)));
}
dc_status_t streamPoll(void *userdata, int timeout)
{
    return asStatus(peerOf(userdata)->poll(timeout));
}
// The peer's status and *actual both reach the library: a short read has to come back as a
// time-out together with the count of bytes that did arrive.
dc_status_t streamRead(void *userdata, void *data, size_t size, size_t *actual)
{
    return asStatus(peerOf(userdata)->read(data, size, actual));
}
dc_status_t streamWrite(void *userdata, const void *data, size_t size, size_t *actual)
{
    return asStatus(peerOf(userdata)->write(data, size, actual));
}
dc_status_t streamIoctl(void *userdata, unsigned int request, void *data, size_t size)
{
    return asStatus(peerOf(userdata)->ioctl(request, data, size));
}
dc_status_t streamFlush(void *userdata)
{
    return asStatus(peerOf(userdata)->flush());
}
dc_status_t streamPurge(void *userdata, dc_direction_t direction)
{
    return asStatus(peerOf(userdata)->purge(int(direction)));
}
dc_status_t streamSleep(void *userdata, unsigned int milliseconds)
{
    return asStatus(peerOf(userdata)->sleep(milliseconds));
}

// Closing the library's stream leaves the peer's own stream open: its owner closes it after the
// device.
const dc_custom_cbs_t kStreamCallbacks = {
    streamSetTimeout,   streamSetBreak,  streamSetDtr, streamSetRts, streamGetLines,
    streamGetAvailable, streamConfigure, streamPoll,   streamRead,   streamWrite,
    streamIoctl,        streamFlush,     streamPurge,  streamSleep,  nullptr,
};

// ---- The library's calls back ------------------------------------------------------------------

void logToPeer(dc_context_t *, dc_loglevel_t level, const char *file, unsigned int line, const char *function,
               const char *message, void *userdata)
{
    peerOf(userdata)->log(int(level), file, line, function, message);
}

// Unpacks the library's event, whose data has a different type for each kind, into the one Event
// the peer knows. The meaning of values depends on the type: progress fills two of them, the
// device information three, the clock one. The peer has to look at the type first.
void eventToPeer(dc_device_t *, dc_event_type_t type, const void *data, void *userdata)
{
    // Waiting for the diver is the one event without data.
    if (!data && type != DC_EVENT_WAITING)
        return;
    THLibdivecomputer::Event event;
    event.type = unsigned(type);
    switch (type) {
    case DC_EVENT_PROGRESS: {
        const auto *progress = static_cast<const dc_event_progress_t *>(data);
        event.values[0] = progress->current;
        event.values[1] = progress->maximum;
        break;
    }
    case DC_EVENT_DEVINFO: {
        const auto *devinfo = static_cast<const dc_event_devinfo_t *>(data);
        event.values[0] = devinfo->model;
        event.values[1] = devinfo->firmware;
        event.values[2] = devinfo->serial;
        break;
    }
    case DC_EVENT_CLOCK: {
        const auto *clock = static_cast<const dc_event_clock_t *>(data);
        // The computer's own clock goes into values, the host's time at the same moment into
        // ticks; the pair lets a peer relate device time to real time.
        event.values[0] = clock->devtime;
        event.ticks = clock->systime;
        break;
    }
    case DC_EVENT_VENDOR: {
        const auto *vendor = static_cast<const dc_event_vendor_t *>(data);
        // The pointer is passed on without a copy, so a peer that wants the bytes after its
        // event() returns must copy them.
        event.data = vendor->data;
        event.size = vendor->size;
        break;
    }
    // Waiting, and any type this switch does not know, goes on with its type alone.
    default:
        break;
    }
    peerOf(userdata)->event(event);
}

// The library asks this while it works; a nonzero answer makes it stop with DC_STATUS_CANCELLED.
int cancelOfPeer(void *userdata)
{
    return peerOf(userdata)->cancelled() ? 1 : 0;
}

// The peer's answer goes straight back to the library: nonzero asks for the next dive, 0 ends the
// walk. Data and fingerprint belong to the library and are passed on uncopied.
int diveToPeer(const unsigned char *data, unsigned int size, const unsigned char *fingerprint, unsigned int fsize,
               void *userdata)
{
    return peerOf(userdata)->dive(data, size, fingerprint, fsize);
}

// The library's descriptor for the computer: same family and names (ignoring case), else same
// family and model number, else the family's last. Null when the library lists none of the family.
LibraryDescriptor descriptorFor(const THLibdivecomputer::Computer &computer, THLibdivecomputer::Match *how)
{
    using THLibdivecomputer::Match;
    *how = Match::None;
    LibraryIterator iterator;
    if (dc_descriptor_iterator(THDcOut(iterator)) != DC_STATUS_SUCCESS)
        return nullptr;
    LibraryDescriptor byName;
    LibraryDescriptor byModel;
    LibraryDescriptor last;
    // A match by name ends the search at once, as nothing can beat it. Until then the first entry
    // with the right model number is kept, while last is replaced by each remaining entry. With
    // entries A (model 1), B (model 2) and C (model 2), and a computer of model 2 under another
    // name, byModel holds B and last ends as C, so B is the answer.
    while (!byName) {
        LibraryDescriptor descriptor;
        // The end of the list and an error both stop the loop; what was found up to then still
        // counts.
        if (dc_iterator_next(iterator.get(), THDcOut(descriptor)) != DC_STATUS_SUCCESS)
            break;
        // An entry of another family is freed here, when its handle goes out of scope.
        if (unsigned(dc_descriptor_get_type(descriptor.get())) != computer.family)
            continue;
        const char *vendor = dc_descriptor_get_vendor(descriptor.get());
        const char *product = dc_descriptor_get_product(descriptor.get());
        // Names may be null, which strcasecmp does not accept; such an entry can still match by
        // model.
        if (vendor && product && strcasecmp(vendor, computer.vendor.c_str()) == 0
            && strcasecmp(product, computer.product.c_str()) == 0) {
            byName = std::move(descriptor);
        } else if (!byModel && dc_descriptor_get_model(descriptor.get()) == computer.model) {
            byModel = std::move(descriptor);
        } else {
            last = std::move(descriptor);
        }
    }
    *how = byName ? Match::Name : byModel ? Match::Model : last ? Match::FamilyLast : Match::None;
    // The handles are emptied by the move, so how has to be settled before this line.
    return byName ? std::move(byName) : byModel ? std::move(byModel) : std::move(last);
}

// Reads the descriptor without taking it over: the caller still owns and frees it. A missing name
// becomes an empty text. The transports are a bit mask, for example 33 for serial (1) and
// Bluetooth LE (32).
THLibdivecomputer::Listed listedOf(dc_descriptor_t *descriptor)
{
    THLibdivecomputer::Listed listed;
    const char *vendor = dc_descriptor_get_vendor(descriptor);
    const char *product = dc_descriptor_get_product(descriptor);
    listed.vendor = vendor ? vendor : "";
    listed.product = product ? product : "";
    listed.family = unsigned(dc_descriptor_get_type(descriptor));
    listed.model = dc_descriptor_get_model(descriptor);
    listed.transports = dc_descriptor_get_transports(descriptor);
    return listed;
}

}

bool THLibdivecomputer::isAvailable()
{
    return true;
}

std::string THLibdivecomputer::version()
{
    // A null argument asks for the text alone, without the numeric version.
    const char *text = dc_version(nullptr);
    return text ? text : "";
}

// Gathers every computer of every family in the library's order. A list that cannot be started
// gives an empty result, and one that breaks off gives the entries read so far; neither is
// reported as an error.
std::vector<THLibdivecomputer::Listed> THLibdivecomputer::listed()
{
    std::vector<Listed> all;
    LibraryIterator iterator;
    if (dc_descriptor_iterator(THDcOut(iterator)) != DC_STATUS_SUCCESS)
        return all;
    LibraryDescriptor descriptor;
    while (dc_iterator_next(iterator.get(), THDcOut(descriptor)) == DC_STATUS_SUCCESS)
        all.push_back(listedOf(descriptor.get()));
    return all;
}

// Looks a computer up by the same rules as open(), so it tells beforehand which entry open() would
// use. Without a match, out keeps what it held.
THLibdivecomputer::Match THLibdivecomputer::find(const Computer &computer, Listed *out)
{
    Match how = Match::None;
    const LibraryDescriptor descriptor = descriptorFor(computer, &how);
    if (descriptor && out)
        *out = listedOf(descriptor.get());
    return how;
}

// Builds the chain the library needs, each link resting on the ones before: context, descriptor,
// stream, device. On success the caller owns *out and must give it to close(); on failure after
// the argument check *out is null. The peer must be ready for stream calls before this is called,
// because opening the device may already talk to the computer.
int THLibdivecomputer::open(Device **out, const Computer &computer, unsigned int transport, Peer *peer, int loglevel)
{
    if (!out || !peer)
        return DC_STATUS_INVALIDARGS;
    *out = nullptr;
    // Whatever fails below, the handles made so far go with the device, in reverse order.
    auto device = std::make_unique<Device>();
    device->peer = peer;
    dc_status_t status = dc_context_new(THDcOut(device->context));
    if (status != DC_STATUS_SUCCESS)
        return status;
    // Out-of-range levels are clamped: -3 becomes 0 (none) and 9 becomes 5 (all).
    dc_context_set_loglevel(device->context.get(), static_cast<dc_loglevel_t>(loglevel < 0   ? 0
                                                                              : loglevel > 5 ? 5
                                                                                             : loglevel));
    // Set before the steps below, so that what the library logs while opening reaches the peer.
    dc_context_set_logfunc(device->context.get(), logToPeer, peer);

    THLibdivecomputer::Match how = THLibdivecomputer::Match::None;
    device->descriptor = descriptorFor(computer, &how);
    if (how == THLibdivecomputer::Match::FamilyLast) {
        // The computer reaches the library as another computer of its family: its protocol may
        // still serve, but the log says which one stood in.
        const THLibdivecomputer::Listed standIn = listedOf(device->descriptor.get());
        // The text is a temporary that lives until log() returns; a peer that keeps it must copy
        // it.
        peer->log(DC_LOGLEVEL_WARNING, __FILE__, __LINE__, __func__,
                  ("libdivecomputer " + version() + " lists no " + computer.vendor + " " + computer.product
                   + " of the family, nor its model number: opening it as the " + standIn.vendor + " "
                   + standIn.product)
                      .c_str());
    }
    if (!device->descriptor) {
        peer->log(DC_LOGLEVEL_ERROR, __FILE__, __LINE__, __func__,
                  ("libdivecomputer " + version() + " knows no computer of the family of the " + computer.vendor + " "
                   + computer.product)
                      .c_str());
        return DC_STATUS_UNSUPPORTED;
    }
    status = dc_custom_open(THDcOut(device->stream), device->context.get(), static_cast<dc_transport_t>(transport),
                            &kStreamCallbacks, peer);
    if (status != DC_STATUS_SUCCESS)
        return status;
    // Events and the cancel question are attached only once this has succeeded, as they need the
    // device. During the opening itself, a cancel can take effect only through the statuses the
    // peer's stream functions return.
    status =
        dc_device_open(THDcOut(device->device), device->context.get(), device->descriptor.get(), device->stream.get());
    if (status != DC_STATUS_SUCCESS)
        return status;
    // Every event goes to the peer, which keeps what the program asked for; the cancel question
    // is the peer's at every poll.
    dc_device_set_events(device->device.get(),
                         DC_EVENT_WAITING | DC_EVENT_PROGRESS | DC_EVENT_DEVINFO | DC_EVENT_CLOCK | DC_EVENT_VENDOR,
                         eventToPeer, peer);
    dc_device_set_cancel(device->device.get(), cancelOfPeer, peer);
    *out = device.release();
    return DC_STATUS_SUCCESS;
}

// Ends the life of a device that open() gave out; the pointer is invalid afterwards, whatever the
// status. Null counts as closed already.
int THLibdivecomputer::close(Device *device)
{
    if (!device)
        return DC_STATUS_SUCCESS;
    // The device's own close answers; its stream, descriptor and context follow it.
    const std::unique_ptr<Device> owned(device);
    // Released from its handle first, so that the destructor does not close it a second time. The
    // call runs while the stream is still there, since a driver may send the computer a farewell;
    // only after that does owned free the rest.
    return dc_device_close(owned->device.release());
}

// The size must be the one the family uses; the library refuses others with DC_STATUS_INVALIDARGS,
// the same status a null device gets here.
int THLibdivecomputer::setFingerprint(Device *device, const unsigned char *data, unsigned int size)
{
    return device ? dc_device_set_fingerprint(device->device.get(), data, size) : DC_STATUS_INVALIDARGS;
}

// Gives the device a fingerprint that consists of one repeated byte, without the caller knowing
// the family's size.
int THLibdivecomputer::setFingerprintFilled(Device *device, unsigned char byte)
{
    if (!device)
        return DC_STATUS_INVALIDARGS;
    // Each family takes a fingerprint of its own size and refuses any other without a change,
    // which the library does not tell: the sizes are tried from the smallest.
    constexpr unsigned int kLargest = 256;
    const std::vector<unsigned char> filled(kLargest, byte);
    // Starts at 1, because size 0 clears the fingerprint and would succeed without setting
    // anything. For a family with 4 bytes, sizes 1, 2 and 3 are refused and 4 is taken, leaving
    // four times the given byte.
    for (unsigned int size = 1; size <= kLargest; ++size) {
        const dc_status_t status = dc_device_set_fingerprint(device->device.get(), filled.data(), size);
        // Success ends the search, and so does any other failure, such as a driver that takes no
        // fingerprints at all: another size would not help there.
        if (status != DC_STATUS_INVALIDARGS)
            return status;
    }
    return DC_STATUS_UNSUPPORTED;
}

// Not every driver can read memory by address; the library answers DC_STATUS_UNSUPPORTED for one
// that cannot.
int THLibdivecomputer::read(Device *device, unsigned int address, unsigned char *data, unsigned int size)
{
    return device ? dc_device_read(device->device.get(), address, data, size) : DC_STATUS_INVALIDARGS;
}

int THLibdivecomputer::write(Device *device, unsigned int address, const unsigned char *data, unsigned int size)
{
    return device ? dc_device_write(device->device.get(), address, data, size) : DC_STATUS_INVALIDARGS;
}

// Copies the computer's memory out of a library buffer that is freed on return. The caller's
// vector is emptied first, so nothing of an earlier dump remains when this one fails early.
int THLibdivecomputer::dump(Device *device, std::vector<unsigned char> &memory)
{
    memory.clear();
    if (!device)
        return DC_STATUS_INVALIDARGS;
    const LibraryBuffer buffer(dc_buffer_new(0));
    if (!buffer)
        return DC_STATUS_NOMEMORY;
    // The status is not checked before the copy: a dump that breaks off can leave the bytes read
    // so far in memory along with an error, so the caller must look at the status before it takes
    // them for complete.
    const dc_status_t status = dc_device_dump(device->device.get(), buffer.get());
    const unsigned char *data = dc_buffer_get_data(buffer.get());
    if (data)
        memory.assign(data, data + dc_buffer_get_size(buffer.get()));
    return status;
}

// Returns only when the walk is over; meanwhile the dives, events, log lines and cancel questions
// all arrive at the peer from inside this call. The peer kept in the device serves as userdata for
// diveToPeer.
int THLibdivecomputer::foreach (Device *device)
{
    return device ? dc_device_foreach(device->device.get(), diveToPeer, device->peer) : DC_STATUS_INVALIDARGS;
}

int THLibdivecomputer::timesync(Device *device, int year, int month, int day, int hour, int minute, int second,
                                int zoneOffset)
{
    if (!device)
        return DC_STATUS_INVALIDARGS;
    // Unlike struct tm, this type holds the full year and counts months from 1, so March 2024 is
    // 2024 and 3. The time zone is the offset from UTC in seconds, 7200 for two hours east.
    dc_datetime_t datetime{};
    datetime.year = year;
    datetime.month = month;
    datetime.day = day;
    datetime.hour = hour;
    datetime.minute = minute;
    datetime.second = second;
    datetime.timezone = zoneOffset;
    return dc_device_timesync(device->device.get(), &datetime);
}

// Works on a device of the Frog's driver only; the library checks the type and answers
// DC_STATUS_INVALIDARGS for any other.
int THLibdivecomputer::frogDisplay(Device *device, const char *text)
{
    return device ? hw_frog_device_display(device->device.get(), text) : DC_STATUS_INVALIDARGS;
}

// As with frogDisplay(), the library refuses a device of another driver. It also refuses a size
// too small for the handshake.
int THLibdivecomputer::sensusUltraHandshake(Device *device, unsigned char *data, unsigned int size)
{
    return device ? reefnet_sensusultra_device_get_handshake(device->device.get(), data, size) : DC_STATUS_INVALIDARGS;
}

#else // built without libdivecomputer

namespace {
// The same numbers as DC_STATUS_UNSUPPORTED and DC_STATUS_INVALIDARGS, written out because the
// library's headers are not included in this branch. Callers can thus compare statuses alike in
// both builds.
constexpr int kUnsupported = -1;
constexpr int kInvalidArguments = -2;
}

bool THLibdivecomputer::isAvailable()
{
    return false;
}

std::string THLibdivecomputer::version()
{
    return {};
}

std::vector<THLibdivecomputer::Listed> THLibdivecomputer::listed()
{
    return {};
}

THLibdivecomputer::Match THLibdivecomputer::find(const Computer &, Listed *)
{
    return Match::None;
}

// No device ever comes out of this build, and *out is nulled so that a caller who ignores the
// status holds no stray pointer. The functions below can therefore expect only a null device, and
// answer it as the build with the library does.
int THLibdivecomputer::open(Device **out, const Computer &, unsigned int, Peer *, int)
{
    if (out)
        *out = nullptr;
    return kUnsupported;
}

// Success, as closing a null device is in the other build, so cleanup code needs no special case.
int THLibdivecomputer::close(Device *)
{
    return 0;
}

int THLibdivecomputer::setFingerprint(Device *, const unsigned char *, unsigned int)
{
    return kInvalidArguments;
}

int THLibdivecomputer::setFingerprintFilled(Device *, unsigned char)
{
    return kInvalidArguments;
}

int THLibdivecomputer::read(Device *, unsigned int, unsigned char *, unsigned int)
{
    return kInvalidArguments;
}

int THLibdivecomputer::write(Device *, unsigned int, const unsigned char *, unsigned int)
{
    return kInvalidArguments;
}

int THLibdivecomputer::dump(Device *, std::vector<unsigned char> &memory)
{
    // Emptied here too, so the caller finds no old bytes whichever build it runs in.
    memory.clear();
    return kInvalidArguments;
}

int THLibdivecomputer::foreach (Device *)
{
    return kInvalidArguments;
}

int THLibdivecomputer::timesync(Device *, int, int, int, int, int, int, int)
{
    return kInvalidArguments;
}

int THLibdivecomputer::frogDisplay(Device *, const char *)
{
    return kInvalidArguments;
}

int THLibdivecomputer::sensusUltraHandshake(Device *, unsigned char *, unsigned int)
{
    return kInvalidArguments;
}

#endif

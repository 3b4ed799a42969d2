#pragma once

// The device layer's shared vocabulary: status codes, transports, device families, log levels,
// events and serial-line settings. Everything of the layer lives in namespace thdc (its macros
// start with THDC_), so that no name of it is spelled like one of libdivecomputer's, which the
// bridge (THLibdivecomputer.cpp) calls. The numbers are those of libdivecomputer's published
// interface: the bridge hands statuses, families, transports and events across unchanged.

#include <climits>
#include <cstddef>

namespace thdc {

enum status_t {
    STATUS_SUCCESS = 0,
    STATUS_DONE = 1, // an iterator has no further item
    STATUS_UNSUPPORTED = -1,
    STATUS_INVALIDARGS = -2,
    STATUS_NOMEMORY = -3,
    STATUS_NODEVICE = -4,
    STATUS_NOACCESS = -5,
    STATUS_IO = -6,
    STATUS_TIMEOUT = -7,
    STATUS_PROTOCOL = -8,
    STATUS_DATAFORMAT = -9,
    STATUS_CANCELLED = -10,
};

// A short English name of a status ("timeout", "cancelled" ...), for log lines.
const char *status_name(status_t status);

// Transports, as bits: a descriptor lists the ones its computer supports.
enum transport_t {
    TRANSPORT_NONE = 0,
    TRANSPORT_SERIAL = 1 << 0,
    TRANSPORT_USB = 1 << 1,
    TRANSPORT_USBHID = 1 << 2,
    TRANSPORT_IRDA = 1 << 3,
    TRANSPORT_BLUETOOTH = 1 << 4,
    TRANSPORT_BLE = 1 << 5,
};

// Device families: the maker in the high 16 bits, the protocol generation in the low ones.
enum family_t {
    FAMILY_NULL = 0,
    // Suunto
    FAMILY_SUUNTO_SOLUTION = 0x10000,
    FAMILY_SUUNTO_EON = 0x10001,
    FAMILY_SUUNTO_VYPER = 0x10002,
    FAMILY_SUUNTO_VYPER2 = 0x10003,
    FAMILY_SUUNTO_D9 = 0x10004,
    FAMILY_SUUNTO_EONSTEEL = 0x10005,
    // Reefnet
    FAMILY_REEFNET_SENSUS = 0x20000,
    FAMILY_REEFNET_SENSUSPRO = 0x20001,
    FAMILY_REEFNET_SENSUSULTRA = 0x20002,
    // Uwatec / Scubapro
    FAMILY_UWATEC_ALADIN = 0x30000,
    FAMILY_UWATEC_MEMOMOUSE = 0x30001,
    FAMILY_UWATEC_SMART = 0x30002,
    // Oceanic / Pelagic
    FAMILY_OCEANIC_VTPRO = 0x40000,
    FAMILY_OCEANIC_VEO250 = 0x40001,
    FAMILY_OCEANIC_ATOM2 = 0x40002,
    // Mares
    FAMILY_MARES_NEMO = 0x50000,
    FAMILY_MARES_PUCK = 0x50001,
    FAMILY_MARES_DARWIN = 0x50002,
    FAMILY_MARES_ICONHD = 0x50003,
    // Heinrichs Weikamp
    FAMILY_HW_OSTC = 0x60000,
    FAMILY_HW_FROG = 0x60001,
    FAMILY_HW_OSTC3 = 0x60002,
    // Cressi
    FAMILY_CRESSI_EDY = 0x70000,
    FAMILY_CRESSI_LEONARDO = 0x70001,
    FAMILY_CRESSI_GOA = 0x70002,
    // Zeagle
    FAMILY_ZEAGLE_N2ITION3 = 0x80000,
    // Atomic Aquatics
    FAMILY_ATOMICS_COBALT = 0x90000,
    // Shearwater
    FAMILY_SHEARWATER_PREDATOR = 0xA0000,
    FAMILY_SHEARWATER_PETREL = 0xA0001,
    // Dive Rite
    FAMILY_DIVERITE_NITEKQ = 0xB0000,
    // DiveSystem
    FAMILY_DIVESYSTEM_IDIVE = 0xD0000,
    // Tecdiving
    FAMILY_TECDIVING_DIVECOMPUTEREU = 0xF0000,
    // Deep Six
    FAMILY_DEEPSIX_EXCURSION = 0x130000,
};

enum loglevel_t {
    LOGLEVEL_NONE = 0,
    LOGLEVEL_ERROR = 1,
    LOGLEVEL_WARNING = 2,
    LOGLEVEL_INFO = 3,
    LOGLEVEL_DEBUG = 4,
    LOGLEVEL_ALL = 5,
};

// Device events, as bits of the mask given to device_set_events.
enum event_type_t {
    EVENT_WAITING = 1 << 0,
    EVENT_PROGRESS = 1 << 1, // data: event_progress_t
    EVENT_DEVINFO = 1 << 2, // data: event_devinfo_t
    EVENT_CLOCK = 1 << 3, // data: event_clock_t
    EVENT_VENDOR = 1 << 4, // data: event_vendor_t
};

struct event_progress_t {
    unsigned int current;
    unsigned int maximum;
};

struct event_devinfo_t {
    unsigned int model;
    unsigned int firmware;
    unsigned int serial;
};

typedef long long ticks_t;

struct event_clock_t {
    unsigned int devtime;
    ticks_t systime;
};

struct event_vendor_t {
    const unsigned char *data;
    unsigned int size;
};

// Serial-line settings. The numbers of parity and stop bits are also FTDI's.
enum parity_t {
    PARITY_NONE = 0,
    PARITY_ODD = 1,
    PARITY_EVEN = 2,
    PARITY_MARK = 3,
    PARITY_SPACE = 4,
};

enum stopbits_t {
    STOPBITS_ONE = 0,
    STOPBITS_ONEPOINTFIVE = 1,
    STOPBITS_TWO = 2,
};

enum flowcontrol_t {
    FLOWCONTROL_NONE = 0,
    FLOWCONTROL_HARDWARE = 1,
    FLOWCONTROL_SOFTWARE = 2,
};

enum direction_t {
    DIRECTION_INPUT = 0x01,
    DIRECTION_OUTPUT = 0x02,
    DIRECTION_ALL = DIRECTION_INPUT | DIRECTION_OUTPUT,
};

enum line_t {
    LINE_DCD = 0x01,
    LINE_CTS = 0x02,
    LINE_DSR = 0x04,
    LINE_RNG = 0x08,
};

// Control request of a Bluetooth LE stream: copy the peer's name into the data.
constexpr unsigned int IOCTL_BLE_GET_NAME = 0x40006200u;

// Opaque handles.
struct context_t;
struct descriptor_t;
struct iterator_t;
struct iostream_t;
struct device_t;
struct buffer_t;
struct usbhid_device_t;

} // namespace thdc

#pragma once

// The device layer's shared vocabulary: status codes, transports, device families, log levels,
// events and serial-line settings. The names and numbers are those of libdivecomputer's
// published interface, so that importers written against that library read the same here.

#include <climits>
#include <cstddef>

typedef enum dc_status_t {
    DC_STATUS_SUCCESS = 0,
    DC_STATUS_DONE = 1, // an iterator has no further item
    DC_STATUS_UNSUPPORTED = -1,
    DC_STATUS_INVALIDARGS = -2,
    DC_STATUS_NOMEMORY = -3,
    DC_STATUS_NODEVICE = -4,
    DC_STATUS_NOACCESS = -5,
    DC_STATUS_IO = -6,
    DC_STATUS_TIMEOUT = -7,
    DC_STATUS_PROTOCOL = -8,
    DC_STATUS_DATAFORMAT = -9,
    DC_STATUS_CANCELLED = -10,
} dc_status_t;

// A short English name of a status ("timeout", "cancelled" ...), for log lines.
const char *dc_status_name(dc_status_t status);

// Transports, as bits: a descriptor lists the ones its computer supports.
typedef enum dc_transport_t {
    DC_TRANSPORT_NONE = 0,
    DC_TRANSPORT_SERIAL = 1 << 0,
    DC_TRANSPORT_USB = 1 << 1,
    DC_TRANSPORT_USBHID = 1 << 2,
    DC_TRANSPORT_IRDA = 1 << 3,
    DC_TRANSPORT_BLUETOOTH = 1 << 4,
    DC_TRANSPORT_BLE = 1 << 5,
} dc_transport_t;

// Device families: the maker in the high 16 bits, the protocol generation in the low ones.
typedef enum dc_family_t {
    DC_FAMILY_NULL = 0,
    // Suunto
    DC_FAMILY_SUUNTO_SOLUTION = 0x10000,
    DC_FAMILY_SUUNTO_EON = 0x10001,
    DC_FAMILY_SUUNTO_VYPER = 0x10002,
    DC_FAMILY_SUUNTO_VYPER2 = 0x10003,
    DC_FAMILY_SUUNTO_D9 = 0x10004,
    DC_FAMILY_SUUNTO_EONSTEEL = 0x10005,
    // Reefnet
    DC_FAMILY_REEFNET_SENSUS = 0x20000,
    DC_FAMILY_REEFNET_SENSUSPRO = 0x20001,
    DC_FAMILY_REEFNET_SENSUSULTRA = 0x20002,
    // Uwatec / Scubapro
    DC_FAMILY_UWATEC_ALADIN = 0x30000,
    DC_FAMILY_UWATEC_MEMOMOUSE = 0x30001,
    DC_FAMILY_UWATEC_SMART = 0x30002,
    // Oceanic / Pelagic
    DC_FAMILY_OCEANIC_VTPRO = 0x40000,
    DC_FAMILY_OCEANIC_VEO250 = 0x40001,
    DC_FAMILY_OCEANIC_ATOM2 = 0x40002,
    // Mares
    DC_FAMILY_MARES_NEMO = 0x50000,
    DC_FAMILY_MARES_PUCK = 0x50001,
    DC_FAMILY_MARES_DARWIN = 0x50002,
    DC_FAMILY_MARES_ICONHD = 0x50003,
    // Heinrichs Weikamp
    DC_FAMILY_HW_OSTC = 0x60000,
    DC_FAMILY_HW_FROG = 0x60001,
    DC_FAMILY_HW_OSTC3 = 0x60002,
    // Cressi
    DC_FAMILY_CRESSI_EDY = 0x70000,
    DC_FAMILY_CRESSI_LEONARDO = 0x70001,
    DC_FAMILY_CRESSI_GOA = 0x70002,
    // Zeagle
    DC_FAMILY_ZEAGLE_N2ITION3 = 0x80000,
    // Atomic Aquatics
    DC_FAMILY_ATOMICS_COBALT = 0x90000,
    // Shearwater
    DC_FAMILY_SHEARWATER_PREDATOR = 0xA0000,
    DC_FAMILY_SHEARWATER_PETREL = 0xA0001,
    // Dive Rite
    DC_FAMILY_DIVERITE_NITEKQ = 0xB0000,
    // DiveSystem
    DC_FAMILY_DIVESYSTEM_IDIVE = 0xD0000,
    // Tecdiving
    DC_FAMILY_TECDIVING_DIVECOMPUTEREU = 0xF0000,
    // Deep Six
    DC_FAMILY_DEEPSIX_EXCURSION = 0x130000,
} dc_family_t;

typedef enum dc_loglevel_t {
    DC_LOGLEVEL_NONE = 0,
    DC_LOGLEVEL_ERROR = 1,
    DC_LOGLEVEL_WARNING = 2,
    DC_LOGLEVEL_INFO = 3,
    DC_LOGLEVEL_DEBUG = 4,
    DC_LOGLEVEL_ALL = 5,
} dc_loglevel_t;

// Device events, as bits of the mask given to dc_device_set_events.
typedef enum dc_event_type_t {
    DC_EVENT_WAITING = 1 << 0,
    DC_EVENT_PROGRESS = 1 << 1, // data: dc_event_progress_t
    DC_EVENT_DEVINFO = 1 << 2, // data: dc_event_devinfo_t
    DC_EVENT_CLOCK = 1 << 3, // data: dc_event_clock_t
    DC_EVENT_VENDOR = 1 << 4, // data: dc_event_vendor_t
} dc_event_type_t;

typedef struct dc_event_progress_t {
    unsigned int current;
    unsigned int maximum;
} dc_event_progress_t;

typedef struct dc_event_devinfo_t {
    unsigned int model;
    unsigned int firmware;
    unsigned int serial;
} dc_event_devinfo_t;

typedef long long dc_ticks_t;

typedef struct dc_event_clock_t {
    unsigned int devtime;
    dc_ticks_t systime;
} dc_event_clock_t;

typedef struct dc_event_vendor_t {
    const unsigned char *data;
    unsigned int size;
} dc_event_vendor_t;

// Serial-line settings. The numbers of parity and stop bits are also FTDI's.
typedef enum dc_parity_t {
    DC_PARITY_NONE = 0,
    DC_PARITY_ODD = 1,
    DC_PARITY_EVEN = 2,
    DC_PARITY_MARK = 3,
    DC_PARITY_SPACE = 4,
} dc_parity_t;

typedef enum dc_stopbits_t {
    DC_STOPBITS_ONE = 0,
    DC_STOPBITS_ONEPOINTFIVE = 1,
    DC_STOPBITS_TWO = 2,
} dc_stopbits_t;

typedef enum dc_flowcontrol_t {
    DC_FLOWCONTROL_NONE = 0,
    DC_FLOWCONTROL_HARDWARE = 1,
    DC_FLOWCONTROL_SOFTWARE = 2,
} dc_flowcontrol_t;

typedef enum dc_direction_t {
    DC_DIRECTION_INPUT = 0x01,
    DC_DIRECTION_OUTPUT = 0x02,
    DC_DIRECTION_ALL = DC_DIRECTION_INPUT | DC_DIRECTION_OUTPUT,
} dc_direction_t;

typedef enum dc_line_t {
    DC_LINE_DCD = 0x01,
    DC_LINE_CTS = 0x02,
    DC_LINE_DSR = 0x04,
    DC_LINE_RNG = 0x08,
} dc_line_t;

// Control request of a Bluetooth LE stream: copy the peer's name into the data.
#define DC_IOCTL_BLE_GET_NAME 0x40006200u

// Opaque handles.
typedef struct dc_context_t dc_context_t;
typedef struct dc_descriptor_t dc_descriptor_t;
typedef struct dc_iterator_t dc_iterator_t;
typedef struct dc_iostream_t dc_iostream_t;
typedef struct dc_device_t dc_device_t;
typedef struct dc_buffer_t dc_buffer_t;
typedef struct dc_usbhid_device_t dc_usbhid_device_t;

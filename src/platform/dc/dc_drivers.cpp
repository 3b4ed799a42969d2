// The driver table: which open function serves which family. A family reaches a computer only
// through a driver listed here (or a simulated device, dc_simulator.h); every other family
// answers DC_STATUS_UNSUPPORTED at dc_device_open.
//
// Adding a driver: derive the device class from dc_device_t (dc_driver.h), write its open
// function, and add one line { family, open } below.

#include "dc_driver.h"

namespace {

struct DriverEntry {
    dc_family_t family;
    dc_driver_open_t open;
};

// No family's transfer protocol is implemented yet.
constexpr DriverEntry g_drivers[] = {
    {DC_FAMILY_NULL, nullptr},
};

}

dc_driver_open_t dc_driver_for_family(dc_family_t family)
{
    for (const DriverEntry &entry : g_drivers) {
        if (entry.open && entry.family == family)
            return entry.open;
    }
    return nullptr;
}

// The driver table: which open function serves which family. A family reaches a computer only
// through a driver listed here (or, in tests, a device that the hooks of THDcHooks.h put in its
// place); a family without one answers STATUS_UNSUPPORTED at device_open.
//
// Every family is read through libdivecomputer, whose protocols the layer does not repeat. A
// family that gets a transfer protocol of this layer's own: derive the device class from
// device_t (THDcDriver.h), write its open function, and put it in its family's line below.

#include "THDcDriver.h"

namespace thdc {

namespace {

struct DriverEntry {
    family_t family;
    driver_open_t open;
};

constexpr DriverEntry g_drivers[] = {
    {FAMILY_SUUNTO_SOLUTION, libdivecomputer_open},
    {FAMILY_SUUNTO_EON, libdivecomputer_open},
    {FAMILY_SUUNTO_VYPER, libdivecomputer_open},
    {FAMILY_SUUNTO_VYPER2, libdivecomputer_open},
    {FAMILY_SUUNTO_D9, libdivecomputer_open},
    {FAMILY_SUUNTO_EONSTEEL, libdivecomputer_open},
    {FAMILY_REEFNET_SENSUS, libdivecomputer_open},
    {FAMILY_REEFNET_SENSUSPRO, libdivecomputer_open},
    {FAMILY_REEFNET_SENSUSULTRA, libdivecomputer_open},
    {FAMILY_UWATEC_ALADIN, libdivecomputer_open},
    {FAMILY_UWATEC_MEMOMOUSE, libdivecomputer_open},
    {FAMILY_UWATEC_SMART, libdivecomputer_open},
    {FAMILY_OCEANIC_VTPRO, libdivecomputer_open},
    {FAMILY_OCEANIC_VEO250, libdivecomputer_open},
    {FAMILY_OCEANIC_ATOM2, libdivecomputer_open},
    {FAMILY_MARES_NEMO, libdivecomputer_open},
    {FAMILY_MARES_PUCK, libdivecomputer_open},
    {FAMILY_MARES_DARWIN, libdivecomputer_open},
    {FAMILY_MARES_ICONHD, libdivecomputer_open},
    {FAMILY_HW_OSTC, libdivecomputer_open},
    {FAMILY_HW_FROG, libdivecomputer_open},
    {FAMILY_HW_OSTC3, libdivecomputer_open},
    {FAMILY_CRESSI_EDY, libdivecomputer_open},
    {FAMILY_CRESSI_LEONARDO, libdivecomputer_open},
    {FAMILY_CRESSI_GOA, libdivecomputer_open},
    {FAMILY_ZEAGLE_N2ITION3, libdivecomputer_open},
    {FAMILY_ATOMICS_COBALT, libdivecomputer_open},
    {FAMILY_SHEARWATER_PREDATOR, libdivecomputer_open},
    {FAMILY_SHEARWATER_PETREL, libdivecomputer_open},
    {FAMILY_DIVERITE_NITEKQ, libdivecomputer_open},
    {FAMILY_DIVESYSTEM_IDIVE, libdivecomputer_open},
    {FAMILY_TECDIVING_DIVECOMPUTEREU, libdivecomputer_open},
    {FAMILY_DEEPSIX_EXCURSION, libdivecomputer_open},
};

}

driver_open_t driver_for_family(family_t family)
{
    for (const DriverEntry &entry : g_drivers) {
        if (entry.open && entry.family == family)
            return entry.open;
    }
    return nullptr;
}

} // namespace thdc

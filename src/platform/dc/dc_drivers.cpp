// The driver table: which open function serves which family. A family reaches a computer only
// through a driver listed here (or a simulated device, dc_simulator.h); a family without one
// answers DC_STATUS_UNSUPPORTED at dc_device_open.
//
// Every family is read through libdivecomputer, whose protocols the layer does not repeat. A
// family that gets a transfer protocol of this layer's own: derive the device class from
// dc_device_t (dc_driver.h), write its open function, and put it in its family's line below.

#include "dc_driver.h"

namespace {

struct DriverEntry {
    dc_family_t family;
    dc_driver_open_t open;
};

constexpr DriverEntry g_drivers[] = {
    {DC_FAMILY_SUUNTO_SOLUTION, dc_libdivecomputer_open},
    {DC_FAMILY_SUUNTO_EON, dc_libdivecomputer_open},
    {DC_FAMILY_SUUNTO_VYPER, dc_libdivecomputer_open},
    {DC_FAMILY_SUUNTO_VYPER2, dc_libdivecomputer_open},
    {DC_FAMILY_SUUNTO_D9, dc_libdivecomputer_open},
    {DC_FAMILY_SUUNTO_EONSTEEL, dc_libdivecomputer_open},
    {DC_FAMILY_REEFNET_SENSUS, dc_libdivecomputer_open},
    {DC_FAMILY_REEFNET_SENSUSPRO, dc_libdivecomputer_open},
    {DC_FAMILY_REEFNET_SENSUSULTRA, dc_libdivecomputer_open},
    {DC_FAMILY_UWATEC_ALADIN, dc_libdivecomputer_open},
    {DC_FAMILY_UWATEC_MEMOMOUSE, dc_libdivecomputer_open},
    {DC_FAMILY_UWATEC_SMART, dc_libdivecomputer_open},
    {DC_FAMILY_OCEANIC_VTPRO, dc_libdivecomputer_open},
    {DC_FAMILY_OCEANIC_VEO250, dc_libdivecomputer_open},
    {DC_FAMILY_OCEANIC_ATOM2, dc_libdivecomputer_open},
    {DC_FAMILY_MARES_NEMO, dc_libdivecomputer_open},
    {DC_FAMILY_MARES_PUCK, dc_libdivecomputer_open},
    {DC_FAMILY_MARES_DARWIN, dc_libdivecomputer_open},
    {DC_FAMILY_MARES_ICONHD, dc_libdivecomputer_open},
    {DC_FAMILY_HW_OSTC, dc_libdivecomputer_open},
    {DC_FAMILY_HW_FROG, dc_libdivecomputer_open},
    {DC_FAMILY_HW_OSTC3, dc_libdivecomputer_open},
    {DC_FAMILY_CRESSI_EDY, dc_libdivecomputer_open},
    {DC_FAMILY_CRESSI_LEONARDO, dc_libdivecomputer_open},
    {DC_FAMILY_CRESSI_GOA, dc_libdivecomputer_open},
    {DC_FAMILY_ZEAGLE_N2ITION3, dc_libdivecomputer_open},
    {DC_FAMILY_ATOMICS_COBALT, dc_libdivecomputer_open},
    {DC_FAMILY_SHEARWATER_PREDATOR, dc_libdivecomputer_open},
    {DC_FAMILY_SHEARWATER_PETREL, dc_libdivecomputer_open},
    {DC_FAMILY_DIVERITE_NITEKQ, dc_libdivecomputer_open},
    {DC_FAMILY_DIVESYSTEM_IDIVE, dc_libdivecomputer_open},
    {DC_FAMILY_TECDIVING_DIVECOMPUTEREU, dc_libdivecomputer_open},
    {DC_FAMILY_DEEPSIX_EXCURSION, dc_libdivecomputer_open},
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

#include "THDcWalkStream.h"
#include "THDcCommandStream.h"
#include "THDcVyperStream.h"

namespace thdc {

namespace {

// The families whose walk compares the fingerprint with bytes of each dive or logbook entry (a
// start date, a time stamp, a whole entry): a fingerprint of 0xFF bytes is none of them, since
// no date or time has such fields and the libraries that read a logbook pass over an erased
// (0xFF) entry before they compare. The Vyper's stream brings its own byte. Families that are
// not listed keep the library's default: theirs is a time stamp that the walk reads dives after,
// and 0 is the oldest.
constexpr family_t kComparedByBytes[] = {
    FAMILY_SUUNTO_EON,        FAMILY_SUUNTO_VYPER2,   FAMILY_SUUNTO_D9,        FAMILY_SUUNTO_EONSTEEL,
    FAMILY_OCEANIC_VTPRO,     FAMILY_OCEANIC_VEO250,  FAMILY_OCEANIC_ATOM2,    FAMILY_MARES_NEMO,
    FAMILY_MARES_PUCK,        FAMILY_MARES_DARWIN,    FAMILY_MARES_ICONHD,     FAMILY_HW_OSTC,
    FAMILY_HW_FROG,           FAMILY_HW_OSTC3,        FAMILY_CRESSI_EDY,       FAMILY_CRESSI_LEONARDO,
    FAMILY_CRESSI_GOA,        FAMILY_ZEAGLE_N2ITION3, FAMILY_ATOMICS_COBALT,   FAMILY_SHEARWATER_PREDATOR,
    FAMILY_SHEARWATER_PETREL, FAMILY_DIVERITE_NITEKQ, FAMILY_DIVESYSTEM_IDIVE, FAMILY_TECDIVING_DIVECOMPUTEREU,
    FAMILY_DEEPSIX_EXCURSION,
};

}

std::unique_ptr<THDcWalkStream> THDcWalkStream::forFamily(family_t family, unsigned int transport)
{
    if (family == FAMILY_SUUNTO_VYPER)
        return std::make_unique<THDcVyperStream>();
    if (family == FAMILY_MARES_DARWIN || family == FAMILY_MARES_PUCK)
        return std::make_unique<THDcCommandStream>(family == FAMILY_MARES_DARWIN);
    // Over Bluetooth LE the Atom 2 protocol exchanges whole packets that the transport frames
    // (and takes bytes past the answer from some models): the stream's rules are for a line of
    // bytes, so that transport keeps the plain stream.
    const bool oceanic =
        family == FAMILY_OCEANIC_VTPRO || family == FAMILY_OCEANIC_VEO250 || family == FAMILY_OCEANIC_ATOM2;
    if (oceanic && transport != TRANSPORT_BLE)
        return std::make_unique<THDcCommandStream>(false);
    for (family_t compared : kComparedByBytes) {
        if (compared == family)
            return std::make_unique<THDcWalkStream>(0xFF);
    }
    return std::make_unique<THDcWalkStream>();
}

}

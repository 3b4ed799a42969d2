#include "THDcWalkStream.h"
#include "THDcMaresStream.h"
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

std::unique_ptr<THDcWalkStream> THDcWalkStream::forFamily(family_t family)
{
    if (family == FAMILY_SUUNTO_VYPER)
        return std::make_unique<THDcVyperStream>();
    if (family == FAMILY_MARES_DARWIN || family == FAMILY_MARES_PUCK)
        return std::make_unique<THDcMaresStream>(family == FAMILY_MARES_DARWIN);
    for (family_t compared : kComparedByBytes) {
        if (compared == family)
            return std::make_unique<THDcWalkStream>(0xFF);
    }
    return std::make_unique<THDcWalkStream>();
}

}

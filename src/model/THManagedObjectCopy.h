#pragma once

#include "platform/store/THManagedObject.h"

// Copying of store objects, as duplicating and splitting dives start from it.
//
// A copy is a new object of the same entity inserted into the source's context: its insert hook
// gives it a new `uuid` (and its insert stamps), then every other attribute takes the source's
// value, so a copied dive keeps the source's `dateAdded`. Links to shared objects are copied:
// the copy sits on the same site, with the same buddies, gear and so on, and those objects now
// list the copy too. Links whose other end belongs to one object only are not copied, so the
// source never loses anything to its copy: a dive's tank rows, events and photos stay with the
// source (the caller makes the copy's own), and so do a tank's or gas's rows, a diver's dives or a
// photo's image event. The context is not saved.
namespace THManagedObjectCopy {

// The copy, or null (with a log line) when the source has no context.
THManagedObject *copyWithZone(const THManagedObject *source);

template <typename T> T *copyObject(const T *source)
{
    return dynamic_cast<T *>(copyWithZone(source));
}

}

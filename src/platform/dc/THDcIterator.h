#pragma once

#include "THDcCommon.h"

namespace thdc {

// A walk over items (descriptors, USB-HID devices). iterator_next stores the next item in
// *item (a pointer of the item's type, owned by the caller unless the item's free function is
// a no-op) and answers STATUS_SUCCESS, or STATUS_DONE when there are no more.
status_t iterator_next(iterator_t *iterator, void *item);
status_t iterator_free(iterator_t *iterator);

} // namespace thdc

#pragma once

#include "dc_common.h"

// A walk over items (descriptors, USB-HID devices). dc_iterator_next stores the next item in
// *item (a pointer of the item's type, owned by the caller unless the item's free function is
// a no-op) and answers DC_STATUS_SUCCESS, or DC_STATUS_DONE when there are no more.
dc_status_t dc_iterator_next(dc_iterator_t *iterator, void *item);
dc_status_t dc_iterator_free(dc_iterator_t *iterator);

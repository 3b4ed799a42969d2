#pragma once

#include "THDcCommon.h"

namespace thdc {

// The descriptors of the dive computers the layer knows: maker, product name, family and
// model number, and the transports over which the computer is reached. The list is in a fixed
// order (by family, then as the makers released them).

// A walk over every descriptor, in the list's order.
status_t descriptor_iterator(iterator_t **iterator);
// Descriptors point into the fixed list: freeing one is allowed and does nothing.
void descriptor_free(descriptor_t *descriptor);

const char *descriptor_get_vendor(descriptor_t *descriptor);
const char *descriptor_get_product(descriptor_t *descriptor);
family_t descriptor_get_type(descriptor_t *descriptor);
unsigned int descriptor_get_model(descriptor_t *descriptor);
// The transports as TRANSPORT_* bits.
unsigned int descriptor_get_transports(descriptor_t *descriptor);

// True when the USB vendor and product id belong to the descriptor's computer (its USB or
// USB-HID interface).
bool descriptor_matches_usb(descriptor_t *descriptor, unsigned int vid, unsigned int pid);

} // namespace thdc

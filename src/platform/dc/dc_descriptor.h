#pragma once

#include "dc_common.h"

// The descriptors of the dive computers the layer knows: maker, product name, family and
// model number, and the transports over which the computer is reached. The list is in a fixed
// order (by family, then as the makers released them).

// A walk over every descriptor, in the list's order.
dc_status_t dc_descriptor_iterator(dc_iterator_t **iterator);
// Descriptors point into the fixed list: freeing one is allowed and does nothing.
void dc_descriptor_free(dc_descriptor_t *descriptor);

const char *dc_descriptor_get_vendor(dc_descriptor_t *descriptor);
const char *dc_descriptor_get_product(dc_descriptor_t *descriptor);
dc_family_t dc_descriptor_get_type(dc_descriptor_t *descriptor);
unsigned int dc_descriptor_get_model(dc_descriptor_t *descriptor);
// The transports as DC_TRANSPORT_* bits.
unsigned int dc_descriptor_get_transports(dc_descriptor_t *descriptor);

// True when the USB vendor and product id belong to the descriptor's computer (its USB or
// USB-HID interface).
bool dc_descriptor_matches_usb(dc_descriptor_t *descriptor, unsigned int vid, unsigned int pid);

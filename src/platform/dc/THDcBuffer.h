#pragma once

#include "THDcCommon.h"

namespace thdc {

// A growable byte buffer (a memory dump is delivered into one).
buffer_t *buffer_new(size_t capacity);
void buffer_free(buffer_t *buffer);
bool buffer_clear(buffer_t *buffer);
bool buffer_reserve(buffer_t *buffer, size_t capacity);
// New bytes are zero.
bool buffer_resize(buffer_t *buffer, size_t size);
bool buffer_append(buffer_t *buffer, const unsigned char *data, size_t size);
bool buffer_prepend(buffer_t *buffer, const unsigned char *data, size_t size);
unsigned char *buffer_get_data(buffer_t *buffer);
size_t buffer_get_size(buffer_t *buffer);

} // namespace thdc

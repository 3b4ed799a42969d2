#pragma once

#include "dc_common.h"

// A growable byte buffer (a memory dump is delivered into one).
dc_buffer_t *dc_buffer_new(size_t capacity);
void dc_buffer_free(dc_buffer_t *buffer);
bool dc_buffer_clear(dc_buffer_t *buffer);
bool dc_buffer_reserve(dc_buffer_t *buffer, size_t capacity);
// New bytes are zero.
bool dc_buffer_resize(dc_buffer_t *buffer, size_t size);
bool dc_buffer_append(dc_buffer_t *buffer, const unsigned char *data, size_t size);
bool dc_buffer_prepend(dc_buffer_t *buffer, const unsigned char *data, size_t size);
unsigned char *dc_buffer_get_data(dc_buffer_t *buffer);
size_t dc_buffer_get_size(dc_buffer_t *buffer);

#include "dc_buffer.h"

#include <new>
#include <vector>

struct dc_buffer_t {
    std::vector<unsigned char> bytes;
};

dc_buffer_t *dc_buffer_new(size_t capacity)
{
    auto *buffer = new (std::nothrow) dc_buffer_t;
    if (buffer && !dc_buffer_reserve(buffer, capacity)) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

void dc_buffer_free(dc_buffer_t *buffer)
{
    delete buffer;
}

bool dc_buffer_clear(dc_buffer_t *buffer)
{
    if (!buffer)
        return false;
    buffer->bytes.clear();
    return true;
}

bool dc_buffer_reserve(dc_buffer_t *buffer, size_t capacity)
{
    if (!buffer)
        return false;
    try {
        buffer->bytes.reserve(capacity);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

bool dc_buffer_resize(dc_buffer_t *buffer, size_t size)
{
    if (!buffer)
        return false;
    try {
        buffer->bytes.resize(size, 0);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

bool dc_buffer_append(dc_buffer_t *buffer, const unsigned char *data, size_t size)
{
    if (!buffer || (!data && size))
        return false;
    try {
        buffer->bytes.insert(buffer->bytes.end(), data, data + size);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

bool dc_buffer_prepend(dc_buffer_t *buffer, const unsigned char *data, size_t size)
{
    if (!buffer || (!data && size))
        return false;
    try {
        buffer->bytes.insert(buffer->bytes.begin(), data, data + size);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

unsigned char *dc_buffer_get_data(dc_buffer_t *buffer)
{
    return buffer && !buffer->bytes.empty() ? buffer->bytes.data() : nullptr;
}

size_t dc_buffer_get_size(dc_buffer_t *buffer)
{
    return buffer ? buffer->bytes.size() : 0;
}

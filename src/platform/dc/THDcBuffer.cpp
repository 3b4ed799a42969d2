/*
 * Implements a byte buffer as an opaque handle around a std::vector. The functions that allocate
 * catch the vector's exceptions and return false or null instead, so callers check results and
 * need no try blocks. A buffer made by buffer_new must go back through buffer_free.
 */
#include "THDcBuffer.h"

#include <new>
#include <vector>

namespace thdc {

struct buffer_t {
    std::vector<unsigned char> bytes;
};

buffer_t *buffer_new(size_t capacity)
{
    auto *buffer = new (std::nothrow) buffer_t;
    // Capacity is only reserved: the new buffer has size 0.
    if (buffer && !buffer_reserve(buffer, capacity)) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

void buffer_free(buffer_t *buffer)
{
    delete buffer;
}

bool buffer_clear(buffer_t *buffer)
{
    if (!buffer)
        return false;
    buffer->bytes.clear();
    return true;
}

bool buffer_reserve(buffer_t *buffer, size_t capacity)
{
    if (!buffer)
        return false;
    try {
        // Both a failed allocation and a capacity beyond the vector's maximum land in the catch
        // below.
        buffer->bytes.reserve(capacity);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

bool buffer_resize(buffer_t *buffer, size_t size)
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

bool buffer_append(buffer_t *buffer, const unsigned char *data, size_t size)
{
    // Null data is accepted together with size 0, which adds nothing.
    if (!buffer || (!data && size))
        return false;
    try {
        buffer->bytes.insert(buffer->bytes.end(), data, data + size);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

bool buffer_prepend(buffer_t *buffer, const unsigned char *data, size_t size)
{
    if (!buffer || (!data && size))
        return false;
    try {
        // Shifts all bytes already held, so its cost grows with the buffer.
        buffer->bytes.insert(buffer->bytes.begin(), data, data + size);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

unsigned char *buffer_get_data(buffer_t *buffer)
{
    // Null for an empty buffer, even one with reserved capacity. Growing the buffer may move the
    // bytes, so fetch the pointer again afterwards.
    return buffer && !buffer->bytes.empty() ? buffer->bytes.data() : nullptr;
}

size_t buffer_get_size(buffer_t *buffer)
{
    return buffer ? buffer->bytes.size() : 0;
}

} // namespace thdc

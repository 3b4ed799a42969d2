#pragma once

// Shared pieces of the device layer's tests.

#include "platform/dc/THDc.h"

#include <gtest/gtest.h>

#include <string>

namespace DcTest {

// The descriptor of that maker and product in the layer's table; null when there is none.
inline thdc::descriptor_t *descriptorOf(const std::string &vendor, const std::string &product)
{
    thdc::iterator_t *iterator = nullptr;
    EXPECT_EQ(thdc::descriptor_iterator(&iterator), thdc::STATUS_SUCCESS);
    thdc::descriptor_t *descriptor = nullptr;
    thdc::descriptor_t *found = nullptr;
    while (!found && thdc::iterator_next(iterator, &descriptor) == thdc::STATUS_SUCCESS) {
        if (vendor == thdc::descriptor_get_vendor(descriptor) && product == thdc::descriptor_get_product(descriptor))
            found = descriptor;
        else
            thdc::descriptor_free(descriptor);
    }
    thdc::iterator_free(iterator);
    return found;
}

}

#pragma once

// Shared pieces of the device layer's tests.

#include "platform/dc/dc.h"

#include <gtest/gtest.h>

#include <string>

namespace DcTest {

// The descriptor of that maker and product in the layer's table; null when there is none.
inline dc_descriptor_t *descriptorOf(const std::string &vendor, const std::string &product)
{
    dc_iterator_t *iterator = nullptr;
    EXPECT_EQ(dc_descriptor_iterator(&iterator), DC_STATUS_SUCCESS);
    dc_descriptor_t *descriptor = nullptr;
    dc_descriptor_t *found = nullptr;
    while (!found && dc_iterator_next(iterator, &descriptor) == DC_STATUS_SUCCESS) {
        if (vendor == dc_descriptor_get_vendor(descriptor) && product == dc_descriptor_get_product(descriptor))
            found = descriptor;
        else
            dc_descriptor_free(descriptor);
    }
    dc_iterator_free(iterator);
    return found;
}

}

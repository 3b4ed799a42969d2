/*
 * Holds at most one set of photo operations, in a function-local static.
 */
#include "THDiveListPhotos.h"

#include <optional>

namespace THDiveListPhotos {

namespace {

std::optional<Operations> &registered()
{
    static std::optional<Operations> operations;
    return operations;
}

}

void registerOperations(Operations operations)
{
    // A set lacking any function also clears the earlier one, so whatever operations() returns has
    // all three callable.
    if (operations.addImagesWithPath && operations.addTemporaryImageToSelectedDives && operations.updateDatasource)
        registered() = std::move(operations);
    else
        registered().reset();
}

void unregisterOperations()
{
    registered().reset();
}

const Operations *operations()
{
    return registered() ? &*registered() : nullptr;
}

}

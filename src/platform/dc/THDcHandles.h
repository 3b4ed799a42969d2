#pragma once

// Owners of the handles of a C-style interface: a std::unique_ptr whose deleter is the
// interface's own free or close function. The device layer's handles are named below;
// THLibdivecomputer.cpp names libdivecomputer's the same way. Owners that are declared in the
// order of making (context, stream, device) let go in the reverse order (device, stream,
// context) on every path. Where a close's status matters, release the owner into the close
// function; THDcOut hands an owner to a function that makes the handle into an out-parameter.

#include "THDcBuffer.h"
#include "THDcContext.h"
#include "THDcDescriptor.h"
#include "THDcDevice.h"
#include "THDcIostream.h"
#include "THDcIterator.h"

#include <memory>

template <auto Free> struct THDcRelease {
    template <typename T> void operator()(T *handle) const { Free(handle); }
};

template <typename T, auto Free> using THDcHandle = std::unique_ptr<T, THDcRelease<Free>>;

// An out-parameter (T **) whose handle the owner takes at the end of the full expression:
// open(THDcOut(owner), ...). What the owner held before is let go then. Until then the owner
// does not hold the new handle: use it in the next statement, not later in the same expression.
template <typename Owner> class THDcOutParameter {
public:
    explicit THDcOutParameter(Owner &owner) : m_owner(owner) {}
    ~THDcOutParameter() { m_owner.reset(m_handle); }
    THDcOutParameter(const THDcOutParameter &) = delete;
    THDcOutParameter &operator=(const THDcOutParameter &) = delete;
    operator typename Owner::pointer *() { return &m_handle; }

private:
    Owner &m_owner;
    typename Owner::pointer m_handle = nullptr;
};

template <typename Owner> THDcOutParameter<Owner> THDcOut(Owner &owner)
{
    return THDcOutParameter<Owner>(owner);
}

namespace thdc {

using context_handle = THDcHandle<context_t, context_free>;
using descriptor_handle = THDcHandle<descriptor_t, descriptor_free>;
using iterator_handle = THDcHandle<iterator_t, iterator_free>;
using iostream_handle = THDcHandle<iostream_t, iostream_close>;
using device_handle = THDcHandle<device_t, device_close>;
using buffer_handle = THDcHandle<buffer_t, buffer_free>;
using usbhid_device_handle = THDcHandle<usbhid_device_t, usbhid_device_free>;

} // namespace thdc

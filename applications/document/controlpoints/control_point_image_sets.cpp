// The store's image sets as a list of their inputs, in set order.
#include "applications/document/controlpoints/control_point_store_object.h"

namespace vm {

std::uint32_t ControlPointStoreObject::getImageSetInputs(std::uint32_t* out, std::uint32_t capacity)
{
    std::lock_guard guard(mutex_);
    const auto n = static_cast<std::uint32_t>(sets_.size());
    for (std::uint32_t i = 0; out && i < n && i < capacity; ++i)
        out[i] = sets_[i].inputId;
    return n;
}

} // namespace vm

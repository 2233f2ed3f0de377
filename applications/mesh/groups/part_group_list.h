// The group lists the part-group jobs are scheduled over: per group the
// parts that must be loaded together, and a taken flag. Built by one thread
// before the jobs run; the scheduler serialises its calls.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IPartGroupList : IUnknown {
    static constexpr IID IID_ = makeGuid("976B73EA-8652-43AB-81D7-C1CD6248A52B");
    virtual std::uint32_t groupCount() = 0;
    // E_INVALIDARG when the index is not below the count.
    virtual HRESULT isGroupTaken(std::uint32_t index, std::uint8_t* out) = 0;
    virtual HRESULT groupParts(std::uint32_t index, std::uint32_t* count, const std::uint32_t** parts) = 0;
    virtual HRESULT markGroupTaken(std::uint32_t index) = 0;
};

} // namespace vm

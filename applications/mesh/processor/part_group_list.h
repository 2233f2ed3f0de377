// The group lists the part-group jobs are scheduled over: per group the
// parts that must be loaded together, and a taken flag. Built by one thread
// before the jobs run; the scheduler serialises its calls. The list lives
// beside the processor, whose budget is fitted to its largest group.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>
#include <vector>

namespace vm {

struct IPartGroupList : IUnknown {
    static constexpr IID IID_ = makeGuid("976B73EA-8652-43AB-81D7-C1CD6248A52B");
    virtual std::uint32_t groupCount() = 0;
    // E_INVALIDARG when the index is not below the count.
    virtual HRESULT isGroupTaken(std::uint32_t index, std::uint8_t* out) = 0;
    virtual HRESULT groupParts(std::uint32_t index, std::uint32_t* count, const std::uint32_t** parts) = 0;
    virtual HRESULT markGroupTaken(std::uint32_t index) = 0;
};

// A list whose groups are held as explicit part lists: the derived class
// fills `groups_` and `taken_` (one flag per group) in its `init`.
template <class Derived>
class ExplicitPartGroupList : public ComObject<Derived, IPartGroupList> {
public:
    std::uint32_t groupCount() override { return static_cast<std::uint32_t>(groups_.size()); }
    HRESULT isGroupTaken(std::uint32_t index, std::uint8_t* out) override
    {
        if (index >= groups_.size() || !out)
            return E_INVALIDARG;
        *out = taken_[index];
        return S_OK;
    }
    HRESULT groupParts(std::uint32_t index, std::uint32_t* count, const std::uint32_t** parts) override
    {
        if (index >= groups_.size() || !count || !parts)
            return E_INVALIDARG;
        *count = static_cast<std::uint32_t>(groups_[index].size());
        *parts = groups_[index].data();
        return S_OK;
    }
    HRESULT markGroupTaken(std::uint32_t index) override
    {
        if (index >= groups_.size())
            return E_INVALIDARG;
        taken_[index] = 1;
        return S_OK;
    }

protected:
    std::vector<std::vector<std::uint32_t>> groups_;
    std::vector<std::uint8_t> taken_;
};

} // namespace vm

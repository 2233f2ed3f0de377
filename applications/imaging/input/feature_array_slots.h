// The feature arrays an input holds: one slot per kind, the mask of the
// filled slots and the feature count they share. Image and scan inputs
// answer their feature-array calls through it.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/input/feature_array.h"

#include <cstdint>

namespace vm {

class FeatureArraySlots {
public:
    static constexpr std::uint32_t kKinds = 8;

    // The array of `kind`, with a reference for the caller. E_INVALIDARG
    // for a kind beyond the slots, E_POINTER, E_FAIL for an empty slot.
    HRESULT get(std::uint32_t kind, IFeatureArray** out) const
    {
        if (kind >= kKinds)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!arrays_[kind])
            return E_FAIL;
        *out = arrays_[kind].get();
        (*out)->AddRef();
        return S_OK;
    }
    // Puts `array` in its kind's slot. E_INVALIDARG for a null array or a
    // kind beyond the slots; E_UNEXPECTED when its count differs from the
    // count the slots hold.
    HRESULT set(IFeatureArray* array)
    {
        if (!array)
            return E_INVALIDARG;
        const std::uint32_t kind = array->getKind();
        if (kind >= kKinds)
            return E_INVALIDARG;
        if (count_ != 0 && array->getCount() != count_)
            return E_UNEXPECTED;
        count_ = array->getCount();
        mask_ |= 1u << kind;
        arrays_[kind] = Holder<IFeatureArray>(array);
        return S_OK;
    }
    // Empties the slots in `mask`; the count goes to 0 once none is filled.
    void drop(std::uint32_t mask)
    {
        mask_ = 0;
        for (std::uint32_t k = 0; k < kKinds; ++k) {
            if (mask & (1u << k))
                arrays_[k].reset();
            if (arrays_[k])
                mask_ |= 1u << k;
        }
        if (mask_ == 0)
            count_ = 0;
    }
    // Fills the slots read back in one go (the caller has checked the
    // arrays against `mask` and `count`).
    void restore(Holder<IFeatureArray> (&arrays)[kKinds], std::uint32_t mask, std::uint32_t count)
    {
        for (std::uint32_t k = 0; k < kKinds; ++k)
            arrays_[k] = arrays[k];
        mask_ = mask;
        count_ = mask ? count : 0;
    }
    void clearCount() { count_ = 0; }
    IFeatureArray* at(std::uint32_t kind) const { return kind < kKinds ? arrays_[kind].get() : nullptr; }
    std::uint32_t mask() const { return mask_; }
    std::uint32_t count() const { return count_; }

private:
    Holder<IFeatureArray> arrays_[kKinds];
    std::uint32_t mask_ = 0;
    std::uint32_t count_ = 0;
};

} // namespace vm

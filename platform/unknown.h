// The root of every interface: QueryInterface, AddRef and Release in this
// slot order. Each interface type names its identifier as `IID_` member so
// `iidOf<I>()` finds it; see applications/core/base/object_model.h for the
// helpers that implement and hold interfaces.
#pragma once

#include "platform/guid.h"
#include "platform/hresult.h"

#include <cstdint>

struct IUnknown {
    static constexpr IID IID_ = makeGuid("00000000-0000-0000-C000-000000000046");

    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    // Objects are freed through Release, never deleted through an interface.
    ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::IID_;

template <class I>
constexpr const IID& iidOf()
{
    return I::IID_;
}

// The views subsystem's second input handler: it draws over the image views
// and answers input whose button and modifier state matches one of its two
// masks. It holds no other object, so its last release only frees it.
#pragma once

#include "applications/app/members/member_interfaces.h"

#include <cstdint>

namespace vm {

class ViewHandlerB final : public ComObject<ViewHandlerB, IViewHandlerB, IImageViewOverlay, IInputHandler> {
public:
    HRESULT init(std::int32_t firstMask, std::int32_t secondMask)
    {
        firstMask_ = firstMask;
        secondMask_ = secondMask;
        return S_OK;
    }
    std::int32_t firstMask() const { return firstMask_; }
    std::int32_t secondMask() const { return secondMask_; }
    std::int32_t references() const { return referenceCount(); }

private:
    std::int32_t firstMask_ = 0;
    std::int32_t secondMask_ = 0;
};

// E_OUTOFMEMORY, E_POINTER.
HRESULT createViewHandlerB(IInputHandler** out, std::int32_t firstMask, std::int32_t secondMask);

} // namespace vm

// The lens-distortion overlay of the 2-D image views: it draws the bent grid
// of the image's lens model over the image views and moves or rotates the
// grid when the input's button and modifier state matches one of its two
// masks. It holds no other object, so its last release only frees it.
#pragma once

#include "applications/app/context/member_interfaces.h"

#include <cstdint>

namespace vm {

class LensDistortionOverlay final
    : public ComObject<LensDistortionOverlay, ILensDistortionOverlay, IImageViewOverlay, IInputHandler> {
public:
    HRESULT init(std::int32_t moveModifiers, std::int32_t rotateModifiers)
    {
        moveModifiers_ = moveModifiers;
        rotateModifiers_ = rotateModifiers;
        return S_OK;
    }
    std::int32_t moveModifiers() const { return moveModifiers_; }
    std::int32_t rotateModifiers() const { return rotateModifiers_; }
    std::int32_t references() const { return referenceCount(); }

private:
    std::int32_t moveModifiers_ = 0;
    std::int32_t rotateModifiers_ = 0;
};

// E_OUTOFMEMORY, E_POINTER.
HRESULT createLensDistortionOverlay(IInputHandler** out, std::int32_t moveModifiers, std::int32_t rotateModifiers);

} // namespace vm

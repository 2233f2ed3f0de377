// The lens-distortion overlay's place in the 2-D views' handler set: it
// keeps the two modifier masks by which the grid is moved or rotated and
// answers the overlay's identities. The drawing overlay of the image views
// (ui/views2d/lens_distortion_overlay) is the one that draws the grid.
// It holds no other object, so its last release only frees it.
#pragma once

#include "applications/app/context/member_interfaces.h"

#include <cstdint>

namespace vm {

class LensOverlayMember final
    : public ComObject<LensOverlayMember, ILensDistortionOverlay, IImageViewOverlay, IInputHandler> {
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

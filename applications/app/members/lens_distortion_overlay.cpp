#include "applications/app/members/lens_distortion_overlay.h"

namespace vm {

HRESULT createLensDistortionOverlay(IInputHandler** out, std::int32_t moveModifiers, std::int32_t rotateModifiers)
{
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, LensOverlayMember>(out, moveModifiers, rotateModifiers);
}

} // namespace vm

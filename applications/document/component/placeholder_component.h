// The component that stands in where a caller needs a component and the
// project has none: one default camera (identity rotation at the origin,
// no input and no groups), one empty tie point that never counts as valid,
// one empty observation, no reference points, no georeferencing and the
// identity similarity. It answers IComponent only; it cannot be changed or
// saved: setters do nothing, and setCamera, saveToStream and the input
// table answer E_NOTIMPL.
#pragma once

#include "applications/document/component/component.h"

namespace vm {

// Its camera model code, which names no projector: callers take the
// projector the placeholder hands out (the plain focal model's).
inline constexpr CameraModelCode kPlaceholderCameraModelCode = 0x7FFFFFFF;

// The projector's failure when it cannot be made.
HRESULT createPlaceholderComponent(IComponent** out);

} // namespace vm

// The value an ortho readout holds where the projection has none.
#pragma once

namespace vm {

inline constexpr float kOrthoNoValue = -3.4028235e38f;

} // namespace vm

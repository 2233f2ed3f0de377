// The view camera's local transform that looks from an eye towards a
// target: the inverse of a left-handed look-at, as rows (the right, up and
// viewing axes, then the eye with 1). The default camera of the 3-D views
// and the poses the view reset flies to are both made here, so a pose seen
// along the default direction has the default camera's axes bit for bit.
#pragma once

namespace vm {

// `up` must not be parallel to the viewing direction; an eye on the target
// leaves the axes unnormalised (zero length), which callers avoid.
void lookAtCameraFrame(const float eye[3], const float target[3], const float up[3], float out[16]);

} // namespace vm

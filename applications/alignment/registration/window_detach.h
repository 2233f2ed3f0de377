// Cutting a window of a component's cameras loose before it is adjusted on
// its own: every window camera with an accepted or marked pair to a camera
// outside the window (a border camera) gets a clone that joins the
// component and takes its place on the outside, with copies of its
// observations that connect to the outside, its accepted pairs to outside
// cameras and a link pair to its root camera. Then every point a window
// camera observes is split into its inside and outside observations; a
// side left with one observation loses it, and a feature link remembers the
// correspondence until the two cameras share a window number again.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class SfmEngine;

// The number of cameras of the list with a pair flagged 0x80000 or
// 0x400000 to a camera outside the list.
std::uint32_t countBorderCameras(SfmEngine& engine, SfmCamera* const* cameras, std::uint32_t count);

// Detaches the window (its cameras in `window`, which keeps them). 0 or the
// first failure.
HRESULT detachWindow(SfmEngine& engine, GrowableArray<SfmCamera*>& window, SfmComponent* component);

// The split of the points camera C observes between cameras carrying the
// window stamp and the others (each point once per split stamp).
HRESULT splitPointsAtWindow(SfmEngine& engine, SfmCamera* camera, std::int32_t windowStamp, std::int32_t splitStamp);

} // namespace vm

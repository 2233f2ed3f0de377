// Moving finished components onto new ground control without registering
// again: the cameras of each earlier run component are gathered into one
// engine component, the ground control is collected, each component is
// oriented and georeferenced, and the resulting transform is written back
// into the run components. The similarity merge of georeferenced components
// lives here too.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"

namespace vm {

inline constexpr char16_t kNoGroundControlComponentMessage[] =
    u"No component with valid ground control constraints found.";

// Camera flags of a camera whose pose its run component holds.
inline constexpr std::uint32_t kCameraPositionHeld = 0x1000;
inline constexpr std::uint32_t kCameraOrientationHeld = 0x2000;

// One engine component per run component, its accumulated rotation the
// transpose of the run component's local frame and its origin the run
// component's; the cameras' pose priors (with "s223") in the engine frame.
// E_INVALIDARG for a camera without a run component.
HRESULT prepareComponentsFromRunComponents(SfmEngine& engine);

// Every oriented or scaled component's run component takes the accumulated
// similarity and the frame a written component gets; "No component with
// valid ground control constraints found." and E_FAIL when there is none.
// The run stamp advances in any case.
HRESULT writeBackGroundControlAlignment(SfmEngine& engine, ISfmPipeline* frontEnd);

// Moves the component from the local frame at its origin into the local
// frame at `target` (its priors too); the origin becomes `target`.
HRESULT reexpressComponentFrame(SfmEngine& engine, SfmComponent& component, const double target[3]);

// Merges `absorbed` into `target` in `target`'s frame under the main lock:
// cameras, calibration-group numbers, pair-link lists, points and rigs move
// over, the flags join and the model codes join; `absorbed` becomes free.
// Then `target`'s former first camera and `absorbed`'s first camera are
// linked as rig cameras.
HRESULT mergeGeoreferencedComponent(SfmEngine& engine, SfmComponent& target, SfmComponent& absorbed);

} // namespace vm

// Adjustment runs over a whole component or a window of its cameras, with
// outlier trimming between solves, the clones-first stage that precedes
// either when clone cameras take part, and the plain refinement of a
// window's cameras against their fixed neighbours.
//
// Trimming: each pass shrinks the squared threshold by `trimThresholdFactor` down to
// "s222" squared and removes the tie points whose largest squared error
// exceeds it (control points always stay); the run converges on the pass
// after the threshold reached its floor. Pass 0 adds the calibration-group
// residuals (a component answering 1 converges at once), pass 1 pools the
// group values into the problem blocks. Results go into both stored blocks
// of every problem camera and into the remaining points; a failed or
// cancelled solve writes nothing.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The whole component; every camera's window number becomes 0 and the
// component's window counter 1. A component all of whose cameras carry
// the prior bit 0x100 is left alone.
HRESULT adjustComponent(BundleAdjustmentWorkspace& workspace, SfmComponent* component);
// One solve with the clones tied to their roots, then the clones are folded
// back and the group values averaged into the stored blocks.
HRESULT adjustComponentClonesFirst(BundleAdjustmentWorkspace& workspace, SfmComponent* component);

// A window of the component's cameras (prepared: its points seen only by
// window cameras); the cameras get the component's next window number.
HRESULT adjustWindow(BundleAdjustmentWorkspace& workspace, SfmCamera* const* cameras, std::uint32_t count,
                     SfmComponent* component);

// The window's cameras against every other camera seeing their points,
// held fixed; at most `windowRefineIterations` iterations; points are not written.
HRESULT refineWindowCameras(BundleAdjustmentWorkspace& workspace, SfmCamera* const* cameras, std::uint32_t count);

} // namespace vm

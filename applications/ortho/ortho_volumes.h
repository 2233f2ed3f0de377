// Volumes and areas of an ortho projection's surface between two levels
// along the projection axis: the cut volume (material above the lower
// level), the fill volume (space below the upper level over that material),
// the plan area of the surface between the levels and its true area.
//
// The depth layer is streamed top to bottom in blocks of 256 rows that
// overlap by one row, so memory stays at 257 rows whatever the height.
#pragma once

#include "applications/document/ortho/ortho_projection.h"

#include <atomic>
#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kOrthoVolumeBlockRows = 256;

// Cut, fill, 2-D area, 3-D area in the projection's world units.
struct OrthoVolumeValues {
    double cut = 0;
    double fill = 0;
    double area2d = 0;
    double area3d = 0;
};

// The true area of the cell of pixel sizes sx, sy over four heights: the
// triangles (z00, z01, z10) and (z11, z01, z10), z00 upper left, z01 upper
// right, z10 lower left, z11 lower right.
double cellSurfaceArea(double z00, double z01, double z10, double z11, double sx, double sy);

// The levels a measurement uses: the given ones, or, when they are equal
// (the default), the frame's own depth range [-D/2, D/2].
void orthoVolumeLevels(const OrthoFrame& frame, double lower, double upper, double* a, double* b);

// Measures one projection between levels a and b. Every depth is clamped
// into [a, b] (a value that compares false with everything becomes a) for
// the volumes; a 2 x 2 cell counts towards the areas only when its four
// corners lie in [a, b]. `cancel` (may be null) is tested before every
// block: E_ABORT. Failures of the depth source, the sampler and the copies
// are returned unchanged; E_OUTOFMEMORY when the rows cannot be held.
HRESULT computeOrthoVolumes(const std::atomic<bool>* cancel, IOrthoProjection* projection, double a, double b,
                            OrthoVolumeValues* out);

} // namespace vm

// Calibration priors of the engine's adjustments: the prior that pulls a
// camera's free intrinsics towards its image's calibration prior (all
// eleven values, or focal and k1 only), with weights that follow how well
// each value is known and grow with the number of points the image sees,
// and the consistency check of a problem before it is solved.
//
// Fixed intrinsics whose prior differs from the camera's value are
// released first (their fixed bit cleared in the camera block).
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// An intrinsics prior ready for the adjuster.
struct IntrinsicsPriorTerms {
    ConstraintRecord metric;
    CameraIntrinsics values;
    CameraIntrinsics weights;
};

// The terms of the full prior; S_FALSE (no prior) when every intrinsic
// group of the camera stays fixed. n is the number of points the image sees,
// maxError setting "s222".
HRESULT imageIntrinsicsPriorTerms(AdjustedCamera& camera, const SfmCamera& image, bool relax, std::uint32_t n,
                                  float maxError, IntrinsicsPriorTerms* terms);
// The same for focal and k1 only, the threshold and weights scaled by c.
HRESULT imageFocalPriorTerms(AdjustedCamera& camera, const SfmCamera& image, bool relax, std::uint32_t n,
                             float maxError, float scale, IntrinsicsPriorTerms* terms);

// 0 without a prior, else the adjuster's answer.
HRESULT addImageIntrinsicsPrior(IBundleAdjuster* adjuster, AdjustedCamera& camera, const SfmCamera& image,
                                std::uint32_t cameraIndex, bool relax, std::uint32_t n, float maxError);
HRESULT addImageFocalPrior(IBundleAdjuster* adjuster, AdjustedCamera& camera, const SfmCamera& image,
                           std::uint32_t cameraIndex, bool relax, std::uint32_t n, float maxError, float scale);

// E_FAIL for a track with a point prior or without observations, an
// observation of a camera outside the array or beyond the observation
// count, a track all of whose cameras are entirely held (0x3010c), or a
// rig link outside the camera array; else 0.
HRESULT validateAdjustmentProblem(const AdjustedCamera* cameras, std::uint32_t cameraCount, const PointTrack* tracks,
                                  const ImageObservation* observations, std::uint32_t observationCount,
                                  std::uint32_t trackCount);

} // namespace vm

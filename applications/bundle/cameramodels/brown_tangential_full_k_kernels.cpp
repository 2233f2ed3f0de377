// The observation kernels of the full-K Brown model with three radial and
// two tangential coefficients 0x404.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<BrownTangentialFullKBinding>::kMaxColumns == 16, "pose and intrinsic columns");
constexpr CameraModelType kBrownTangentialFullKKernels = makeObservationKernels<BrownTangentialFullKBinding>(
    kAllKernels);

// The camera blocks of the rig-mounted code on the same lens.
constexpr CameraModelType kRigBrownTangentialFullKKernels = makeRigCameraBlockKernels<BrownTangentialFullKBinding>();

} // namespace vm

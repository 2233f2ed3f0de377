// The observation kernels of the full-K Brown model with three radial
// coefficients 0x402: focal, skew, aspect, principal point and k1 to k3.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<BrownFullKBinding>::kMaxColumns == 14, "pose and intrinsic columns");
constexpr CameraModelType kBrownFullKKernels = makeObservationKernels<BrownFullKBinding>(kAllKernels);

// The camera blocks of the rig-mounted code on the same lens.
constexpr CameraModelType kRigBrownFullKKernels = makeRigCameraBlockKernels<BrownFullKBinding>();

} // namespace vm

// The observation kernels of the full-K Brown model with four radial
// coefficients 0x403: focal, skew, aspect, principal point and k1 to k4.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<Brown4FullKBinding>::kMaxColumns == 15, "pose and intrinsic columns");
constexpr CameraModelType kBrown4FullKKernels = makeObservationKernels<Brown4FullKBinding>(kAllKernels);

// The camera blocks of the rig-mounted code on the same lens.
constexpr CameraModelType kRigBrown4FullKKernels = makeRigCameraBlockKernels<Brown4FullKBinding>();

} // namespace vm

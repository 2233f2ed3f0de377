// The observation kernels of the full-K Brown model with four radial and
// two tangential coefficients 0x405, all eleven intrinsic parameters.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<Brown4TangentialFullKBinding>::kMaxColumns == 17, "pose and intrinsic columns");
constexpr CameraModelType kBrown4TangentialFullKKernels = makeObservationKernels<Brown4TangentialFullKBinding>(
    kAllKernels);

// The camera blocks of the rig-mounted code on the same lens.
constexpr CameraModelType kRigBrown4TangentialFullKKernels = makeRigCameraBlockKernels<Brown4TangentialFullKBinding>();

} // namespace vm

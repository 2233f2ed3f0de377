// The observation kernels of the Brown model with principal point, four
// radial and two tangential coefficients 0x105.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<Brown4TangentialFocalCentreBinding>::kMaxColumns == 15, "pose and intrinsic columns");
constexpr CameraModelType kBrown4TangentialFocalCentreKernels =
    makeObservationKernels<Brown4TangentialFocalCentreBinding>(kAllKernels);

// The camera blocks of the rig-mounted code on the same lens.
constexpr CameraModelType kRigBrown4TangentialFocalCentreKernels = makeRigCameraBlockKernels<Brown4TangentialFocalCentreBinding>();

} // namespace vm

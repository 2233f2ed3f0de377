// The observation kernels of the Brown model with four radial coefficients
// and principal point 0x103.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<Brown4FocalCentreBinding>::kMaxColumns == 13, "pose and intrinsic columns");
constexpr CameraModelType kBrown4FocalCentreKernels = makeObservationKernels<Brown4FocalCentreBinding>(kAllKernels);

// The camera blocks of the rig-mounted code on the same lens.
constexpr CameraModelType kRigBrown4FocalCentreKernels = makeRigCameraBlockKernels<Brown4FocalCentreBinding>();

} // namespace vm

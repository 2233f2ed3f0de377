// The observation kernels of the pinhole model with principal point 0x100.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<FocalCentrePinholeBinding>::kMaxColumns == 9, "pose and intrinsic columns");
constexpr CameraModelType kFocalCentrePinholeKernels = makeObservationKernels<FocalCentrePinholeBinding>(kAllKernels);

// The camera blocks of the rig-mounted codes on the same lens.
constexpr CameraModelType kRigFocalCentrePinholeKernels = makeRigCameraBlockKernels<FocalCentrePinholeBinding>();

} // namespace vm

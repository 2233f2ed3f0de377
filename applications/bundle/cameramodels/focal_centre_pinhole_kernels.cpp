// The observation kernels of the pinhole model with principal point 0x100.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<FocalCentrePinholeBinding>::kMaxColumns == 9, "pose and intrinsic columns");
constexpr CameraModelType kFocalCentrePinholeKernels = makeObservationKernels<FocalCentrePinholeBinding>(kAllKernels);

} // namespace vm

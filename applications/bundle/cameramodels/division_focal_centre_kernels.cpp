// The observation kernels of the division model with principal point 0x101.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<DivisionFocalCentreBinding>::kMaxColumns == 10, "pose and intrinsic columns");
constexpr CameraModelType kDivisionFocalCentreKernels =
    makeObservationKernels<DivisionFocalCentreBinding>(kAllKernels);

// The camera blocks of the rig-mounted codes on the same lens.
constexpr CameraModelType kRigDivisionFocalCentreKernels = makeRigCameraBlockKernels<DivisionFocalCentreBinding>();

} // namespace vm

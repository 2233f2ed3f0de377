// The observation kernels of the Brown model with principal point, three
// radial and two tangential coefficients 0x104.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<BrownTangentialFocalCentreBinding>::kMaxColumns == 14, "pose and intrinsic columns");
constexpr CameraModelType kBrownTangentialFocalCentreKernels =
    makeObservationKernels<BrownTangentialFocalCentreBinding>(kAllKernels);

// The camera blocks of the rig-mounted code on the same lens.
constexpr CameraModelType kRigBrownTangentialFocalCentreKernels = makeRigCameraBlockKernels<BrownTangentialFocalCentreBinding>();

} // namespace vm

// The observation kernels of the Brown model with three radial coefficients
// and principal point 0x102.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<BrownFocalCentreBinding>::kMaxColumns == 12, "pose and intrinsic columns");
constexpr CameraModelType kBrownFocalCentreKernels = makeObservationKernels<BrownFocalCentreBinding>(kAllKernels);

} // namespace vm

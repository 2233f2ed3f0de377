// The observation kernels of the fixed full-K division model 0x201 (whose
// cost kernels 0x401 shares).
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"

namespace vm {
constexpr CameraModelType kDivisionFullKKernels = makeObservationKernels<DivisionFullKBinding>(kAllKernels);

} // namespace vm

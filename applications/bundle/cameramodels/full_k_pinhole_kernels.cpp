// The observation kernels of the fixed full-K pinhole model 0x200 (whose cost
// kernels 0x400 shares).
#include "applications/bundle/cameramodels/observation_kernels.h"

namespace vm {
constexpr CameraModelType kFullKPinholeKernels = makeObservationKernels<FixedFullKLensBinding>(kAllKernels);

} // namespace vm

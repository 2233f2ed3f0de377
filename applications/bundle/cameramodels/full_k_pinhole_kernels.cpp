// The observation kernels of the full-K pinhole models: 0x200 with the
// intrinsic matrix held, and 0x400 with its five columns, which keeps
// 0x200's cost kernels and has its own from the point blocks on.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<PinholeFreeFullKBinding>::kMaxColumns == 11, "pose and intrinsic columns");
constexpr CameraModelType kFullKPinholeKernels = makeObservationKernels<FixedFullKLensBinding>(kAllKernels);
constexpr CameraModelType kPinholeFreeFullKKernels = makeObservationKernels<PinholeFreeFullKBinding>(
    kPointBlockKernels | kCameraBlockKernels | kJacobianKernels, &kFullKPinholeKernels);

// The camera blocks of the rig-mounted codes on the same lens.
constexpr CameraModelType kRigFullKPinholeKernels = makeRigCameraBlockKernels<FixedFullKLensBinding>();
constexpr CameraModelType kRigPinholeFreeFullKKernels = makeRigCameraBlockKernels<PinholeFreeFullKBinding>();

} // namespace vm

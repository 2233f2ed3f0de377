// The observation kernels of the full-K division models: 0x201 with the
// intrinsic matrix held, and 0x401 with all six intrinsic columns. One lens,
// so one function per slot for both, but the camera blocks, whose columns
// differ.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
static_assert(ObservationKernels<DivisionFreeFullKBinding>::kMaxColumns == 12, "pose and intrinsic columns");
constexpr CameraModelType kDivisionFullKKernels = makeObservationKernels<DivisionFullKBinding>(kAllKernels);
constexpr CameraModelType kDivisionFreeFullKKernels =
    makeObservationKernels<DivisionFreeFullKBinding>(kCameraBlockKernels, &kDivisionFullKKernels);

// The camera blocks of the rig-mounted codes on the same lens.
constexpr CameraModelType kRigDivisionFullKKernels = makeRigCameraBlockKernels<DivisionFullKBinding>();
constexpr CameraModelType kRigDivisionFreeFullKKernels = makeRigCameraBlockKernels<DivisionFreeFullKBinding>();

} // namespace vm

// The observation kernels of the focal-only division models 0x001 and 0x301:
// one function per slot for both, but the camera blocks, which take the
// focal column in 0x001 only.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
constexpr CameraModelType kDivisionFocalKernels = makeObservationKernels<DivisionFocalBinding<true>>(kAllKernels);
constexpr CameraModelType kHeldDivisionFocalKernels =
    makeObservationKernels<DivisionFocalBinding<false>>(kCameraBlockKernels, &kDivisionFocalKernels);

// The camera blocks of the rig-mounted codes on the same lens.
constexpr CameraModelType kRigDivisionFocalKernels = makeRigCameraBlockKernels<DivisionFocalBinding<true>>();
constexpr CameraModelType kRigHeldDivisionFocalKernels = makeRigCameraBlockKernels<DivisionFocalBinding<false>>();

} // namespace vm

// The observation kernels of the focal-only pinhole models 0x000 and 0x300:
// one function per slot for both, but the camera blocks, which take the
// focal column in 0x000 only.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
constexpr CameraModelType kFocalPinholeKernels = makeObservationKernels<FocalPinholeBinding<true>>(kAllKernels);
constexpr CameraModelType kHeldFocalPinholeKernels =
    makeObservationKernels<FocalPinholeBinding<false>>(kCameraBlockKernels, &kFocalPinholeKernels);

// The camera blocks of the rig-mounted codes on the same lens.
constexpr CameraModelType kRigFocalPinholeKernels = makeRigCameraBlockKernels<FocalPinholeBinding<true>>();
constexpr CameraModelType kRigHeldFocalPinholeKernels = makeRigCameraBlockKernels<FocalPinholeBinding<false>>();

} // namespace vm

// The observation kernels of the depth models: one table for the free scan
// face (every slot 4..66) and the rig camera blocks of the mounted one.
#include "applications/bundle/cameramodels/depth_observation_kernels.h"

namespace vm {
constexpr CameraModelType kDepthKernels = makeDepthKernels();
constexpr CameraModelType kRigDepthCameraBlockKernels = makeRigDepthCameraBlockKernels();
} // namespace vm

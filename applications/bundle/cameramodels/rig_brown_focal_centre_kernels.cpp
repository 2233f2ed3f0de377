// The observation kernels of the rig-mounted Brown model with three radial
// coefficients 0x01000102, on its own normalised lens: the cost, point and
// export kernels of the plain kernel families, the camera blocks of the
// mount-chain family.
#include "applications/bundle/cameramodels/lens_bindings.h"
#include "applications/bundle/cameramodels/observation_kernels.h"
#include "applications/bundle/cameramodels/rig_observation_kernels.h"

namespace vm {
namespace {
constexpr CameraModelType rigBrownKernels()
{
    CameraModelType d = makeObservationKernels<RigBrownFocalCentreBinding>(kSharedKernels);
    copyObservationKernels(d, makeRigCameraBlockKernels<RigBrownFocalCentreBinding>(), kCameraBlockKernels);
    return d;
}
} // namespace

static_assert(ObservationKernels<RigBrownFocalCentreBinding>::kMaxColumns == 12, "pose and intrinsic columns");
static_assert(RigObservationKernels<RigBrownFocalCentreBinding>::kMaxColumns == 36, "chain and intrinsic columns");
constexpr CameraModelType kRigBrownFocalCentreKernels = rigBrownKernels();

} // namespace vm

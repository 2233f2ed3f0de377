// The "Estimate" of the ortho projection tool: a task that proposes the
// pixel size of the projection from the cameras over the box (see
// applications/ortho/ortho_resolution_estimate.h) and writes it, with the
// raster width and height it gives, into the panel's settings store, then
// announces the store's change (kAppEventSettingChanged without a key).
//
// The run answers S_OK after writing, S_FALSE when there was nothing to
// measure (nothing written, nothing announced), or the failure of the
// cameras, the tie points or the store.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/matrix.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/ortho/ortho_view_frame.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/ortho/ortho_resolution_estimate.h"

#include <cstdint>

namespace vm {

// `cameras`: the component's camera image source; `component`: its tie
// points; `reconstruction`: the model, whose texturing decides whether its
// depth maps' downscale factor applies. E_INVALIDARG for a null event
// broadcast, store, camera source, component or reconstruction.
HRESULT createResolutionEstimateTask(ITask** out, IAppEvents* events, IPropertySet* store, ICameraImageSource* cameras,
                                     IComponent* component, IReconstruction* reconstruction, const Matrix4f& box,
                                     const OrthoViewFrame& frame);

// The most per-camera records the task keeps (2^56 - 1).
inline constexpr std::uint64_t kMaxCameraRecords = (std::uint64_t(1) << 56) - 1;

// The task's per-camera records made room for n cameras, contents
// undefined. E_INVALIDARG above kMaxCameraRecords with the records kept as
// they were; otherwise the old records go first, so a failed allocation
// leaves none (E_OUTOFMEMORY). Resizing to 0 succeeds with none.
HRESULT resizeCameraRecords(CountedBuffer<EstimateCameraRecord>& records, std::uint64_t n);

} // namespace vm

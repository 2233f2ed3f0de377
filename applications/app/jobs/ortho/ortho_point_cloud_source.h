// The point cloud of an ortho projection in the project: the projection's
// source component supplies the work frame the points are placed in and
// the similarity handed out with them; the settings give the sampling
// distance ("orthoSamplingDistance", default 1.0) and the part size
// ("MvsNormalMaxVetrexCountInPart", default 5000000).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/ortho/ortho_projection.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kMaxPointsPerPartKey[] = u"MvsNormalMaxVetrexCountInPart";

// E_FAIL when no component carries the projection's source id; the point
// cloud's own failures. E_INVALIDARG for null settings stores, component
// list or projection.
HRESULT createProjectOrthoPointCloud(IReconstruction** out, const AppServices& services, IOrthoProjection* projection);
// The same with the distance and part size given instead of the settings'.
HRESULT createProjectOrthoPointCloud(IReconstruction** out, IComponentStore* components, IOrthoProjection* projection,
                                     double distance, std::uint32_t maxPointsPerPart);

} // namespace vm

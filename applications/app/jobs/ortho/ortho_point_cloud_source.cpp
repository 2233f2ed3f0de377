/*
 * Places the sampled points of an ortho projection in the frame of the component it was made from.
 * The overload taking services only reads the two sampling values and forwards to the other one,
 * which looks up the source component, turns its frame into a placement and passes that to the
 * cloud builder. `*out` is cleared ahead of the lookup, so a failure there leaves it null.
 */
#include "applications/app/jobs/ortho/ortho_point_cloud_source.h"

#include "applications/app/jobs/ortho/ortho_sampling_settings.h"
#include "applications/document/component/component.h"
#include "applications/document/ortho/region_box.h"
#include "applications/ortho/ortho_point_cloud.h"

namespace vm {

HRESULT createProjectOrthoPointCloud(IReconstruction** out, IComponentStore* components, IOrthoProjection* projection,
                                     double distance, std::uint32_t maxPointsPerPart)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!components || !projection)
        return E_INVALIDARG;
    GUID source{};
    VM_RETURN_IF_FAILED(projection->GetSourceModelId(&source));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(components->findComponentById(source, component.put()));
    // Success from the lookup is not taken as proof of a component: an empty holder ends the call
    // before its frame is read.
    if (!component)
        return E_FAIL;
    RegionComponentFrame frame{};
    VM_RETURN_IF_FAILED(componentFrameOf(component.get(), frame));
    OrthoPointCloudFrame placed;
    placed.similarity = frame.similarity;
    // A component without a georeference works in its own frame.
    if (frame.georeferenced) {
        placed.rotation = frame.rotation;
        for (int k = 0; k < 3; ++k)
            placed.origin[k] = frame.origin[k];
    }
    return createOrthoPointCloud(out, distance, projection, placed, maxPointsPerPart);
}

HRESULT createProjectOrthoPointCloud(IReconstruction** out, const AppServices& services, IOrthoProjection* projection)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The projection is not tested here; the overload called below refuses a null one with the
    // same E_INVALIDARG.
    if (!services.settings || !services.components)
        return E_INVALIDARG;
    IPropertySet* settings = services.settings->userSettings();
    const double distance = settings ? settings->GetDouble(kOrthoSamplingDistanceKey, kDefaultOrthoSamplingDistance)
                                     : 1.0;
    const std::uint32_t maxPoints = settings ? settings->GetUInt32(kMaxPointsPerPartKey, kDefaultMaxPointsPerPart)
                                             : kDefaultMaxPointsPerPart;
    return createProjectOrthoPointCloud(out, services.components.get(), projection, distance, maxPoints);
}

} // namespace vm

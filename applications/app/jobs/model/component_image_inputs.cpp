/*
 * Builds the image source, image provider, tie point lists and depth ranges that colouring and
 * texturing need for one component. The order matters: the camera lists are made from the
 * visibility lists, and the depth ranges from both the source and the camera lists, so they come
 * last.
 */
#include "applications/app/jobs/model/component_image_inputs.h"

#include "applications/document/component/component.h"
#include "applications/imaging/camera/component_cameras.h"

namespace vm {

HRESULT makeComponentImageInputs(ISfmPipeline* frontEnd, IComponent* component, ComponentImageInputs& out)
{
    if (!frontEnd || !component)
        return E_INVALIDARG;
    Holder<IComponentCameras> cameras;
    VM_RETURN_IF_FAILED(component->QueryInterface(IComponentCameras::IID_, reinterpret_cast<void**>(cameras.put())));
    VM_RETURN_IF_FAILED(createCameraImageSource(out.source.put(), nullptr, frontEnd, cameras.get()));
    VM_RETURN_IF_FAILED(createCameraImageProvider(out.provider.put(), frontEnd, cameras.get()));
    Holder<IPointVisibilityLists> lists;
    VM_RETURN_IF_FAILED(createPointVisibilityLists(lists.put(), component));
    VM_RETURN_IF_FAILED(createPointCameraLists(out.tiePoints.put(), lists.get()));
    return createImageDepthRanges(out.ranges.put(), out.source.get(), out.tiePoints.get());
}

} // namespace vm

/*
 * Connects the control-point overlay to the application's services by filling a
 * ControlPointOverlaySources with callbacks. Each callback looks up the store, component or camera
 * when it is called, so the overlay follows changes of the current component. The camera callback
 * goes further and returns a projection that keeps its own camera record and projector for later
 * use.
 */
#include "applications/ui/control_point_overlay_sources.h"

#include "applications/app/jobs/controlpoints/constraint_status.h"
#include "applications/core/selection/selection_lookups.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/lens/camera_model_projector.h"

#include <algorithm>

namespace vm {

namespace {

constexpr std::uint32_t kComponentGeoreferenced = 0x80000u;
// Contains the bit above and 0x40000. The camera is marked as georeferenced if either bit is set,
// while the units text asks for 0x80000 alone.
constexpr std::uint32_t kComponentGeoreferencedFlags = 0xC0000u;
// Larger images than this are not believed.
constexpr std::uint32_t kLargestImageSide = 1u << 20;

// Every list is fetched on its own, so one failed lookup empties only its own member and the rest
// of the highlight still shows.
void readHighlight(ControlPointHighlight* out)
{
    *out = {};
    if (FAILED(getHotControlPoints(out->hoveredPoints.put())))
        out->hoveredPoints.reset();
    if (FAILED(getSelectedControlPoints(out->selectedPoints.put())))
        out->selectedPoints.reset();
    if (FAILED(getHotMeasurements(out->hoveredMeasurements.put())))
        out->hoveredMeasurements.reset();
    if (FAILED(getSelectedMeasurements(out->selectedMeasurements.put())))
        out->selectedMeasurements.reset();
    if (FAILED(getHotDistanceConstraints(out->hoveredConstraints.put())))
        out->hoveredConstraints.reset();
    if (FAILED(getSelectedDistanceConstraints(out->selectedConstraints.put())))
        out->selectedConstraints.reset();
}

bool georeferenced(const AppServices& services)
{
    Holder<IComponent> component;
    return services.components && SUCCEEDED(services.components->getCurrentComponentObject(component.put())) &&
           component && (component->getFlags() & kComponentGeoreferenced);
}

HRESULT unitsText(const AppServices& services, IString** out)
{
    *out = nullptr;
    Holder<IControlPointStore> store;
    Holder<ICoordinateSystem> work;
    // The chain stops at the first thing that is missing, and any gap leads to the plain "unit"
    // text instead of an error.
    if (georeferenced(services) && services.stores && SUCCEEDED(services.stores->getControlPointStore(store.put())) &&
        store && SUCCEEDED(store->getDefaultCoordinateSystem(work.put())) && work &&
        SUCCEEDED(work->getUnitsShortName(out)) && *out)
        return S_OK;
    // A name may have been handed out although the call reported failure; its reference is given
    // up before the pointer is overwritten.
    if (*out)
        (*out)->Release();
    return createStaticString(out, u"unit");
}

// The current component's camera of the view's photograph: its image size
// from the input, and the component's projection scaled from normalised
// image coordinates to pixels.
HRESULT photographCamera(const AppServices& services, const ImageViewContext& view, ImageCameraProjection* out)
{
    *out = {};
    ISfmPipeline* front = services.stores ? services.stores->sfmPipeline() : nullptr;
    Holder<ISfmInput> input;
    std::uint32_t width = 0, height = 0;
    // The negative index is ruled out first, because the cast to unsigned would turn -1 into a
    // huge input number.
    if (view.imageIndex < 0 || !front ||
        FAILED(front->getInput(static_cast<std::uint32_t>(view.imageIndex), input.put())) || !input ||
        FAILED(input->getSize(&width, &height)) || width == 0 || height == 0 || width > kLargestImageSide ||
        height > kLargestImageSide)
        return E_FAIL;
    Holder<IComponent> component;
    if (!services.components || FAILED(services.components->getCurrentComponentObject(component.put())) || !component)
        return E_FAIL;
    Holder<ICameraModelProjector> projector(component->getCameraModelObject());
    if (!projector)
        return E_FAIL;
    CameraRecord camera{};
    bool found = false;
    const std::uint32_t count = component->getCameraCount();
    // The search ends as soon as a camera belongs to the input, so `camera` still holds the
    // matching record afterwards. A photograph without a camera in this component gives E_FAIL.
    for (std::uint32_t i = 0; i < count && !found; ++i)
        found = SUCCEEDED(component->getCamera(i, &camera)) &&
                camera.inputIndex == static_cast<std::uint32_t>(view.imageIndex);
    if (!found)
        return E_FAIL;
    out->width = static_cast<std::int32_t>(width);
    out->height = static_cast<std::int32_t>(height);
    out->georeferenced = (component->getFlags() & kComponentGeoreferencedFlags) != 0;
    const double larger = std::max(width, height);
    // Everything is captured by value because the function outlives this call.
    out->project = [projector, camera, larger, width, height](const double point[4], double pixel[3]) {
        double image[3] = {};
        projector->ProjectWorldPoint(camera, point, image);
        // Rejects points whose third coordinate is not positive, NaN included, and leaves `pixel`
        // untouched.
        if (!(image[2] > 0.0))
            return false;
        // The larger side scales both axes, and half the size moves the origin from the image
        // centre to the corner. At 4000 x 3000, (0.25, -0.1) becomes (3000, 1100).
        pixel[0] = image[0] * larger + width / 2.0;
        pixel[1] = image[1] * larger + height / 2.0;
        pixel[2] = image[2];
        return true;
    };
    return S_OK;
}

} // namespace

ControlPointOverlaySources applicationControlPointOverlaySources(const AppServices& services)
{
    // The callbacks capture a copy of `services`, so they do not depend on the caller's reference
    // staying alive.
    ControlPointOverlaySources sources;
    sources.store = [services](IControlPointStore** out) {
        *out = nullptr;
        return services.stores ? services.stores->getControlPointStore(out) : E_FAIL;
    };
    sources.highlight = readHighlight;
    sources.distance = [services](const ImageViewContext&, std::int32_t id, double* length) {
        double defined = 0.0;
        VM_RETURN_IF_FAILED(computeConstraintDistances(services, id, &defined, length));
        // A negative length means there is no distance to show, reported as S_FALSE and not as an
        // error. The defined distance is computed alongside and dropped.
        return *length >= 0.0 ? S_OK : S_FALSE;
    };
    sources.units = [services](const ImageViewContext&, IString** out) { return unitsText(services, out); };
    sources.camera = [services](const ImageViewContext& view, ImageCameraProjection* out) {
        return photographCamera(services, view, out);
    };
    return sources;
}

} // namespace vm

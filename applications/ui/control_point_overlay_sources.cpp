#include "applications/ui/control_point_overlay_sources.h"

#include "applications/app/jobs/controlpoints/constraint_status.h"
#include "applications/core/selection/selection_lookups.h"
#include "applications/document/component/component.h"

namespace vm {

namespace {

constexpr std::uint32_t kComponentGeoreferenced = 0x80000u;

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
    if (georeferenced(services) && services.stores && SUCCEEDED(services.stores->getControlPointStore(store.put())) &&
        store && SUCCEEDED(store->getDefaultCoordinateSystem(work.put())) && work &&
        SUCCEEDED(work->getUnitsShortName(out)) && *out)
        return S_OK;
    if (*out)
        (*out)->Release();
    return createStaticString(out, u"unit");
}

} // namespace

ControlPointOverlaySources applicationControlPointOverlaySources(const AppServices& services)
{
    ControlPointOverlaySources sources;
    sources.store = [services](IControlPointStore** out) {
        *out = nullptr;
        return services.stores ? services.stores->getControlPointStore(out) : E_FAIL;
    };
    sources.highlight = readHighlight;
    sources.distance = [services](const ImageViewContext&, std::int32_t id, double* length) {
        double defined = 0.0;
        VM_RETURN_IF_FAILED(computeConstraintDistances(services, id, &defined, length));
        return *length >= 0.0 ? S_OK : S_FALSE;
    };
    sources.units = [services](const ImageViewContext&, IString** out) { return unitsText(services, out); };
    return sources;
}

} // namespace vm

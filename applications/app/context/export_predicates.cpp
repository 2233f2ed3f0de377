/*
 * Answers yes or no about the project by looking at the control-point store or at the render
 * scene. The two control-point questions share one search and differ only in the test they pass to
 * it. An absent service gives false.
 */
#include "applications/app/context/export_predicates.h"

#include "applications/app/context/scene_paths.h"
#include "applications/document/controlpoints/control_point_store.h"

namespace vm {

namespace {

constexpr char16_t kRegionBoxPath[] = u"reconstruction\\reconstructionBox";

// Walks the store under its lock and stops at the first point that passes both `counts` and the
// filter.
template <class Counts>
bool someControlPoint(const AppServices& services, IControlPointSet* filter, Counts counts)
{
    IControlPointStore* store = services.stores ? services.stores->controlPointStore() : nullptr;
    if (!store)
        return false;
    ControlPointStoreLock lock(store);
    const std::uint32_t count = store->getControlPointCount();
    // Exactly 10000 points are still searched; from 10001 the answer is true whatever the test or
    // the filter would say.
    if (count > kControlPointSearchLimit)
        return true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ControlPoint* point = store->controlPointAt(i);
        if (!point || !counts(*point))
            continue;
        if (!filter || filter->containsId(static_cast<std::uint32_t>(point->id)))
            return true;
    }
    return false;
}

} // namespace

bool hasGroundControlToExport(const AppServices& services, IControlPointSet* filter)
{
    return someControlPoint(services, filter, [](const ControlPoint& point) { return point.type != kControlPointTie; });
}

bool hasMeasurementsToExport(const AppServices& services, IControlPointSet* filter)
{
    // A point whose measurements pointer is null counts as having none.
    return someControlPoint(services, filter, [](const ControlPoint& point) {
        return point.measurements && point.measurements->count > 0;
    });
}

bool hasReconstructionBox(const AppServices& services)
{
    if (!services.components || !services.views)
        return false;
    Holder<IComponentEntry> current;
    if (FAILED(services.components->getCurrentComponent(current.put())) || !current)
        return false;
    return hasSceneNode(services.views->renderScene(), kRegionBoxPath);
}

} // namespace vm

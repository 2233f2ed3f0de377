/*
 * Grows a point selection by one step through shared cameras. expandPointSelection marks the
 * cameras that observe a selected point, gathers the points those cameras observe, and lets
 * createPointSelection wrap the indices in a set tagged with the component's id. The command looks
 * up the current component and selection only when it runs, then submits the grown set as the new
 * selection.
 */
#include "applications/app/jobs/alignment/point_selection_expand.h"

#include "applications/app/context/app_services.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/set_selection_command.h"

#include <vector>

namespace vm {

// Sets *out only at the very end, so a failure leaves the caller with null and not a half-filled
// set. On success the caller owns the reference. Null indices are fine with a count of 0, as
// data() of an empty vector may be null.
HRESULT createPointSelection(IPointSet** out, std::uint32_t count, const std::uint32_t* indices,
                             const GUID& componentId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (count && !indices)
        return E_INVALIDARG;
    Holder<IPointSet> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), componentId));
    VM_RETURN_IF_FAILED(fillIdSet(set.get(), count, indices, componentId));
    *out = set.detach();
    return S_OK;
}

// If point 0 is seen by cameras 0 and 1, point 1 by camera 1 and point 2 by camera 2, selecting
// point 0 marks cameras 0 and 1 and gives points 0 and 1. The cameras of newly added points are
// not marked, so growth stops after one step.
HRESULT expandPointSelection(IComponent* component, IPointSet* selection, IPointSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component || !selection)
        return E_INVALIDARG;
    const std::uint32_t cameraCount = component->getCameraCount();
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    // A negative count must be refused before the cast below, which would turn it into a huge
    // bound.
    if (pointCount < 0 || (pointCount > 0 && !points))
        return E_UNEXPECTED;
    const auto points32 = static_cast<std::uint32_t>(pointCount);
    std::vector<std::uint32_t> marks;
    std::vector<std::uint32_t> result;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        marks.assign(cameraCount, 0);
        result.reserve(4);
        return S_OK;
    }));
    IdSetIterator it;
    for (selection->begin(it); it.node; it.table->next(it)) {
        const std::uint32_t index = it.node->key;
        if (index >= points32)
            continue;
        const TrackPoint& point = points[index];
        // With the pointer tested in the loop condition, a point that has a count but no array is
        // treated as unobserved.
        for (std::uint32_t k = 0; k < point.observationCount && point.observations; ++k) {
            const std::uint32_t camera = point.observations[k].cameraIndex;
            if (camera < cameraCount)
                marks[camera] = 1;
        }
    }
    // Selected points are not copied over; they come back through their own marked cameras, so one
    // without a usable observation is absent from the result.
    for (std::uint32_t j = 0; j < points32; ++j) {
        const TrackPoint& point = points[j];
        for (std::uint32_t k = 0; k < point.observationCount && point.observations; ++k) {
            const std::uint32_t camera = point.observations[k].cameraIndex;
            if (camera < cameraCount && marks[camera]) {
                VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                    result.push_back(j);
                    return S_OK;
                }));
                // One marked camera is enough. Stopping here adds each point once and keeps the
                // indices ascending.
                break;
            }
        }
    }
    GUID id{};
    VM_RETURN_IF_FAILED(component->getId(&id));
    return createPointSelection(out, static_cast<std::uint32_t>(result.size()), result.data(), id);
}

namespace {

class ExpandPointSelectionCommand final : public UndoableCommandObject<ExpandPointSelectionCommand> {
public:
    HRESULT init(IComponentStore* components)
    {
        if (!components)
            return E_INVALIDARG;
        components_ = components;
        return S_OK;
    }

    // Having nothing to expand counts as success and posts nothing, while a missing current
    // component is an error.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(components_->getComponent(-1, entry.put()));
        if (!entry)
            return E_FAIL;
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        Holder<ISelectionHolder> holder;
        if (FAILED(components_->getSelectionHolder(holder.put())) || !holder)
            return S_OK;
        Holder<IUnknown> current;
        VM_RETURN_IF_FAILED(holder->Get(current.put()));
        if (!current)
            return S_OK;
        GUID componentId{};
        VM_RETURN_IF_FAILED(component->getId(&componentId));
        Holder<IPointSet> points;
        // Point indices have meaning only within their own component, so a set scoped to another
        // one would pick unrelated points here.
        if (FAILED(queryHeldObject(current.get(), IPointSet::IID_, reinterpret_cast<void**>(points.put()))) ||
            !points || points->count() == 0 || points->scope() != componentId)
            return S_OK;
        Holder<IPointSet> grown;
        VM_RETURN_IF_FAILED(expandPointSelection(component.get(), points.get(), grown.put()));
        IUnknown* member = grown.get();
        return postSetSelection(1, &member);
    }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"Expand point selection"); }

private:
    friend class ComObject<ExpandPointSelectionCommand, IUndoableCommand>;
    ~ExpandPointSelectionCommand() override = default;
    IComponentStore* components_ = nullptr;
};

} // namespace

HRESULT createExpandPointSelectionCommand(IUndoableCommand** out, IComponentStore* components)
{
    return createObject<IUndoableCommand, ExpandPointSelectionCommand>(out, components);
}

HRESULT postExpandPointSelection(const AppServices& services)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    // A null component list is not tested here, because the command's init refuses it.
    VM_RETURN_IF_FAILED(createExpandPointSelectionCommand(command.put(), services.components.get()));
    return services.queues->postMainTask(command.get());
}

} // namespace vm

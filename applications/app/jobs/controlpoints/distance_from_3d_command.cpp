/*
 * Creates a distance constraint between two 3D positions as one undoable step, adding a control
 * point for each end that does not exist yet. The command is queued as a background task, computes
 * measurement suggestions there, and then posts itself to the main thread, where it edits the
 * store. The constraint itself is left to an inner command, which is kept for Undo and Redo.
 * Points are always made before the constraint that refers to them and removed after it. The
 * suggestions stay with the end points, so Redo adds measurements without computing them again.
 */
#include "applications/app/jobs/controlpoints/distance_from_3d_command.h"

#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/controlpoints/tree_walk_requests.h"
#include "applications/app/jobs/suggestions/suggestion_engine.h"

namespace vm {

namespace {

// One end of the constraint. `created` is set from the sign of the given id and does not change
// afterwards, whereas the id and index of a new end are filled in when its point is added. Undo
// and Redo therefore go by `created` and not by the id.
struct DistanceEndpoint {
    float position[4] = {};
    std::int32_t id = -1;
    std::uint32_t index = 0;
    bool created = false;
    Holder<IMeasurementList> suggested;
};

class DistanceConstraintFrom3DCommand final : public UndoableCommandObject<DistanceConstraintFrom3DCommand> {
public:
    // Copies the positions and resolves the ends that already exist. A negative id asks for a new
    // point and needs no lookup; another id must be found in the store, else the command is
    // refused with E_FAIL.
    HRESULT init(const AppServices& services, std::int32_t idA, std::int32_t idB, const float* a, const float* b,
                 const GUID* componentId)
    {
        if (!services.queues || !services.stores || !services.events || !services.project || !a || !b)
            return E_INVALIDARG;
        services_ = services;
        componentId_ = componentId ? *componentId : GUID{};
        Holder<IControlPointStore> store(services.stores->controlPointStore());
        DistanceEndpoint* ends[2] = {&a_, &b_};
        const std::int32_t ids[2] = {idA, idB};
        const float* positions[2] = {a, b};
        for (int k = 0; k < 2; ++k) {
            DistanceEndpoint& e = *ends[k];
            for (int i = 0; i < 4; ++i)
                e.position[i] = positions[k][i];
            e.id = ids[k];
            e.created = ids[k] < 0;
            if (e.created)
                continue;
            // A missing store is treated like an unknown id: the index becomes -1 and the test
            // below fails.
            const std::int32_t index = store ? store->findControlPointById(ids[k]) : -1;
            ControlPoint* point = nullptr;
            if (index < 0 || FAILED(store->getControlPoint(static_cast<std::uint32_t>(index), &point)) || !point)
                return E_FAIL;
            e.index = static_cast<std::uint32_t>(index);
        }
        return S_OK;
    }

    // Runs twice: the pass off the main thread computes the suggestions and posts the command
    // again, and the pass on the main thread edits the store. If it is started on the main thread
    // directly, the first part is skipped and new points get no suggested measurements.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!services_.queues->isMainThread()) {
            // Both ends are computed before anything is edited, so a failure here leaves the store
            // as it was.
            VM_RETURN_IF_FAILED(computeSuggestions(a_));
            VM_RETURN_IF_FAILED(computeSuggestions(b_));
            return services_.queues->postMainTask(this);
        }
        Holder<IControlPointStore> store(services_.stores->controlPointStore());
        if (!store)
            return E_FAIL;
        for (DistanceEndpoint* e : {&a_, &b_})
            if (e->created)
                VM_RETURN_IF_FAILED(createEndpoint(store.get(), *e));
        // The end points are store indices, not point ids, which is why new points have to be
        // added first. No distance is defined yet: the value stays 0 and the flag marks it as
        // unset.
        DistanceConstraint record{};
        record.id = -1;
        record.kind = 0;
        record.endpoints[0] = static_cast<std::int32_t>(a_.index);
        record.endpoints[1] = static_cast<std::int32_t>(b_.index);
        record.flags = kConstraintFirstValueUnset;
        VM_RETURN_IF_FAILED(createAddConstraintCommand(inner_.put(), services_, record));
        VM_RETURN_IF_FAILED(inner_->Execute());
        (void)store->setModified(true);
        (void)services_.project->markProjectModified(true);
        // The list opens its constraints row to show the new distance.
        (void)postRevealConstraintsRow(services_);
        return S_OK;
    }

    HRESULT Redo() override
    {
        // The inner command exists only once the main-thread pass has got that far; until then
        // there is nothing to repeat, and the call succeeds without effect.
        if (!services_.queues->isMainThread() || !inner_)
            return S_OK;
        Holder<IControlPointStore> store(services_.stores->controlPointStore());
        if (!store)
            return E_FAIL;
        // Ends that existed before the command keep their measurements:
        // Undo never removed them.
        for (DistanceEndpoint* e : {&a_, &b_})
            if (e->created)
                VM_RETURN_IF_FAILED(createEndpoint(store.get(), *e));
        return inner_->Redo();
    }

    HRESULT Undo() override
    {
        if (!services_.queues->isMainThread() || !inner_)
            return S_OK;
        // The constraint goes first, because it refers to the points by index.
        VM_RETURN_IF_FAILED(inner_->Undo());
        Holder<IControlPointStore> store(services_.stores->controlPointStore());
        if (!store)
            return E_FAIL;
        // The reverse of the order of creation, so the point added last is removed first. Ends
        // that existed before the command are left alone, and the event is sent only when the
        // store reports a removal.
        for (DistanceEndpoint* e : {&b_, &a_}) {
            if (e->created && store->removeControlPoint(e->index))
                services_.events->broadcastAppEvent(kAppEventControlPointRemoved, &e->id);
        }
        return S_OK;
    }

    HRESULT GetName(IString** out) override { return createStaticString(out, u"Creates Distance Constraint from 3d."); }

private:
    friend class ComObject<DistanceConstraintFrom3DCommand, IUndoableCommand>;
    ~DistanceConstraintFrom3DCommand() override = default;

    // Runs the suggestion engine to its end on the calling thread and keeps its list in the end
    // point. A run that succeeds but yields no list counts as a failure.
    HRESULT computeSuggestions(DistanceEndpoint& e)
    {
        const double position[4] = {e.position[0], e.position[1], e.position[2], e.position[3]};
        Holder<ITask> engine;
        VM_RETURN_IF_FAILED(prepareSuggestionForPosition(services_, position, true, engine.put()));
        VM_RETURN_IF_FAILED(engine->Invoke(0, nullptr));
        Holder<IMeasurementList> list;
        if (FAILED(silentResult(engine.get(), list.put())) || !list)
            return E_FAIL;
        e.suggested = list;
        return S_OK;
    }

    // Adds the point, gives it the position and the component id, and then stores the suggested
    // measurements. Invoke and Redo both use it, so each run writes the id and index anew.
    HRESULT createEndpoint(IControlPointStore* store, DistanceEndpoint& e)
    {
        VM_RETURN_IF_FAILED(addNewControlPoint(store, &e.id, &e.index, -1, 0xFFFFFFFFu));
        ControlPoint* point = nullptr;
        if (SUCCEEDED(store->getControlPoint(e.index, &point)) && point) {
            // Either list may be null; those that exist receive the same four coordinates.
            for (PointMeasurementList* list : {point->suggested, point->measurements})
                if (list)
                    for (int i = 0; i < 4; ++i)
                        list->position[i] = e.position[i];
            if (PointSuggestionState* state = store->getSuggestionState(e.index))
                state->componentGuid = componentId_;
        }
        // Announced before the measurements are added, so listeners learn of the point before they
        // hear of a measurement that names it.
        services_.events->broadcastAppEvent(kAppEventControlPointAdded, &e.id);
        MeasurementItem* items = nullptr;
        std::uint32_t count = 0;
        // Without suggestions the point remains, with no measurements added here, and the call
        // still succeeds.
        if (!e.suggested || FAILED(e.suggested->items(&items, &count)))
            return S_OK;
        for (std::uint32_t k = 0; k < count; ++k) {
            MeasurementItem& item = items[k];
            // The suggestions were computed before the point existed, so each one is tied to it
            // here. Redo overwrites the values of the previous run in the same items.
            item.pointId = e.id;
            item.record.controlPoint = static_cast<std::int32_t>(e.index);
            const HRESULT r = store->addMeasurement(item.imageId, &item.record, nullptr, true, -1);
            if (FAILED(r))
                return r;
            // Success codes other than S_OK send no event, but the loop goes on.
            if (r == S_OK) {
                std::uint32_t data[4] = {item.imageId, static_cast<std::uint32_t>(item.record.id),
                                         static_cast<std::uint32_t>(e.id), 0};
                services_.events->broadcastAppEvent(kAppEventMeasurementAdded, data);
            }
        }
        return S_OK;
    }

    AppServices services_;
    // All zero when the caller passed no component id.
    GUID componentId_{};
    DistanceEndpoint a_;
    DistanceEndpoint b_;
    Holder<IUndoableCommand> inner_;
};

} // namespace

HRESULT createDistanceConstraintFrom3DCommand(IUndoableCommand** out, const AppServices& services, std::int32_t idA,
                                              std::int32_t idB, const float positionA[4], const float positionB[4],
                                              const GUID* componentId)
{
    return createObject<IUndoableCommand, DistanceConstraintFrom3DCommand>(out, services, idA, idB, positionA,
                                                                           positionB, componentId);
}

// Checks the positions, notes the current component at the time of the call and queues the command
// as a background task, so that the suggestions are not computed on the main thread.
HRESULT postDistanceConstraintFrom3D(const AppServices& services, std::int32_t idA, std::int32_t idB,
                                     const float positionA[4], const float positionB[4])
{
    if (!services.components || !services.queues || !positionA || !positionB)
        return E_INVALIDARG;
    // A fourth coordinate of 0 at either end, as in (1, 2, 3, 0), queues nothing. S_FALSE still
    // passes a SUCCEEDED test, so a caller who needs to know must compare with S_OK.
    if (positionA[3] == 0.0f || positionB[3] == 0.0f)
        return S_FALSE;
    GUID id{};
    (void)services.components->getCurrentComponentId(&id);
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        createDistanceConstraintFrom3DCommand(command.put(), services, idA, idB, positionA, positionB, &id));
    return services.queues->postBackgroundTask(command.get());
}

} // namespace vm

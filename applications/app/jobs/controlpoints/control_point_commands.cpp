/*
 * Adds and removes control points and distance constraints through undoable commands, and posts
 * those commands to the main task executor. Each command changes the store, broadcasts the
 * matching event and keeps what the reverse step needs; Undo does nothing unless Invoke succeeded.
 * Commands find their item by id on each run, because store indices shift when items go. Removing
 * a point is a group: first the pruned selection, if there is one, then a child group for each
 * constraint that uses the point, then the point itself. That order serves undo as well, since a
 * removed constraint can return only once its points exist.
 */
#include "applications/app/jobs/controlpoints/control_point_commands.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_lookups.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/task_executor.h"

#include <cstring>
#include <new>
#include <vector>

namespace vm {

namespace {

// The caller receives the string's reference through detach; when the string cannot be made, the
// output stays null.
HRESULT nameOf(const char16_t* text, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    StringHolder name;
    VM_RETURN_IF_FAILED(setString(name, text));
    *out = name.detach();
    return S_OK;
}

// The store through one reference for the length of a step.
Holder<IControlPointStore> storeOf(IProjectStores* stores)
{
    return Holder<IControlPointStore>(stores ? stores->controlPointStore() : nullptr);
}

// What every command here changes and tells: the store, the broadcast and
// the project's modified bit.
bool hasStoreServices(const AppServices& services) { return services.stores && services.events && services.project; }

// Takes the point's index in the store, not its id, and compares just the slots that the kind
// uses.
bool usesPoint(const DistanceConstraint& constraint, std::int32_t index)
{
    const int n = constraintEndpointCount(constraint.kind);
    for (int j = 0; j < n; ++j)
        if (constraint.endpoints[j] == index)
            return true;
    return false;
}

// The post functions drop their own reference as soon as this returns, so a task that runs later
// lives on the executor's reference.
HRESULT submitToMain(IAppQueues* queues, ITask* task)
{
    if (!queues)
        return E_UNEXPECTED;
    Holder<ITaskExecutor> main;
    VM_RETURN_IF_FAILED(queues->getTaskExecutor(main.put()));
    if (!main)
        return E_FAIL;
    return main->Submit(task);
}

// Makes the one item the current selection; inside a running command the
// SetSelection becomes its child. The outcome is not the command's.
void selectOnly(ISelectionSet* set)
{
    IUnknown* member = set;
    (void)postSetSelection(1, &member);
}

// The current selection as a selection of members: null when there is
// none; an object other than a selection counts as its one member.
HRESULT currentSelection(IComponentStore* components, Holder<IObjectSelection>& out)
{
    // S_OK with a null out means that there is nothing to prune, so callers test out as well as
    // the result. A missing holder counts as no selection, while a failing Get is passed on.
    out = nullptr;
    Holder<ISelectionHolder> holder;
    if (FAILED(components->getSelectionHolder(holder.put())) || !holder)
        return S_OK;
    Holder<IUnknown> value;
    VM_RETURN_IF_FAILED(holder->Get(value.put()));
    if (!value)
        return S_OK;
    if (SUCCEEDED(value.queryTo(out)) && out)
        return S_OK;
    IUnknown* member = value.get();
    return createObjectSelection(out.put(), 1, &member);
}

HRESULT addSetSelection(ICommandGroup* group, IObjectSelection* selection)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetSelectionCommandChecked(command.put(), selection));
    return group->Add(command.get());
}

// The current selection without the point, its measurements and the
// constraints that use its index.
HRESULT prunePoint(IControlPointStore* store, IObjectSelection* selection, std::int32_t pointId, std::int32_t index,
                   Holder<IObjectSelection>& out)
{
    // Each of the three steps takes the selection left by the one before, so out ends up fully
    // pruned. The sets hold unsigned ids, hence the cast.
    const auto id = static_cast<std::uint32_t>(pointId);
    Holder<IControlPointSet> point;
    VM_RETURN_IF_FAILED(createSingleControlPointSet(point.put(), id));
    VM_RETURN_IF_FAILED(removeIdsFromSelection(selection, point.get(), out.put()));

    Holder<IMeasurementSet> measurements;
    if (SUCCEEDED(out->QueryMember(IMeasurementSet::IID_, reinterpret_cast<void**>(measurements.put()))) &&
        measurements) {
        Holder<IMeasurementSet> ofPoint;
        VM_RETURN_IF_FAILED(createMeasurementSet(ofPoint.put()));
        MeasurementSetIterator it;
        // The second part of the value is the id of the measurement's point, so no lookup in the
        // store is needed. For point 7, an entry with second 7 goes into ofPoint and one with
        // second 8 does not.
        for (measurements->begin(it); it.node; it.table->next(it))
            if (it.node->value.second == id)
                VM_RETURN_IF_FAILED(ofPoint->add(it.node->key, it.node->value));
        // A separate holder takes the result because out is still the source of the call.
        Holder<IObjectSelection> next;
        VM_RETURN_IF_FAILED(removeIdsFromSelection(out.get(), ofPoint.get(), next.put()));
        out = next;
    }

    Holder<IConstraintSet> constraints;
    if (SUCCEEDED(out->QueryMember(IConstraintSet::IID_, reinterpret_cast<void**>(constraints.put()))) && constraints) {
        Holder<IConstraintSet> usingPoint;
        VM_RETURN_IF_FAILED(createEmptyLike(usingPoint.put(), GUID_NULL));
        IdSetIterator it;
        store->lock();
        HRESULT hr = S_OK;
        // A failing add ends the loop through its condition instead of returning, because the
        // unlock below has to run first.
        for (constraints->begin(it); it.node && SUCCEEDED(hr); it.table->next(it)) {
            // The set holds constraint ids while usesPoint needs the record with its point
            // indices, so each id goes through the store. An id that the store does not know stays
            // in the selection.
            const std::int32_t at = store->findDistanceConstraintById(static_cast<std::int32_t>(it.node->key));
            const DistanceConstraint* c = at >= 0 ? store->getDistanceConstraint(static_cast<std::uint32_t>(at))
                                                  : nullptr;
            if (c && usesPoint(*c, index))
                hr = usingPoint->add(it.node->key);
        }
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        Holder<IObjectSelection> next;
        VM_RETURN_IF_FAILED(removeIdsFromSelection(out.get(), usingPoint.get(), next.put()));
        out = next;
    }
    return S_OK;
}

// Empties the highlight when it is this point alone or one measurement of it.
// The views' object hands out the highlight holder, as a selection provider.
void clearHighlightOf(ISceneViews* views, std::int32_t pointId)
{
    ISelectionProvider* provider = borrowInterface<ISelectionProvider>(views);
    Holder<IHighlightHolder> holder;
    if (!provider || FAILED(provider->GetHighlightHolder(holder.put())) || !holder)
        return;
    Holder<IUnknown> hot;
    if (FAILED(holder->Get(hot.put())) || !hot)
        return;
    const auto id = static_cast<std::uint32_t>(pointId);
    bool clear = false;
    Holder<IControlPointSet> points;
    // A highlight of points 7 and 8 stays when 7 is removed; a highlight of 7 alone is cleared.
    if (SUCCEEDED(queryHeldObject(hot.get(), IControlPointSet::IID_, reinterpret_cast<void**>(points.put()))) && points)
        clear = points->count() == 1 && points->containsId(id);
    Holder<IMeasurementSet> measurements;
    if (!clear &&
        SUCCEEDED(queryHeldObject(hot.get(), IMeasurementSet::IID_, reinterpret_cast<void**>(measurements.put()))) &&
        measurements && measurements->count() == 1) {
        MeasurementSetIterator it;
        measurements->begin(it);
        clear = it.node && it.node->value.second == id;
    }
    if (clear)
        (void)holder->Set(nullptr);
}

// ---------------------------------------------------------------------------

class AddControlPointCommand final : public UndoableCommandObject<AddControlPointCommand> {
public:
    // Refuses services without stores, events or project, so the other methods use events and
    // project untested. The control point store itself is fetched and tested on each run.
    HRESULT init(const AppServices& services)
    {
        if (!hasStoreServices(services))
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The -1 and 0xFFFFFFFF leave the choice of id and index to addNewControlPoint, which
        // reports both in id_ and index_. Redo passes real values instead and does not select the
        // point again.
        const HRESULT hr = create(-1, 0xFFFFFFFFu, true);
        executed_ = SUCCEEDED(hr);
        Holder<IControlPointSet> selection;
        if (executed_ && SUCCEEDED(createSingleControlPointSet(selection.put(), static_cast<std::uint32_t>(id_))))
            selectOnly(selection.get());
        return hr;
    }
    // Puts both modified bits back to their recorded values, so adding a point and undoing it
    // leaves an unmodified project unmodified.
    HRESULT Undo() override
    {
        if (!executed_)
            return S_OK;
        auto store = storeOf(services_.stores.get());
        if (!store)
            return E_UNEXPECTED;
        (void)store->setModified(previousStore_ != 0);
        (void)services_.project->markProjectModified(previousProject_ != 0);
        const std::int32_t index = store->findControlPointById(id_);
        if (index < 0)
            return E_UNEXPECTED;
        if (store->removeControlPoint(static_cast<std::uint32_t>(index)))
            services_.events->broadcastAppEvent(kAppEventControlPointRemoved, &id_);
        return S_OK;
    }
    // Hands back the remembered id and index, so that later commands holding the id still mean
    // this point. Both are passed by value, which matters because create has its answers written
    // into the same two fields.
    HRESULT Redo() override { return executed_ ? create(id_, index_, false) : S_OK; }
    HRESULT GetName(IString** out) override { return nameOf(u"AddControlPointCommand", out); }

private:
    friend class ComObject<AddControlPointCommand, IUndoableCommand>;
    ~AddControlPointCommand() override = default;

    HRESULT create(std::int32_t id, std::uint32_t index, bool first)
    {
        auto store = storeOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        // setModified answers with the flag as it was before the call; Undo gives that value back.
        previousStore_ = store->setModified(true) ? 1 : 0;
        VM_RETURN_IF_FAILED(addNewControlPoint(store.get(), &id_, &index_, id, index));
        services_.events->broadcastAppEvent(kAppEventControlPointAdded, &id_);
        const bool wasModified = services_.project->markProjectModified(true);
        // The project's bit is recorded on the first run alone; a redo leaves it as it was
        // recorded then.
        if (first)
            previousProject_ = wasModified ? 1 : 0;
        return S_OK;
    }

    AppServices services_;
    std::int32_t id_ = 0;
    std::uint32_t index_ = 0xFFFFFFFFu;
    std::uint8_t previousStore_ = 0;
    std::uint8_t previousProject_ = 0;
    bool executed_ = false;
};

// ---------------------------------------------------------------------------

class AddConstraintCommand final : public UndoableCommandObject<AddConstraintCommand> {
public:
    HRESULT init(const AppServices& services, const DistanceConstraint& record)
    {
        if (!hasStoreServices(services))
            return E_INVALIDARG;
        services_ = services;
        record_ = record;
        assignInterface(record_.name, record.name);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = add();
        executed_ = SUCCEEDED(hr);
        // By now add has copied the id given by the store into record_, so the selection names the
        // new constraint.
        Holder<IConstraintSet> selection;
        if (executed_ &&
            SUCCEEDED(createSingleDistanceConstraintSet(selection.put(), static_cast<std::uint32_t>(record_.id))))
            selectOnly(selection.get());
        return hr;
    }
    HRESULT Undo() override
    {
        if (!executed_)
            return S_OK;
        auto store = storeOf(services_.stores.get());
        if (!store)
            return E_UNEXPECTED;
        // The lookup comes before any change, so an unknown id leaves the store's modified flag
        // alone.
        const std::int32_t index = store->findDistanceConstraintById(record_.id);
        if (index < 0)
            return E_UNEXPECTED;
        (void)store->setModified(previousStore_ != 0);
        VM_RETURN_IF_FAILED(store->removeDistanceConstraint(static_cast<std::uint32_t>(index)));
        // The project counts as modified after this undo, in contrast to AddControlPointCommand,
        // which restores the earlier bit.
        services_.events->broadcastAppEvent(kAppEventConstraintRemoved, &record_);
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }
    // The end points in record_ are store indices, so a redo needs the points to stand at the
    // indices they had on the first run.
    HRESULT Redo() override { return executed_ ? add() : S_OK; }
    HRESULT GetName(IString** out) override { return nameOf(u"AddControlPointConstraint", out); }

private:
    friend class ComObject<AddConstraintCommand, IUndoableCommand>;
    ~AddConstraintCommand() override { releaseInterface(record_.name); }

    HRESULT add()
    {
        auto store = storeOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        previousStore_ = store->setModified(true) ? 1 : 0;
        store->lock();
        DistanceConstraint* added = nullptr;
        const HRESULT hr = store->addDistanceConstraint(&record_, &added);
        // added points into the store, so its id is read before the unlock. With the id in
        // record_, Undo finds the constraint even if a redo was given another one.
        if (SUCCEEDED(hr) && added)
            record_.id = added->id;
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        services_.events->broadcastAppEvent(kAppEventConstraintAdded, &record_);
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }

    AppServices services_;
    DistanceConstraint record_{};
    std::uint8_t previousStore_ = 0;
    bool executed_ = false;
};

// ---------------------------------------------------------------------------

class RemoveConstraintCommand final : public UndoableCommandObject<RemoveConstraintCommand> {
public:
    // The constraint is copied at creation and not at Invoke, so Undo brings it back as it was at
    // that moment. An id unknown to the store fails here.
    HRESULT init(const AppServices& services, std::int32_t constraintId)
    {
        if (!hasStoreServices(services))
            return E_INVALIDARG;
        services_ = services;
        auto store = storeOf(services.stores.get());
        if (!store)
            return E_INVALIDARG;
        store->lock();
        // copy returns from several places, so the lock is taken and released out here, around the
        // one call.
        const HRESULT hr = copy(store.get(), constraintId);
        store->unlock();
        return hr;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = Redo();
        executed_ = SUCCEEDED(hr);
        return hr;
    }
    HRESULT Redo() override
    {
        auto store = storeOf(services_.stores.get());
        if (!store)
            return E_UNEXPECTED;
        previousStore_ = store->setModified(true) ? 1 : 0;
        const std::int32_t index = store->findDistanceConstraintById(record_.id);
        if (index < 0)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(store->removeDistanceConstraint(static_cast<std::uint32_t>(index)));
        services_.events->broadcastAppEvent(kAppEventConstraintRemoved, &record_);
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }
    HRESULT Undo() override
    {
        if (!executed_)
            return S_OK;
        auto store = storeOf(services_.stores.get());
        if (!store)
            return E_UNEXPECTED;
        (void)store->setModified(previousStore_ != 0);
        store->lock();
        // A local copy is changed because record_ holds point ids and must keep them for a further
        // undo. The copy borrows the name, whose reference stays with record_.
        DistanceConstraint record = record_;
        const int n = constraintEndpointCount(record.kind);
        for (int j = 0; j < n; ++j)
            if (record.endpoints[j] >= 0) {
                // Ids turn back into current indices: a point with id 12 that stood at index 3 may
                // now stand at 2, and the constraint has to refer to 2. If the point no longer
                // exists the undo fails, with the lock released first.
                record.endpoints[j] = store->findControlPointById(record_.endpoints[j]);
                if (record.endpoints[j] < 0) {
                    store->unlock();
                    return E_UNEXPECTED;
                }
            }
        DistanceConstraint* added = nullptr;
        const HRESULT hr = store->addDistanceConstraint(&record, &added);
        // The store may have given a new id; the old one is put back so that Redo and other
        // commands find the constraint.
        if (SUCCEEDED(hr) && added)
            added->id = record_.id;
        store->unlock();
        if (SUCCEEDED(hr)) {
            services_.events->broadcastAppEvent(kAppEventConstraintAdded, &record_);
            (void)services_.project->markProjectModified(true);
        }
        // Success is reported as S_FALSE, which SUCCEEDED accepts but a comparison with S_OK does
        // not.
        return FAILED(hr) ? hr : S_FALSE;
    }
    HRESULT GetName(IString** out) override { return nameOf(u"RemoveControlPointConstraint", out); }

private:
    friend class ComObject<RemoveConstraintCommand, IUndoableCommand>;
    ~RemoveConstraintCommand() override { releaseInterface(record_.name); }

    // Keeps the end points as point ids instead of store indices, since indices can shift before
    // an undo: index 3 with the point of id 12 is kept as 12. Negative end points are unset and
    // stay as they are. The caller holds the store's lock.
    HRESULT copy(IControlPointStore* store, std::int32_t constraintId)
    {
        const std::int32_t index = store->findDistanceConstraintById(constraintId);
        if (index < 0)
            return E_INVALIDARG;
        const DistanceConstraint* found = store->getDistanceConstraint(static_cast<std::uint32_t>(index));
        if (!found)
            return S_OK;
        record_ = *found;
        // The struct assignment copied the raw pointer without a reference. The field is emptied
        // so that assignInterface does not take it for an owned one.
        record_.name = nullptr;
        assignInterface(record_.name, found->name);
        const int n = constraintEndpointCount(record_.kind);
        for (int j = 0; j < n; ++j)
            if (record_.endpoints[j] >= 0) {
                const ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(record_.endpoints[j]));
                if (!point)
                    return E_UNEXPECTED;
                record_.endpoints[j] = point->id;
            }
        return S_OK;
    }

    AppServices services_;
    DistanceConstraint record_{};
    std::uint8_t previousStore_ = 0;
    bool executed_ = false;
};

// ---------------------------------------------------------------------------

struct KeptMeasurement {
    std::uint32_t inputId;
    ImageMeasurement record;
};

// Removes a point and rebuilds it on undo from a snapshot: its record, its defined and suggested
// measurements, the suggested position and the suggestion state. Constraints are not part of it;
// createRemoveControlPointGroup puts their removal ahead of this command.
class RemoveControlPointCommand final : public UndoableCommandObject<RemoveControlPointCommand> {
public:
    // The views are required as well, because a removal clears a highlight of the point. Whether
    // the point exists is found out at Invoke.
    HRESULT init(const AppServices& services, std::int32_t pointId)
    {
        if (!hasStoreServices(services) || !services.views)
            return E_INVALIDARG;
        services_ = services;
        pointId_ = pointId;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        auto store = storeOf(services_.stores.get());
        if (!store)
            return E_UNEXPECTED;
        store->lock();
        // The snapshot must be complete before Redo takes the point away. If it fails, nothing is
        // removed and executed_ becomes false, so that Undo has no effect.
        HRESULT hr = snapshot(store.get());
        store->unlock();
        if (SUCCEEDED(hr))
            hr = Redo();
        executed_ = SUCCEEDED(hr);
        if (executed_)
            (void)services_.project->markProjectModified(true);
        return hr;
    }
    // Works for the first run too. A later redo relies on the snapshot taken at Invoke and does
    // not renew it.
    HRESULT Redo() override
    {
        auto store = storeOf(services_.stores.get());
        if (!store)
            return E_UNEXPECTED;
        previousStore_ = store->setModified(true) ? 1 : 0;
        const std::int32_t index = store->findControlPointById(pointId_);
        if (index < 0 || !store->removeControlPoint(static_cast<std::uint32_t>(index)))
            return E_UNEXPECTED;
        // Cleared before the event goes out, so that listeners do not meet a highlight of a point
        // that is gone.
        clearHighlightOf(services_.views.get(), pointId_);
        services_.events->broadcastAppEvent(kAppEventControlPointRemoved, &pointId_);
        return S_OK;
    }
    HRESULT Undo() override
    {
        if (!executed_)
            return S_OK;
        auto store = storeOf(services_.stores.get());
        if (!store)
            return E_UNEXPECTED;
        (void)store->setModified(previousStore_ != 0);
        store->lock();
        std::uint32_t at = 0;
        ControlPoint* point = nullptr;
        // The point goes in without lists, and the measurements then follow one by one. All of it
        // happens under one lock, so that no other user of the lock sees the point half restored.
        HRESULT hr = store->insertControlPoint(&record_, index_, &at, &point);
        if (SUCCEEDED(hr) && point) {
            // The old id comes back because selections, events and other commands name the point
            // by it.
            point->id = pointId_;
            for (bool suggested : {false, true})
                for (const KeptMeasurement& kept : suggested ? suggestedKept_ : definedKept_) {
                    ImageMeasurement m = kept.record;
                    // The kept copy holds the point index from the time of the snapshot; the
                    // insertion has reported the one that is valid now.
                    m.controlPoint = static_cast<std::int32_t>(at);
                    ImageMeasurement* added = nullptr;
                    if (store->addMeasurement(kept.inputId, &m, &added, suggested, -1) != S_OK || !added)
                        break;
                    added->id = kept.record.id;
                }
            // Fetched again because the point was inserted without a suggested list, which can
            // exist only since the additions above. The saved position is written after them.
            point = store->controlPointAt(at);
            if (point && point->suggested)
                std::memcpy(point->suggested->position, suggestedPosition_, sizeof(suggestedPosition_));
            if (PointSuggestionState* state = store->getSuggestionState(at)) {
                state->rejectedImages = state_.rejectedImages;
                state->componentGuid = state_.componentGuid;
            }
        }
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        // Sent after the unlock, so that listeners do not run while this command holds the lock.
        services_.events->broadcastAppEvent(kAppEventControlPointAdded, &pointId_);
        return S_OK;
    }
    HRESULT GetName(IString** out) override { return nameOf(u"RemoveControlPointCommand", out); }

private:
    friend class ComObject<RemoveControlPointCommand, IUndoableCommand>;
    // Gives up the two references taken by snapshot. The list pointers in record_ were set to null
    // there and need no release.
    ~RemoveControlPointCommand() override
    {
        releaseInterface(record_.coordinateSystem);
        releaseInterface(record_.name);
    }

    // Every measurement of the point is copied, or nothing is removed: a
    // list entry that names no measurement of its image would lose data.
    HRESULT snapshot(IControlPointStore* store)
    {
        const std::int32_t index = store->findControlPointById(pointId_);
        if (index < 0)
            return E_UNEXPECTED;
        const ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(index));
        if (!point)
            return E_UNEXPECTED;
        // Undo inserts at this index, so that the points behind it regain their old places.
        index_ = static_cast<std::uint32_t>(index);
        // A repeated Invoke would overwrite the references of the earlier snapshot, so they are
        // released before the struct copy.
        releaseInterface(record_.coordinateSystem);
        releaseInterface(record_.name);
        record_ = *point;
        record_.coordinateSystem = nullptr;
        record_.name = nullptr;
        assignInterface(record_.coordinateSystem, point->coordinateSystem);
        assignInterface(record_.name, point->name);
        // The lists belong to the store's point. Undo rebuilds them from the kept measurements, so
        // record_ must not carry these pointers into the insertion.
        record_.measurements = nullptr;
        record_.suggested = nullptr;
        std::memset(suggestedPosition_, 0, sizeof(suggestedPosition_));
        if (point->suggested)
            std::memcpy(suggestedPosition_, point->suggested->position, sizeof(suggestedPosition_));
        // Growing the vectors can run out of memory. Turned into a result, that failure still lets
        // Invoke unlock the store.
        return answerOutOfMemory([&] {
            definedKept_.clear();
            suggestedKept_.clear();
            for (bool suggested : {false, true}) {
                const PointMeasurementList* list = suggested ? point->suggested : point->measurements;
                auto& kept = suggested ? suggestedKept_ : definedKept_;
                for (std::uint32_t e = 0; list && e < list->count; ++e) {
                    const PointMeasurementEntry& entry = list->entries()[e];
                    std::uint32_t n = 0;
                    const ImageMeasurement* array = store->getImageMeasurements(entry.inputId, &n, suggested);
                    // twinIndex is a position in the image's own array: with n = 5, the values 0
                    // to 4 are valid and 5 ends the snapshot. Both vectors are emptied then, so no
                    // partial copy is left.
                    if (!array || entry.twinIndex >= n) {
                        definedKept_.clear();
                        suggestedKept_.clear();
                        return E_UNEXPECTED;
                    }
                    kept.push_back(KeptMeasurement{entry.inputId, array[entry.twinIndex]});
                }
            }
            // Without a suggestion state an empty list and GUID_NULL are kept, which also clears
            // what an earlier snapshot left.
            const PointSuggestionState* state = store->getSuggestionState(index_);
            state_.rejectedImages = state ? state->rejectedImages : std::vector<std::uint32_t>{};
            state_.componentGuid = state ? state->componentGuid : GUID_NULL;
            return S_OK;
        });
    }

    AppServices services_;
    std::int32_t pointId_ = 0;
    std::uint32_t index_ = 0xFFFFFFFFu;
    ControlPoint record_{};
    PointSuggestionState state_{};
    double suggestedPosition_[4] = {0, 0, 0, 0};
    std::vector<KeptMeasurement> definedKept_, suggestedKept_;
    std::uint8_t previousStore_ = 0;
    bool executed_ = false;
};

} // namespace

// Like the other factories here, it clears the output before anything else, so that a failed
// creation does not leave a stale pointer with the caller.
HRESULT createAddControlPointCommand(IUndoableCommand** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, AddControlPointCommand>(out, services);
}

HRESULT createAddConstraintCommand(IUndoableCommand** out, const AppServices& services,
                                   const DistanceConstraint& record)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, AddConstraintCommand>(out, services, record);
}

HRESULT createRemoveControlPointCommand(IUndoableCommand** out, const AppServices& services, std::int32_t pointId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, RemoveControlPointCommand>(out, services, pointId);
}

// Fails at once for an id that the store does not hold, since the command copies its constraint
// when it is created.
HRESULT createRemoveConstraintCommand(IUndoableCommand** out, const AppServices& services, std::int32_t constraintId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, RemoveConstraintCommand>(out, services, constraintId);
}

HRESULT createRemoveConstraintGroup(const AppServices& services, std::int32_t constraintId, bool pruneSelection,
                                    ICommandGroup** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The component store is needed just to read the selection, so a call without pruning can do
    // without it.
    if (!hasStoreServices(services) || (pruneSelection && !services.components))
        return E_INVALIDARG;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"RemoveControlPointConstraint"));
    Holder<IObjectSelection> selection;
    if (pruneSelection)
        VM_RETURN_IF_FAILED(currentSelection(services.components.get(), selection));
    if (selection) {
        Holder<IConstraintSet> ids;
        VM_RETURN_IF_FAILED(createSingleDistanceConstraintSet(ids.put(), static_cast<std::uint32_t>(constraintId)));
        Holder<IObjectSelection> pruned;
        VM_RETURN_IF_FAILED(removeIdsFromSelection(selection.get(), ids.get(), pruned.put()));
        if (!pruned)
            return E_INVALIDARG;
        // The same object coming back means that the selection did not change, and the group gets
        // no selection step.
        if (pruned.get() != selection.get())
            VM_RETURN_IF_FAILED(addSetSelection(group.get(), pruned.get()));
    }
    // The removal follows the selection step, so the selection does not name a constraint that is
    // already gone.
    Holder<IUndoableCommand> removal;
    VM_RETURN_IF_FAILED(createRemoveConstraintCommand(removal.put(), services, constraintId));
    VM_RETURN_IF_FAILED(group->Add(removal.get()));
    *out = group.detach();
    return S_OK;
}

// Serves the children of createRemoveControlPointGroup, whose own selection step has already taken
// out the constraints of the point.
HRESULT createRemoveConstraintGroup(const AppServices& services, std::int32_t constraintId, ICommandGroup** out)
{
    return createRemoveConstraintGroup(services, constraintId, false, out);
}

HRESULT createRemoveControlPointGroup(const AppServices& services, std::int32_t pointId, ICommandGroup** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto store = storeOf(services.stores.get());
    if (!store || !services.components)
        return E_UNEXPECTED;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"RemoveControlPoint"));
    // Ids are collected instead of indices, because a removal can shift the indices behind it. A
    // constraint with the point at both ends is entered once.
    std::vector<std::int32_t> constraintIds;
    store->lock();
    const std::int32_t index = store->findControlPointById(pointId);
    // On failure the macro returns before the ordinary unlock, so the second function releases the
    // lock in that case. A negative index makes the loop run zero times and is answered after the
    // unlock.
    VM_RETURN_IF_FAILED(answerOutOfMemory(
        [&] {
            for (std::uint32_t c = 0; index >= 0 && c < store->getDistanceConstraintCount(); ++c)
                if (const DistanceConstraint* constraint = store->getDistanceConstraint(c))
                    if (usesPoint(*constraint, index))
                        constraintIds.push_back(constraint->id);
            return S_OK;
        },
        [&] { store->unlock(); }));
    store->unlock();
    if (index < 0)
        return E_UNEXPECTED;
    Holder<IObjectSelection> selection;
    VM_RETURN_IF_FAILED(currentSelection(services.components.get(), selection));
    if (selection) {
        Holder<IObjectSelection> pruned;
        VM_RETURN_IF_FAILED(prunePoint(store.get(), selection.get(), pointId, index, pruned));
        // Unlike the constraint group, this adds the selection step even when pruning changed
        // nothing.
        VM_RETURN_IF_FAILED(addSetSelection(group.get(), pruned.get()));
    }
    // Undoing a constraint removal looks its points up by id and fails when one is missing. The
    // point's own removal is therefore added last, so that undoing from the end restores the point
    // first.
    for (std::int32_t id : constraintIds) {
        Holder<ICommandGroup> child;
        VM_RETURN_IF_FAILED(createRemoveConstraintGroup(services, id, child.put()));
        VM_RETURN_IF_FAILED(group->Add(child.get()));
    }
    Holder<IUndoableCommand> removal;
    VM_RETURN_IF_FAILED(createRemoveControlPointCommand(removal.put(), services, pointId));
    VM_RETURN_IF_FAILED(group->Add(removal.get()));
    *out = group.detach();
    return S_OK;
}

// A direct removal that records no undo, sends no event and sets no modified bit itself. S_OK
// means that the point was found; whether the store removed it is told by removed, which may be
// null.
HRESULT removeControlPointById(IControlPointStore* store, bool* removed, std::int32_t pointId)
{
    if (removed)
        *removed = false;
    if (!store)
        return E_FAIL;
    const std::int32_t index = store->findControlPointById(pointId);
    if (index < 0)
        return E_UNEXPECTED;
    const bool done = store->removeControlPoint(static_cast<std::uint32_t>(index));
    if (removed)
        *removed = done;
    return S_OK;
}

HRESULT postAddControlPoint(const AppServices& services)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createAddControlPointCommand(command.put(), services));
    return submitToMain(services.queues.get(), command.get());
}

HRESULT postAddConstraint(const AppServices& services, const DistanceConstraint& record)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createAddConstraintCommand(command.put(), services, record));
    return submitToMain(services.queues.get(), command.get());
}

HRESULT postRemoveControlPoint(const AppServices& services, std::int32_t pointId)
{
    Holder<ICommandGroup> group;
    // The selection and the constraints that use the point are read now, when posting, and not
    // when the group runs.
    VM_RETURN_IF_FAILED(createRemoveControlPointGroup(services, pointId, group.put()));
    return submitToMain(services.queues.get(), group.get());
}

HRESULT postRemoveConstraint(const AppServices& services, std::int32_t constraintId)
{
    Holder<ICommandGroup> group;
    // Pruning is asked for here because no outer group takes the constraint out of the selection.
    VM_RETURN_IF_FAILED(createRemoveConstraintGroup(services, constraintId, true, group.put()));
    return submitToMain(services.queues.get(), group.get());
}

} // namespace vm

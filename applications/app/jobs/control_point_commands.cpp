/*
 * Adds and removes control points and distance constraints as undoable commands, and submits them
 * to the main task executor. A command does its work in Invoke and notes success in executed_,
 * without which Undo does nothing. Points and constraints are looked up by id at each step,
 * because an index holds only for the moment it was read. Edits set the modified flags of the
 * store and the project and are announced by broadcast events. Removing a point is a group: the
 * constraints that use it go first, each in its own child group, then the point itself.
 */
#include "applications/app/jobs/control_point_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task_executor.h"

#include <cstring>
#include <new>
#include <vector>

namespace vm {

namespace {

HRESULT nameOf(const char16_t* text, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The string is built in a local holder, so a failure leaves the caller's pointer null.
    StringHolder name;
    VM_RETURN_IF_FAILED(setString(name, text));
    *out = name.detach();
    return S_OK;
}

// The store through one reference for the length of a step.
Holder<IControlPointStore> storeOf(ApplicationContext* context)
{
    // A null context gives an empty holder, so callers need only the one test on the result.
    return Holder<IControlPointStore>(context ? context->controlPointStore() : nullptr);
}

// Compares store indices, not ids, so `index` must come from the same locked stretch as the
// constraint. Only the end points that the kind really has are looked at; later slots may hold
// anything.
bool usesPoint(const DistanceConstraint& constraint, std::int32_t index)
{
    const int n = constraintEndpointCount(constraint.kind);
    for (int j = 0; j < n; ++j)
        if (constraint.endpoints[j] == index)
            return true;
    return false;
}

// The context is used unchecked here: the callers first build a command or group from it, and that
// step refuses a null one.
HRESULT submitToMain(ApplicationContext* context, ITask* task)
{
    Holder<ITaskExecutor> main;
    VM_RETURN_IF_FAILED(context->getTaskExecutor(main.put()));
    // A successful call that yields no executor still counts as a failure.
    if (!main)
        return E_FAIL;
    return main->Submit(task);
}

// ---------------------------------------------------------------------------

class AddControlPointCommand final : public UndoableCommandObject<AddControlPointCommand> {
public:
    HRESULT init(ApplicationContext* context)
    {
        if (!context)
            return E_INVALIDARG;
        context_.retain(context);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The first run passes -1 and 0xFFFFFFFF in place of an id and an index, and
        // addNewControlPoint reports the ones it used through id_ and index_. Redo passes those
        // back to ask for the same point in the same place.
        const HRESULT hr = create(-1, 0xFFFFFFFFu, true);
        // After a failed run both Undo and Redo answer S_OK without touching the store.
        executed_ = SUCCEEDED(hr);
        return hr;
    }
    HRESULT Undo() override
    {
        if (!executed_)
            return S_OK;
        auto store = storeOf(context_.get());
        if (!store)
            return E_UNEXPECTED;
        (void)store->setModified(previousStore_ != 0);
        (void)context_->markProjectModified(previousProject_ != 0);
        // Found by id and not taken from index_, which was right only when the point was added.
        const std::int32_t index = store->findControlPointById(id_);
        if (index < 0)
            return E_UNEXPECTED;
        if (store->removeControlPoint(static_cast<std::uint32_t>(index)))
            context_->broadcastAppEvent(kAppEventControlPointRemoved, &id_);
        return S_OK;
    }
    HRESULT Redo() override { return executed_ ? create(id_, index_, false) : S_OK; }
    HRESULT GetName(IString** out) override { return nameOf(u"AddControlPointCommand", out); }

private:
    friend class ComObject<AddControlPointCommand, IUndoableCommand>;
    ~AddControlPointCommand() override = default;

    // Shared by Invoke and Redo. The parameters are copies, so id_ and index_ can be outputs of
    // the same call that receives their old values.
    HRESULT create(std::int32_t id, std::uint32_t index, bool first)
    {
        auto store = storeOf(context_.get());
        if (!store)
            return E_FAIL;
        // setModified hands back the state before the call, which Undo puts back.
        previousStore_ = store->setModified(true) ? 1 : 0;
        VM_RETURN_IF_FAILED(addNewControlPoint(store.get(), &id_, &index_, id, index));
        context_->broadcastAppEvent(kAppEventControlPointAdded, &id_);
        // Only the first run records the project's earlier state; a Redo leaves that value alone,
        // whereas previousStore_ is taken anew on each run.
        const bool wasModified = context_->markProjectModified(true);
        if (first)
            previousProject_ = wasModified ? 1 : 0;
        return S_OK;
    }

    Holder<ApplicationContext> context_;
    std::int32_t id_ = 0;
    // 0xFFFFFFFF until the first successful add fills it in.
    std::uint32_t index_ = 0xFFFFFFFFu;
    std::uint8_t previousStore_ = 0;
    std::uint8_t previousProject_ = 0;
    bool executed_ = false;
};

// ---------------------------------------------------------------------------

class AddConstraintCommand final : public UndoableCommandObject<AddConstraintCommand> {
public:
    HRESULT init(ApplicationContext* context, const DistanceConstraint& record)
    {
        if (!context)
            return E_INVALIDARG;
        context_.retain(context);
        record_ = record;
        assignInterface(record_.name, record.name);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = add();
        executed_ = SUCCEEDED(hr);
        return hr;
    }
    HRESULT Undo() override
    {
        if (!executed_)
            return S_OK;
        auto store = storeOf(context_.get());
        if (!store)
            return E_UNEXPECTED;
        // Looked up before the modified flag is put back, so a constraint that is no longer there
        // leaves the flag unchanged.
        const std::int32_t index = store->findDistanceConstraintById(record_.id);
        if (index < 0)
            return E_UNEXPECTED;
        (void)store->setModified(previousStore_ != 0);
        VM_RETURN_IF_FAILED(store->removeDistanceConstraint(static_cast<std::uint32_t>(index)));
        // The constraint has left the store by now, so the event carries the command's own copy.
        context_->broadcastAppEvent(kAppEventConstraintRemoved, &record_);
        (void)context_->markProjectModified(true);
        return S_OK;
    }
    HRESULT Redo() override { return executed_ ? add() : S_OK; }
    HRESULT GetName(IString** out) override { return nameOf(u"AddControlPointConstraint", out); }

private:
    friend class ComObject<AddConstraintCommand, IUndoableCommand>;
    ~AddConstraintCommand() override { releaseInterface(record_.name); }

    // Shared by Invoke and Redo. The store is locked only around the insertion and the reading of
    // the new id; the event goes out after the unlock, so its listeners do not run under this
    // lock.
    HRESULT add()
    {
        auto store = storeOf(context_.get());
        if (!store)
            return E_FAIL;
        previousStore_ = store->setModified(true) ? 1 : 0;
        store->lock();
        DistanceConstraint* added = nullptr;
        const HRESULT hr = store->addDistanceConstraint(&record_, &added);
        // Undo finds the constraint by this id. It is read back on each run, since a Redo inserts
        // a new entry that may get another id.
        if (SUCCEEDED(hr) && added)
            record_.id = added->id;
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        context_->broadcastAppEvent(kAppEventConstraintAdded, &record_);
        (void)context_->markProjectModified(true);
        return S_OK;
    }

    Holder<ApplicationContext> context_;
    DistanceConstraint record_{};
    std::uint8_t previousStore_ = 0;
    bool executed_ = false;
};

// ---------------------------------------------------------------------------

class RemoveConstraintCommand final : public UndoableCommandObject<RemoveConstraintCommand> {
public:
    // The constraint is copied here, when the command is made, and not in Invoke. Its end points
    // must therefore still be in the store at creation.
    HRESULT init(ApplicationContext* context, std::int32_t constraintId)
    {
        if (!context)
            return E_INVALIDARG;
        context_.retain(context);
        auto store = storeOf(context);
        if (!store)
            return E_INVALIDARG;
        store->lock();
        // The copying has several ways out, so it sits in a function of its own and the lock is
        // released in one place.
        const HRESULT hr = copy(store.get(), constraintId);
        store->unlock();
        return hr;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Redo does not test executed_, because this first run goes through it before the flag is
        // set.
        const HRESULT hr = Redo();
        executed_ = SUCCEEDED(hr);
        return hr;
    }
    HRESULT Redo() override
    {
        auto store = storeOf(context_.get());
        if (!store)
            return E_UNEXPECTED;
        previousStore_ = store->setModified(true) ? 1 : 0;
        const std::int32_t index = store->findDistanceConstraintById(record_.id);
        if (index < 0)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(store->removeDistanceConstraint(static_cast<std::uint32_t>(index)));
        // In record_ the end points are control point ids, not store indices, and listeners of
        // this event get them in that form.
        context_->broadcastAppEvent(kAppEventConstraintRemoved, &record_);
        (void)context_->markProjectModified(true);
        return S_OK;
    }
    // Needs the constraint's control points back in the store. Within the group that removes a
    // point, the point's removal has to be undone before this.
    HRESULT Undo() override
    {
        if (!executed_)
            return S_OK;
        auto store = storeOf(context_.get());
        if (!store)
            return E_UNEXPECTED;
        (void)store->setModified(previousStore_ != 0);
        store->lock();
        // A working copy, so that record_ keeps its ids for a later Undo. Its name pointer is
        // borrowed from record_ and must not be released here.
        DistanceConstraint record = record_;
        const int n = constraintEndpointCount(record.kind);
        for (int j = 0; j < n; ++j)
            if (record.endpoints[j] >= 0) {
                // Translates the kept id back to the point's present index: ids {7, 12} may become
                // indices {0, 3}. Negative slots stay as they are.
                record.endpoints[j] = store->findControlPointById(record_.endpoints[j]);
                if (record.endpoints[j] < 0) {
                    store->unlock();
                    return E_UNEXPECTED;
                }
            }
        DistanceConstraint* added = nullptr;
        const HRESULT hr = store->addDistanceConstraint(&record, &added);
        // The new entry gets its former id again, so that a later Redo, which searches by
        // record_.id, finds it.
        if (SUCCEEDED(hr) && added)
            added->id = record_.id;
        store->unlock();
        if (SUCCEEDED(hr)) {
            context_->broadcastAppEvent(kAppEventConstraintAdded, &record_);
            (void)context_->markProjectModified(true);
        }
        // A restored constraint answers S_FALSE, unlike the S_OK of the early return above; both
        // pass SUCCEEDED.
        return FAILED(hr) ? hr : S_FALSE;
    }
    HRESULT GetName(IString** out) override { return nameOf(u"RemoveControlPointConstraint", out); }

private:
    friend class ComObject<RemoveConstraintCommand, IUndoableCommand>;
    ~RemoveConstraintCommand() override { releaseInterface(record_.name); }

    // Must run under the store's lock, since it follows pointers into the store.
    HRESULT copy(IControlPointStore* store, std::int32_t constraintId)
    {
        const std::int32_t index = store->findDistanceConstraintById(constraintId);
        if (index < 0)
            return E_INVALIDARG;
        const DistanceConstraint* found = store->getDistanceConstraint(static_cast<std::uint32_t>(index));
        if (!found)
            return S_OK;
        record_ = *found;
        // The struct copy duplicates the pointer without a reference. Clearing it first lets
        // assignInterface start from an empty field and gives the command a reference of its own,
        // which the destructor releases.
        record_.name = nullptr;
        assignInterface(record_.name, found->name);
        const int n = constraintEndpointCount(record_.kind);
        for (int j = 0; j < n; ++j)
            if (record_.endpoints[j] >= 0) {
                // End points are kept as ids because indices may have changed by the time of Undo.
                // An end point at index 2 whose point has id 9 is stored as 9.
                const ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(record_.endpoints[j]));
                if (!point)
                    return E_UNEXPECTED;
                record_.endpoints[j] = point->id;
            }
        return S_OK;
    }

    Holder<ApplicationContext> context_;
    DistanceConstraint record_{};
    std::uint8_t previousStore_ = 0;
    bool executed_ = false;
};

// ---------------------------------------------------------------------------

struct KeptMeasurement {
    // The image the record belongs to; the store's calls take it as a separate argument.
    std::uint32_t inputId;
    ImageMeasurement record;
};

// Removes one control point and can rebuild it with its measurements, suggested position and
// suggestion state. It does not look at constraints: those using the point must be removed by
// other commands first, as createRemoveControlPointGroup arranges.
class RemoveControlPointCommand final : public UndoableCommandObject<RemoveControlPointCommand> {
public:
    HRESULT init(ApplicationContext* context, std::int32_t pointId)
    {
        if (!context)
            return E_INVALIDARG;
        context_.retain(context);
        // Only the id is kept for now. The copy is taken in Invoke, so it holds the point as it is
        // when the removal runs.
        pointId_ = pointId;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        auto store = storeOf(context_.get());
        if (!store)
            return E_UNEXPECTED;
        store->lock();
        // The copy comes before the removal, and a failed copy leaves the point in the store.
        HRESULT hr = snapshot(store.get());
        store->unlock();
        if (SUCCEEDED(hr))
            hr = Redo();
        executed_ = SUCCEEDED(hr);
        if (executed_)
            (void)context_->markProjectModified(true);
        return hr;
    }
    HRESULT Redo() override
    {
        auto store = storeOf(context_.get());
        if (!store)
            return E_UNEXPECTED;
        previousStore_ = store->setModified(true) ? 1 : 0;
        // The snapshot is not renewed here: an Undo after a Redo restores what Invoke copied.
        const std::int32_t index = store->findControlPointById(pointId_);
        if (index < 0 || !store->removeControlPoint(static_cast<std::uint32_t>(index)))
            return E_UNEXPECTED;
        context_->broadcastAppEvent(kAppEventControlPointRemoved, &pointId_);
        return S_OK;
    }
    HRESULT Undo() override
    {
        if (!executed_)
            return S_OK;
        auto store = storeOf(context_.get());
        if (!store)
            return E_UNEXPECTED;
        (void)store->setModified(previousStore_ != 0);
        store->lock();
        std::uint32_t at = 0;
        ControlPoint* point = nullptr;
        // record_ goes in with null measurement lists, which are refilled below. The store reports
        // in `at` the index the point really got, and the steps after this use that and not
        // index_.
        HRESULT hr = store->insertControlPoint(&record_, index_, &at, &point);
        if (SUCCEEDED(hr) && point) {
            // The old id must be back before any constraint removal is undone, because that step
            // searches for its end points by id.
            point->id = pointId_;
            for (bool suggested : {false, true})
                for (const KeptMeasurement& kept : suggested ? suggestedKept_ : definedKept_) {
                    ImageMeasurement m = kept.record;
                    // A measurement names its point by index, and the one in the copy dates from
                    // the removal. If the point sat at 5 and is now at 4, the measurement must say
                    // 4.
                    m.controlPoint = static_cast<std::int32_t>(at);
                    ImageMeasurement* added = nullptr;
                    if (store->addMeasurement(kept.inputId, &m, &added, suggested, -1) != S_OK || !added)
                        break;
                    // Restores the measurement's own id, so that whatever refers to it by id still
                    // matches.
                    added->id = kept.record.id;
                }
            // Fetched again because the additions may have changed what the point refers to: it
            // was inserted without lists, and its suggested list may exist only now. The position
            // can therefore be written only after the measurements are in.
            point = store->controlPointAt(at);
            if (point && point->suggested)
                std::memcpy(point->suggested->position, suggestedPosition_, sizeof(suggestedPosition_));
            // Only these two members are put back; the rest of the state stays as the store made
            // it.
            if (PointSuggestionState* state = store->getSuggestionState(at)) {
                state->rejectedImages = state_.rejectedImages;
                state->componentGuid = state_.componentGuid;
            }
        }
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        context_->broadcastAppEvent(kAppEventControlPointAdded, &pointId_);
        return S_OK;
    }
    HRESULT GetName(IString** out) override { return nameOf(u"RemoveControlPointCommand", out); }

private:
    friend class ComObject<RemoveControlPointCommand, IUndoableCommand>;
    ~RemoveControlPointCommand() override
    {
        // These are the two references the snapshot took. The list pointers in record_ are null
        // and need no release.
        releaseInterface(record_.coordinateSystem);
        releaseInterface(record_.name);
    }

    // Every measurement of the point is copied, or nothing is removed: a
    // list entry that names no measurement of its image would lose data.
    HRESULT snapshot(IControlPointStore* store)
    {
        // Must run under the store's lock, since the lists and arrays read below belong to the
        // store.
        const std::int32_t index = store->findControlPointById(pointId_);
        if (index < 0)
            return E_UNEXPECTED;
        const ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(index));
        if (!point)
            return E_UNEXPECTED;
        index_ = static_cast<std::uint32_t>(index);
        // Released before the struct copy overwrites them; otherwise a second Invoke would leak
        // the references of the first.
        releaseInterface(record_.coordinateSystem);
        releaseInterface(record_.name);
        record_ = *point;
        // The copied pointers carry no reference, so they are cleared before assignInterface takes
        // one for each.
        record_.coordinateSystem = nullptr;
        record_.name = nullptr;
        assignInterface(record_.coordinateSystem, point->coordinateSystem);
        assignInterface(record_.name, point->name);
        // The lists belong to the point in the store. The copy must not share them, as they go
        // into the store again with record_ on Undo.
        record_.measurements = nullptr;
        record_.suggested = nullptr;
        // Stays all zero for a point without a suggested list.
        std::memset(suggestedPosition_, 0, sizeof(suggestedPosition_));
        if (point->suggested)
            std::memcpy(suggestedPosition_, point->suggested->position, sizeof(suggestedPosition_));
        // The caller holds the lock with no handler of its own, so an exception leaving this
        // function would keep the store locked.
        try {
            definedKept_.clear();
            suggestedKept_.clear();
            for (bool suggested : {false, true}) {
                const PointMeasurementList* list = suggested ? point->suggested : point->measurements;
                auto& kept = suggested ? suggestedKept_ : definedKept_;
                // A null list ends the loop at once and counts as empty.
                for (std::uint32_t e = 0; list && e < list->count; ++e) {
                    const PointMeasurementEntry& entry = list->entries()[e];
                    std::uint32_t n = 0;
                    const ImageMeasurement* array = store->getImageMeasurements(entry.inputId, &n, suggested);
                    // twinIndex is the measurement's position in its image's array. With n = 3 the
                    // valid values are 0 to 2, and 3 is refused.
                    if (!array || entry.twinIndex >= n) {
                        // Both lists are dropped, so that no partial copy is left behind.
                        definedKept_.clear();
                        suggestedKept_.clear();
                        return E_UNEXPECTED;
                    }
                    kept.push_back(KeptMeasurement{entry.inputId, array[entry.twinIndex]});
                }
            }
            const PointSuggestionState* state = store->getSuggestionState(index_);
            // Without a state the members are reset, so that nothing survives from an earlier
            // snapshot.
            state_.rejectedImages = state ? state->rejectedImages : std::vector<std::uint32_t>{};
            state_.componentGuid = state ? state->componentGuid : GUID_NULL;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    Holder<ApplicationContext> context_;
    std::int32_t pointId_ = 0;
    std::uint32_t index_ = 0xFFFFFFFFu;
    ControlPoint record_{};
    PointSuggestionState state_{};
    // Copied with sizeof of this array, so its size must stay equal to that of the position in the
    // measurement list.
    double suggestedPosition_[4] = {0, 0, 0, 0};
    std::vector<KeptMeasurement> definedKept_, suggestedKept_;
    std::uint8_t previousStore_ = 0;
    bool executed_ = false;
};

} // namespace

HRESULT createAddControlPointCommand(IUndoableCommand** out, ApplicationContext* context)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, AddControlPointCommand>(out, context);
}

HRESULT createAddConstraintCommand(IUndoableCommand** out, ApplicationContext* context,
                                   const DistanceConstraint& record)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, AddConstraintCommand>(out, context, record);
}

// Gives the bare removal, which leaves constraints on the point alone;
// createRemoveControlPointGroup covers those too.
HRESULT createRemoveControlPointCommand(IUndoableCommand** out, ApplicationContext* context, std::int32_t pointId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, RemoveControlPointCommand>(out, context, pointId);
}

HRESULT createRemoveConstraintCommand(IUndoableCommand** out, ApplicationContext* context, std::int32_t constraintId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, RemoveConstraintCommand>(out, context, constraintId);
}

// Wraps the one removal in a named group. The constraint is copied during this call, so an unknown
// id fails here and not when the group runs.
HRESULT createRemoveConstraintGroup(ApplicationContext* context, std::int32_t constraintId, ICommandGroup** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"RemoveControlPointConstraint"));
    Holder<IUndoableCommand> removal;
    VM_RETURN_IF_FAILED(createRemoveConstraintCommand(removal.put(), context, constraintId));
    VM_RETURN_IF_FAILED(group->Add(removal.get()));
    *out = group.detach();
    return S_OK;
}

HRESULT createRemoveControlPointGroup(ApplicationContext* context, std::int32_t pointId, ICommandGroup** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto store = storeOf(context);
    if (!store)
        return E_UNEXPECTED;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"RemoveControlPoint"));
    // Ids are collected under the lock and the commands are made after it, because each command's
    // init takes the lock itself.
    std::vector<std::int32_t> constraintIds;
    store->lock();
    const std::int32_t index = store->findControlPointById(pointId);
    try {
        // An unknown point gives index -1 and the loop does not run; the error is returned after
        // the unlock.
        for (std::uint32_t c = 0; index >= 0 && c < store->getDistanceConstraintCount(); ++c)
            if (const DistanceConstraint* constraint = store->getDistanceConstraint(c))
                if (usesPoint(*constraint, index))
                    constraintIds.push_back(constraint->id);
    } catch (const std::bad_alloc&) {
        // This path leaves early and has to release the lock itself.
        store->unlock();
        return E_OUTOFMEMORY;
    }
    store->unlock();
    if (index < 0)
        return E_UNEXPECTED;
    // For a point used by constraints 4 and 9 the group holds: remove 4, remove 9, remove the
    // point.
    for (std::int32_t id : constraintIds) {
        Holder<ICommandGroup> child;
        VM_RETURN_IF_FAILED(createRemoveConstraintGroup(context, id, child.put()));
        VM_RETURN_IF_FAILED(group->Add(child.get()));
    }
    // Added last, so the constraints are gone before the point they refer to.
    Holder<IUndoableCommand> removal;
    VM_RETURN_IF_FAILED(createRemoveControlPointCommand(removal.put(), context, pointId));
    VM_RETURN_IF_FAILED(group->Add(removal.get()));
    *out = group.detach();
    return S_OK;
}

// The command is only created here; the point is added when the executor runs it.
HRESULT postAddControlPoint(ApplicationContext* context)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createAddControlPointCommand(command.put(), context));
    return submitToMain(context, command.get());
}

HRESULT postAddConstraint(ApplicationContext* context, const DistanceConstraint& record)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createAddConstraintCommand(command.put(), context, record));
    return submitToMain(context, command.get());
}

HRESULT postRemoveControlPoint(ApplicationContext* context, std::int32_t pointId)
{
    Holder<ICommandGroup> group;
    // The set of constraints to remove is fixed here, when the group is built, and not when it
    // runs.
    VM_RETURN_IF_FAILED(createRemoveControlPointGroup(context, pointId, group.put()));
    return submitToMain(context, group.get());
}

HRESULT postRemoveConstraint(ApplicationContext* context, std::int32_t constraintId)
{
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createRemoveConstraintGroup(context, constraintId, group.put()));
    return submitToMain(context, group.get());
}

} // namespace vm

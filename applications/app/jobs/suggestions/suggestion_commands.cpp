#include "applications/app/jobs/suggestions/suggestion_commands.h"

#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/controlpoints/control_point_ids.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace vm {

void suspendSuggestions(IControlPointStore* store, std::int32_t pointId)
{
    if (!store)
        return;
    store->lock();
    const std::int32_t index = store->findControlPointById(pointId);
    if (PointSuggestionState* state = index >= 0 ? store->getSuggestionState(static_cast<std::uint32_t>(index))
                                                 : nullptr)
        ++state->skip;
    store->unlock();
}

void resumeSuggestions(IControlPointStore* store, std::int32_t pointId)
{
    if (!store)
        return;
    store->lock();
    const std::int32_t index = store->findControlPointById(pointId);
    if (PointSuggestionState* state = index >= 0 ? store->getSuggestionState(static_cast<std::uint32_t>(index))
                                                 : nullptr)
        if (state->skip)
            --state->skip;
    store->unlock();
}

namespace {

class BanSuggestionCommand final : public UndoableCommandObject<BanSuggestionCommand> {
public:
    HRESULT init(const AppServices& services, std::uint32_t imageId, std::int32_t measurementId)
    {
        return createRemoveMeasurementCommand(removal_.put(), services, imageId, measurementId, true);
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return removal_->Execute(); }
    HRESULT Undo() override { return removal_->Undo(); }
    HRESULT Redo() override { return removal_->Redo(); }
    HRESULT GetName(IString** out) override
    {
        return commandName(u"Ban Suggested Control Point Image Measurement", out);
    }

private:
    friend class ComObject<BanSuggestionCommand, IUndoableCommand>;
    ~BanSuggestionCommand() override = default;
    Holder<IUndoableCommand> removal_;
};

// Each point's suggestions cleared and its rejected images forgotten, so
// the suggestion may propose every image again; undo gives both back.
class ResetSuggestionsCommand final : public UndoableCommandObject<ResetSuggestionsCommand, IResetSuggestionsPoints> {
public:
    HRESULT init(const AppServices& services, Holder<IControlPointStore> store, std::vector<std::int32_t> ids)
    {
        services_ = services;
        store_ = std::move(store);
        ids_ = std::move(ids);
        return store_ ? S_OK : E_FAIL;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The suggestions as they are when the command runs.
        Holder<ICommandGroup> clear;
        const std::int32_t none = 0;
        VM_RETURN_IF_FAILED(createClearSuggestedMeasurementsCommand(
            services_, ids_.empty() ? &none : ids_.data(), static_cast<std::uint32_t>(ids_.size()), clear.put()));
        inner_ = Holder<IUndoableCommand>(static_cast<IUndoableCommand*>(clear.get()));
        VM_RETURN_IF_FAILED(takeSnapshot());
        VM_RETURN_IF_FAILED(inner_->Execute());
        forgetRejected();
        return S_OK;
    }
    HRESULT Undo() override
    {
        if (!inner_)
            return E_UNEXPECTED;
        giveBackRejected();
        return inner_->Undo();
    }
    HRESULT Redo() override
    {
        if (!inner_)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(inner_->Redo());
        forgetRejected();
        return S_OK;
    }
    HRESULT GetName(IString** out) override { return commandName(u"Reset Suggestions", out); }

    const std::int32_t* pointIds(std::uint32_t* count) override
    {
        if (count)
            *count = static_cast<std::uint32_t>(ids_.size());
        return ids_.data();
    }
    IControlPointStore* pointStore() override { return store_.get(); }

private:
    friend class ComObject<ResetSuggestionsCommand, IUndoableCommand, IResetSuggestionsPoints>;
    ~ResetSuggestionsCommand() override = default;

    // The state of the point at position k of the ids; null when it is gone.
    PointSuggestionState* stateOf(std::size_t k)
    {
        const std::int32_t index = store_->findControlPointById(ids_[k]);
        return index >= 0 ? store_->getSuggestionState(static_cast<std::uint32_t>(index)) : nullptr;
    }
    HRESULT takeSnapshot()
    {
        store_->lock();
        const HRESULT hr = answerOutOfMemory([&] {
            kept_.assign(ids_.size(), {});
            for (std::size_t k = 0; k < ids_.size(); ++k)
                if (PointSuggestionState* state = stateOf(k))
                    kept_[k] = state->rejectedImages;
            return S_OK;
        });
        store_->unlock();
        return hr;
    }
    void forgetRejected()
    {
        store_->lock();
        for (std::size_t k = 0; k < ids_.size(); ++k)
            if (PointSuggestionState* state = stateOf(k))
                state->rejectedImages.clear();
        store_->unlock();
    }
    // A point removed since is passed over.
    void giveBackRejected()
    {
        store_->lock();
        (void)answerOutOfMemory([&] {
            for (std::size_t k = 0; k < ids_.size() && k < kept_.size(); ++k)
                if (PointSuggestionState* state = stateOf(k))
                    state->rejectedImages = kept_[k];
            return S_OK;
        });
        store_->unlock();
    }

    AppServices services_;
    Holder<IControlPointStore> store_;
    std::vector<std::int32_t> ids_;
    std::vector<std::vector<std::uint32_t>> kept_;
    Holder<IUndoableCommand> inner_;
};

class ValidateSuggestionCommand final : public UndoableCommandObject<ValidateSuggestionCommand> {
public:
    HRESULT init(const AppServices& services, std::int32_t pointId, std::uint32_t imageId,
                 const ImageMeasurement& record, std::uint32_t toolMode)
    {
        stores_ = services.stores;
        pointId_ = pointId;
        toolMode_ = toolMode;
        VM_RETURN_IF_FAILED(createRemoveMeasurementCommand(removal_.put(), services, imageId, record.id, true));
        return createAddMeasurementsCommand(addition_.put(), services, imageId, &record, pointId);
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return bracket([this] {
            HRESULT hr = removal_->Execute();
            if (SUCCEEDED(hr))
                hr = addition_->Execute();
            return hr;
        });
    }
    HRESULT Undo() override
    {
        return bracket([this] {
            HRESULT hr = addition_->Undo();
            if (SUCCEEDED(hr))
                hr = removal_->Undo();
            return hr;
        });
    }
    HRESULT Redo() override
    {
        return bracket([this] {
            HRESULT hr = removal_->Redo();
            if (SUCCEEDED(hr))
                hr = addition_->Redo();
            return hr;
        });
    }
    HRESULT GetName(IString** out) override
    {
        return commandName(u"Validate Suggested Control Point Image Measurement", out);
    }

private:
    friend class ComObject<ValidateSuggestionCommand, IUndoableCommand>;
    ~ValidateSuggestionCommand() override = default;

    template <class Steps>
    HRESULT bracket(Steps steps)
    {
        auto store = measurementStoreOf(stores_.get());
        suspendSuggestions(store.get(), pointId_);
        const HRESULT hr = steps();
        resumeSuggestions(store.get(), pointId_);
        return hr;
    }

    Holder<IProjectStores> stores_;
    Holder<IUndoableCommand> removal_;
    Holder<IUndoableCommand> addition_;
    std::int32_t pointId_ = -1;
    std::uint32_t toolMode_ = 0xFFFFFFFFu;
};

class SetSuggestionPositionCommand final : public UndoableCommandObject<SetSuggestionPositionCommand> {
public:
    HRESULT init(IProjectStores* stores, const double* position, std::int32_t pointId)
    {
        if (!stores || !position || pointId == -1)
            return E_INVALIDARG;
        stores_.retain(stores);
        std::memcpy(new_, position, sizeof new_);
        pointId_ = pointId;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return store(new_, old_); }
    HRESULT Undo() override { return store(old_, nullptr); }
    HRESULT Redo() override { return store(new_, nullptr); }
    HRESULT GetName(IString** out) override { return commandName(u"Set Suggestion Position", out); }

private:
    friend class ComObject<SetSuggestionPositionCommand, IUndoableCommand>;
    ~SetSuggestionPositionCommand() override = default;

    HRESULT store(const double* position, double* replaced)
    {
        auto points = measurementStoreOf(stores_.get());
        if (!points)
            return E_FAIL;
        points->lock();
        const std::int32_t index = points->findControlPointById(pointId_);
        ControlPoint* point = index >= 0 ? points->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        const HRESULT hr = point && point->suggested ? S_OK : E_UNEXPECTED;
        if (SUCCEEDED(hr)) {
            if (replaced)
                std::memcpy(replaced, point->suggested->position, sizeof old_);
            std::memcpy(point->suggested->position, position, sizeof new_);
        }
        points->unlock();
        return hr;
    }

    Holder<IProjectStores> stores_;
    double old_[4] = {0, 0, 0, 0};
    double new_[4] = {0, 0, 0, 0};
    std::int32_t pointId_ = -1;
};

class HintTask final : public ComObject<HintTask, ITask> {
public:
    HRESULT init(IAppEvents* events, ITask* action, ITask* selector)
    {
        events_.retain(events);
        action_.retain(action);
        selector_.retain(selector);
        return events ? S_OK : E_INVALIDARG;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        TreeSelectRecord record{action_.get(), selector_.get(), -2};
        events_->broadcastAppEvent(kAppEventTreeSelect, &record);
        return S_OK;
    }

private:
    friend class ComObject<HintTask, ITask>;
    ~HintTask() override = default;
    Holder<IAppEvents> events_;
    Holder<ITask> action_;
    Holder<ITask> selector_;
};

class GroupExecutionTask final : public ComObject<GroupExecutionTask, ITask> {
public:
    HRESULT init(ICommandGroup* group)
    {
        if (!group)
            return E_INVALIDARG;
        group_.retain(group);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return group_->Execute(); }

private:
    friend class ComObject<GroupExecutionTask, ITask>;
    ~GroupExecutionTask() override = default;
    Holder<ICommandGroup> group_;
};

HRESULT addCommand(ICommandGroup* group, ITask* task)
{
    if (!group)
        return E_INVALIDARG;
    return group->Add(task);
}

} // namespace

HRESULT createBanSuggestionCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                   std::int32_t measurementId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, BanSuggestionCommand>(out, services, imageId, measurementId);
}

HRESULT postBanSuggestion(const AppServices& services, std::int32_t pointId, std::uint32_t imageId)
{
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    store->lock();
    const std::int32_t index = store->findControlPointById(pointId);
    const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
    const bool lists = point && point->measurements && point->suggested;
    store->unlock();
    if (!lists)
        return S_OK;
    const std::int32_t measurementId = measurementIdOfPoint(store.get(), pointId, imageId, true);
    if (measurementId < 0)
        return S_FALSE;
    Holder<IUndoableCommand> ban;
    VM_RETURN_IF_FAILED(createBanSuggestionCommand(ban.put(), services, imageId, measurementId));
    return submitToMainQueue(services.queues.get(), ban.get());
}

HRESULT createValidateSuggestionCommand(IUndoableCommand** out, const AppServices& services, std::int32_t pointId,
                                        std::uint32_t imageId, const ImageMeasurement& record, std::uint32_t toolMode)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ValidateSuggestionCommand>(out, services, pointId, imageId, record, toolMode);
}

HRESULT createValidateSuggestionCommandAt(IUndoableCommand** out, const AppServices& services, std::int32_t pointId,
                                          std::uint32_t imageId, ImageMeasurement record, std::uint32_t toolMode,
                                          bool override, float x, float y)
{
    if (override) {
        record.x = x;
        record.y = y;
    }
    return createValidateSuggestionCommand(out, services, pointId, imageId, record, toolMode);
}

HRESULT createSetSuggestionPositionCommand(IUndoableCommand** out, IProjectStores* stores, const double* position,
                                           std::int32_t pointId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, SetSuggestionPositionCommand>(out, stores, position, pointId);
}

HRESULT addSetSuggestionPositionToGroup(ICommandGroup* group, IProjectStores* stores, const double* position,
                                        std::int32_t pointId)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetSuggestionPositionCommand(command.put(), stores, position, pointId));
    return addCommand(group, command.get());
}

HRESULT addMoveSuggestionToGroup(ICommandGroup* group, const AppServices& services, std::uint32_t imageId,
                                 std::int32_t pointId, float x, float y)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createMoveSuggestionCommand(command.put(), services, imageId, pointId, x, y));
    return addCommand(group, command.get());
}

HRESULT addSuggestedMeasurementsToGroup(ICommandGroup* group, const AppServices& services, IMeasurementList* list)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createAddMeasurementsListCommand(command.put(), services, list, true, true, nullptr));
    return addCommand(group, command.get());
}

HRESULT addEnableControlPointsToGroup(ICommandGroup* group, const AppServices& services, ISelectionSet* points,
                                      const PropertyValue& value)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        createEditControlPointCommand(command.put(), services, points, kPointPropertyEnabled, value, nullptr));
    return addCommand(group, command.get());
}

HRESULT addEditConstraintToGroup(ICommandGroup* group, const AppServices& services, ISelectionSet* constraints,
                                 std::int32_t property, const PropertyValue& value)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createEditConstraintCommand(command.put(), services, constraints, property, value));
    return addCommand(group, command.get());
}

HRESULT addHintTaskToGroup(ICommandGroup* group, IAppEvents* events, ITask* action, ITask* selector)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, HintTask>(task.put(), events, action, selector)));
    return addCommand(group, task.get());
}

HRESULT postGroupExecutionTask(IAppQueues* queues, ICommandGroup* group)
{
    if (!queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, GroupExecutionTask>(task.put(), group)));
    return queues->postMainTask(task.get());
}

HRESULT controlPointIdsOf(IControlPointStore* store, ISelectionSet* points, std::vector<std::int32_t>& out)
{
    out.clear();
    Holder<IControlPointSet> set;
    if (points && FAILED(points->QueryInterface(IControlPointSet::IID_, reinterpret_cast<void**>(set.put()))))
        return E_INVALIDARG;
    return getControlPointIds(store, set.get(), out);
}

HRESULT clearSelectedSuggestedMeasurements(const AppServices& services, IMeasurementSet* measurements)
{
    if (!measurements)
        return E_INVALIDARG;
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"Clear Suggested Measurements"));
    MeasurementSetIterator it;
    for (measurements->begin(it); it.node; it.table->next(it)) {
        const std::uint32_t imageId = it.node->value.first;
        const std::int32_t pointId = static_cast<std::int32_t>(it.node->value.second);
        ImageMeasurement found{};
        std::uint32_t suggested = 0;
        const HRESULT hr = getImageMeasurement(store.get(), &found, &suggested, pointId, imageId);
        VM_RETURN_IF_FAILED(hr);
        if (hr != S_OK || !suggested)
            continue;
        Holder<IUndoableCommand> removal;
        VM_RETURN_IF_FAILED(createRemoveMeasurementCommand(removal.put(), services, imageId, found.id, true));
        VM_RETURN_IF_FAILED(group->Add(removal.get()));
    }
    return submitToMainQueue(services.queues.get(), group.get());
}

HRESULT createClearSuggestedMeasurementsCommand(const AppServices& services, const std::int32_t* pointIds,
                                                std::uint32_t count, ICommandGroup** out)
{
    if (!out || (!pointIds && count))
        return E_INVALIDARG;
    *out = nullptr;
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"Clear Suggested Measurements"));
    struct Found {
        std::uint32_t imageId;
        std::int32_t measurementId;
    };
    std::vector<Found> found;
    store->lock();
    VM_RETURN_IF_FAILED(answerOutOfMemory(
        [&] {
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::int32_t index = store->findControlPointById(pointIds[k]);
                const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index))
                                                       : nullptr;
                const PointMeasurementList* list = point ? point->suggested : nullptr;
                for (std::uint32_t e = 0; list && e < list->count; ++e) {
                    const PointMeasurementEntry& entry = list->entries()[e];
                    std::uint32_t n = 0;
                    const ImageMeasurement* array = store->getImageMeasurements(entry.inputId, &n, true);
                    if (array && entry.twinIndex < n)
                        found.push_back(Found{entry.inputId, array[entry.twinIndex].id});
                }
            }
            return S_OK;
        },
        [&] { store->unlock(); }));
    store->unlock();
    for (const Found& f : found) {
        Holder<IUndoableCommand> removal;
        VM_RETURN_IF_FAILED(createRemoveMeasurementCommand(removal.put(), services, f.imageId, f.measurementId, true));
        VM_RETURN_IF_FAILED(group->Add(removal.get()));
    }
    *out = group.detach();
    return *out ? S_OK : E_FAIL;
}

HRESULT buildClearSuggestedMeasurementsCommand(const AppServices& services, ISelectionSet* points, ICommandGroup** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    std::vector<std::int32_t> ids;
    VM_RETURN_IF_FAILED(controlPointIdsOf(measurementStoreOf(services.stores.get()).get(), points, ids));
    const std::int32_t none = 0;
    return createClearSuggestedMeasurementsCommand(services, ids.empty() ? &none : ids.data(),
                                                   static_cast<std::uint32_t>(ids.size()), out);
}

HRESULT createResetSuggestionsCommand(IUndoableCommand** out, const AppServices& services, ISelectionSet* points)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    return answerOutOfMemory([&] {
        std::vector<std::int32_t> ids;
        store->lock();
        const HRESULT listed = controlPointIdsOf(store.get(), points, ids);
        store->unlock();
        VM_RETURN_IF_FAILED(listed);
        return createObject<IUndoableCommand, ResetSuggestionsCommand>(out, services, std::move(store), std::move(ids));
    });
}

HRESULT visitControlPointIndices(IUnknown* command, const ControlPointIndexVisitor& visit)
{
    Holder<IResetSuggestionsPoints> points;
    if (!command || !visit ||
        FAILED(command->QueryInterface(IResetSuggestionsPoints::IID_, reinterpret_cast<void**>(points.put()))))
        return E_INVALIDARG;
    IControlPointStore* store = points->pointStore();
    std::uint32_t count = 0;
    const std::int32_t* ids = points->pointIds(&count);
    if (!store)
        return E_FAIL;
    HRESULT last = S_OK;
    for (std::uint32_t k = 0; k < count; ++k) {
        store->lock();
        const std::int32_t index = store->findControlPointById(ids[k]);
        store->unlock();
        if (index < 0)
            continue;
        last = visit(k, static_cast<std::uint32_t>(index));
        if (FAILED(last))
            return last;
    }
    return last;
}

HRESULT resetSuggestionsOfPoints(const AppServices& services, ISelectionSet* points)
{
    Holder<IUndoableCommand> reset;
    VM_RETURN_IF_FAILED(createResetSuggestionsCommand(reset.put(), services, points));
    return submitToMainQueue(services.queues.get(), reset.get());
}

HRESULT clearSuggestedMeasurementsOfPoints(const AppServices& services, ISelectionSet* points)
{
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(buildClearSuggestedMeasurementsCommand(services, points, group.put()));
    return submitToMainQueue(services.queues.get(), group.get());
}

} // namespace vm

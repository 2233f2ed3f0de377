/*
 * Turns a set of image and point keys into one command group that moves measurements between
 * control points; the store's contents change when the submitted group runs, not while it is
 * built. The three set-based functions share one shape: take a store reference, create a group,
 * walk the set with forEachEntry, and let the callback copy a record and append its removal. Each
 * addition follows its removal, except in createPointFromMeasurements, which gathers the records
 * in a list and adds them once after the walk. A failure returns before submitGroup, so a
 * half-built group is dropped.
 */
#include "applications/app/jobs/controlpoints/measurement_transfer.h"

#include "applications/app/context/notification_posting.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"

namespace vm {

namespace {

inline constexpr std::uint32_t kDuplicateTitle = 6624;
inline constexpr std::uint32_t kDuplicateText = 6625;
inline constexpr std::uint32_t kDuplicatesText = 6626;
inline constexpr std::uint32_t kDuplicateNotificationFlags = 32;

HRESULT appendCommand(ICommandGroup* group, IUndoableCommand* command) { return group->Add(command); }

HRESULT submitGroup(const AppServices& services, ICommandGroup* group)
{
    return submitToMainQueue(services.queues.get(), group);
}

struct SetEntry {
    std::uint32_t imageId;
    std::int32_t pointId;
};

// Calls visit once for each key of the set and stops at the first failing result, which it
// returns; an empty set gives S_OK without a call. A visitor that wants to skip a key must
// therefore return a success code.
template <class Visit>
HRESULT forEachEntry(IMeasurementSet* set, Visit visit)
{
    MeasurementSetIterator it;
    for (set->begin(it); it.node; it.table->next(it)) {
        const SetEntry entry{it.node->value.first, static_cast<std::int32_t>(it.node->value.second)};
        VM_RETURN_IF_FAILED(visit(entry));
    }
    return S_OK;
}

// The record of the point's defined measurement in the image, found from
// the end of the point's list; false when there is none or its position
// lies outside the image's defined array.
bool definedRecordOf(IControlPointStore* store, const ControlPoint* point, std::uint32_t imageId, ImageMeasurement& out)
{
    return findPointMeasurement(&out, store, point, imageId, false) == 1;
}

// Ids and indices differ, so the id is looked up first; a negative index means that no point has
// it. The pointer leads into the store, so callers hold a ControlPointStoreLock for as long as
// they use it.
const ControlPoint* pointWithId(IControlPointStore* store, std::int32_t id)
{
    const std::int32_t index = store->findControlPointById(id);
    return index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
}

// One key of a transfer: appends its removal and addition, or counts a
// duplicate, or skips it.
HRESULT transferEntry(const AppServices& services, IControlPointStore* store, ICommandGroup* group,
                      const SetEntry& entry, std::int32_t targetId, std::uint32_t& duplicates)
{
    // A measurement already on the target stays as it is; without this test its own record would
    // be found on the target below and counted as a duplicate.
    if (entry.pointId == targetId)
        return S_OK;
    ImageMeasurement record{};
    std::uint32_t suggested = 0;
    const HRESULT found = getImageMeasurement(store, &record, &suggested, entry.pointId, entry.imageId);
    // A suggestion, a success code other than S_OK and E_UNEXPECTED each skip this key and let the
    // walk go on; any other failure ends the whole transfer.
    if (found != S_OK || suggested)
        return SUCCEEDED(found) || found == E_UNEXPECTED ? S_OK : found;
    ControlPointStoreLock lock(store);
    const ControlPoint* target = pointWithId(store, targetId);
    if (!target)
        return E_UNEXPECTED;
    ImageMeasurement existing{};
    if (definedRecordOf(store, target, entry.imageId, existing)) {
        ++duplicates;
        return S_OK;
    }
    // The removal names the measurement by record.id, so it has to be built before the id is reset
    // to -1 below.
    VM_RETURN_IF_FAILED(addRemoveMeasurement(group, services, entry.imageId, record.id, false));
    ImageMeasurement suggestion{};
    if (findPointMeasurement(&suggestion, store, target, entry.imageId, true) == 1)
        VM_RETURN_IF_FAILED(addRemoveMeasurement(group, services, entry.imageId, suggestion.id, true));
    record.controlPoint = -1;
    record.id = -1;
    return addAddMeasurement(group, services, entry.imageId, record, targetId);
}

} // namespace

HRESULT addRemoveMeasurement(ICommandGroup* group, const AppServices& services, std::uint32_t imageId,
                             std::int32_t measurementId, bool suggested)
{
    if (!group)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createRemoveMeasurementCommand(command.put(), services, imageId, measurementId, suggested));
    return appendCommand(group, command.get());
}

HRESULT addAddMeasurement(ICommandGroup* group, const AppServices& services, std::uint32_t imageId,
                          const ImageMeasurement& record, std::int32_t targetId)
{
    if (!group)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createAddMeasurementsCommand(command.put(), services, imageId, &record, targetId));
    return appendCommand(group, command.get());
}

HRESULT addAddMeasurementsFromList(ICommandGroup* group, const AppServices& services, IMeasurementList* list)
{
    if (!group || !list)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    // The suggested flag is false for the whole list, even when createPointFromMeasurements filled
    // some items from suggestions.
    VM_RETURN_IF_FAILED(createAddMeasurementsListCommand(command.put(), services, list, false, false, nullptr));
    return appendCommand(group, command.get());
}

HRESULT transferMeasurements(const AppServices& services, IMeasurementSet* set, std::int32_t targetId)
{
    if (!set)
        return E_INVALIDARG;
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    {
        ControlPointStoreLock lock(store.get());
        if (!pointWithId(store.get(), targetId))
            return E_UNEXPECTED;
    }
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"Transfer Control Point Measurements"));
    std::uint32_t duplicates = 0;
    VM_RETURN_IF_FAILED(forEachEntry(set, [&](const SetEntry& entry) {
        return transferEntry(services, store.get(), group.get(), entry, targetId, duplicates);
    }));
    // An empty group would give the history a step that undoes nothing.
    if (group->GetCount() > 0)
        VM_RETURN_IF_FAILED(submitGroup(services, group.get()));
    // The result is ignored, so that a failed notification does not make the submitted edit look
    // failed. If two of three movable keys are duplicates, the group holds the one move and the
    // plural text is shown.
    if (duplicates > 0)
        (void)postNotification(services, 0, kDuplicateTitle, duplicates == 1 ? kDuplicateText : kDuplicatesText,
                               kDuplicateNotificationFlags, nullptr, 0, GUID{}, 0, nullptr);
    return S_OK;
}

HRESULT splitMeasurementsToNewPoints(const AppServices& services, IMeasurementSet* set)
{
    if (!set)
        return E_INVALIDARG;
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"d&d Control Points"));
    VM_RETURN_IF_FAILED(forEachEntry(set, [&](const SetEntry& entry) -> HRESULT {
        ImageMeasurement record{};
        {
            ControlPointStoreLock lock(store.get());
            const ControlPoint* point = pointWithId(store.get(), entry.pointId);
            if (!point || !definedRecordOf(store.get(), point, entry.imageId, record))
                return S_OK;
        }
        VM_RETURN_IF_FAILED(addRemoveMeasurement(group.get(), services, entry.imageId, record.id, false));
        record.controlPoint = -1;
        record.id = -1;
        // Each call passes -1, so two measurements of the same point end up on two new points
        // rather than together on one.
        return addAddMeasurement(group.get(), services, entry.imageId, record, -1);
    }));
    return submitGroup(services, group.get());
}

HRESULT createPointFromMeasurements(const AppServices& services, IMeasurementSet* set)
{
    if (!set)
        return E_INVALIDARG;
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    Holder<IMeasurementList> list;
    VM_RETURN_IF_FAILED(createMeasurementList(list.put(), set->count()));
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"Create New Control Point With Measurements"));
    VM_RETURN_IF_FAILED(forEachEntry(set, [&](const SetEntry& entry) -> HRESULT {
        ImageMeasurement record{};
        std::uint32_t suggested = 0;
        const HRESULT found = getImageMeasurement(store.get(), &record, &suggested, entry.pointId, entry.imageId);
        // Unlike in transferEntry, a suggestion is taken too; its kind is kept in suggested so
        // that the removal looks in the right list.
        if (found != S_OK)
            return SUCCEEDED(found) || found == E_UNEXPECTED ? S_OK : found;
        MeasurementItem* item = nullptr;
        VM_RETURN_IF_FAILED(list->append(&item));
        item->record = record;
        item->record.controlPoint = -1;
        item->record.id = -1;
        item->pointId = -1;
        item->imageId = entry.imageId;
        return addRemoveMeasurement(group.get(), services, entry.imageId, record.id, suggested != 0);
    }));
    // Added after all removals as a single command: the items share the target -1 and so land on
    // one point, where one command per item would create a point each. With no item collected this
    // fails and nothing is submitted.
    VM_RETURN_IF_FAILED(addAddMeasurementsFromList(group.get(), services, list.get()));
    return submitGroup(services, group.get());
}

} // namespace vm

/*
 * Builds the undoable commands that add, remove and move image measurements of control points,
 * with helpers that look measurements up and submit work to the main queue. A factory checks its
 * arguments and keeps the services; the store changes only when a command runs. Each command
 * follows the same path: find the point by id, change the store under its lock, unlock, then
 * broadcast an event for the views. Point ids are kept between runs, while indexes are looked up
 * afresh each time, because removing and re-creating points can change them. Undo relies on what
 * the last forward run recorded, such as the log of additions, the list position or the old
 * coordinates.
 */
#include "applications/app/jobs/controlpoints/measurement_commands.h"

#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/task_executor.h"

#include <new>
#include <vector>

namespace vm {

// A null `stores` gives an empty holder, so callers need to test only the result.
Holder<IControlPointStore> measurementStoreOf(IProjectStores* stores)
{
    return Holder<IControlPointStore>(stores ? stores->controlPointStore() : nullptr);
}

// The caller keeps its own reference to `task`. No queues at all gives E_UNEXPECTED, and a call
// that succeeds without delivering an executor gives E_FAIL.
HRESULT submitToMainQueue(IAppQueues* queues, ITask* task)
{
    if (!queues)
        return E_UNEXPECTED;
    Holder<ITaskExecutor> main;
    VM_RETURN_IF_FAILED(queues->getTaskExecutor(main.put()));
    if (!main)
        return E_FAIL;
    return main->Submit(task);
}

// Shared body of the GetName methods. `*out` is set only once the string exists, so a failure
// leaves it null.
HRESULT commandName(const char16_t* text, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    StringHolder name;
    VM_RETURN_IF_FAILED(setString(name, text));
    *out = name.detach();
    return S_OK;
}

// Takes no lock itself: the caller must hold the store's lock for the call and for as long as it
// uses the returned pointers, which point into the store. Either output may be null, and both are
// cleared first, so a failure never leaves an old pointer behind.
HRESULT findMeasurementAndPoint(IControlPointStore* store, std::uint32_t imageId, std::int32_t measurementId,
                                bool suggested, ImageMeasurement** outRecord, ControlPoint** outPoint)
{
    if (outRecord)
        *outRecord = nullptr;
    if (outPoint)
        *outPoint = nullptr;
    if (!store)
        return E_FAIL;
    const std::int32_t at = store->findMeasurementById(imageId, measurementId, suggested);
    std::uint32_t n = 0;
    ImageMeasurement* array = store->getImageMeasurements(imageId, &n, suggested);
    // The sign test must come before the cast, which would turn -1 into a huge index. A record's
    // `controlPoint` is an index into the store's points, not an id, and a value below 0 means the
    // record belongs to no point.
    if (at < 0 || !array || static_cast<std::uint32_t>(at) >= n || array[at].controlPoint < 0)
        return E_INVALIDARG;
    ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(array[at].controlPoint));
    if (!point)
        return E_INVALIDARG;
    if (outRecord)
        *outRecord = &array[at];
    if (outPoint)
        *outPoint = point;
    return S_OK;
}

// Takes the store's lock itself and returns -1 for a null store, an unknown point or an image the
// point has no measurement in. The result is a copy, so it can be used after the unlock, though
// the measurement may be gone by then.
std::int32_t measurementIdOfPoint(IControlPointStore* store, std::int32_t pointId, std::uint32_t imageId,
                                  bool suggested)
{
    if (!store)
        return -1;
    store->lock();
    std::int32_t id = -1;
    const std::int32_t index = store->findControlPointById(pointId);
    if (const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr) {
        const PointMeasurementList* list = suggested ? point->suggested : point->measurements;
        const std::int32_t e = findLastMeasurementOfImage(list, imageId);
        std::uint32_t n = 0;
        const ImageMeasurement* array = store->getImageMeasurements(imageId, &n, suggested);
        // The point's list and the image's array describe the same measurement from two sides, and
        // `twinIndex` leads from the first to the second. With a twin index of 4 and n = 6 the id
        // comes from array[4]; a twin index of 6 would leave -1.
        if (e >= 0 && array && list->entries()[e].twinIndex < n)
            id = array[list->entries()[e].twinIndex].id;
    }
    store->unlock();
    return id;
}

namespace {

// One addition of the latest run, kept for choosing the selection. The command's log holds the
// same additions as events, for Undo.
struct AddedMeasurement {
    std::int32_t measurementId;
    std::uint32_t imageId;
    std::int32_t pointId;
};

// Posts the selection that follows an addition; a selection that cannot be
// made or posted is not the command's failure.
void postSelection(IAppQueues* queues, ISelectionSet* first, ISelectionSet* second)
{
    IUnknown* members[2] = {first, second};
    Holder<ITask> task;
    // With no second set the count is 1, so the null member is never read.
    if (SUCCEEDED(createSetSelectionCommandChecked(task.put(), second ? 2 : 1, members)) && task)
        (void)submitToMainQueue(queues, task.get());
}

// Adds measurements and creates the points they need. The single form holds one item and selects
// the new measurement afterwards; the other `init` takes a list, where `listForm` decides whether
// unnamed new items get a point each or share one. Undo removes the created points and the added
// measurements, and Redo brings the points back under their former ids.
class AddMeasurementsCommand final : public UndoableCommandObject<AddMeasurementsCommand> {
public:
    // Single form. A `pointId` below 0 asks for a new point. Otherwise the point must exist
    // (E_INVALIDARG) and must not yet have a measurement in this image (E_UNEXPECTED). The record
    // is copied, so the caller's may go away after the call.
    HRESULT init(const AppServices& services, std::uint32_t imageId, const ImageMeasurement* record,
                 std::int32_t pointId)
    {
        if (!hasServices(services) || !record)
            return E_INVALIDARG;
        services_ = services;
        auto store = measurementStoreOf(services.stores.get());
        if (!store)
            return E_FAIL;
        if (pointId >= 0) {
            store->lock();
            const std::int32_t index = store->findControlPointById(pointId);
            const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
            const HRESULT hr = index < 0                                                                 ? E_INVALIDARG
                               : !point || findLastMeasurementOfImage(point->measurements, imageId) >= 0 ? E_UNEXPECTED
                                                                                                         : S_OK;
            store->unlock();
            VM_RETURN_IF_FAILED(hr);
        }
        VM_RETURN_IF_FAILED(createMeasurementList(list_.put(), 4));
        MeasurementItem* item = nullptr;
        VM_RETURN_IF_FAILED(list_->append(&item));
        item->record = *record;
        // The index is filled in at each run, and an id of -1 tells addItem to adopt the one the
        // store assigns.
        item->record.controlPoint = -1;
        item->record.id = -1;
        item->pointId = pointId;
        item->imageId = imageId;
        return S_OK;
    }
    // Copies the usable items into a list of its own, so later changes to the caller's list have
    // no effect. Items that cannot be added are dropped without an error; only when nothing is
    // left, as with an empty list, does it fail with E_FAIL.
    HRESULT init(const AppServices& services, IMeasurementList* list, bool listForm, bool suggested,
                 IProgressReportCallback* progress)
    {
        if (!hasServices(services) || !list)
            return E_INVALIDARG;
        services_ = services;
        listForm_ = listForm;
        suggested_ = suggested;
        progress_.retain(progress);
        auto store = measurementStoreOf(services.stores.get());
        if (!store)
            return E_FAIL;
        MeasurementItem* items = nullptr;
        std::uint32_t count = 0;
        VM_RETURN_IF_FAILED(list->items(&items, &count));
        VM_RETURN_IF_FAILED(createMeasurementList(list_.put(), count));
        store->lock();
        HRESULT hr = S_OK;
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            const MeasurementItem& item = items[i];
            // -1 asks for a new point, so there is nothing to check. An existing point is refused
            // if it has either a measurement or a suggestion in the image, whichever kind this
            // command adds. Two items of the list for the same point and image both pass here,
            // since neither is in the store yet.
            if (item.pointId != -1) {
                const std::int32_t index = store->findControlPointById(item.pointId);
                const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index))
                                                       : nullptr;
                if (!point || findLastMeasurementOfImage(point->measurements, item.imageId) >= 0 ||
                    findLastMeasurementOfImage(point->suggested, item.imageId) >= 0)
                    continue;
            }
            MeasurementItem* copy = nullptr;
            hr = list_->append(&copy);
            if (SUCCEEDED(hr)) {
                *copy = item;
                ++kept;
            }
        }
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        return kept ? S_OK : E_FAIL;
    }

    // The first run is a Redo with `firstRun_` set, which makes it record the new point ids and
    // the project's old modified flag. The selection is posted only here, so a later Redo leaves
    // the selection alone.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        firstRun_ = true;
        const HRESULT hr = Redo();
        firstRun_ = false;
        if (SUCCEEDED(hr))
            selectAdded();
        return hr;
    }

    // Replays the whole list in order. The order matters, because the n-th point created takes the
    // n-th recorded id.
    HRESULT Redo() override
    {
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        // Start clean: the cursor must be 0 for the ids to line up with the points, and the log
        // must hold this run only, or Undo would remove measurements twice.
        createdCursor_ = 0;
        log_.clear();
        added_.clear();
        // The items are changed during the loop: addItem writes the assigned measurement id back,
        // and the next run reads it.
        MeasurementItem* items = nullptr;
        std::uint32_t count = 0;
        VM_RETURN_IF_FAILED(list_->items(&items, &count));
        for (std::uint32_t i = 0; i < count; ++i)
            VM_RETURN_IF_FAILED(addItem(store.get(), items[i]));
        services_.events->broadcastAppEvent(kAppEventControlPointAdded, nullptr);
        if (targetPointId_ >= 0)
            services_.events->broadcastAppEvent(kAppEventControlPointAdded, &targetPointId_);
        // The store's former flag is taken again on each run, but the project's only on the first,
        // so a Redo does not replace the value that Undo gives back.
        previousStore_ = store->setModified(true);
        const bool wasModified = services_.project->markProjectModified(true);
        if (firstRun_)
            previousProject_ = wasModified;
        return S_OK;
    }

    // Created points go first, then the logged measurements, both newest first. The recorded ids
    // stay in `createdIds_` for the next Redo.
    HRESULT Undo() override
    {
        // Forget the shared new point. Otherwise the next Redo would look for a point that is
        // about to be removed and fail with E_UNEXPECTED instead of creating it.
        targetPointId_ = -1;
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        (void)store->setModified(previousStore_);
        (void)services_.project->markProjectModified(previousProject_);
        // `k-- > 0` tests before it decrements, so the unsigned counter stops cleanly at 0. With a
        // cursor of 3 the loop visits 2, 1 and 0, and with 0 it does not run.
        for (std::size_t k = createdCursor_; k-- > 0;) {
            std::int32_t id = createdIds_[k];
            const std::int32_t index = store->findControlPointById(id);
            if (index >= 0 && store->removeControlPoint(static_cast<std::uint32_t>(index)))
                services_.events->broadcastAppEvent(kAppEventControlPointRemoved, &id);
        }
        // The event is sent even for a measurement that went with its point, so views hear of each
        // one. A point that still exists but no longer has the measurement gives no event.
        for (std::size_t k = log_.size(); k-- > 0;) {
            MeasurementEvent event = log_[k];
            const std::int32_t index = store->findControlPointById(static_cast<std::int32_t>(event.pointId));
            // A point created by this command took its measurements along.
            if (index < 0 || store->removeMeasurement(static_cast<std::uint32_t>(index), event.imageId, nullptr,
                                                      suggested_, nullptr))
                services_.events->broadcastAppEvent(kAppEventMeasurementRemoved, &event);
        }
        log_.clear();
        added_.clear();
        createdCursor_ = 0;
        return S_OK;
    }

    HRESULT GetName(IString** out) override { return commandName(u"Add Control Points Measurements", out); }

private:
    friend class ComObject<AddMeasurementsCommand, IUndoableCommand>;
    ~AddMeasurementsCommand() override = default;

    // The view service is not needed by this command and so is not required here.
    static bool hasServices(const AppServices& services)
    {
        return services.stores && services.events && services.project && services.queues;
    }

    // Sets `index` to the point that the item shall use. Runs inside addItem's lock and takes none
    // itself.
    HRESULT createPoint(IControlPointStore* store, const MeasurementItem& item, std::int32_t& index)
    {
        // Outside the list form, new items share one point: the first creates it and the following
        // ones land here. In the list form each call creates another point.
        if (!listForm_ && targetPointId_ >= 0) {
            index = store->findControlPointById(targetPointId_);
            return index >= 0 ? S_OK : E_UNEXPECTED;
        }
        std::int32_t requested = -1;
        // On a Redo the point asks for the id it had before. If the first run created points 7, 8
        // and 9, the cursor walks through 0, 1 and 2 and requests them in that order; running past
        // the recorded ids is E_UNEXPECTED.
        if (!firstRun_) {
            if (createdCursor_ >= createdIds_.size())
                return E_UNEXPECTED;
            requested = createdIds_[createdCursor_];
        }
        std::int32_t id = -1;
        std::uint32_t at = 0;
        VM_RETURN_IF_FAILED(addNewControlPoint(store, &id, &at, requested, 0xFFFFFFFFu));
        if (firstRun_) {
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                createdIds_.push_back(id);
                return S_OK;
            }));
        }
        // Counts the points made in this run, which is also how many Undo has to remove.
        ++createdCursor_;
        if (!listForm_ && targetPointId_ < 0)
            targetPointId_ = id;
        // The name lets later items find this point: of two new items with the same name, the
        // first creates the point and the second is added to it.
        if (item.name)
            if (ControlPoint* point = store->controlPointAt(at))
                assignInterface(point->name, item.name.get());
        index = static_cast<std::int32_t>(at);
        return S_OK;
    }

    // Finds or creates the item's point, adds the measurement and logs it. The store is locked
    // from the lookup to the last use of a store pointer, and the event goes out after the unlock.
    HRESULT addItem(IControlPointStore* store, MeasurementItem& item)
    {
        store->lock();
        std::int32_t index = -1;
        // An item without a point id is matched by name first, and an empty name matches nothing.
        // An index below 0 from either lookup leads to createPoint.
        if (item.pointId < 0) {
            const char16_t* name = stringText(item.name);
            index = name && *name ? store->findControlPointByName(name) : -1;
        } else {
            index = store->findControlPointById(item.pointId);
        }
        HRESULT hr = index < 0 ? createPoint(store, item, index) : S_OK;
        const ControlPoint* point = SUCCEEDED(hr) ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        if (SUCCEEDED(hr) && !point)
            hr = E_UNEXPECTED;
        if (FAILED(hr)) {
            store->unlock();
            return hr;
        }
        // Copied while the lock is held, because `point` must not be used after the unlock.
        const std::int32_t pointId = point->id;
        // Only the copy gets the index, since the point may sit at another index when the command
        // runs again.
        ImageMeasurement record = item.record;
        record.controlPoint = index;
        ImageMeasurement* added = nullptr;
        hr = store->addMeasurement(item.imageId, &record, &added, suggested_, -1);
        if (hr == S_OK && added) {
            // On the first addition the item takes the store's id. On a Redo the old id is put
            // back on the new record, so commands and events that refer to the measurement by id
            // still match. An id that came with a list item is kept in the same way.
            if (item.record.id < 0)
                item.record.id = added->id;
            else
                added->id = item.record.id;
        }
        store->unlock();
        // A success code other than S_OK means that nothing was added. The item is then passed
        // over without an event or a log entry, so Undo does not touch it.
        if (hr != S_OK)
            return FAILED(hr) ? hr : S_OK;
        MeasurementEvent event{item.imageId, static_cast<std::uint32_t>(item.record.id),
                               static_cast<std::uint32_t>(pointId), suggested_ ? 0u : 1u};
        services_.events->broadcastAppEvent(kAppEventMeasurementAdded, &event);
        return answerOutOfMemory([&] {
            log_.push_back(event);
            added_.push_back(AddedMeasurement{item.record.id, item.imageId, pointId});
            return S_OK;
        });
    }

    // Chooses the selection from what was really added, which can be less than the list holds.
    // Errors end it quietly, since the additions themselves have succeeded.
    void selectAdded()
    {
        if (added_.empty())
            return;
        // `points` stays empty when several points are involved. That is harmless below, because
        // it is used only for a single addition, which has just one point.
        bool onePoint = true;
        for (const AddedMeasurement& a : added_)
            onePoint = onePoint && a.pointId == added_[0].pointId;
        Holder<IControlPointSet> points;
        if (onePoint &&
            FAILED(createSingleControlPointSet(points.put(), static_cast<std::uint32_t>(added_[0].pointId))))
            return;
        // The list form selects the point, not the measurement, and selects nothing after two or
        // more additions.
        if (listForm_) {
            if (added_.size() == 1)
                postSelection(services_.queues.get(), points.get(), nullptr);
            return;
        }
        Holder<IMeasurementSet> measurements;
        if (FAILED(createMeasurementSet(measurements.put())))
            return;
        for (const AddedMeasurement& a : added_)
            if (FAILED(measurements->add(static_cast<std::uint32_t>(a.measurementId),
                                         MeasurementValues{a.imageId, static_cast<std::uint32_t>(a.pointId)})))
                return;
        // One addition selects the measurement together with its point; several select the
        // measurements alone.
        postSelection(services_.queues.get(), measurements.get(), added_.size() == 1 ? points.get() : nullptr);
    }

    AppServices services_;
    Holder<IMeasurementList> list_;
    Holder<IProgressReportCallback> progress_;
    // The new point shared by items outside the list form; -1 until a run creates it and again
    // after Undo.
    std::int32_t targetPointId_ = -1;
    // Ids of the created points in order of creation. Filled by the first run and only read later.
    std::vector<std::int32_t> createdIds_;
    // Number of points the current run has created, and so the place of the next id to reuse.
    std::size_t createdCursor_ = 0;
    std::vector<MeasurementEvent> log_;
    std::vector<AddedMeasurement> added_;
    bool listForm_ = false;
    bool suggested_ = false;
    bool previousStore_ = false;
    bool previousProject_ = false;
    bool firstRun_ = false;
};

// ---------------------------------------------------------------------------

class RemoveMeasurementCommand final : public UndoableCommandObject<RemoveMeasurementCommand> {
public:
    HRESULT init(const AppServices& services, std::uint32_t imageId, std::int32_t measurementId, bool suggested)
    {
        if (!services.stores || !services.project || !services.events)
            return E_INVALIDARG;
        services_ = services;
        imageId_ = imageId;
        measurementId_ = measurementId;
        suggested_ = suggested;
        return S_OK;
    }
    // Resolves the measurement id once and keeps a copy of the record. Undo and Redo work from
    // that copy, as the original leaves the store with the removal.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        store->lock();
        ImageMeasurement* record = nullptr;
        ControlPoint* point = nullptr;
        HRESULT hr = findMeasurementAndPoint(store.get(), imageId_, measurementId_, suggested_, &record, &point);
        if (SUCCEEDED(hr)) {
            record_ = *record;
            // Swaps the index for the point's id, which still finds the point after others have
            // been removed.
            record_.controlPoint = point->id;
        }
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        hr = remove();
        // S_FALSE counts as success here: the measurement is gone and only the rejected list did
        // not change.
        executed_ = SUCCEEDED(hr);
        if (executed_)
            (void)services_.project->markProjectModified(true);
        return hr;
    }
    // After a failed first run there is nothing to repeat or take back, so Redo and Undo do
    // nothing and return S_OK.
    HRESULT Redo() override { return executed_ ? remove() : S_OK; }
    // The point must still exist, or the call fails with E_UNEXPECTED before anything is changed.
    HRESULT Undo() override
    {
        if (!executed_)
            return S_OK;
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        store->lock();
        const std::int32_t index = store->findControlPointById(record_.controlPoint);
        if (index < 0) {
            store->unlock();
            return E_UNEXPECTED;
        }
        (void)store->setModified(previousStore_);
        ImageMeasurement m = record_;
        m.controlPoint = index;
        ImageMeasurement* added = nullptr;
        // `position_` puts the record back at the place it was removed from.
        HRESULT hr = store->addMeasurement(imageId_, &m, &added, suggested_, position_);
        if (hr == S_OK && added) {
            // The re-added record gets its former id, which the event below also reports.
            added->id = measurementId_;
            if (PointSuggestionState* state = store->getSuggestionState(static_cast<std::uint32_t>(index));
                state && hasState_) {
                hr = answerOutOfMemory([&] {
                    state->rejectedImages = keptRejected_;
                    return hr;
                });
                state->componentGuid = keptGuid_;
            }
        } else if (hr == S_FALSE) {
            hr = E_UNEXPECTED;
        }
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        MeasurementEvent event{imageId_, static_cast<std::uint32_t>(measurementId_),
                               static_cast<std::uint32_t>(record_.controlPoint), suggested_ ? 0u : 1u};
        services_.events->broadcastAppEvent(kAppEventMeasurementAdded, &event);
        return S_OK;
    }
    HRESULT GetName(IString** out) override { return commandName(u"RemoveControlPointMeasurementCommand", out); }

private:
    friend class ComObject<RemoveMeasurementCommand, IUndoableCommand>;
    ~RemoveMeasurementCommand() override = default;

    // The forward step of both Invoke and Redo; needs `record_` to hold the point's id. Returns
    // S_FALSE when the measurement was removed but no image was newly rejected.
    HRESULT remove()
    {
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        previousStore_ = store->setModified(true);
        store->lock();
        const std::int32_t index = store->findControlPointById(record_.controlPoint);
        std::int32_t position = -1;
        if (index < 0 ||
            !store->removeMeasurement(static_cast<std::uint32_t>(index), imageId_, nullptr, suggested_, &position)) {
            store->unlock();
            return E_UNEXPECTED;
        }
        position_ = position;
        HRESULT hr = S_OK;
        if (PointSuggestionState* state = store->getSuggestionState(static_cast<std::uint32_t>(index))) {
            hasState_ = true;
            hr = answerOutOfMemory([&] {
                // The copy must be taken before the image is appended. With rejected images 3 and
                // 5 and a removal in image 7, the copy holds 3 and 5 and the state 3, 5 and 7;
                // Undo writes 3 and 5 back.
                keptRejected_ = state->rejectedImages;
                keptGuid_ = state->componentGuid;
                bool present = false;
                for (std::uint32_t image : state->rejectedImages)
                    present = present || image == imageId_;
                // An image already on the list is not entered twice.
                if (present)
                    hr = S_FALSE;
                else
                    state->rejectedImages.push_back(imageId_);
                return hr;
            });
        } else {
            hasState_ = false;
            keptRejected_.clear();
            hr = S_FALSE;
        }
        store->unlock();
        // Views drop the measurement in every case: it is gone.
        MeasurementEvent event{imageId_, static_cast<std::uint32_t>(measurementId_),
                               static_cast<std::uint32_t>(record_.controlPoint), suggested_ ? 0u : 1u};
        services_.events->broadcastAppEvent(kAppEventMeasurementRemoved, &event);
        return hr;
    }

    AppServices services_;
    std::uint32_t imageId_ = 0;
    std::int32_t measurementId_ = -1;
    // Place of the removed record as reported by the store; taken anew on each removal.
    std::int32_t position_ = -1;
    ImageMeasurement record_{}; // its point field holds the point id
    std::vector<std::uint32_t> keptRejected_;
    GUID keptGuid_ = GUID_NULL;
    // Whether the last removal found a suggestion state. Without one, Undo has nothing to restore
    // there.
    bool hasState_ = false;
    bool suggested_ = false;
    bool previousStore_ = false;
    bool executed_ = false;
};

// ---------------------------------------------------------------------------

class MoveMeasurementCommand final : public UndoableCommandObject<MoveMeasurementCommand> {
public:
    HRESULT init(const AppServices& services, std::uint32_t imageId, std::int32_t pointId, float x, float y,
                 bool suggested)
    {
        if (!services.stores || !services.project || !services.events || !services.views)
            return E_INVALIDARG;
        services_ = services;
        imageId_ = imageId;
        pointId_ = pointId;
        newX_ = x;
        newY_ = y;
        suggested_ = suggested;
        return S_OK;
    }
    // Saves the old position before anything moves. If the point has no measurement in the image,
    // the store's flag is put back and the call fails with E_FAIL.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        previousStore_ = store->setModified(true);
        store->lock();
        const PointMeasurementEntry* entry = findEntry(store.get());
        if (entry) {
            oldX_ = entry->x;
            oldY_ = entry->y;
        }
        store->unlock();
        // Only compared with null here; after the unlock the entry itself must not be read.
        if (!entry) {
            (void)store->setModified(previousStore_);
            return E_FAIL;
        }
        const HRESULT hr = apply(newX_, newY_, true);
        executed_ = SUCCEEDED(hr);
        return hr;
    }
    HRESULT Redo() override { return executed_ ? apply(newX_, newY_, true) : S_OK; }
    // Undo also returns the store's flag to its value before the first run, while a Redo sets it
    // to true again.
    HRESULT Undo() override { return executed_ ? apply(oldX_, oldY_, previousStore_) : S_OK; }
    HRESULT GetName(IString** out) override { return commandName(u"MoveControlPointMeasurementCommand", out); }

private:
    friend class ComObject<MoveMeasurementCommand, IUndoableCommand>;
    ~MoveMeasurementCommand() override = default;

    // The last entry of the image in the point's list of the kind.
    const PointMeasurementEntry* findEntry(IControlPointStore* store)
    {
        const std::int32_t index = store->findControlPointById(pointId_);
        const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        if (!point)
            return nullptr;
        const PointMeasurementList* list = suggested_ ? point->suggested : point->measurements;
        const std::int32_t e = findLastMeasurementOfImage(list, imageId_);
        return e >= 0 ? &list->entries()[e] : nullptr;
    }

    // Looks the entry up again on each run, because its place in the store may have changed since
    // the last one. The position is set under the lock; the event and the scene refresh follow
    // after it.
    HRESULT apply(float x, float y, bool storeFlag)
    {
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        (void)store->setModified(storeFlag);
        store->lock();
        const PointMeasurementEntry* entry = findEntry(store.get());
        if (!entry) {
            store->unlock();
            return E_FAIL;
        }
        // Taken before the store is changed, so the entry is not read again afterwards.
        const std::uint32_t twin = entry->twinIndex;
        HRESULT hr = store->setMeasurementPosition(imageId_, twin, x, y, suggested_);
        std::int32_t measurementId = -1;
        if (SUCCEEDED(hr)) {
            std::uint32_t n = 0;
            const ImageMeasurement* array = store->getImageMeasurements(imageId_, &n, suggested_);
            if (array && twin < n)
                measurementId = array[twin].id;
            // Only real measurements lead to a new triangulation; moving a suggestion leaves the
            // point where it is. The point was found under this same lock, so the index is not
            // negative. The move stands even if the triangulation fails.
            if (!suggested_)
                (void)store->triangulateControlPoint(static_cast<std::uint32_t>(store->findControlPointById(pointId_)));
        }
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
        (void)services_.project->markProjectModified(true);
        // The event carries a selection set with the one moved measurement, not a plain event
        // record as for adding and removing.
        Holder<IMeasurementSet> moved;
        VM_RETURN_IF_FAILED(createMeasurementSet(moved.put()));
        VM_RETURN_IF_FAILED(moved->add(static_cast<std::uint32_t>(measurementId),
                                       MeasurementValues{imageId_, static_cast<std::uint32_t>(pointId_)}));
        services_.events->broadcastAppEvent(kAppEventMeasurementMoved, moved.get());
        (void)services_.views->refreshComponentScene();
        return S_OK;
    }

    AppServices services_;
    std::uint32_t imageId_ = 0;
    std::int32_t pointId_ = -1;
    float newX_ = 0, newY_ = 0, oldX_ = 0, oldY_ = 0;
    bool suggested_ = false;
    bool previousStore_ = false;
    bool executed_ = false;
};

} // namespace

HRESULT createAddMeasurementsCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                     const ImageMeasurement* record, std::int32_t pointId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, AddMeasurementsCommand>(out, services, imageId, record, pointId);
}

// `suggested` chooses which of the point's two lists receives the measurements. With `listForm`
// false, new items without a name share one created point.
HRESULT createAddMeasurementsListCommand(IUndoableCommand** out, const AppServices& services, IMeasurementList* list,
                                         bool listForm, bool suggested, IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, AddMeasurementsCommand>(out, services, list, listForm, suggested, progress);
}

HRESULT postAddMeasurement(const AppServices& services, std::uint32_t imageId, const ImageMeasurement* record,
                           std::int32_t pointId)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createAddMeasurementsCommand(command.put(), services, imageId, record, pointId));
    return submitToMainQueue(services.queues.get(), command.get());
}

// Adds real measurements, not suggestions, in the list form.
HRESULT postAddMeasurementsList(const AppServices& services, IMeasurementList* list, IProgressReportCallback* progress)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createAddMeasurementsListCommand(command.put(), services, list, true, false, progress));
    return submitToMainQueue(services.queues.get(), command.get());
}

HRESULT createRemoveMeasurementCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                       std::int32_t measurementId, bool suggested)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, RemoveMeasurementCommand>(out, services, imageId, measurementId, suggested);
}

// Resolves the measurement when the command is created, not when it runs. A missing store, point
// or measurement gives E_INVALIDARG.
HRESULT createRemoveMeasurementCommandOfPoint(IUndoableCommand** out, const AppServices& services,
                                              std::uint32_t imageId, std::int32_t pointId, bool suggested)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The temporary holder lives until the end of this statement, so the raw pointer stays valid
    // throughout the call.
    const std::int32_t id = measurementIdOfPoint(measurementStoreOf(services.stores.get()).get(), pointId, imageId,
                                                 suggested);
    if (id < 0)
        return E_INVALIDARG;
    return createRemoveMeasurementCommand(out, services, imageId, id, suggested);
}

// Wraps the removal in a named group. `*out` receives the group only after the removal has been
// added, so a caller never gets an empty one.
HRESULT createRemoveMeasurementGroup(const AppServices& services, std::uint32_t imageId, std::int32_t measurementId,
                                     bool suggested, ICommandGroup** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"RemoveControlPointMeasurement"));
    Holder<IUndoableCommand> removal;
    VM_RETURN_IF_FAILED(createRemoveMeasurementCommand(removal.put(), services, imageId, measurementId, suggested));
    VM_RETURN_IF_FAILED(group->Add(removal.get()));
    *out = group.detach();
    return S_OK;
}

HRESULT postRemoveMeasurement(const AppServices& services, std::uint32_t imageId, std::int32_t measurementId,
                              bool suggested)
{
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createRemoveMeasurementGroup(services, imageId, measurementId, suggested, group.put()));
    return submitToMainQueue(services.queues.get(), group.get());
}

HRESULT createMoveMeasurementCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                     std::int32_t pointId, float x, float y)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, MoveMeasurementCommand>(out, services, imageId, pointId, x, y, false);
}

// The same command as for a measurement, but on the point's suggestions, so the point is not
// triangulated again.
HRESULT createMoveSuggestionCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                    std::int32_t pointId, float x, float y)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, MoveMeasurementCommand>(out, services, imageId, pointId, x, y, true);
}

// Success means only that the move was queued. Whether the measurement exists is found out when
// the command runs.
HRESULT submitMoveMeasurement(const AppServices& services, std::uint32_t imageId, std::int32_t pointId, float x,
                              float y)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createMoveMeasurementCommand(command.put(), services, imageId, pointId, x, y));
    return submitToMainQueue(services.queues.get(), command.get());
}

} // namespace vm

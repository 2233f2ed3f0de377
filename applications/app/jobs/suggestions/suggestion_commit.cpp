/*
 * Puts a picked 3-D position and its image projections into a control point as one undoable
 * command, and supplies the geometry helpers used around such a position. The command copies its
 * input when it is created, so the store's suggestion record is needed only until then;
 * commitSuggestedPoint holds the store lock for exactly that span and submits afterwards. Invoke
 * builds the inner measurement command and saves the old values, and Undo and Redo replay both.
 * The helpers at the end share no state with the command: two chain into a ground distance, and
 * one counts camera votes.
 */
#include "applications/app/jobs/suggestions/suggestion_commit.h"

#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/measurement_list.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

// Two inner commands do the structural work, adding the point and adding the measurements, while
// this class itself writes the positions and the component id. Invoke must run first, because it
// fixes the point id, the kept values and the measurement command that Undo and Redo rely on.
class CommitSuggestedMeasurementsCommand final : public UndoableCommandObject<CommitSuggestedMeasurementsCommand> {
public:
    HRESULT init(const AppServices& services, std::int32_t pointId, const PointMeasurementList* record,
                 const GUID& componentGuid)
    {
        // The inner commands change the store, tell the change, mark the
        // project and post their selection.
        if (!services.stores || !services.events || !services.project || !services.queues || !record)
            return E_INVALIDARG;
        services_ = services;
        // An existing point leaves addPoint_ empty, and the later steps test that holder, not the
        // id, to tell the two cases apart.
        if (pointId == -1)
            VM_RETURN_IF_FAILED(createAddControlPointCommand(addPoint_.put(), services));
        std::memcpy(position_, record->position, sizeof position_);
        pointId_ = pointId;
        guid_ = componentGuid;
        const std::uint32_t count = record->count;
        // The projections are copied here, but the point they belong to may not exist yet, so
        // Invoke stamps its id on the items later.
        VM_RETURN_IF_FAILED(createMeasurementList(list_.put(), count));
        for (std::uint32_t e = 0; e < count; ++e) {
            const PointMeasurementEntry& entry = record->entries()[e];
            VM_RETURN_IF_FAILED(appendMeasurement(list_.get(), entry.inputId, -1, entry.x, entry.y, nullptr));
        }
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        HRESULT hr = S_OK;
        // A failure here does not return at once: hr carries it past the later steps, so that the
        // raising and lowering of the skip count below stay paired.
        if (addPoint_) {
            hr = addPoint_->Execute();
            if (SUCCEEDED(hr)) {
                // The new point is taken to be the last one in the store: with 5 points after the
                // add, index 4 is read. An empty store gives the id -1.
                const std::uint32_t n = store->getControlPointCount();
                const ControlPoint* added = n ? store->controlPointAt(n - 1) : nullptr;
                pointId_ = added ? added->id : -1;
            }
        }
        // No return may be placed between this call and resumeSuggestions, or the point's skip
        // count would stay raised and the engine would go on passing it over.
        suspendSuggestions(store.get(), pointId_);
        // The old values must be saved before apply overwrites them, since restore has no other
        // source.
        if (SUCCEEDED(hr))
            hr = keep(store.get());
        if (SUCCEEDED(hr))
            hr = apply(store.get());
        MeasurementItem* items = nullptr;
        std::uint32_t count = 0;
        if (SUCCEEDED(hr))
            hr = list_->items(&items, &count);
        // With no projections no inner command is made, and Undo and Redo then treat the empty
        // holder as nothing to do.
        if (SUCCEEDED(hr) && count) {
            for (std::uint32_t i = 0; i < count; ++i)
                items[i].pointId = pointId_;
            hr = createAddMeasurementsListCommand(measurements_.put(), services_, list_.get(), true, true, nullptr);
            if (SUCCEEDED(hr))
                hr = measurements_->Execute();
            // A command that failed to execute is dropped, so a later Undo does not try to take
            // back measurements through it.
            if (FAILED(hr))
                measurements_.reset();
        }
        resumeSuggestions(store.get(), pointId_);
        return hr;
    }

    HRESULT Undo() override
    {
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        // The steps of Invoke are taken back in reverse: measurements, then the written values,
        // then the point itself.
        suspendSuggestions(store.get(), pointId_);
        HRESULT hr = measurements_ ? measurements_->Undo() : S_OK;
        // kept_ is false when Invoke stopped before saving, and restoring then would write zeros
        // over the point.
        if (SUCCEEDED(hr) && kept_)
            hr = restore(store.get());
        // This comes before the point is removed, because the skip count is reached by looking the
        // id up, which finds nothing once the point is gone.
        resumeSuggestions(store.get(), pointId_);
        if (SUCCEEDED(hr) && addPoint_)
            hr = addPoint_->Undo();
        return hr;
    }

    HRESULT Redo() override
    {
        auto store = measurementStoreOf(services_.stores.get());
        if (!store)
            return E_FAIL;
        // The id found by Invoke is not read again, so this relies on the point coming back under
        // the same id.
        if (addPoint_)
            VM_RETURN_IF_FAILED(addPoint_->Redo());
        // The values saved by Invoke are not saved again; they still describe the state that Undo
        // put back.
        VM_RETURN_IF_FAILED(apply(store.get()));
        suspendSuggestions(store.get(), pointId_);
        const HRESULT hr = measurements_ ? measurements_->Redo() : S_OK;
        resumeSuggestions(store.get(), pointId_);
        return hr;
    }

    HRESULT GetName(IString** out) override
    {
        return commandName(u"Commit Suggested Control Point and Image Measurements from 3D View", out);
    }

private:
    friend class ComObject<CommitSuggestedMeasurementsCommand, IUndoableCommand>;
    ~CommitSuggestedMeasurementsCommand() override = default;

    // The pointer and index refer into the store, so both callers hold its lock from this lookup
    // until they have finished with them. A negative index goes with a null result.
    ControlPoint* point(IControlPointStore* store, std::int32_t* index)
    {
        *index = store->findControlPointById(pointId_);
        return *index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(*index)) : nullptr;
    }

    // What the position overwrites, for Undo.
    HRESULT keep(IControlPointStore* store)
    {
        store->lock();
        std::int32_t index = -1;
        const ControlPoint* p = point(store, &index);
        const PointSuggestionState* state = p ? store->getSuggestionState(static_cast<std::uint32_t>(index)) : nullptr;
        if (p) {
            // Cleared first, so a list the point lacks is remembered as four zeros and not as
            // values from an earlier run.
            std::memset(keptDefined_, 0, sizeof keptDefined_);
            std::memset(keptSuggested_, 0, sizeof keptSuggested_);
            if (p->measurements)
                std::memcpy(keptDefined_, p->measurements->position, sizeof keptDefined_);
            if (p->suggested)
                std::memcpy(keptSuggested_, p->suggested->position, sizeof keptSuggested_);
            keptGuid_ = state ? state->componentGuid : GUID_NULL;
            kept_ = true;
        }
        store->unlock();
        // Only a missing point is a failure; a missing list or suggestion state has its default
        // kept instead.
        return p ? S_OK : E_FAIL;
    }

    // Shared by apply and restore, which differ only in the values they pass. A missing list is
    // passed over, but S_OK needs both the point and its suggestion state.
    HRESULT write(IControlPointStore* store, const double* defined, const double* suggested, const GUID& guid)
    {
        store->lock();
        std::int32_t index = -1;
        ControlPoint* p = point(store, &index);
        PointSuggestionState* state = p ? store->getSuggestionState(static_cast<std::uint32_t>(index)) : nullptr;
        // The size comes from the member array because defined and suggested are plain pointers
        // here, and their own sizeof would be that of a pointer, not of four doubles.
        if (p && p->measurements)
            std::memcpy(p->measurements->position, defined, sizeof position_);
        if (p && p->suggested)
            std::memcpy(p->suggested->position, suggested, sizeof position_);
        if (state)
            state->componentGuid = guid;
        store->unlock();
        return p && state ? S_OK : E_FAIL;
    }

    // The picked position goes into both list headers, so the defined and the suggested position
    // agree after a commit.
    HRESULT apply(IControlPointStore* store) { return write(store, position_, position_, guid_); }
    HRESULT restore(IControlPointStore* store) { return write(store, keptDefined_, keptSuggested_, keptGuid_); }

    AppServices services_;
    Holder<IUndoableCommand> addPoint_;
    // Empty until Invoke has run it with success, and also when there were no projections.
    Holder<IUndoableCommand> measurements_;
    Holder<IMeasurementList> list_;
    double position_[4] = {0, 0, 0, 0};
    double keptDefined_[4] = {0, 0, 0, 0};
    double keptSuggested_[4] = {0, 0, 0, 0};
    // Stays -1 for a new point until Invoke has added it.
    std::int32_t pointId_ = -1;
    GUID guid_ = GUID_NULL;
    GUID keptGuid_ = GUID_NULL;
    bool kept_ = false;
};

} // namespace

HRESULT createCommitSuggestedMeasurementsCommand(IUndoableCommand** out, const AppServices& services,
                                                 std::int32_t pointId, const PointMeasurementList* record,
                                                 const GUID& componentGuid)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, CommitSuggestedMeasurementsCommand>(out, services, pointId, record,
                                                                              componentGuid);
}

// The record need only live until this returns, as the queued command works from its own copy.
HRESULT postCommitSuggestionToPoint(const AppServices& services, std::int32_t pointId,
                                    const PointMeasurementList* record, const GUID& componentGuid)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        createCommitSuggestedMeasurementsCommand(command.put(), services, pointId, record, componentGuid));
    return submitToMainQueue(services.queues.get(), command.get());
}

HRESULT postCommitSuggestionAsNewPoint(const AppServices& services, const PointMeasurementList* record,
                                       const GUID& componentGuid)
{
    return postCommitSuggestionToPoint(services, -1, record, componentGuid);
}

HRESULT commitSuggestedPoint(const AppServices& services, const std::int32_t* selectedIds, std::uint32_t count)
{
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    PointMeasurementList* suggestion = nullptr;
    GUID guid = GUID_NULL;
    // The suggestion pointer leads into the store's own record, so the lock is held from fetching
    // it until the command has been created.
    store->lock();
    if (!store->getSuggestionPoint(&suggestion, &guid) || !suggestion) {
        store->unlock();
        return S_FALSE;
    }
    // The target stays -1, meaning a new point, unless the single selected point passes every test
    // below. A selected point that already has measurements is therefore left alone and a new one
    // is made.
    std::int32_t target = -1;
    if (count == 1 && selectedIds && selectedIds[0] != -1) {
        const std::int32_t index = store->findControlPointById(selectedIds[0]);
        const ControlPoint* p = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        if (p && p->measurements && p->measurements->count == 0 && (!p->suggested || p->suggested->count == 0))
            target = selectedIds[0];
    }
    // The command copies what it needs before the lock is let go.
    Holder<IUndoableCommand> command;
    const HRESULT hr = createCommitSuggestedMeasurementsCommand(command.put(), services, target, suggestion, guid);
    // The lock is released before hr is tested, so a failed creation cannot leave the store
    // locked.
    store->unlock();
    VM_RETURN_IF_FAILED(hr);
    return submitToMainQueue(services.queues.get(), command.get());
}

void findNearestPointOnRays(std::uint32_t* counts, std::uint32_t cameraCount, const double point[3],
                            const TrackPoint* points, std::uint32_t pointCount, double ratio)
{
    if (!counts || !point || !points || pointCount == 0 || ratio < 0)
        return;
    // Both passes place the points through this one function, so the nearest distance and the
    // later test are measured on the same coordinates. The test of w avoids a division by zero.
    auto place = [](const TrackPoint& p, double out[3]) {
        const double w = p.position[3];
        for (int k = 0; k < 3; ++k)
            out[k] = w != 0.0 ? p.position[k] / w : 0.0;
    };
    double nearest = std::numeric_limits<double>::max();
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        double q[3];
        place(points[i], q);
        double d = 0;
        for (int k = 0; k < 3; ++k)
            d += (q[k] - point[k]) * (q[k] - point[k]);
        if (d < nearest)
            nearest = d;
    }
    // Distances are compared squared, so the ratio is squared too. With a nearest distance of 3
    // and a ratio of 2, nearest is 9 and the threshold 36, which admits points up to 6 away. A
    // ratio of 1 still admits the nearest point, while one below 1 admits none unless the nearest
    // distance is 0.
    const double threshold = ratio * ratio * nearest;
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        double q[3];
        place(points[i], q);
        double sum = 0;
        bool near = true;
        for (int k = 0; k < 3; ++k) {
            const double d = (q[k] - point[k]) * (q[k] - point[k]);
            // Written as a positive test, so a coordinate that is not a number fails it; the
            // comparison of the sum alone would let such a point through.
            near = near && d <= threshold;
            sum += d;
        }
        if (!near || sum > threshold || !points[i].observations)
            continue;
        // Votes are added to what counts already holds, so the caller sets the starting values,
        // and calls for several positions can accumulate.
        for (std::uint32_t o = 0; o < points[i].observationCount; ++o) {
            const std::uint32_t camera = points[i].observations[o].cameraIndex;
            if (camera < cameraCount)
                ++counts[camera];
        }
    }
}

HRESULT getWorkTransform(IComponentStore* components, double rotation[9], double origin[3])
{
    if (!rotation || !origin)
        return E_POINTER;
    // Filled in before anything can fail, so a caller may ignore the result and still use the
    // frame. Indexes 0, 4 and 8 are the diagonal.
    for (int i = 0; i < 9; ++i)
        rotation[i] = i % 4 == 0 ? 1.0 : 0.0;
    origin[0] = origin[1] = origin[2] = 0.0;
    if (!components)
        return E_FAIL;
    Holder<IComponent> component;
    if (FAILED(components->getCurrentComponentObject(component.put())) || !component)
        return E_FAIL;
    if (!(component->getFlags() & 0xC0000u))
        return S_FALSE;
    const double* r = component->getGeoRotation();
    const double* o = component->getOrigin();
    // A missing rotation or origin leaves its identity or zero part in place, and the result is
    // still S_OK.
    if (r)
        std::memcpy(rotation, r, 9 * sizeof(double));
    if (o)
        std::memcpy(origin, o, 3 * sizeof(double));
    return S_OK;
}

HRESULT getGroundPointCoordinateSystem(const AppServices& services, ICoordinateSystem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ICoordinateSystemTable* table = services.stores && services.settings ? services.stores->coordinateSystemTable()
                                                                         : nullptr;
    if (!table)
        return E_FAIL;
    // Without a user settings set both strings are passed on as null, and the table's answer
    // becomes the result.
    IPropertySet* settings = services.settings->userSettings();
    const char16_t* type = settings ? settings->GetString(u"CoordinateSystemGroundPointsType", nullptr) : nullptr;
    const char16_t* definition = settings ? settings->GetString(u"CoordinateSystemGroundPoints", nullptr) : nullptr;
    return table->GetCoordinateSystem(type, definition, out);
}

HRESULT transformLocalPoint(const AppServices& services, double out[3], const double point[4], const double rotation[9],
                            const double origin[3], ICoordinateSystem* system)
{
    if (!out || !point || !rotation || !origin || point[3] == 0.0)
        return E_INVALIDARG;
    const double p[3] = {point[0] / point[3], point[1] / point[3], point[2] / point[3]};
    double q[3];
    // The index runs down the columns of a matrix stored by rows, which applies the transpose.
    // With the rows (0,1,0), (-1,0,0), (0,0,1) and a zero origin, the point (1,0,0) becomes
    // (0,1,0).
    for (int c = 0; c < 3; ++c)
        q[c] = p[0] * rotation[c] + p[1] * rotation[3 + c] + p[2] * rotation[6 + c] + origin[c];
    // Declared outside the branch so that the looked-up system stays alive until the transform
    // below has used it.
    Holder<ICoordinateSystem> ground;
    if (!system) {
        VM_RETURN_IF_FAILED(getGroundPointCoordinateSystem(services, ground.put()));
        system = ground.get();
        if (!system)
            return E_FAIL;
    }
    // The rotated and moved point lies in the common frame; it goes into
    // the system's own coordinates (metres of a projected system).
    VM_RETURN_IF_FAILED(system->transformPointsFromCommon(1, q));
    // The result is built in q and copied only now, so out keeps its old content when the lookup
    // or the transform fails.
    std::memcpy(out, q, sizeof q);
    return S_OK;
}

HRESULT groundDistance(const AppServices& services, double* distance, const float a[4], const float b[4])
{
    if (!distance || !a || !b)
        return E_POINTER;
    // The result is dropped on purpose: without a georeferenced component the identity frame is
    // used and the distance is still computed.
    double rotation[9], origin[3];
    (void)getWorkTransform(services.components.get(), rotation, origin);
    double pa[3], pb[3];
    const double ha[4] = {a[0], a[1], a[2], a[3]}, hb[4] = {b[0], b[1], b[2], b[3]};
    // Each point is divided by its own w, so the two may be scaled differently. A zero w in either
    // ends the call with E_INVALIDARG and leaves distance unwritten.
    VM_RETURN_IF_FAILED(transformLocalPoint(services, pa, ha, rotation, origin, nullptr));
    VM_RETURN_IF_FAILED(transformLocalPoint(services, pb, hb, rotation, origin, nullptr));
    const double d[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
    *distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return S_OK;
}

} // namespace vm

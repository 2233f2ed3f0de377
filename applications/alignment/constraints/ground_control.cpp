/*
 * Copies control points, their image measurements and distance constraints from the store into
 * arrays owned by one set per engine. A first pass counts, so that the arrays get their final
 * size, and a second fills them, because records, cameras and observation lists then point into
 * each other. Measurements in laser-scan views next get depths from the scan, which reorders and
 * renumbers them. Cameras and their adjustment blocks only borrow this memory, so a new collection
 * first points them back at their own scan values and then clears the set. A failure undoes
 * everything.
 */
#include "applications/alignment/constraints/ground_control.h"

#include "applications/alignment/constraints/scan_plane_fit.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "applications/imaging/scans/point_grid.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace vm {

// The camera entries hold raw pointers, so their blocks are freed one by one before the buffer
// that lists them. Cameras and adjustment blocks may still point at this memory;
// collectGroundControl resets both around its calls.
void GroundControlSet::clear()
{
    for (CameraControlObservations& c : cameras) {
        freeBlock(c.items);
        freeBlock(c.depths);
    }
    cameras.free();
    points.free();
    distances.free();
}

HRESULT engineGroundControl(SfmEngine& engine, GroundControlSet** out)
{
    if (!engine.groundControl) {
        void* block = allocateBlock(sizeof(GroundControlSet));
        if (!block)
            return E_OUTOFMEMORY;
        // The set is constructed in a raw block, so its release has to go through the destroyer
        // stored beside it and not through delete.
        engine.groundControl = new (block) GroundControlSet();
        engine.groundControlDestroyer = destroyGroundControl;
    }
    *out = engine.groundControl;
    return S_OK;
}

void destroyGroundControl(GroundControlSet* set)
{
    if (!set)
        return;
    // Mirrors the construction in engineGroundControl: the destructor frees what the set owns,
    // then the block itself goes back.
    set->~GroundControlSet();
    freeBlock(set);
}

// One index range covers both kinds of feature. With 1000 features, index 999 is the last ordinary
// one and 1003 is control observation 3; an index past both gives null.
SfmFeature* featureAt(const SfmCamera& camera, std::uint64_t index)
{
    if (index < camera.featureCount)
        return camera.features ? &camera.features[index] : nullptr;
    const std::uint64_t k = index - camera.featureCount;
    if (!camera.controlObservations || k >= camera.controlObservationCount)
        return nullptr;
    return &camera.controlObservations[k].feature;
}

SfmControlObservation* controlObservationOf(SfmFeature* feature)
{
    // The index is what tells the two kinds apart. An ordinary feature must stop here, since it
    // has no observation around it and the subtraction below would give a meaningless address.
    if (!feature || !feature->camera || feature->index < feature->camera->featureCount)
        return nullptr;
    return reinterpret_cast<SfmControlObservation*>(reinterpret_cast<char*>(feature) -
                                                    offsetof(SfmControlObservation, feature));
}

// Copies the observation's values into its embedded feature record and leaves the feature's point
// alone. It has to run again whenever featureIndex or the position changes. A camera number
// outside the capacity gives a null camera, which addControlCorrespondence refuses.
void refreshControlFeature(CameraInputs& inputs, SfmControlObservation& o)
{
    SfmFeature& f = o.feature;
    f.camera = o.camera < inputs.cameraCapacity ? &inputs.cameras[o.camera] : nullptr;
    f.cameraIndex = o.camera;
    f.index = o.featureIndex;
    f.x = o.x;
    f.y = o.y;
    f.descriptor = nullptr;
    f.flags = kFeatureQueued; // never sent to the matcher
}

void detachControlObservations(CameraInputs& inputs)
{
    // Only the borrowed pointers are dropped; the arrays belong to the GroundControlSet.
    for (std::uint32_t c = 0; c < inputs.cameraCount; ++c) {
        inputs.cameras[c].controlObservations = nullptr;
        inputs.cameras[c].controlObservationCount = 0;
    }
}

namespace {

// The engine camera of an input id, or -1 when the input is not in the run.
std::int64_t cameraOfInput(const CameraInputs& inputs, std::uint32_t inputId)
{
    const auto* node = inputs.inputIdMap.find(inputId);
    if (!node || node->value >= inputs.cameraCount)
        return -1;
    return std::int64_t(node->value);
}

// A point takes part when it is enabled, not of type 2, and measured in two
// run cameras (a tie point) or one (a point with coordinates).
bool isUsablePoint(const SfmEngine& engine, const ControlPoint& point, std::uint32_t* runCount)
{
    *runCount = 0;
    const PointMeasurementList* list = point.measurements;
    if (!list || !(list->flags & kMeasurementListEnabled) || point.type == kControlPointTest)
        return false;
    const PointMeasurementEntry* entries = list->entries();
    for (std::uint32_t m = 0; m < list->count; ++m)
        if (cameraOfInput(engine.inputs, entries[m].inputId) >= 0)
            ++*runCount;
    // One measurement in the run is enough for a point that is not a tie point, while a tie point
    // with a single one would connect nothing.
    return *runCount >= 2 || (*runCount == 1 && point.type != kControlPointTie);
}

void reportFailure(SfmEngine& engine, HRESULT code, const char16_t* message)
{
    if (engine.progress)
        (void)engine.progress->ReportError(code, textArgument(message), nullptr);
}

// The known position of a point in the common frame; E_FAIL (reported)
// unless all three converted coordinates are finite.
HRESULT convertKnownPosition(SfmEngine& engine, IControlPointStore* store, std::uint32_t index,
                             const ControlPoint& point, GroundControlSet& set, double out[3])
{
    out[0] = point.position[0];
    out[1] = point.position[1];
    out[2] = point.position[2];
    Holder<ICoordinateSystem> system;
    if (SUCCEEDED(store->getControlPointCoordinateSystem(index, system.put())) && system) {
        VM_RETURN_IF_FAILED(coordsys::storedPositionToCommon(system.get(), out));
        if (std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2])) {
            // The mark is only ever set here, so a single point in a local system is enough to
            // mark the whole set.
            bool local = false;
            if (SUCCEEDED(system->isLocalSystem(&local)) && local)
                set.localFrame = true;
            return S_OK;
        }
    } else if (std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2])) {
        // No system: the position is taken as it stands.
        return S_OK;
    }
    // Both branches end here when a coordinate is infinite or not a number, whether it was
    // converted or taken as it stands.
    reportFailure(engine, E_FAIL, kGroundControlInvalidMessage);
    return E_FAIL;
}

// Counting pass: *usable is the number of usable points, and every camera
// that sees one gets its (zeroed) observation list of the right length.
HRESULT sizeControlObservations(SfmEngine& engine, IControlPointStore* store, std::uint32_t n, GroundControlSet& set,
                                std::uint32_t* usableOut)
{
    // The counts are per engine camera and include usable points only, by the same test as the
    // filling pass, so the two passes agree on every list length.
    CountedBuffer<std::uint32_t> perCamera;
    VM_RETURN_IF_FAILED(perCamera.reallocateFilled(engine.inputs.cameraCount, 0));
    std::uint32_t usable = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        ControlPoint* point = nullptr;
        VM_RETURN_IF_FAILED(store->getControlPoint(i, &point));
        std::uint32_t runCount = 0;
        if (!point || !isUsablePoint(engine, *point, &runCount))
            continue;
        ++usable;
        const PointMeasurementEntry* entries = point->measurements->entries();
        for (std::uint32_t m = 0; m < point->measurements->count; ++m) {
            const std::int64_t c = cameraOfInput(engine.inputs, entries[m].inputId);
            if (c >= 0)
                ++perCamera[std::uint64_t(c)];
        }
    }
    *usableOut = usable;

    // The arrays are filled with zero, so a point without a known position keeps an all-zero
    // position, and a camera that sees no usable point keeps a null list of length 0.
    VM_RETURN_IF_FAILED(set.points.reallocateFilled(usable, 0));
    VM_RETURN_IF_FAILED(set.cameras.reallocateFilled(engine.inputs.cameraCount, 0));
    for (std::uint32_t c = 0; c < engine.inputs.cameraCount; ++c) {
        if (!perCamera[c])
            continue;
        // The list gets its exact length now and must not move later: cameras, control points and
        // the next links all hold addresses inside it.
        auto* items = static_cast<SfmControlObservation*>(
            allocateBlock(saturatingBytes(perCamera[c], sizeof(SfmControlObservation))));
        if (!items)
            return E_OUTOFMEMORY;
        std::memset(static_cast<void*>(items), 0, std::size_t(perCamera[c]) * sizeof(SfmControlObservation));
        set.cameras[c].items = items;
        set.cameras[c].count = perCamera[c];
        // The camera borrows the list before it is filled, so a failure from here on must be
        // followed by a detach, as collectGroundControl does.
        engine.inputs.cameras[c].controlObservations = items;
        engine.inputs.cameras[c].controlObservationCount = perCamera[c];
    }
    return S_OK;
}

// Filling pass, in store order: the record of each usable point (with its
// known position for a ground point) and its observations in the cameras'
// lists; map[i] is the record index of store point i.
HRESULT fillControlPoints(SfmEngine& engine, IControlPointStore* store, std::uint32_t n, GroundControlSet& set,
                          std::uint32_t usable, CountedBuffer<std::int32_t>& map)
{
    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        ControlPoint* point = nullptr;
        // A point that cannot be read now fails the whole collection.
        VM_RETURN_IF_FAILED(store->getControlPoint(i, &point));
        std::uint32_t runCount = 0;
        if (!point || !isUsablePoint(engine, *point, &runCount))
            continue;
        if (k >= usable)
            return E_UNEXPECTED; // the store changed between the passes
        map[i] = std::int32_t(k);
        // The reference stays valid because set.points already has its final size; the
        // observations below keep the record's address.
        SfmControlPoint& record = set.points[k++];
        if (point->type == kControlPointGround) {
            double p[3];
            VM_RETURN_IF_FAILED(convertKnownPosition(engine, store, i, *point, set, p));
            record.position[0] = p[0];
            record.position[1] = p[1];
            record.position[2] = p[2];
            record.position[3] = 1.0;
            record.flags = kControlPointFlag | kControlPointKnown;
        } else {
            record.flags = kControlPointFlag;
        }
        record.id = std::uint32_t(point->id);
        std::memcpy(record.weight, point->weights, sizeof record.weight);
        record.observations = nullptr;

        const PointMeasurementEntry* entries = point->measurements->entries();
        for (std::uint32_t m = 0; m < point->measurements->count; ++m) {
            const std::int64_t c = cameraOfInput(engine.inputs, entries[m].inputId);
            if (c < 0)
                continue;
            CameraControlObservations& list = set.cameras[std::uint64_t(c)];
            // Guards the end of the exact-length list in case the store gives more measurements
            // than it did while counting.
            if (list.filled >= list.count)
                return E_UNEXPECTED;
            SfmCamera& camera = engine.inputs.cameras[c];
            SfmControlObservation& o = list.items[list.filled];
            o = SfmControlObservation{};
            o.camera = std::uint32_t(c);
            o.x = o.measuredX = entries[m].x;
            o.y = o.measuredY = entries[m].y;
            // Control observations are numbered after the features: with 1000 features, the
            // camera's third observation (filled is 2) gets index 1002.
            o.featureIndex = std::uint32_t(camera.featureCount) + list.filled;
            o.kind = kControlObservationKind;
            o.reserved2 = -1;
            o.controlPoint = &record;
            o.flags = kControlObservationFlags;
            refreshControlFeature(engine.inputs, o);
            if (record.flags & kControlPointKnown)
                camera.flags |= kCameraSeesGroundControl;
            ++list.filled;
            // Pushed at the front, so measurements met in the order of cameras 2, 5, 7 are later
            // walked as 7, 5, 2.
            o.next = record.observations;
            record.observations = &o;
        }
    }
    return S_OK;
}

// Distance constraints between usable points, their endpoints renumbered
// through `map` and their distances in metres; *keptOut is their number.
// An endpoint outside the store is reported and fails the collection.
HRESULT collectDistanceConstraints(SfmEngine& engine, IControlPointStore* store, std::uint32_t n, GroundControlSet& set,
                                   const CountedBuffer<std::int32_t>& map, std::uint64_t* keptOut)
{
    const std::uint32_t m = store->getDistanceConstraintCount();
    std::uint64_t kept = 0;
    for (std::uint32_t j = 0; j < m; ++j) {
        const DistanceConstraint* d = store->getDistanceConstraint(j);
        // An end point of -1 means the constraint is skipped, while any other negative index or
        // one not below n is an error. With 10 points, -1 is passed over, but -2 and 10 fail the
        // collection.
        if (!d || d->kind != 0 || d->endpoints[0] == -1 || d->endpoints[1] == -1)
            continue;
        for (int e = 0; e < 2; ++e) {
            if (d->endpoints[e] < 0 || std::uint32_t(d->endpoints[e]) >= n) {
                reportFailure(engine, E_INVALIDARG, kDistanceEndpointInvalidMessage);
                return E_INVALIDARG;
            }
        }
        // A constraint is kept only if both ends became records; map holds -1 for a store point
        // that was left out.
        if (map[std::uint32_t(d->endpoints[0])] >= 0 && map[std::uint32_t(d->endpoints[1])] >= 0)
            ++kept;
    }
    double unitsToMeter = 1.0;
    Holder<ICoordinateSystem> work;
    if (SUCCEEDED(store->getDefaultCoordinateSystem(work.put())) && work) {
        // The call writes to a variable of its own, so a failed call leaves the scale at 1 and
        // distances stay as stored.
        double factor = 1.0;
        if (SUCCEEDED(work->getUnitsToMeter(&factor)))
            unitsToMeter = factor;
    }
    VM_RETURN_IF_FAILED(set.distances.reallocateFilled(kept, 0));
    std::uint64_t filled = 0;
    for (std::uint32_t j = 0; j < m && filled < kept; ++j) {
        const DistanceConstraint* d = store->getDistanceConstraint(j);
        if (!d || d->kind != 0 || d->endpoints[0] == -1 || d->endpoints[1] == -1)
            continue;
        // The indices need no range check here, because the counting loop has already refused
        // those outside the store.
        const std::int32_t a = map[std::uint32_t(d->endpoints[0])];
        const std::int32_t b = map[std::uint32_t(d->endpoints[1])];
        if (a < 0 || b < 0)
            continue;
        SfmDistanceConstraint& out = set.distances[filled++];
        // The leading bytes are copied whole, then the ends and the distance are replaced. With a
        // factor of 0.3048, a stored distance of 10 becomes 3.048.
        std::memcpy(&out, d, sizeof out);
        out.endpoints[0] = a;
        out.endpoints[1] = b;
        out.distance *= unitsToMeter;
    }
    *keptOut = kept;
    return S_OK;
}

HRESULT fillGroundControl(SfmEngine& engine, IControlPointStore* store, GroundControlSet& set)
{
    const std::uint32_t n = store->getControlPointCount();
    CountedBuffer<std::int32_t> map;
    // Bytes of 0xFF make each entry -1, the mark of a store point without a record, until the
    // filling pass writes its index.
    VM_RETURN_IF_FAILED(map.reallocateFilled(n, 0xFF));
    std::uint32_t usable = 0;
    VM_RETURN_IF_FAILED(sizeControlObservations(engine, store, n, set, &usable));
    VM_RETURN_IF_FAILED(fillControlPoints(engine, store, n, set, usable, map));
    std::uint64_t kept = 0;
    VM_RETURN_IF_FAILED(collectDistanceConstraints(engine, store, n, set, map, &kept));
    // The counts are published only after all three store passes have succeeded.
    engine.controlPointCount = std::int32_t(usable);
    engine.distanceConstraintCount = std::int32_t(kept);

    // Measurements in laser-scan views take their depth from the scan.
    for (std::uint32_t c = 0; c < engine.inputs.cameraCount; ++c) {
        SfmCamera& camera = engine.inputs.cameras[c];
        // Runs after the distances are done, which is harmless to them: it moves observations, not
        // control points, so record indices stay valid.
        if ((camera.flags & kCameraLaserScan) && camera.featureArrays[2] && !set.cameras[c].depths)
            VM_RETURN_IF_FAILED(assignScanDepthsToControlObservations(engine, camera, set));
    }
    return S_OK;
}

} // namespace

namespace {

void unlinkFromControlPoint(SfmControlObservation& o)
{
    if (!o.controlPoint)
        return;
    // Walking the links themselves and not the nodes lets the first observation be removed like
    // any other. The controlPoint pointer is kept, so that the observation can be linked in again.
    for (SfmControlObservation** link = &o.controlPoint->observations; *link; link = &(*link)->next) {
        if (*link == &o) {
            *link = o.next;
            break;
        }
    }
    o.next = nullptr;
}

} // namespace

// Works in two stages. Depths are first computed into a local array with nothing else touched,
// then the observations are unlinked, sorted by whether they have a depth, renumbered and linked
// again. Sorting moves the embedded feature records, so this belongs before any of them is bound
// to a point.
HRESULT assignScanDepthsToControlObservations(SfmEngine& engine, SfmCamera& camera, GroundControlSet& set)
{
    CameraControlObservations* list = set.camera(camera.cameraIndex);
    if (!list || list->count == 0 || !list->items)
        return S_OK;
    if (!camera.input)
        return E_UNEXPECTED;
    Holder<ILaserScan> scan;
    VM_RETURN_IF_FAILED(openLaserScanFile(camera.input->getPath(), scan.put()));
    Holder<IPointGrid> grid;
    VM_RETURN_IF_FAILED(scan->readPointGrid(grid.put()));
    if (!grid)
        return E_FAIL;
    const double side = double(scan->getImageSide());
    std::uint32_t columns = 0, rows = 0;
    const GridPoint* points = nullptr;
    VM_RETURN_IF_FAILED(grid->getSamples(&columns, &rows, &points));
    const double cellWidth = grid->getCellWidth(), cellHeight = grid->getCellHeight();
    if (!(std::isfinite(cellWidth) && cellWidth > 0.0 && std::isfinite(cellHeight) && cellHeight > 0.0))
        return S_OK; // no cell can be found for a measurement

    CountedBuffer<float> depths;
    VM_RETURN_IF_FAILED(depths.reallocateFilled(list->count, 0));
    std::uint32_t positive = 0;
    for (std::uint32_t k = 0; k < list->count; ++k) {
        const SfmControlObservation& o = list->items[k];
        // Image positions are centred and scaled by the image side: with a side of 1000, x = 0
        // falls on 500 and x = -0.5 on 0.
        const double u = (double(o.x) + 0.5) * side;
        const double v = (double(o.y) + 0.5) * side;
        ScanCellRange range{};
        // A measurement with no cells around it keeps depth 0, which means no depth from here on.
        if (!scanCellsAround(u, v, cellWidth, cellHeight, columns, rows, &range))
            continue;
        ScanPointMoments moments;
        for (std::int64_t r = range.firstRow; r <= range.lastRow; ++r) {
            for (std::int64_t c = range.firstColumn; c <= range.lastColumn; ++c) {
                const GridPoint& g = points[std::uint64_t(r) * columns + std::uint64_t(c)];
                if (g.z == 0.0f)
                    continue; // an empty cell
                const float p[4] = {g.x, g.y, g.z, 0.0f};
                moments.addNear(p, u, v, side);
            }
        }
        const double d = planeDepthAlongRay(moments, u, v, side);
        depths[k] = float(d);
        // The test uses the stored float, as the sorting below does, so the count matches the
        // front group exactly. A value that is not a number fails both tests.
        if (depths[k] > 0.0f)
            ++positive;
    }
    if (positive == 0)
        return S_OK;

    AdjustedCamera& block = *camera.workingBlock;
    const std::uint64_t featureCount = camera.featureCount;
    // Allocated before any list is touched, so running out of memory leaves the observations
    // linked as they were.
    auto* table = static_cast<float*>(allocateBlock(saturatingBytes(featureCount + positive, sizeof(float))));
    if (!table)
        return E_OUTOFMEMORY;

    // The lists link observations by address and the swaps below move their contents, so every
    // observation must leave its list first.
    for (std::uint32_t k = 0; k < list->count; ++k)
        unlinkFromControlPoint(list->items[k]);
    // Observations with a depth first; the order is not kept.
    std::uint32_t end = list->count;
    for (std::uint32_t k = 0; k < end;) {
        if (depths[k] > 0.0f) {
            ++k;
            continue;
        }
        // k stays where it is, since the entry swapped in has not been tested yet. Depths {0, 2,
        // 0, 3} become {3, 2, 0, 0}, and the loop ends with end at 2.
        --end;
        std::swap(list->items[k], list->items[end]);
        std::swap(depths[k], depths[end]);
    }
    // The feature part gets one entry per feature, with 0 where the block has none, so that the
    // control depths start exactly at featureCount.
    for (std::uint64_t i = 0; i < featureCount; ++i)
        table[i] = block.depthTable && i < block.depthCount ? block.depthTable[i] : 0.0f;
    // Entry featureCount + k is also the featureIndex that observation k receives below, so one
    // index finds both the feature and its depth. With 1000 features and 3 depths, the table has
    // 1003 entries.
    for (std::uint32_t k = 0; k < positive; ++k)
        table[featureCount + k] = depths[k];
    for (std::uint32_t k = 0; k < list->count; ++k) {
        SfmControlObservation& o = list->items[k];
        o.featureIndex = std::uint32_t(featureCount + k);
        refreshControlFeature(engine.inputs, o);
        // Pushing at the front again puts this camera's observations ahead of those of other
        // cameras in the control point's list.
        if (o.controlPoint) {
            o.next = o.controlPoint->observations;
            o.controlPoint->observations = &o;
        }
    }
    // The old table may be the one block.depthTable was read from, so it is freed only after the
    // copy.
    freeBlock(list->depths);
    list->depths = table;
    list->depthCount = std::uint32_t(featureCount + positive);
    // Both blocks share the one table, which the set owns and frees.
    for (AdjustedCamera* b : {camera.workingBlock, camera.savedBlock}) {
        if (!b)
            continue;
        b->depthTable = table;
        b->depthCount = list->depthCount;
        b->depthWeight = 1.0;
    }
    return S_OK;
}

// Needed before a set is cleared, because the blocks may be using a table that the set is about to
// free. The values pointed to here belong to the camera's feature array.
void restoreScanDepthTables(CameraInputs& inputs)
{
    for (std::uint32_t c = 0; c < inputs.cameraCount; ++c) {
        SfmCamera& camera = inputs.cameras[c];
        auto* values = static_cast<IFeatureArray*>(camera.featureArrays[2]);
        if (!(camera.flags & kCameraLaserScan) || !values)
            continue;
        for (AdjustedCamera* b : {camera.workingBlock, camera.savedBlock}) {
            if (!b)
                continue;
            b->depthTable = static_cast<const float*>(values->getData());
            b->depthCount = values->getCount();
        }
    }
}

HRESULT collectGroundControl(SfmEngine& engine, IControlPointStore* store, GroundControlSet& set)
{
    // Comes before the clear, which frees the tables that the blocks may still use. Starting from
    // the scan values also keeps control depths of an earlier collection out of the new tables.
    restoreScanDepthTables(engine.inputs);
    set.clear();
    detachControlObservations(engine.inputs);
    engine.controlPointCount = 0;
    engine.distanceConstraintCount = 0;
    // A null store is refused only after the old state is gone, so no records of an earlier
    // collection remain.
    if (!store)
        return E_INVALIDARG;
    const HRESULT hr = fillGroundControl(engine, store, set);
    if (FAILED(hr)) {
        // No half-filled records: the run sees no ground control at all.
        restoreScanDepthTables(engine.inputs);
        set.clear();
        detachControlObservations(engine.inputs);
        // Filling may already have marked some cameras before it failed, and the mark would
        // outlive the records it stands for.
        for (std::uint32_t c = 0; c < engine.inputs.cameraCount; ++c)
            engine.inputs.cameras[c].flags &= ~kCameraSeesGroundControl;
        engine.controlPointCount = 0;
        engine.distanceConstraintCount = 0;
    }
    return hr;
}

} // namespace vm

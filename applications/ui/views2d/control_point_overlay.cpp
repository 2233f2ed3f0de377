/*
 * Collects the markers and distance constraints of one image view and keeps the derived results in
 * a small cache of per-image records. A drawing first gathers the marker lists, then asks for the
 * constraint items, which hold positions in the defined list instead of coordinates. Constraint
 * items and projected points are each computed on first use and kept until they are cleared or
 * their record is reset. The constraint items therefore have to be cleared when markers are added,
 * removed or reordered.
 */
#include "applications/ui/views2d/control_point_overlay.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace vm {

namespace {

// Truncation toward zero of a view position, held to the int range.
std::int32_t toPixel(double value)
{
    // The self-comparison fails for NaN alone, which std::clamp would pass through and whose cast
    // to an integer is undefined.
    if (!(value == value))
        return 0;
    // The bound is 2 to the power 30, half the int range. An extreme zoom or an infinity thus
    // still casts to a valid value, and the few pixels drawing adds cannot overflow it: 5e9
    // becomes 1073741824.
    constexpr double limit = 1073741824.0;
    return static_cast<std::int32_t>(std::clamp(value, -limit, limit));
}

// Rebinds a record to the view's image and drops both cached results, so neither is shown for
// another image. lastUse is left alone because findRecord stamps the record straight after.
void resetRecord(ImageOverlayRecord& entry, const ImageViewContext& view)
{
    entry.imageKey = view.imageKey;
    entry.imageIndex = view.imageIndex;
    entry.viewKind = view.viewKind;
    entry.used = true;
    entry.built = false;
    entry.constraints.clear();
    entry.computed = false;
    entry.camera = ImageCameraProjection{};
    entry.largerSide = 0;
    entry.points.clear();
}

// The position of the point's marker in the list, or -1.
std::int32_t listPositionOf(const std::vector<MeasurementDisplayItem>& list, std::int32_t pointIndex)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].pointIndex == pointIndex)
            return static_cast<std::int32_t>(i);
    return -1;
}

// A distance end whose length can be shown: measured in two images or more,
// and not a point in use without a position (the constraint panel asks for
// other points then).
bool distanceEndUsable(const ControlPoint* point)
{
    if (!point || !point->measurements || point->measurements->count < 2)
        return false;
    // A point whose list is enabled needs a triangulated position as well; with the flag clear,
    // two measurements are enough.
    const bool enabled = (point->measurements->flags & kMeasurementListEnabled) != 0;
    return !enabled || point->triangulated != 0;
}

// Whether a pixel projection lies in the image: its integer parts (toward
// zero) inside the width and height.
bool insideImage(const double pixel[3], std::int32_t width, std::int32_t height)
{
    if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1]))
        return false;
    // Truncation lets a projection just left of or above the image count as inside: -0.9 becomes
    // -0.0, which passes the test against 0, while -1.0 fails. With a width of 100, 99.9 is inside
    // and 100.0 is not.
    const double x = std::trunc(pixel[0]);
    const double y = std::trunc(pixel[1]);
    return x >= 0.0 && y >= 0.0 && x < width && y < height;
}

} // namespace

ViewPixel normalisedToView(const ImageViewContext& view, double x, double y)
{
    // The matrix is stored column by column, with the offset in m[4] and m[5]. With m[0] = 800,
    // m[2] = 0, m[4] = 400 and rect.left = 10, x = 0.25 gives 200 + 400 - 10 = 590.
    const double* m = view.matrix;
    return {toPixel(m[0] * x + m[2] * y + m[4] - view.rect.left), toPixel(m[1] * x + m[3] * y + m[5] - view.rect.top)};
}

void pixelToNormalised(double px, double py, std::int32_t width, std::int32_t height, double* x, double* y)
{
    // Both axes are divided by the same side, which keeps the aspect ratio; an empty size divides
    // by 1. In a 4000 by 3000 image the pixel (3000, 1500) gives (0.25, 0) and the corner (0, 0)
    // gives (-0.5, -0.375).
    const double larger = std::max(width, height) > 0 ? std::max(width, height) : 1.0;
    *x = (px - width / 2.0) / larger;
    *y = (py - height / 2.0) / larger;
}

ControlPointOverlay::ControlPointOverlay(ControlPointOverlaySources sources) : sources_(std::move(sources))
{
    // Icon i is stored at position i, so the numbering makeMarkerBitmap uses has to agree with the
    // index markerIcon computes from group and state.
    for (std::uint32_t i = 0; i < kMarkerIconCount; ++i)
        (void)makeMarkerBitmap(i, icons_[i]);
}

Holder<IControlPointStore> ControlPointOverlay::openStore() const
{
    // The source is tested first because calling an empty std::function throws. A failed call also
    // drops whatever pointer came back, so callers need a single null test.
    Holder<IControlPointStore> store;
    if (!sources_.store || FAILED(sources_.store(store.put())))
        store.reset();
    return store;
}

ControlPointHighlight ControlPointOverlay::readHighlight() const
{
    // Without a source the sets stay null, which inSet in the drawing half reads as neither
    // hovered nor selected.
    ControlPointHighlight sets;
    if (sources_.highlight)
        sources_.highlight(&sets);
    return sets;
}

HRESULT ControlPointOverlay::collectMeasurementLists(const ImageViewContext& view, MeasurementDisplayLists* out)
{
    if (!out)
        return E_POINTER;
    // Emptied before the kind is looked at, so a view with nothing to show leaves empty lists and
    // not those of an earlier call.
    out->defined.clear();
    out->suggested.clear();
    if (view.viewKind == ControlPointViewKind::Photograph)
        return collectPhotograph(view, out);
    // The dashboard's sub-kind falls through to the S_FALSE at the end. That is a success code, so
    // drawOverlay carries on with empty lists.
    if (view.viewKind == ControlPointViewKind::Plane && view.subKind != kDashboardViewSubKind)
        return sources_.planeCollector ? sources_.planeCollector(view, &out->defined) : S_FALSE;
    if (view.viewKind == ControlPointViewKind::ModelTools)
        return sources_.modelToolsCollector ? sources_.modelToolsCollector(view, &out->defined) : S_FALSE;
    return S_FALSE;
}

HRESULT ControlPointOverlay::collectPhotograph(const ImageViewContext& view, MeasurementDisplayLists* out)
{
    // The reference is taken before the lock and is therefore released after it.
    const Holder<IControlPointStore> store = openStore();
    if (!store || view.imageIndex < 0)
        return S_FALSE;
    ControlPointStoreLock lock(store.get());
    return answerOutOfMemory([&] {
        for (bool suggested : {false, true}) {
            std::uint32_t count = 0;
            const ImageMeasurement* array = store->getImageMeasurements(static_cast<std::uint32_t>(view.imageIndex),
                                                                        &count, suggested);
            auto& list = suggested ? out->suggested : out->defined;
            list.reserve(array ? count : 0);
            // The defined list must keep one item per measurement in the store's order, since
            // viewEndPoint takes a measurement's twinIndex as a position in this list. Skipping or
            // sorting items here would tie constraint lines to the wrong markers.
            for (std::uint32_t i = 0; array && i < count; ++i) {
                const ViewPixel at = normalisedToView(view, array[i].x, array[i].y);
                MeasurementDisplayItem item;
                item.x = at.x;
                item.y = at.y;
                item.pointIndex = array[i].controlPoint;
                item.measurementKey = static_cast<std::uint32_t>(array[i].id);
                list.push_back(item);
            }
        }
        return S_OK;
    });
}

ImageOverlayRecord& ControlPointOverlay::findRecord(const ImageViewContext& view)
{
    ImageOverlayRecord* found = nullptr;
    // A record with the same key but another index or kind is emptied in place, so one key never
    // occupies two records.
    for (auto& entry : cache_)
        if (entry.used && entry.imageKey == view.imageKey) {
            found = &entry;
            if (entry.imageIndex != view.imageIndex || entry.viewKind != view.viewKind)
                resetRecord(entry, view);
            break;
        }
    if (!found) {
        // An unused record first, else the one stamped longest ago.
        found = &cache_[0];
        for (auto& entry : cache_) {
            if (!entry.used) {
                found = &entry;
                break;
            }
            // The comparison is strict, so among equal stamps the lowest position is taken: stamps
            // 7, 4, 4 give the second record.
            if (entry.lastUse < found->lastUse)
                found = &entry;
        }
        resetRecord(*found, view);
    }
    // Stamped on each lookup, also outside drawing. The returned reference stands for this image
    // until a later lookup takes the record over.
    found->lastUse = frame_;
    return *found;
}

void ControlPointOverlay::clearConstraintCache()
{
    for (auto& entry : cache_) {
        // The flag goes down with the items, or the emptied vector would be handed out as a
        // finished result. Projected points are kept.
        entry.built = false;
        entry.constraints.clear();
    }
}

void ControlPointOverlay::resetOverlayCache()
{
    for (auto& entry : cache_) {
        // The camera goes with the points because computeProjectedPoints fetches both together.
        // Constraint items are kept.
        entry.computed = false;
        entry.camera = ImageCameraProjection{};
        entry.points.clear();
    }
}

namespace {

// One end point of a constraint as the view sees it.
struct EndPointView {
    bool visible = false;
    ConstraintEndSlot slot;
};

// Tells whether one end can be seen in the view and which marker it belongs to. A negative index
// or a missing point gives an invisible end with both slot members at -1.
EndPointView viewEndPoint(IControlPointStore* store, const ImageViewContext& view, const MeasurementDisplayLists& lists,
                          std::int32_t pointIndex)
{
    EndPointView end;
    const ControlPoint* point = pointIndex >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(pointIndex))
                                                : nullptr;
    if (!point)
        return end;
    const std::int32_t position = listPositionOf(lists.defined, pointIndex);
    switch (view.viewKind) {
    case ControlPointViewKind::Photograph: {
        const std::int32_t k = view.imageIndex < 0
                                   ? -1
                                   : findLastMeasurementOfImage(point->measurements,
                                                                static_cast<std::uint32_t>(view.imageIndex));
        end.visible = k >= 0;
        end.slot.point = pointIndex;
        if (end.visible)
            end.slot.listPosition = static_cast<std::int32_t>(point->measurements->entries()[k].twinIndex);
        return end;
    }
    case ControlPointViewKind::Plane:
        end.visible = position >= 0;
        break;
    case ControlPointViewKind::ModelTools:
        // A ground point counts as visible even when it has no marker here; its list position is
        // then -1 and endPosition rejects the end.
        end.visible = point->type == kControlPointGround;
        break;
    default:
        end.visible = true;
        return end;
    }
    if (end.visible)
        end.slot = {position, position};
    return end;
}

} // namespace

HRESULT ControlPointOverlay::buildConstraintItems(const ImageViewContext& view, const MeasurementDisplayLists& lists,
                                                  ImageOverlayRecord& entry)
{
    entry.constraints.clear();
    const Holder<IControlPointStore> store = openStore();
    if (!store)
        return S_FALSE;
    Holder<IString> units;
    if (!sources_.units || FAILED(sources_.units(view, units.put())) || !units)
        VM_RETURN_IF_FAILED(createStaticString(units.put(), u"unit"));
    // Holds the item's position and not the constraint's number, because null constraints are
    // skipped: if number 1 is null, constraint 2 becomes item 1.
    struct Pending {
        std::int32_t id;
        std::size_t item;
    };
    std::vector<Pending> distances;
    HRESULT hr = answerOutOfMemory([&] {
        ControlPointStoreLock lock(store.get());
        const std::uint32_t count = store->getDistanceConstraintCount();
        entry.constraints.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const DistanceConstraint* c = store->getDistanceConstraint(i);
            if (!c)
                continue;
            ConstraintDisplayItem item;
            item.constraintIndex = static_cast<std::int32_t>(i);
            item.visible = 1;
            item.units = units;
            const int ends = constraintEndpointCount(c->kind);
            // One hidden end hides the whole constraint. Slots past the kind's end count keep
            // their -1.
            for (int j = 0; j < ends; ++j) {
                const EndPointView end = viewEndPoint(store.get(), view, lists, c->endpoints[j]);
                item.ends[j] = end.slot;
                if (!end.visible)
                    item.visible = 0;
            }
            const bool distance = (c->kind & kConstraintTypeMask) == 0 && c->endpoints[0] >= 0 && c->endpoints[1] >= 0;
            // Queued before the item is pushed, so that size() is the position it is about to
            // take.
            if (distance && distanceEndUsable(store->controlPointAt(static_cast<std::uint32_t>(c->endpoints[0]))) &&
                distanceEndUsable(store->controlPointAt(static_cast<std::uint32_t>(c->endpoints[1]))))
                distances.push_back({c->id, entry.constraints.size()});
            entry.constraints.push_back(std::move(item));
        }
        return S_OK;
    });
    VM_RETURN_IF_FAILED(hr);
    // The lengths come without the store's lock: their conversion may take
    // it again from the same thread, and does not need it held across.
    for (const Pending& d : distances) {
        double length = 0.0;
        // Compared with S_OK itself, since S_FALSE means no length yet counts as success. hasValue
        // then stays 0 and the label is left out.
        if (sources_.distance && sources_.distance(view, d.id, &length) == S_OK && std::isfinite(length)) {
            entry.constraints[d.item].displayValue = static_cast<float>(length);
            entry.constraints[d.item].hasValue = 1;
        }
    }
    // Set last, so a build that failed or found no store is tried again on the next request.
    entry.built = true;
    return S_OK;
}

HRESULT ControlPointOverlay::constraintDisplayItems(const ImageViewContext& view, const MeasurementDisplayLists& lists,
                                                    const std::vector<ConstraintDisplayItem>** out)
{
    if (!out)
        return E_POINTER;
    // While the record is built, the lists argument is not read: the items keep the positions of
    // the list they were built from.
    ImageOverlayRecord& entry = findRecord(view);
    *out = &entry.constraints;
    if (entry.built)
        return S_OK;
    return buildConstraintItems(view, lists, entry);
}

HRESULT ControlPointOverlay::constraintDisplayItems(const ImageViewContext& view,
                                                    std::vector<ConstraintDisplayItem>* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    MeasurementDisplayLists lists;
    VM_RETURN_IF_FAILED(collectMeasurementLists(view, &lists));
    const std::vector<ConstraintDisplayItem>* items = nullptr;
    VM_RETURN_IF_FAILED(constraintDisplayItems(view, lists, &items));
    return answerOutOfMemory([&] {
        *out = *items;
        return S_OK;
    });
}

HRESULT ControlPointOverlay::computeProjectedPoints(const ImageViewContext& view)
{
    ImageOverlayRecord& entry = findRecord(view);
    if (entry.computed)
        return S_OK;
    // Raised before the work, so an attempt that fails is not repeated until the points are reset.
    entry.computed = true;
    entry.camera = ImageCameraProjection{};
    entry.points.clear();
    entry.largerSide = 0;
    const Holder<IControlPointStore> store = openStore();
    if (!store || !sources_.camera)
        return E_FAIL;
    VM_RETURN_IF_FAILED(sources_.camera(view, &entry.camera));
    const ImageCameraProjection& camera = entry.camera;
    if (camera.width <= 0 || camera.height <= 0 || !camera.project)
        return E_FAIL;
    entry.largerSide = std::max(camera.width, camera.height);
    // The positions the store holds now: drawing leaves the store as it is.
    ControlPointStoreLock lock(store.get());
    const std::uint32_t count = store->getControlPointCount();
    return answerOutOfMemory([&] {
        entry.points.reserve(count);
        // One item is stored per store index, visible or not, because projectedPointsToScreen uses
        // the position as the point index.
        for (std::uint32_t j = 0; j < count; ++j) {
            const ControlPoint* point = store->controlPointAt(j);
            ProjectedControlPoint item;
            double local[3] = {}, triangulated[3] = {};
            // Both positions must project; otherwise the coordinates stay 0 and the item is marked
            // invisible.
            const bool projects = point && point->measurements && camera.project(point->localPosition, local) &&
                                  camera.project(point->measurements->position, triangulated);
            for (int k = 0; k < 3 && projects; ++k) {
                item.local[k] = static_cast<float>(local[k]);
                item.triangulated[k] = static_cast<float>(triangulated[k]);
            }
            item.local[3] = item.triangulated[3] = 1.0f;
            item.visible = point && point->measurements && point->measurements->count > 1 && projects &&
                           insideImage(local, camera.width, camera.height) &&
                           insideImage(triangulated, camera.width, camera.height);
            if (item.visible) {
                const char16_t* name = point->name ? stringText(point->name) : nullptr;
                if (name && name[0])
                    (void)setString(item.name, name);
                else
                    (void)formatString(item.name, u"point %d", static_cast<int>(j));
            }
            entry.points.push_back(std::move(item));
        }
        return S_OK;
    });
}

HRESULT ControlPointOverlay::projectedPointsToScreen(const ImageViewContext& view,
                                                     std::vector<MeasurementDisplayItem>* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    VM_RETURN_IF_FAILED(computeProjectedPoints(view));
    const ImageOverlayRecord& entry = findRecord(view);
    const Holder<IControlPointStore> store = openStore();
    // When the counts differ, positions in the cached points no longer stand for the store's
    // indices, or nothing was computed.
    if (!store || entry.points.size() != store->getControlPointCount())
        return S_FALSE;
    const ImageCameraProjection& camera = entry.camera;
    auto toView = [&](const float* p) {
        double x = 0.0, y = 0.0;
        pixelToNormalised(p[0], p[1], camera.width, camera.height, &x, &y);
        return normalisedToView(view, x, y);
    };
    return answerOutOfMemory([&] {
        for (std::size_t j = 0; j < entry.points.size(); ++j) {
            const ProjectedControlPoint& p = entry.points[j];
            if (!p.visible)
                continue;
            const ViewPixel at = toView(p.triangulated);
            const ViewPixel link = toView(p.local);
            // The georeferenced flag lands in linked, which makes drawMeasurementMarkers join the
            // two positions with a line when this list is drawn as the defined one.
            out->push_back({at.x, at.y, static_cast<std::int32_t>(j), 0xFFFFFFFFu,
                            static_cast<std::uint8_t>(camera.georeferenced ? 1 : 0), link.x, link.y});
        }
        return S_OK;
    });
}

} // namespace vm

/*
 * Builds the render nodes that show control points, distance constraints and the lines from
 * control points to the cameras that measured them. Each builder first removes its old node from
 * the geometry group, then fills a new batch under the store's lock and adds it to the group last,
 * so hiding content or failing midway leaves no stale node behind. Positions are homogeneous: a
 * fourth value of zero means there is no position, and it is tested before any division. The
 * marker builder also runs the relation builder, and both colour by the ids held in the selection
 * and the highlight.
 */
#include "applications/app/project/component_point_content.h"

#include "applications/app/project/component_scene_content.h"
#include "applications/app/project/constraint_distance.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/text/text_utilities.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Component flags of a georeferenced component: its control points with
// known coordinates get a line to them.
constexpr std::uint32_t kGeoreferencedFlags = 0x40000 | 0x80000;

constexpr float kPickRadiusPixels = 6.0f;
// Pen offset and scale are shared by the marker names and the distance labels, so both sit the
// same way beside their anchor point.
constexpr float kLabelPenX = 10.0f;
constexpr float kLabelBaseline = -10.0f;
constexpr float kLabelScale = 0.5f;
// 127 characters and the terminator.
constexpr std::size_t kLabelCapacity = 128;
// 31 characters and the terminator.
constexpr std::size_t kDistanceLabelCapacity = 32;

// The held object's set of kind I, or null.
template <class I>
Holder<I> heldSet(IUnknown* held)
{
    Holder<I> set;
    // A held object without a set of this kind is treated like no held object: the result is null,
    // and `holds` and `nonEmpty` answer false for it.
    if (held && FAILED(queryHeldObject(held, iidOf<I>(), reinterpret_cast<void**>(set.put()))))
        set = nullptr;
    return set;
}

bool holds(ISelectionSet* set, std::uint32_t id) { return set && set->containsId(id); }
// Signed ids are looked up by their unsigned bit pattern, so -1 is searched as 0xFFFFFFFF.
// relationColours casts the keys back the same way.
bool holds(ISelectionSet* set, std::int32_t id) { return holds(set, static_cast<std::uint32_t>(id)); }
bool nonEmpty(ISelectionSet* set) { return set && set->count() > 0; }

// The geometry group with the builder's old node removed.
HRESULT openGeometryGroup(IRenderScene* scene, const char16_t* name, Holder<ISceneGroup>& group)
{
    if (!scene)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(kSceneGeometryGroupPath, group.put()));
    // Success codes are folded into S_OK, so a caller sees only success or the failure.
    const HRESULT hr = group->removeChildByName(name);
    return FAILED(hr) ? hr : S_OK;
}

// Whether a builder has content to build: S_OK when shown with a store and
// a component, S_FALSE when hidden or without a store, E_FAIL for content
// to show without a component.
HRESULT contentToBuild(IComponent* component, const PointContentInputs& inputs, bool show)
{
    // Hidden content is ruled out before the component is looked at, so a null component is an
    // error only when there is something to show.
    if (!show || !inputs.store)
        return S_FALSE;
    return component ? S_OK : E_FAIL;
}

// The opening the builders share: the builder's node `name` removed from
// the geometry group (which `group` receives), then contentToBuild.
HRESULT openBuild(IRenderScene* scene, const char16_t* name, IComponent* component, const PointContentInputs& inputs,
                  bool show, Holder<ISceneGroup>& group)
{
    // The removal must come before the content check: hiding goes through here too, and the
    // S_FALSE that ends the build is returned with the old node already gone.
    VM_RETURN_IF_FAILED(openGeometryGroup(scene, name, group));
    return contentToBuild(component, inputs, show);
}

// What a builder returns when there is nothing to build.
HRESULT nothingBuilt(HRESULT opened) { return opened == S_FALSE ? S_OK : opened; }

// Adds a filled batch to the group as a node. Zero for `displayFlags` leaves the node's own flags
// as they are; it does not clear them.
HRESULT addToGroup(ISceneGroup* group, IGeometryBatch* batch, std::uint32_t displayFlags)
{
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(Holder<IGeometryBatch>(batch).queryTo(node));
    if (displayFlags)
        VM_RETURN_IF_FAILED(node->setDisplayFlags(displayFlags));
    return group->addChild(node.get());
}

// A missing list counts as not in use, so after a true answer the list can be read without a null
// test.
bool inUse(const PointMeasurementList* list) { return list && (list->flags & kMeasurementListEnabled); }

// A point's own position is valid once it was triangulated.
bool ownPositionValid(const ControlPoint& point)
{
    // The fourth value is compared with exactly zero because toPoint and getControlPointPosition
    // divide by it.
    return point.triangulated && point.measurements && point.measurements->position[3] != 0.0;
}

// The suggested position belongs to the component it was placed in.
bool suggestionPlaced(const ControlPoint& point, const PointSuggestionState* state, const GUID& componentId)
{
    return point.suggested && point.suggested->position[3] != 0.0 && state && state->componentGuid == componentId;
}

// Homogeneous to plain coordinates: (2, 4, 6, 2) becomes (1, 2, 3). The division is done in double
// and only the result is narrowed. The caller must have made sure that h[3] is not zero.
void toPoint(const double* h, float out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>(h[k] / h[3]);
}

// Where a marker or a constraint end goes: the point's own position when
// its list is in use and valid, else its suggested position in the
// component.
struct Placement {
    // Null means that the point has no place in this component. Otherwise it points into the
    // control point's own list, so it may be used only while the store is locked.
    const double* position = nullptr;
    bool suggested = false;
};

// Differs from getControlPointPosition in one case: a point whose own list is not in use can still
// be placed by its suggestion here, while that function fails. Such a point gets a marker and can
// end a constraint, but has no relation lines.
Placement placementOf(const ControlPoint& point, const PointSuggestionState* state, const GUID& componentId)
{
    if (inUse(point.measurements) && ownPositionValid(point))
        return {point.measurements->position, false};
    if (suggestionPlaced(point, state, componentId))
        return {point.suggested->position, true};
    return {};
}

// Turns a constraint's endpoint, which is a store index and not a point id, into coordinates. An
// index that is negative or past the count, or a point without a placement, gives false and leaves
// `out` unset. The caller holds the store's lock.
bool endPosition(IControlPointStore* store, const GUID& componentId, std::int32_t index, float out[3])
{
    if (index < 0 || static_cast<std::uint32_t>(index) >= store->getControlPointCount())
        return false;
    const ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(index));
    if (!point)
        return false;
    const Placement where = placementOf(*point, store->getSuggestionState(static_cast<std::uint32_t>(index)),
                                        componentId);
    if (!where.position)
        return false;
    toPoint(where.position, out);
    return true;
}

// Any type other than ground and test takes the tie row, so an unknown value still yields a
// marker.
std::uint32_t markerRow(std::int32_t type)
{
    switch (type) {
    case kControlPointGround:
        return kMarkerRowGround;
    case kControlPointTest:
        return kMarkerRowTest;
    default:
        return kMarkerRowTie;
    }
}

// The measurement id of a list entry: its twin in the image's own list.
std::int32_t measurementId(IControlPointStore* store, const PointMeasurementEntry& entry, bool suggested)
{
    std::uint32_t count = 0;
    const ImageMeasurement* image = store->getImageMeasurements(entry.inputId, &count, suggested);
    // The twin index is checked against the length of the image's list. An entry without a twin
    // there still gets its line, only with the id that stands for no measurement.
    return image && entry.twinIndex < count ? image[entry.twinIndex].id : kUnpickableLine;
}

// The first `capacity - 1` units of `text` (a surrogate pair is not cut).
void copyLabel(const char16_t* text, char16_t* out, std::size_t capacity)
{
    // With a capacity of 128 at most 127 units are copied, which leaves room for the terminator.
    // The capacity must be at least 1, since the terminator is written in any case.
    std::size_t n = 0;
    while (text[n] && n + 1 < capacity)
        ++n;
    // text[n] is non-zero only when the text was cut. If the last unit kept is then a high
    // surrogate, such as 0xD83D, its partner was cut off, so it is dropped as well.
    if (text[n] && n > 0 && (text[n - 1] & 0xFC00) == 0xD800)
        --n;
    std::memcpy(out, text, n * sizeof(char16_t));
    out[n] = 0;
}

// The colour of each control point whose relation lines are drawn, by id,
// in the order they were first met.
using PointColours = std::vector<std::pair<std::int32_t, std::uint32_t>>;

// The first colour given to an id stays; later calls for the same id change nothing.
// relationColours relies on this for its order of precedence.
void addColour(PointColours& colours, std::int32_t id, std::uint32_t colour)
{
    for (const auto& entry : colours)
        if (entry.first == id)
            return;
    colours.emplace_back(id, colour);
}

// The held sets the relation lines depend on, taken from selection and highlight. Each may be
// null, so they are read through `holds` and `nonEmpty` or after a null test.
struct RelationSets {
    Holder<IMeasurementSet> selectedMeasurements;
    Holder<IMeasurementSet> hotMeasurements;
    Holder<IControlPointSet> hotPoints;
    Holder<IControlPointSet> selectedPoints;
};

// The order of the three passes sets the precedence: hot points, selected points, then points
// reached through a selected measurement. A point 7 that is both hot and selected is entered as
// HotAndSelected in the first pass, and the second pass leaves that entry alone.
PointColours relationColours(const RelationSets& sets)
{
    PointColours colours;
    IdSetIterator it;
    if (sets.hotPoints)
        for (sets.hotPoints->begin(it); it.node; it.table->next(it))
            addColour(colours, static_cast<std::int32_t>(it.node->key),
                      holds(sets.selectedPoints.get(), it.node->key) ? PointContentColours::HotAndSelected
                                                                     : PointContentColours::Hot);
    if (sets.selectedPoints)
        for (sets.selectedPoints->begin(it); it.node; it.table->next(it))
            addColour(colours, static_cast<std::int32_t>(it.node->key), PointContentColours::Selected);
    // The second value of a measurement is its control point's id. Selecting one measurement
    // therefore brings in the lines of the whole point, in a colour of their own.
    if (sets.selectedMeasurements) {
        MeasurementSetIterator m;
        for (sets.selectedMeasurements->begin(m); m.node; m.table->next(m))
            addColour(colours, static_cast<std::int32_t>(m.node->value.second),
                      PointContentColours::ThroughMeasurement);
    }
    return colours;
}

// The line of one measurement of `set` from its control point to its
// camera, in the colour `colourOf` gives; skipped when `skip` says so, the
// point has no position in the component or the camera is not in it.
template <class Skip, class ColourOf>
HRESULT drawMeasurementLines(IGeometryBatch* batch, const ComponentCameras& cameras, IControlPointStore* store,
                             IMeasurementSet* set, Skip skip, ColourOf colourOf)
{
    // A null set has no lines to draw and is not an error, so callers pass the held sets on
    // unchecked.
    if (!set)
        return S_OK;
    MeasurementSetIterator it;
    for (set->begin(it); it.node; it.table->next(it)) {
        const std::uint32_t id = it.node->key;
        const MeasurementValues& values = it.node->value;
        if (skip(id))
            continue;
        // The set stores point ids while the position is asked for by index, so the id is looked
        // up first. It may be gone from the store, which gives a negative index.
        const std::int32_t index = store->findControlPointById(static_cast<std::int32_t>(values.second));
        double position[3];
        if (index < 0 ||
            FAILED(getControlPointPosition(store, cameras.componentId(), static_cast<std::uint32_t>(index), position)))
            continue;
        const float point[3] = {static_cast<float>(position[0]), static_cast<float>(position[1]),
                                static_cast<float>(position[2])};
        const std::uint32_t colour = colourOf(id, values);
        // The measurement id becomes the line's id, and values.first is the image's input key. A
        // camera outside the component comes back as S_FALSE, which is a success code, so the loop
        // goes on.
        VM_RETURN_IF_FAILED(
            drawCameraLine(batch, cameras, static_cast<std::int32_t>(id), point, colour, colour, values.first));
    }
    return S_OK;
}

// Draws single measurements first, then the relations of whole points. Only the latter use
// `opacity`; measurement lines take their colour as it is. The caller already holds the store's
// lock and the position lookup takes it again, so the lock has to nest on one thread.
HRESULT fillRelationBatch(IGeometryBatch* batch, const ComponentCameras& cameras, IControlPointStore* store,
                          const RelationSets& sets, const PointColours& colours, float opacity)
{
    IMeasurementSet* selected = sets.selectedMeasurements.get();
    IMeasurementSet* hot = sets.hotMeasurements.get();
    VM_RETURN_IF_FAILED(drawMeasurementLines(
        batch, cameras, store, hot, [](std::uint32_t) { return false; },
        [&](std::uint32_t id, const MeasurementValues& values) {
            // A hot measurement also counts as selected when its control point is, not only when
            // the measurement itself is selected.
            return holds(selected, id) || holds(sets.selectedPoints.get(), values.second)
                       ? PointContentColours::HotAndSelected
                       : PointContentColours::Hot;
        }));
    // Measurements that are also hot are left out here because the pass above has already drawn
    // them; otherwise their lines would be drawn twice in different colours.
    VM_RETURN_IF_FAILED(drawMeasurementLines(
        batch, cameras, store, selected, [&](std::uint32_t id) { return holds(hot, id); },
        [](std::uint32_t, const MeasurementValues&) { return PointContentColours::Selected; }));
    // The ids come from held sets that can outlast the points. Without the lookup,
    // drawControlPointRelationsForPoint would answer E_UNEXPECTED for a missing one and end the
    // whole batch.
    for (const auto& [id, colour] : colours) {
        // A point the store no longer knows is skipped.
        if (store->findControlPointById(id) < 0)
            continue;
        VM_RETURN_IF_FAILED(drawControlPointRelationsForPoint(batch, cameras, store, opacity, colour, id));
    }
    return S_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Cameras.

HRESULT ComponentCameras::init(IComponent* component)
{
    // Everything is reset first, so a reused object never mixes the cameras of two components,
    // even when a later call fails.
    cameras_.clear();
    componentId_ = GUID_NULL;
    componentFlags_ = 0;
    if (!component)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(component->getId(&componentId_));
    componentFlags_ = component->getFlags();
    CameraRecord* records = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&records, &count));
    // A component without cameras is valid: the id and flags are already set, and `centre` then
    // finds nothing. The projector is asked for only when there are records to project.
    if (!records || count <= 0)
        return S_OK;
    ICameraModelProjector* projector = component->getCameraModelObject();
    if (!projector)
        return E_UNEXPECTED;
    // Growing the vector can throw, so the work runs inside the wrapper that turns running out of
    // memory into a result code.
    return answerOutOfMemory([&] {
        cameras_.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            // Records that belong to no input image are left out, since `centre` finds a camera by
            // its input key.
            if (records[i].inputIndex == kNoCameraInput)
                continue;
            double centre[4];
            projector->CameraCentre(records[i], centre);
            cameras_.push_back(
                {records[i].inputIndex,
                 {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2])}});
        }
        // Equal keys keep their order, so the last camera of a key is the
        // last of its run.
        std::stable_sort(cameras_.begin(), cameras_.end(),
                         [](const Camera& a, const Camera& b) { return a.inputKey < b.inputKey; });
        return S_OK;
    });
}

bool ComponentCameras::centre(std::uint32_t inputKey, float out[3]) const
{
    // upper_bound gives the first camera with a greater key, so the one before it is the last of
    // the wanted run. With keys 3, 5, 5, 8, a search for 5 stops at 8 and takes the second 5; a
    // search for 4 stops at the first 5, finds 3 before it and fails.
    const auto it = std::upper_bound(cameras_.begin(), cameras_.end(), inputKey,
                                     [](std::uint32_t key, const Camera& camera) { return key < camera.inputKey; });
    if (it == cameras_.begin() || (it - 1)->inputKey != inputKey)
        return false;
    std::memcpy(out, (it - 1)->centre, sizeof(float) * 3);
    return true;
}

// ---------------------------------------------------------------------------
// Routines.

HRESULT getControlPointPosition(IControlPointStore* store, const GUID& componentId, std::uint32_t index, double out[3])
{
    if (!out)
        return E_POINTER;
    if (!store)
        return E_FAIL;
    // Held until return, because `h` below points into the store; the caller gets a copy of the
    // coordinates.
    ControlPointStoreLock lock(store);
    const ControlPoint* point = index < store->getControlPointCount() ? store->controlPointAt(index) : nullptr;
    const PointSuggestionState* state = point ? store->getSuggestionState(index) : nullptr;
    // A list that is not in use ends the search here, even if a suggestion is placed. `out` is
    // left untouched on each failure.
    if (!point || !state || !inUse(point->measurements))
        return E_FAIL;
    const double* h = nullptr;
    // The point's own position wins over the suggestion, and only the suggestion is tied to
    // `componentId`.
    if (ownPositionValid(*point))
        h = point->measurements->position;
    else if (suggestionPlaced(*point, state, componentId))
        h = point->suggested->position;
    else
        return E_FAIL;
    for (int k = 0; k < 3; ++k)
        out[k] = h[k] / h[3];
    return S_OK;
}

// Turns an opacity in percent into an alpha for each end of a line, the camera end being 50 points
// stronger. An opacity of 40 gives floor(0.4 * 255) = 102 at the point and floor(0.9 * 255) = 229
// at the camera. Values above 100 stay at 255. The input must not lie below -50, as a negative
// result does not fit the unsigned alpha.
RelationAlphas relationAlphas(float opacity)
{
    RelationAlphas alphas{};
    if (opacity > 100.0f)
        alphas.nearPoint = 255;
    else if (opacity > 0.0f)
        alphas.nearPoint = static_cast<std::uint32_t>(std::floor(opacity / 100.0 * 255.0));
    alphas.nearCamera = opacity > 50.0f ? 255
                                        : static_cast<std::uint32_t>(std::floor((opacity + 50.0) / 100.0 * 255.0));
    return alphas;
}

HRESULT drawCameraLine(IGeometryBatch* batch, const ComponentCameras& cameras, std::int32_t id, const float point[3],
                       std::uint32_t atPoint, std::uint32_t atCamera, std::uint32_t inputKey)
{
    if (!batch || !point)
        return E_INVALIDARG;
    float centre[3];
    // S_FALSE tells the caller that no line was added, without being a failure.
    if (!cameras.centre(inputKey, centre))
        return S_FALSE;
    return batch->addLine(point[0], point[1], point[2], centre[0], centre[1], centre[2], id, atPoint, atCamera);
}

// Draws one line from `position` to the camera of each list entry whose image is in the component.
// `suggested` says which of an image's lists the line ids are taken from. Returns S_OK when no
// camera matched.
HRESULT drawControlPointRelations(IGeometryBatch* batch, const ComponentCameras& cameras, IControlPointStore* store,
                                  float opacity, const double position[4], const PointMeasurementList* list,
                                  bool suggested, std::uint32_t atPoint, std::uint32_t atCamera)
{
    if (!batch || !store || !position || !list || position[3] == 0.0)
        return E_INVALIDARG;
    // Written as a negation so that NaN is turned away as well, before relationAlphas converts the
    // opacity to an integer.
    if (!(opacity >= 1.0f))
        return S_FALSE;
    const RelationAlphas alphas = relationAlphas(opacity);
    // The low 24 bits keep the colour and the top byte is replaced by the alpha: 0xFF112233 with
    // an alpha of 102 becomes 0x66112233. Any alpha in the colours passed in is lost.
    const std::uint32_t nearColour = (atPoint & 0xFFFFFF) | (alphas.nearPoint << 24);
    const std::uint32_t farColour = (atCamera & 0xFFFFFF) | (alphas.nearCamera << 24);
    float point[3];
    toPoint(position, point);
    HRESULT hr = S_OK;
    const PointMeasurementEntry* entries = list->entries();
    for (std::uint32_t e = 0; e < list->count; ++e) {
        float centre[3];
        // The list may name images that are not in this component; their entries get no line.
        if (!cameras.centre(entries[e].inputId, centre))
            continue;
        hr = batch->addLine(point[0], point[1], point[2], centre[0], centre[1], centre[2],
                            measurementId(store, entries[e], suggested), nearColour, farColour);
        if (FAILED(hr))
            return hr;
    }
    return hr;
}

HRESULT drawControlPointRelationsForPoint(IGeometryBatch* batch, const ComponentCameras& cameras,
                                          IControlPointStore* store, float opacity, std::uint32_t colour,
                                          std::int32_t pointId)
{
    if (!batch || !store)
        return E_INVALIDARG;
    ControlPointStoreLock lock(store);
    const std::int32_t index = store->findControlPointById(pointId);
    // An unknown id is an error here, while a known point without a usable position is simply not
    // drawn.
    if (index < 0)
        return E_UNEXPECTED;
    const ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(index));
    const PointSuggestionState* state = store->getSuggestionState(static_cast<std::uint32_t>(index));
    if (!point || !state || !inUse(point->measurements))
        return S_OK;
    const PointMeasurementList* own = point->measurements;
    const PointMeasurementList* suggested = point->suggested;
    const double* from = nullptr;
    // Both groups of lines below start from this one position: the point's own if it is valid,
    // else the suggested one. suggestionPlaced has already checked that `suggested` is not null.
    if (ownPositionValid(*point))
        from = own->position;
    else if (suggestionPlaced(*point, state, cameras.componentId()))
        from = suggested->position;
    else
        return S_OK;
    if (own->count > 0)
        VM_RETURN_IF_FAILED(
            drawControlPointRelations(batch, cameras, store, opacity, from, own, false, colour, colour));
    // Suggested measurements are drawn even when the point has its own position. Their fixed
    // colour keeps them apart from the measured ones, which use `colour`.
    if (suggested && suggested->count > 0)
        VM_RETURN_IF_FAILED(drawControlPointRelations(batch, cameras, store, opacity, from, suggested, true,
                                                      PointContentColours::SuggestedLine,
                                                      PointContentColours::SuggestedLine));
    return S_OK;
}

HRESULT drawControlPointMarker(IGeometryBatch* batch, const ControlPointMarker& marker)
{
    // The style has to be below the icon count because the atlas cell is computed from it further
    // down.
    if (!batch || !marker.point || !marker.position || marker.position[3] == 0.0 || marker.style >= kMarkerIconCount)
        return E_INVALIDARG;
    const ControlPoint& point = *marker.point;
    float p[3];
    toPoint(marker.position, p);
    // The line runs from the marker to the point's known coordinates, so it shows how far the two
    // lie apart. A point without known coordinates has a fourth value of zero and gets no line.
    if (marker.priorLine && point.localPosition[3] != 0.0) {
        float known[3];
        toPoint(point.localPosition, known);
        VM_RETURN_IF_FAILED(batch->addLineUniform(p[0], p[1], p[2], known[0], known[1], known[2], point.id,
                                                  PointContentColours::Selected));
    }
    const MarkerSprite sprite = markerSprite(marker.style);
    // Puts the centre of the sprite's anchor pixel on the point. With a width of 21 and an anchor
    // at 10, the quad runs from -10.5 to 10.5.
    const float left = -static_cast<float>(sprite.anchorX) - 0.5f;
    const float bottom = -static_cast<float>(sprite.anchorY) - 0.5f;
    const float right = left + static_cast<float>(sprite.width);
    const float top = bottom + static_cast<float>(sprite.height);
    // The atlas holds five icons to a row in cells one eighth of its side wide. A style of 7 means
    // column 2 of row 1, so u0 = 0.25 and v0 = 0.125.
    const float u0 = static_cast<float>(marker.style % 5) * 0.125f;
    const float v0 = static_cast<float>(marker.style / 5) * 0.125f;
    // The far edge follows the sprite's size and not the cell's, so the empty rest of a cell is
    // not stretched over the quad.
    const float u1 = u0 + static_cast<float>(sprite.width) / kMarkerAtlasSide;
    const float v1 = v0 + static_cast<float>(sprite.height) / kMarkerAtlasSide;
    const std::uint32_t white = PointContentColours::White;
    // The four corners share the same scene position and differ only in their offset from it and
    // in their place in the atlas.
    const BatchVertex a{p[0], p[1], p[2], left, bottom, u0, v0, white};
    const BatchVertex b{p[0], p[1], p[2], right, bottom, u1, v0, white};
    const BatchVertex c{p[0], p[1], p[2], right, top, u1, v1, white};
    const BatchVertex d{p[0], p[1], p[2], left, top, u0, v1, white};
    const BatchTriangle quad[2] = {{{a, b, c}}, {{a, c, d}}};
    VM_RETURN_IF_FAILED(batch->addTriangle(&quad[0]));
    VM_RETURN_IF_FAILED(batch->addTriangle(&quad[1]));
    if (marker.label) {
        char16_t text[kLabelCapacity];
        // A missing or empty name is replaced by the marker's number, which showControlPoints sets
        // to the point's index in the store, not its id.
        const char16_t* name = point.name ? stringText(point.name) : nullptr;
        if (name && *name)
            copyLabel(name, text, kLabelCapacity);
        else
            (void)formatWideBounded(text, sizeof text, u"point %d", static_cast<int>(marker.number));
        HRESULT hr = batch->addText(p[0], p[1], p[2], kLabelPenX, kLabelBaseline, kLabelScale, text, white);
        // Only this code leads to a second try; other failures go straight to the caller.
        if (hr == E_INVALIDARG) {
            // A character the glyphs cannot draw.
            (void)formatWideBounded(text, sizeof text, u"point %d [!]", static_cast<int>(marker.number));
            hr = batch->addText(p[0], p[1], p[2], kLabelPenX, kLabelBaseline, kLabelScale, text, white);
        }
        VM_RETURN_IF_FAILED(hr);
    }
    // The triangles carry no id, so this pick point is what ties the marker to the control point's
    // id.
    return batch->addPickPoint(p[0], p[1], p[2], kPickRadiusPixels, point.id);
}

HRESULT drawDistanceLabel(IGeometryBatch* batch, const ConstraintDistance& distance, IComponent* component,
                          std::uint32_t constraintIndex, const float a[3], const float b[3])
{
    if (!batch || !a || !b)
        return E_INVALIDARG;
    // Without a distance routine the label is left out with S_FALSE, and the caller goes on to
    // draw the constraint's line.
    if (!distance)
        return S_FALSE;
    double length = 0.0;
    // The length comes from the routine and not from a and b. If it fails, the error passes
    // through and ends the caller's build.
    VM_RETURN_IF_FAILED(distance(component, constraintIndex, &length));
    char16_t text[kDistanceLabelCapacity];
    (void)formatWideBounded(text, sizeof text, u"%.2f m", length);
    // a and b only place the text, at their midpoint: (0, 0, 0) and (4, 2, 0) put it at (2, 1, 0).
    return batch->addText((a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f, kLabelPenX, kLabelBaseline,
                          kLabelScale, text, PointContentColours::White);
}

MarkerSprite markerSprite(std::uint32_t style)
{
    MarkerBitmap icon;
    // The icon is made only for its size and hot spot; the pixels drawn come from the atlas. A
    // style without an icon gives all zeros, which makes a quad without area.
    if (FAILED(makeMarkerBitmap(style, icon)))
        return {0, 0, 0, 0};
    return {icon.width, icon.height, icon.hotX, icon.hotY};
}

const std::uint32_t* controlPointMarkerAtlas()
{
    // Built on the first call and kept until the program ends, so the returned pointer stays
    // valid. Initialisation of a local static is thread-safe.
    static const MarkerAtlas atlas = [] {
        MarkerAtlas built;
        buildMarkerAtlas(built);
        return built;
    }();
    return atlas.pixels.data();
}

// ---------------------------------------------------------------------------
// Builders.

HRESULT showControlPoints(IComponent* component, const PointContentInputs& inputs, bool show, IRenderScene* scene)
{
    // Does the steps of openBuild separately, because the relations have to be rebuilt between the
    // removal and the content check.
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(openGeometryGroup(scene, kControlPointNodeName, group));
    // Runs with `show` false as well, so that hiding the points also removes their relation lines.
    // It takes and releases the store's lock itself, before the lock below is taken.
    VM_RETURN_IF_FAILED(showControlPointRelations(component, inputs, show, scene));
    const HRESULT opened = contentToBuild(component, inputs, show);
    if (opened != S_OK)
        return nothingBuilt(opened);
    IControlPointStore* store = inputs.store.get();
    ControlPointStoreLock lock(store);
    const std::uint32_t count = store->getControlPointCount();
    // With no points the group is left without a marker node; an empty one is not added.
    if (count == 0)
        return S_OK;
    GUID componentId{};
    VM_RETURN_IF_FAILED(component->getId(&componentId));
    // Either of the two flags is enough.
    const bool georeferenced = (component->getFlags() & kGeoreferencedFlags) != 0;
    const Holder<IControlPointSet> hot = heldSet<IControlPointSet>(inputs.highlight.get());
    const Holder<IControlPointSet> selected = heldSet<IControlPointSet>(inputs.selection.get());
    const bool labels = inputs.namesVisible && inputs.labels;

    Holder<IGeometryBatch> batch;
    VM_RETURN_IF_FAILED(createGcpPointCloudNode(batch.put()));
    std::uint32_t* texels = nullptr;
    VM_RETURN_IF_FAILED(batch->setImageSize(kMarkerAtlasSide, kMarkerAtlasSide, &texels));
    if (!texels)
        return E_OUTOFMEMORY;
    // Copies the whole square atlas into the batch's own image, so the size set above and the
    // atlas must have the same side.
    std::memcpy(texels, controlPointMarkerAtlas(), sizeof(std::uint32_t) * kMarkerAtlasSide * kMarkerAtlasSide);
    // The glyphs are added before the loop, ahead of the first addText on this batch.
    if (inputs.labels)
        VM_RETURN_IF_FAILED(batch->addTextResource(inputs.labels.get()));
    for (std::uint32_t i = 0; i < count; ++i) {
        const ControlPoint* point = store->controlPointAt(i);
        const PointSuggestionState* state = store->getSuggestionState(i);
        if (!point || !state)
            continue;
        const Placement where = placementOf(*point, state, componentId);
        if (!where.position)
            continue;
        ControlPointMarker marker;
        marker.number = i;
        marker.point = point;
        marker.position = where.position;
        marker.style = where.suggested ? kMarkerRowSuggested : markerRow(point->type);
        // The hot and selected offsets are added independently, so a point that is both gets the
        // row plus both offsets. Row and offsets together must stay below kMarkerIconCount, or
        // drawControlPointMarker rejects the marker.
        if (holds(hot.get(), point->id))
            marker.style += kMarkerHot;
        if (holds(selected.get(), point->id))
            marker.style += kMarkerSelected;
        marker.label = labels;
        // Tie points are excluded here; drawControlPointMarker further requires that the known
        // position is set.
        marker.priorLine = georeferenced && point->type != kControlPointTie;
        VM_RETURN_IF_FAILED(drawControlPointMarker(batch.get(), marker));
    }
    // No display flags, unlike the relation nodes, which are marked as not pickable.
    return addToGroup(group.get(), batch.get(), 0);
}

HRESULT showDistanceConstraints(IComponent* component, const PointContentInputs& inputs, bool show, IRenderScene* scene)
{
    Holder<ISceneGroup> group;
    const HRESULT opened = openBuild(scene, kDistanceConstraintNodeName, component, inputs, show, group);
    if (opened != S_OK)
        return nothingBuilt(opened);
    IControlPointStore* store = inputs.store.get();
    ControlPointStoreLock lock(store);
    const std::uint32_t count = store->getDistanceConstraintCount();
    if (count == 0)
        return S_OK;
    GUID componentId{};
    VM_RETURN_IF_FAILED(component->getId(&componentId));
    const Holder<IConstraintSet> hot = heldSet<IConstraintSet>(inputs.highlight.get());
    const Holder<IConstraintSet> selected = heldSet<IConstraintSet>(inputs.selection.get());

    Holder<IGeometryBatch> batch;
    VM_RETURN_IF_FAILED(createRenderNode(batch.put(), kDistanceConstraintNodeName, nullptr));
    if (inputs.labels)
        VM_RETURN_IF_FAILED(batch->addTextResource(inputs.labels.get()));
    for (std::uint32_t i = 0; i < count; ++i) {
        // The loop index is kept alongside the constraint because the distance routine expects the
        // index, while the sets and the drawn line use the constraint's id.
        const DistanceConstraint* constraint = store->getDistanceConstraint(i);
        // Only distances are drawn: the other kinds have no length.
        if (!constraint || (constraint->flags & kConstraintDisabled) || (constraint->kind & kConstraintTypeMask) != 0)
            continue;
        float a[3], b[3];
        // Both ends need a place in this component; with only one there is no line to draw.
        if (!endPosition(store, componentId, constraint->endpoints[0], a) ||
            !endPosition(store, componentId, constraint->endpoints[1], b))
            continue;
        const bool isHot = holds(hot.get(), constraint->id);
        const bool isSelected = holds(selected.get(), constraint->id);
        // Hot goes before selected, so a constraint that is both shows the hot colour.
        const std::uint32_t colour = isHot        ? PointContentColours::HotConstraint
                                     : isSelected ? PointContentColours::SelectedConstraint
                                                  : PointContentColours::Constraint;
        // Lengths are shown only for hot or selected constraints, and only when there are glyphs
        // to write them with.
        if ((isHot || isSelected) && inputs.labels)
            VM_RETURN_IF_FAILED(drawDistanceLabel(batch.get(), inputs.distance, component, i, a, b));
        VM_RETURN_IF_FAILED(batch->addLineUniform(a[0], a[1], a[2], b[0], b[1], b[2], constraint->id, colour));
    }
    return addToGroup(group.get(), batch.get(), 0);
}

HRESULT showControlPointRelations(IComponent* component, const PointContentInputs& inputs, bool show,
                                  IRenderScene* scene)
{
    Holder<ISceneGroup> group;
    const HRESULT opened = openBuild(scene, kControlPointRelationNodeName, component, inputs, show, group);
    if (opened != S_OK)
        return nothingBuilt(opened);
    IControlPointStore* store = inputs.store.get();
    ControlPointStoreLock lock(store);
    if (store->getControlPointCount() == 0)
        return S_OK;
    // The colour list can run out of memory while it grows, so the whole build runs inside the
    // wrapper.
    return answerOutOfMemory([&] {
        RelationSets sets;
        sets.selectedMeasurements = heldSet<IMeasurementSet>(inputs.selection.get());
        sets.hotMeasurements = heldSet<IMeasurementSet>(inputs.highlight.get());
        sets.hotPoints = heldSet<IControlPointSet>(inputs.highlight.get());
        sets.selectedPoints = heldSet<IControlPointSet>(inputs.selection.get());
        const PointColours colours = relationColours(sets);
        // With nothing hot or selected there are no lines, so the build stops before the cameras
        // are read and no node is added.
        if (colours.empty() && !nonEmpty(sets.selectedMeasurements.get()) && !nonEmpty(sets.hotMeasurements.get()))
            return S_OK;
        ComponentCameras cameras;
        VM_RETURN_IF_FAILED(cameras.init(component));
        Holder<IGeometryBatch> batch;
        VM_RETURN_IF_FAILED(createRenderNode(batch.put(), kControlPointRelationNodeName, nullptr));
        VM_RETURN_IF_FAILED(fillRelationBatch(batch.get(), cameras, store, sets, colours, inputs.relationOpacity));
        // Keeps the lines from being picked in place of the markers and constraints they cross.
        return addToGroup(group.get(), batch.get(), NodeDisplayFlags::NotPickable);
    });
}

HRESULT showSuggestedRelations(IComponent* component, const PointContentInputs& inputs, bool show, IRenderScene* scene)
{
    Holder<ISceneGroup> group;
    const HRESULT opened = openBuild(scene, kSuggestedRelationNodeName, component, inputs, show, group);
    if (opened != S_OK)
        return nothingBuilt(opened);
    IControlPointStore* store = inputs.store.get();
    ControlPointStoreLock lock(store);
    PointMeasurementList* suggestion = nullptr;
    GUID owner = GUID_NULL;
    // The fourth value is checked here because drawControlPointRelations answers E_INVALIDARG for
    // zero, which would turn a suggestion without a position into an error.
    if (!store->getSuggestionPoint(&suggestion, &owner) || !suggestion || suggestion->position[3] == 0.0)
        return S_OK;
    ComponentCameras cameras;
    VM_RETURN_IF_FAILED(cameras.init(component));
    // A suggestion made in another component lies in that component's frame.
    if (owner != cameras.componentId())
        return S_OK;
    Holder<IGeometryBatch> batch;
    VM_RETURN_IF_FAILED(createRenderNode(batch.put(), kSuggestedRelationNodeName, nullptr));
    // An opacity below 1 gives S_FALSE, which counts as success: the node is still added, without
    // lines.
    VM_RETURN_IF_FAILED(drawControlPointRelations(batch.get(), cameras, store, inputs.relationOpacity,
                                                  suggestion->position, suggestion, true, PointContentColours::White,
                                                  PointContentColours::White));
    return addToGroup(group.get(), batch.get(), NodeDisplayFlags::NotPickable);
}

// Fills in what the context offers. A null context changes nothing, and a context without one of
// the interfaces leaves the matching fields as the caller set them.
void readPointContentInputs(IUnknown* context, PointContentInputs& out)
{
    if (!context)
        return;
    if (IProjectStores* stores = borrowInterface<IProjectStores>(context))
        out.store.retain(stores->controlPointStore());
    readHeldObjects(context, out.selection, out.highlight);
    if (out.store) {
        // The function captures a holder of its own, so the store stays alive as long as any copy
        // of the function does, even after `out.store` is replaced.
        out.distance = [store = out.store](IComponent* component, std::uint32_t index, double* length) {
            return constraintDistanceAt(store.get(), component, index, length);
        };
    }
    if (ISceneViews* views = borrowInterface<ISceneViews>(context)) {
        out.labels.retain(views->labelGlyphs());
        out.namesVisible = views->getSceneSwitch(SceneSwitch::ControlPointNames);
        // The value is used as a percentage: drawControlPointRelations draws nothing below 1, and
        // relationAlphas caps values above 100.
        out.relationOpacity = static_cast<float>(views->getSceneDisplayValue(SceneDisplayValue::RelationLineOpacity));
    }
}

} // namespace vm

/*
 * Turns a change of the hot set or the selection into calls on the host, and draws one coloured
 * camera frustum per editor slot. Both reactions compare the new and the old object kind by kind
 * through `subsetOfKind`, so a kind that has just gone is handled as well as one that has just
 * come. The marker code is separate: a key function reduces a slot's object to a camera key, and
 * `updateHotCameraMarker` rebuilds that slot's node from it. No state is kept here between calls;
 * the visibility switches are read from the host each time.
 */
#include "applications/ui/scene_selection_reactions.h"

#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/scene_node.h"

#include <cstdio>
#include <limits>
#include <string>

namespace vm {
namespace {

// The pointer has to be tested too: `subsetOfKind` answers S_FALSE for a missing kind, and
// SUCCEEDED accepts that.
bool hasKind(IUnknown* object, const GUID& kind)
{
    Holder<IUnknown> subset;
    return SUCCEEDED(subsetOfKind(object, kind, subset.put())) && subset;
}

// The kinds whose panels the selection opens, in order.
const GUID kPanelKinds[] = {ICameraSet::IID_, IControlPointSet::IID_, IConstraintSet::IID_, IMeasurementSet::IID_,
                            IDocumentSet::IID_};

// Opens the panel of N's subset, else clears the panel when only O had
// one; false when neither had the kind.
bool updatePanel(const GUID& kind, IUnknown* now, IUnknown* before, SceneReactionHost& host)
{
    Holder<IUnknown> subset;
    if (SUCCEEDED(subsetOfKind(now, kind, subset.put())) && subset) {
        host.openPanel(kind, subset.get());
        return true;
    }
    // Reached only when the new object lacks the kind, so a panel just opened is not cleared in
    // the same call.
    if (hasKind(before, kind)) {
        host.clearPanel(kind);
        return true;
    }
    return false;
}

// Ids above 2147483647 have no signed key and become -1, the value that means no camera: 7 stays
// 7, 0x80000000 gives -1.
std::int32_t keyOf(std::uint32_t id)
{
    return id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ? -1
                                                                                     : static_cast<std::int32_t>(id);
}

std::u16string hotName(std::int32_t slot)
{
    // The longest result, "hot_-2147483648", takes 16 characters with its terminator, so 24 are
    // enough. The text is plain ASCII, so widening it character by character is exact.
    char text[24];
    std::snprintf(text, sizeof text, "hot_%d", slot);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

} // namespace

HRESULT subsetOfKind(IUnknown* object, const GUID& kind, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!object)
        return S_FALSE;
    // A selection is answered by its member alone; the code never falls through to QueryInterface
    // on the selection itself.
    if (IObjectSelection* selection = borrowInterface<IObjectSelection>(object)) {
        void* member = nullptr;
        if (SUCCEEDED(selection->QueryMember(kind, &member)) && member)
            *out = static_cast<IUnknown*>(member);
        return *out ? S_OK : S_FALSE;
    }
    void* same = nullptr;
    if (SUCCEEDED(object->QueryInterface(kind, &same)) && same)
        *out = static_cast<IUnknown*>(same);
    return *out ? S_OK : S_FALSE;
}

void reactToHighlightChange(IUnknown* now, IUnknown* before, SceneReactionHost& host)
{
    // The old object counts as well, because content drawn for a set that has just left must be
    // rebuilt without it.
    const auto either = [&](const GUID& kind) { return hasKind(now, kind) || hasKind(before, kind); };
    if (host.hasCurrentEntry()) {
        // Kept for both tests below: a change of measurements rebuilds the control points and the
        // cameras alike.
        const bool measurements = either(IMeasurementSet::IID_);
        if (measurements || either(IControlPointSet::IID_))
            host.showControlPoints(host.controlPointsVisible());
        if (measurements || either(ICameraSet::IID_))
            host.showHotCameras(host.camerasVisible());
        // The constraints go with the control points' switch.
        if (either(IConstraintSet::IID_))
            host.showDistanceConstraints(host.controlPointsVisible());
    }
    // A new model part replaces the highlight, null removes the one the old object had, and with
    // neither no task is posted.
    Holder<IUnknown> model;
    if (SUCCEEDED(subsetOfKind(now, kVertexSelectionKind, model.put())) && model)
        host.postModelPartHighlight(model.get(), HighlightMode::HotChanged);
    else if (hasKind(before, kVertexSelectionKind))
        host.postModelPartHighlight(nullptr, HighlightMode::HotChanged);
}

void reactToSelectionChange(IUnknown* now, IUnknown* before, SceneReactionHost& host)
{
    const bool entry = host.hasCurrentEntry();
    if (entry && host.tiePointsVisible() && (hasKind(now, IPointSet::IID_) || hasKind(before, IPointSet::IID_)))
        host.showSparsePoints(true);
    // `updatePanel` stands first in these conditions on purpose: with `entry` before it, the short
    // circuit would leave the panels untouched whenever there is no current entry.
    if (updatePanel(ICameraSet::IID_, now, before, host) && entry)
        host.showHotCameras(host.camerasVisible());
    if (updatePanel(IControlPointSet::IID_, now, before, host) && entry && host.controlPointsVisible())
        host.showControlPoints(true);
    if (updatePanel(IConstraintSet::IID_, now, before, host) && entry)
        host.showDistanceConstraints(true);
    // Written out instead of using `updatePanel`, since losing the measurements must also close a
    // second panel.
    Holder<IUnknown> measurements;
    if (SUCCEEDED(subsetOfKind(now, IMeasurementSet::IID_, measurements.put())) && measurements) {
        host.openPanel(IMeasurementSet::IID_, measurements.get());
        if (entry)
            host.showHotCameras(host.camerasVisible());
    } else if (hasKind(before, IMeasurementSet::IID_)) {
        host.clearPanel(IMeasurementSet::IID_);
        host.closePanel(kMeasurementPanelId);
        if (entry)
            host.showHotCameras(host.camerasVisible());
    }
    (void)updatePanel(IDocumentSet::IID_, now, before, host);
    Holder<IUnknown> model;
    if (SUCCEEDED(subsetOfKind(now, kVertexSelectionKind, model.put())) && model)
        host.postModelPartHighlight(model.get(), HighlightMode::SelectionChanged);
    else if (hasKind(before, kVertexSelectionKind))
        host.postModelPartHighlight(nullptr, HighlightMode::SelectionChanged);
}

void openPanelsForSelection(IUnknown* selection, SceneReactionHost& host)
{
    // Only opens: the panel of a kind the selection lacks is left as it is.
    for (const GUID& kind : kPanelKinds) {
        Holder<IUnknown> subset;
        if (SUCCEEDED(subsetOfKind(selection, kind, subset.put())) && subset)
            host.openPanel(kind, subset.get());
    }
}

std::uint32_t hotCameraSlotColour(std::int32_t slot)
{
    // For slot 0, 0xFFA155 reads as red 0x55, green 0xA1 and blue 0xFF.
    static constexpr std::uint32_t kColours[4] = {0xFFA155, 0x55FFA1, 0xFF55A1, 0xA155FF};
    return slot >= 0 && slot < 4 ? kColours[slot] : 0xA0A0A0;
}

HRESULT updateHotCameraMarker(IRenderScene* scene, std::int32_t key, std::int32_t slot, const HotCameraLookup& lookup)
{
    if (!scene)
        return E_INVALIDARG;
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(u"reconstruction\\cameras", group.put()));
    if (!group)
        return E_FAIL;
    // The old marker goes before the key or the lookup is examined, so every later failure leaves
    // the slot without a marker instead of with a stale one.
    const std::u16string name = hotName(slot);
    VM_RETURN_IF_FAILED(group->removeChildByName(name.c_str()));
    if (key < 0)
        return S_OK;
    // Calling an empty std::function would throw, so it is answered as a failure.
    if (!lookup)
        return E_FAIL;
    HotCameraFrame frame{};
    VM_RETURN_IF_FAILED(lookup(key, frame));
    Holder<ICameraHighlightList> list;
    VM_RETURN_IF_FAILED(createCameraHighlightNode(list.put(), name.c_str()));
    // `resize` hands back the record to fill in place; it is filled before `commit`, and the node
    // joins the group only after that, so a failure on the way adds nothing.
    CameraFrustumRecord* record = nullptr;
    VM_RETURN_IF_FAILED(list->resize(1, &record));
    if (!record)
        return E_FAIL;
    for (int i = 0; i < 16; ++i)
        record->pose[i] = frame.pose[i];
    record->zero = 0.0f;
    record->depthFactor = frame.focal;
    record->aspect = frame.aspect;
    record->shift = 0.5f;
    record->size = frame.size;
    record->extra = 0.75f;
    record->colour = hotCameraSlotColour(slot);
    VM_RETURN_IF_FAILED(list->commit());
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(list.queryTo(node));
    return group->addChild(node.get());
}

std::int32_t hotCameraKeyOf(IUnknown* slotObject)
{
    if (ICameraSet* cameras = borrowInterface<ICameraSet>(slotObject)) {
        IdSetIterator it;
        return cameras->begin(it).node ? keyOf(it.node->key) : -1;
    }
    // Reached only when the object is no camera set; an empty camera set has already answered -1
    // above.
    if (IMeasurementSet* measurements = borrowInterface<IMeasurementSet>(slotObject)) {
        MeasurementSetIterator it;
        // The image of the measurement (its point is the second value).
        return measurements->begin(it).node ? keyOf(it.node->value.first) : -1;
    }
    return -1;
}

// Stricter than `hotCameraKeyOf`: two cameras give -1 here but the first one's key there, and a
// measurement set gives -1.
std::int32_t singleHotCameraKeyOf(IUnknown* slotObject)
{
    ICameraSet* cameras = borrowInterface<ICameraSet>(slotObject);
    if (!cameras || cameras->count() != 1)
        return -1;
    IdSetIterator it;
    return cameras->begin(it).node ? keyOf(it.node->key) : -1;
}

} // namespace vm

/*
 * Opens, moves and closes the property panels as the selection changes, and looks up the frustum
 * of a hot camera. Panels are chosen by the interface id of the selected kind. For the panels
 * opened here, one flag separates an explicit request from a plain selection change: the request
 * sets it around the same path that a selection change takes, and each opener then skips its need
 * for a panel that already follows the selection.
 */
#include "applications/frame/main_frame_reactions.h"

#include "applications/app/project/component_scene_content.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/ui/panels/distance_constraint_panel.h"
#include "applications/ui/panels/ground_points_panel.h"
#include "applications/ui/panels/input_properties_panel.h"
#include "applications/ui/panels/measurement_panel.h"

#include <algorithm>
#include <iterator>

namespace vm {

// Dispatches on the kind, and a kind not listed does nothing. The inputs are handled last, in the
// body itself.
void ContextSceneReactions::openPanel(const GUID& kind, IUnknown* subset)
{
    if (kind == IMeasurementSet::IID_) {
        openMeasurementPanelFor(subset);
        return;
    }
    if (kind == IControlPointSet::IID_)
        return openControlPointPanel(subset);
    if (kind == IConstraintSet::IID_) {
        openConstraintPanelFor(subset);
        return;
    }
    if (kind == IDocumentSet::IID_)
        return openOrthoPropertiesFor(subset);
    if (kind != ICameraSet::IID_)
        return;
    Holder<ICameraSet> inputs;
    // A subset that is null or of another type leaves inputs empty, and the panel may still be
    // shown with null.
    if (subset && FAILED(subset->QueryInterface(ICameraSet::IID_, reinterpret_cast<void**>(inputs.put()))))
        inputs.reset();
    Holder<ICameraSet> following;
    (void)getGlobalInputSelection(following.put());
    // On a plain selection change requested_ is false, so with following empty nothing opens.
    if (requested_ || following)
        (void)showInputProperties(AppServices(context_), inputs.get(), nullptr);
}

void ContextSceneReactions::openControlPointPanel(IUnknown* subset)
{
    Holder<IControlPointSet> points;
    // Stricter than the inputs: without a real control point set the panel is left as it is, even
    // on request.
    if (!subset || FAILED(subset->QueryInterface(IControlPointSet::IID_, reinterpret_cast<void**>(points.put()))))
        return;
    Holder<IControlPointSet> following;
    // The comparison is with S_OK, so S_FALSE, though a success code, does not count as following.
    if (requested_ || getCurrentControlPointSet(following.put()) == S_OK)
        (void)openGroundPointsPanel(AppServices(context_), points.get());
}

void ContextSceneReactions::openMeasurementPanelFor(IUnknown* subset)
{
    IMeasurementSet* measurements = borrowInterface<IMeasurementSet>(subset);
    Holder<IMeasurementSet> following;
    if (measurements && (requested_ || getCurrentMeasurementSet(following.put()) == S_OK))
        (void)openMeasurementPanel(AppServices(context_), measurements);
}

void ContextSceneReactions::closePanel(const GUID& panel)
{
    // Other panel ids are ignored.
    if (panel == kMeasurementPanelId)
        (void)closeMeasurementPanel(AppServices(context_));
}

void ContextSceneReactions::openConstraintPanelFor(IUnknown* subset)
{
    Holder<IConstraintSet> constraints;
    // As with the inputs, an unusable subset becomes null and is still passed to the panel.
    if (subset && FAILED(subset->QueryInterface(IConstraintSet::IID_, reinterpret_cast<void**>(constraints.put()))))
        constraints.reset();
    Holder<IConstraintSet> following;
    (void)getCurrentConstraintSelection(following.put());
    if (requested_ || following)
        (void)openConstraintPanel(AppServices(context_), constraints.get());
}

// Closes a panel only when its current selection answers S_OK. The request flag plays no part
// here.
void ContextSceneReactions::clearPanel(const GUID& kind)
{
    if (kind == IDocumentSet::IID_)
        return closeOrthoProperties();
    Holder<IControlPointSet> followingPoints;
    // The kind is tested first, so the lookup is made only for its own kind.
    if (kind == IControlPointSet::IID_ && getCurrentControlPointSet(followingPoints.put()) == S_OK)
        (void)closeGroundPointsPanel(AppServices(context_));
    Holder<IConstraintSet> constraints;
    if (kind == IConstraintSet::IID_ && getCurrentConstraintSelection(constraints.put()) == S_OK)
        (void)closeConstraintPanel(AppServices(context_));
    Holder<ICameraSet> following;
    if (kind == ICameraSet::IID_ && getGlobalInputSelection(following.put()) == S_OK)
        (void)hideInputProperties(AppServices(context_));
}

void ContextSceneReactions::openPanelsOnRequest(IUnknown* selection)
{
    // The flag holds only during this call, in which openPanelsForSelection is handed this object
    // as its host. It must drop afterwards, or later selection changes would open panels unasked.
    requested_ = true;
    openPanelsForSelection(selection, *this);
    requested_ = false;
}

HotCameraLookup hotCameraLookup(ApplicationContext& context)
{
    // The context is captured by reference and its component is fetched at each call, so the
    // lookup follows a change of the current component.
    return [&context](std::int32_t key, HotCameraFrame& out) -> HRESULT {
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        // Index -1 asks for the current component. Failed calls and empty results both end in
        // E_FAIL.
        if (FAILED(context.getComponent(-1, entry.put())) || !entry || FAILED(entry->getComponent(component.put())) ||
            !component)
            return E_FAIL;
        ComponentSceneInputs inputs;
        readSceneInputs(static_cast<IApplicationContext*>(&context), inputs);
        CameraFrustumRecord record{};
        // The output is written only after this succeeds, so a failed lookup leaves out untouched.
        // The key is converted to unsigned: -1 would be looked up as 4294967295.
        VM_RETURN_IF_FAILED(cameraFrustumByInput(component.get(), static_cast<std::uint32_t>(key), inputs, record));
        // The count comes from the record's pose, so out.pose must have room for at least as many
        // elements.
        std::copy(std::begin(record.pose), std::end(record.pose), out.pose);
        out.focal = record.depthFactor;
        out.aspect = record.aspect;
        out.size = record.size;
        return S_OK;
    };
}

} // namespace vm

// The main frame's side of the reactions to highlight and selection
// changes: what they ask of the context, and the frustum of a hot camera
// of the current component.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/ui/panels/ortho_properties.h"
#include "applications/ui/scene_selection_reactions.h"

#include <cstdint>
#include <utility>

namespace vm {

// What the reactions to highlight and selection changes ask of the
// context: the current entry's builders with its scene and the switches.
// Of the panels of the kinds the inputs', the measurements', the control
// points' and the distance constraints' are opened here.
class ContextSceneReactions final : public SceneReactionHost {
public:
    explicit ContextSceneReactions(ApplicationContext& context, OrthoPropertiesHooks orthoHooks = {})
        : context_(context), orthoHooks_(std::move(orthoHooks))
    {
    }
    bool hasCurrentEntry() override { return entry() != nullptr; }
    bool tiePointsVisible() override { return context_.getSceneSwitch(SceneSwitch::TiePoints); }
    bool controlPointsVisible() override { return context_.getSceneSwitch(SceneSwitch::ControlPoints); }
    bool camerasVisible() override { return context_.getSceneSwitch(SceneSwitch::Cameras); }
    void showHotCameras(bool show) override
    {
        if (Holder<IComponentEntry> e = entry())
            (void)e->showHotCameras(show, context_.renderScene());
    }
    void showControlPoints(bool show) override
    {
        if (Holder<IComponentEntry> e = entry())
            (void)e->showControlPoints(show, context_.renderScene());
    }
    void showDistanceConstraints(bool show) override
    {
        if (Holder<IComponentEntry> e = entry())
            (void)e->showDistanceConstraints(show, context_.renderScene());
    }
    void showSparsePoints(bool show) override
    {
        if (Holder<IComponentEntry> e = entry())
            (void)e->showSparsePoints(show, context_.renderScene());
    }
    // The inputs' panel: "Open Panels" opens it; a selection change only
    // moves a panel that already follows the selection.
    void openPanel(const GUID& kind, IUnknown* subset) override;
    void clearPanel(const GUID& kind) override;
    // The panels of `selection`, as command 33145 asks.
    void openPanelsOnRequest(IUnknown* selection);
    // The measurement panel's closing; other panels close themselves.
    void closePanel(const GUID& panel) override;
    void postModelPartHighlight(IUnknown* modelSelection, std::uint32_t mode) override
    {
        Holder<ISelectionSet> selection;
        if (modelSelection)
            (void)modelSelection->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(selection.put()));
        (void)vm::postModelPartHighlight(static_cast<IAppQueues*>(&context_), context_.renderScene(), selection.get(),
                                         mode);
    }

private:
    // The measurement panel: opened as the inputs' panel is.
    void openMeasurementPanelFor(IUnknown* subset);
    // The ground points panel, by the same rule as the inputs' panel.
    void openControlPointPanel(IUnknown* subset);
    // The distance-constraint panel, by the same rule.
    void openConstraintPanelFor(IUnknown* subset);
    // The ortho properties follow every selection that names ortho
    // projections; one of map objects closes them as none does
    // (main_frame_ortho_properties.cpp).
    void openOrthoPropertiesFor(IUnknown* subset);
    void closeOrthoProperties();
    Holder<IComponentEntry> entry()
    {
        Holder<IComponentEntry> current;
        if (FAILED(context_.getComponent(-1, current.put())))
            current.reset();
        return current;
    }
    ApplicationContext& context_;
    OrthoPropertiesHooks orthoHooks_;
    bool requested_ = false;
};

// The frustum of a hot camera from the current component of `context`,
// which outlives the lookup.
HotCameraLookup hotCameraLookup(ApplicationContext& context);

} // namespace vm

// What the window hands the alignment analysis commands: the context, the
// image-view tool host, the help, the 2-D views' handlers and the 3-D tool
// set the distance tools join, and the maker of the 3-D views' distance
// tool over the window's picking, timers and cursor.
#include "applications/frame/main_frame.h"

#include "applications/frame/control_point_placement_wiring.h"
#include "applications/frame/define_distance_wiring.h"
#include "applications/frame/main_frame_alignment.h"
#include "applications/frame/scene_distance_tool_wiring.h"
#include "applications/ui/alignment_analysis_commands.h"
#include "applications/ui/ortho_overlay_ports.h"

#include <QPointer>

namespace vm {

FrameAlignmentSetup MainFrame::alignmentSetup()
{
    FrameAlignmentSetup alignment;
    const QPointer<MainFrame> self(this);
    alignment.context = [self]() -> ApplicationContext* { return self ? self->setup_.context : nullptr; };
    alignment.imageTools = [self]() -> ImageViewToolHost* { return self ? self->imageViewTools() : nullptr; };
    alignment.postHelp = [self](const char16_t* page) {
        if (self)
            self->postHelp(page);
    };
    alignment.mapTools = [self]() -> IHandlerSet* { return self ? self->mapViewTools() : nullptr; };
    alignment.activeViewShowsOrtho = [self] { return self && imageViewShowsOrtho(self->activeOrthoView()); };
    alignment.sceneTools = [self]() -> IHandlerSet* {
        return self && self->placementWiring_ ? self->placementWiring_->toolSet() : nullptr;
    };
    DistanceToolFrame stops;
    stops.context = alignment.context;
    stops.mapTools = alignment.mapTools;
    stops.sceneTools = alignment.sceneTools;
    alignment.createSceneDistanceTool = [self, stops](IViewInputHandler** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!self || !self->setup_.context)
            return E_UNEXPECTED;
        SceneDistanceToolWindow window;
        window.timers = self->setup_.timers;
        window.input = &self->inputState();
        window.deviceCurrent = self->setup_.deviceCurrent;
        // A right click in an idle 3-D view stops both tools, as the
        // command does.
        window.stopDistanceTools = [stops] {
            const HRESULT image = postStopDistanceTool(stops, ViewToolGroup::Views2d, kImageDistanceToolId);
            const HRESULT scene = postStopDistanceTool(stops, ViewToolGroup::Views3d, kSceneDistanceToolId);
            return FAILED(image) ? image : scene;
        };
        window.redrawViews = self->placementToolWindow().redrawPanes;
        DefineDistanceSceneTool* tool = nullptr;
        VM_RETURN_IF_FAILED(createWindowSceneDistanceTool(*self->setup_.context, std::move(window), &tool));
        *out = tool;
        return S_OK;
    };
    return alignment;
}

} // namespace vm

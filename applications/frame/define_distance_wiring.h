// The define-distance tools as the window makes, pushes and stops them: the
// image tool's port over the application's services (the image view
// registry, the control-point overlay's marker lists, the store, the
// add-constraint command and pick mode), and the pushes and stops the
// "Define Distance" command posts onto the 2-D views' handler set and the
// frame's 3-D tool set. Pushes and stops run later on the main queue; the
// image tool also joins the registry's listeners, which paint its band.
//
// User-interface thread only.
#pragma once

#include "applications/ui/alignment_analysis_commands.h"
#include "applications/ui/define_distance_image_tool.h"

#include <functional>

namespace vm {

class ApplicationContext;
struct IHandlerSet;
struct IImageViewRegistry;

// What the window hands in; an empty member or a null answer is a missing
// holder.
struct DistanceToolFrame {
    // The context of the moment.
    std::function<ApplicationContext*()> context;
    // The 2-D views' handler set.
    std::function<IHandlerSet*()> mapTools;
    // The frame's 3-D tool set.
    std::function<IHandlerSet*()> sceneTools;
    // Makes the 3-D views' define-distance tool.
    std::function<HRESULT(IViewInputHandler** out)> createSceneTool;
};

// The image tool's port; `postStop` posts the tool's own stop.
DefineDistanceToolPort windowDefineDistancePort(ApplicationContext& context, std::function<HRESULT()> postStop);

// Makes the tool and posts its push: ImageDistance onto the 2-D views'
// handlers (an older image tool replaced), SceneDistance onto the 3-D tool
// set, OrthoDistance (the ortho views' ruler) onto the 2-D views' handlers. E_UNEXPECTED without a context, E_NOTIMPL for the other tools and
// for a scene tool without its set, the factory's failure. Without a
// factory (the 3-D tool is not in the tree yet) S_FALSE: nothing is pushed
// and the image tool works alone.
HRESULT postAddDistanceTool(const DistanceToolFrame& frame, AnalysisViewTool tool);
// Posts the removal by identifier from the group's holder (the 2-D one also
// from the registry's listeners); S_FALSE when there is no such holder or
// context.
HRESULT postStopDistanceTool(const DistanceToolFrame& frame, ViewToolGroup group, const GUID& identifier);

// Lets an image tool go from the registry and the 2-D views' handlers (the
// window's close: they would keep it, and through its port the context,
// alive). Either may be null.
void releaseDistanceImageTool(IImageViewRegistry* registry, IHandlerSet* mapTools);

} // namespace vm

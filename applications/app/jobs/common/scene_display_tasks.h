// The display tasks of the 3-D views: each stores one display switch or
// display value of the application context and has the current component
// entry rebuild the kind of scene content that follows it. The content
// built later for any other component reads the same switches and values.
// Only the tie-point switch is undoable ("Show/Hide Point Cloud"); the
// other tasks are plain tasks outside the undo history.
//
// A task reads the context's switches when it runs, looks up the current
// entry (`getComponent(-1)`) and the render scene, and answers the
// lookup's error when either is missing, after its value is stored.
//
// Threads: the tasks run on the main queue (the user-interface thread).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>
#include <memory>

namespace vm {

struct IRenderScene;

// What the display tasks ask of the window: the entry's scene-content
// builders, and whether the current component's cameras carry position
// priors (the camera residual lines exist only then). Shared by the tasks
// that use it, so a task still queued keeps it alive.
class SceneDisplayHost {
public:
    virtual ~SceneDisplayHost() = default;
    // The camera cloud, then the hot cameras, then the residual lines
    // (shown with `cameras` and `residuals`).
    virtual HRESULT showCameras(IComponentEntry* entry, bool cameras, bool residuals, IRenderScene* scene) = 0;
    virtual HRESULT showCameraResiduals(IComponentEntry* entry, bool show, IRenderScene* scene) = 0;
    virtual HRESULT showSparsePoints(IComponentEntry* entry, bool show, IRenderScene* scene) = 0;
    virtual HRESULT showControlPoints(IComponentEntry* entry, bool show, IRenderScene* scene) = 0;
    virtual HRESULT showDistanceConstraints(IComponentEntry* entry, bool show, IRenderScene* scene) = 0;
    virtual HRESULT showControlPointRelations(IComponentEntry* entry, bool show, IRenderScene* scene) = 0;
    virtual HRESULT showSuggestedRelations(IComponentEntry* entry, bool show, IRenderScene* scene) = 0;
    virtual bool currentComponentHasPositionPriors() = 0;
};

enum class SceneDisplayTaskKind : std::uint32_t {
    // Cameras shown; the residual lines follow while their switch is on
    // and the component has position priors.
    Cameras,
    // The camera residual lines.
    CameraResiduals,
    ControlPoints,
    // The names: the control points and the distance constraints are
    // rebuilt, both shown.
    ControlPointNames,
    // The minimum track length; the tie points are rebuilt only while
    // they are shown.
    TrackLength,
    // The relation line opacity (0 to 100); the control-point and the
    // suggested relation lines are rebuilt.
    RelationLines,
};

// The task of `kind` with `value` (a switch: non-zero is on). E_INVALIDARG
// without the component list, the scene views or the host, and for a
// relation line opacity above 100; E_POINTER for a null out.
HRESULT createSceneDisplayTask(ITask** out, const AppServices& services, std::shared_ptr<SceneDisplayHost> host,
                               SceneDisplayTaskKind kind, std::uint32_t value);

// Create the task and submit it to the main queue: the creation's failure
// or the submit's result (E_INVALIDARG without the queues).
HRESULT postSceneDisplayTask(const AppServices& services, std::shared_ptr<SceneDisplayHost> host,
                             SceneDisplayTaskKind kind, std::uint32_t value);
HRESULT postDisplayCameras(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show);
HRESULT postDisplayGpsResiduals(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show);
HRESULT postDisplayControlPoints(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show);
HRESULT postDisplayControlPointNames(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show);
HRESULT postTrackLength(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, std::uint32_t length);
HRESULT postRelationLineOpacity(const AppServices& services, std::shared_ptr<SceneDisplayHost> host,
                                std::uint32_t opacity);

// "Show/Hide Point Cloud" for the tie points: Execute and Redo store
// `show` in the tie-point switch, mark the current entry's points shown or
// hidden and rebuild them; Undo does the same with the opposite. The
// first failure is answered. E_INVALIDARG as createSceneDisplayTask.
HRESULT createTiePointDisplayCommand(IUndoableCommand** out, const AppServices& services,
                                     std::shared_ptr<SceneDisplayHost> host, bool show);
// Submits the command to the main queue, which keeps it in the undo
// history.
HRESULT postShowHidePointCloud(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show);

// The camera glyph size factor of a "Camera Scale" slider position:
// e^(ln 2 × (position − 5)) in single precision, 1 at position 5, doubled
// or halved by each step.
float cameraScaleAt(std::int32_t position);
// The slider position nearest to `scale`, kept in [minimum, maximum] (the
// slider's range); a scale that is not positive gives the minimum.
std::int32_t cameraScalePosition(float scale, std::int32_t minimum, std::int32_t maximum);

} // namespace vm

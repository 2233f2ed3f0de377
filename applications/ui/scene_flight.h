// The 3-D view's flight to a camera of the current component and the
// camera it then follows. A flight eases the view camera from its pose to
// the camera's in twelve ticks of a 20 ms timer (t = 0.1, 0.3, 0.46, ...,
// 1): the rotation by spherical interpolation, position and focal length
// linearly. Once there the view follows that camera until someone else
// moves the view camera: a listener on the camera node notices such a
// move, and the view then follows no camera. A move during a flight also
// stops the flight at its next tick, leaving the camera where it was put.
//
// Free of Qt and of the window: the view hands the camera, a timer host and
// the pose lookup, and is told through a callback when a frame is due.
//
// User-interface thread only, as every scene change and timer.
#pragma once

#include "applications/app/context/scene_paths.h"
#include "applications/core/base/object_model.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <functional>

namespace vm {

class ClientPane;
struct AppServices;
struct CameraRecord;
struct IComponentList;
struct IRenderScene;
struct ISceneNode;
class CameraFollowListener;

// The flight timer's period.
inline constexpr std::uint32_t kSceneFlightPeriodMs = 20;
// The view camera changes that end following: transform and camera.
inline constexpr std::uint32_t kCameraFollowMask = 0x21;
// The group whose world transform places the component's cameras.

// Where a flight goes: the view camera's local transform (rows 0 to 2 the
// camera's axes, row 3 its centre with 1) and its focal length.
struct SceneFlightTarget {
    float matrix[16];
    float focal;
};

// The pose of a flight to the camera of input `key`.
using SceneFlightLookup = std::function<HRESULT(std::int32_t key, SceneFlightTarget& out)>;

// The target for `camera` placed by `camerasWorld` (the cameras group's
// world transform): rows 0 to 2 the columns of the camera's worldFromCamera
// rotation, row 3 its centre with 1, times `camerasWorld`; the rows are
// then made unit length (the group may scale). The focal length is the
// record's, in the units of the view camera's (the focal over the larger
// image side). E_FAIL when the result is not finite or an axis has no
// length.
HRESULT sceneFlightTargetOf(const CameraRecord& camera, const float camerasWorld[16], SceneFlightTarget& out);

// The target for input `key` in the current component of `components`,
// placed by the node "reconstruction\cameras" of `scene`. E_INVALIDARG for
// a null list or scene or a negative key; E_FAIL without a current
// component or that node; the camera lookup's failure when the component
// has no camera of that input.
HRESULT lookUpSceneFlightTarget(IComponentList* components, IRenderScene* scene, std::int32_t key,
                                SceneFlightTarget& out);
// The same over the application's component list and render scene,
// read at each call.
SceneFlightLookup makeSceneFlightLookup(const AppServices& services);

// The flight and the followed camera of one 3-D view. The listener on the
// view camera holds this object by a plain link that the destructor cuts,
// so neither keeps the other alive.
class SceneCameraFollow {
public:
    // Neither may be null for flights: without a host or a lookup, flyTo
    // answers E_FAIL.
    SceneCameraFollow(ITimerHost* timers = nullptr, SceneFlightLookup lookup = nullptr);
    // Kills the timer and takes the listener off the camera.
    ~SceneCameraFollow();
    SceneCameraFollow(const SceneCameraFollow&) = delete;
    SceneCameraFollow& operator=(const SceneCameraFollow&) = delete;

    // The camera the flights move (null: none). A new camera stops the
    // flight and moves nothing; the listener moves with it on the next
    // flight.
    void setCamera(IViewCamera* camera);
    // For a view made before its surroundings: each stops the flight.
    void setTimerHost(ITimerHost* timers);
    void setLookup(SceneFlightLookup lookup);
    IViewCamera* camera() const { return camera_.get(); }
    // Called after each write to the camera (the view invalidates its
    // target).
    void setInvalidate(std::function<void()> invalidate) { invalidate_ = std::move(invalidate); }

    // The input key of the camera the view looks through, -1 when free.
    std::int32_t followedCamera() const { return followed_; }
    // Kept by a pane that restores its view; the view flies there once it
    // has a camera.
    void setFollowedCamera(std::int32_t key) { followed_ = key < 0 ? -1 : key; }
    bool isFlying() const { return flying_; }

    // Starts (or restarts, from where the camera is now) a flight to the
    // camera of input `key` and follows it. E_FAIL without a camera, timer
    // host or lookup, or when the target is not finite; the lookup's
    // failure as it came. A failure changes nothing: a running flight goes
    // on to its own target.
    HRESULT flyTo(std::int32_t key);
    // The same flight to a pose of the view camera (rows 0 to 2 its unit
    // axes, row 3 its centre with 1), keeping the focal length; the view
    // then follows no camera. E_FAIL without a camera or timer host, or
    // for a pose that is not finite; a failure changes nothing.
    HRESULT flyToPose(const float matrix[16]);
    // Ends the flight where it is; the followed camera stays.
    void stop();
    // One step of the flight (the timer's tick); nothing without a flight.
    void tick();

    // "Show cursor object": while following a camera, the first id of the
    // object's id set (`IIdSetViewContext`) when it holds one becomes the
    // flight's target. E_INVALIDARG for null, else S_FALSE.
    HRESULT showCursorObject(IUnknown* object);

private:
    friend class CameraFollowListener;
    struct Flight {
        float lastMatrix[16];
        double startRotation[4];
        double endRotation[4];
        float startPosition[3];
        float endPosition[3];
        float lastFocal;
        float startFocal;
        float endFocal;
        float remaining;
        std::int32_t targetKey;
    };

    // Starts the flight to `target` and follows `key` (-1: none).
    HRESULT startFlight(const SceneFlightTarget& target, std::int32_t key);
    // The listener's news: someone else moved the camera.
    void onCameraMovedByOthers();
    HRESULT attachListener();
    void detachListener();
    void killTimer();
    // Writes focal and matrix with the listener's link cut.
    void writeCamera(const float matrix[16], float focal);

    ITimerHost* timers_;
    SceneFlightLookup lookup_;
    Holder<IViewCamera> camera_;
    // The node the listener is on (kept with a reference while it is).
    Holder<ISceneNode> listenedNode_;
    CameraFollowListener* listener_ = nullptr; // one reference
    std::function<void()> invalidate_;
    Flight flight_{};
    ITimerHost::TimerId timer_ = 0;
    std::int32_t followed_ = -1;
    bool flying_ = false;
};

// The 3-D view's answer to a drag (kDragMayAccept to kDragLeft of
// client_window.h): a drag object (`IDragObject`) whose selection is one
// camera set holding a camera is accepted (1) at every code; its drop
// also flies to the set's first camera and makes `pane` (may be null)
// show the drag's view context. Anything else answers 0.
std::int32_t sceneCameraDragQuery(SceneCameraFollow& follow, ClientPane* pane, std::uint32_t code, IUnknown* payload);

} // namespace vm

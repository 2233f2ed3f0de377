/*
 * Moves the 3-D view's camera in small timer steps towards a reconstructed camera or a given pose.
 * A key goes through the lookup to a world pose, startFlight splits that pose into quaternion,
 * position and focal length, and tick blends them and writes the result to the camera. Moves by
 * others are told apart in two ways: by the listener, whose link is cut during the flight's own
 * writes, and by the bits tick remembers from its last step. Replacing the camera, timer host or
 * lookup stops the flight first.
 */
#include "applications/ui/scene_flight.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/core/math/rigid_transform.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/render/animation/clips.h"
#include "applications/render/scene/scene_node.h"
#include "applications/ui/client_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

// Tells its view when someone else changes the view camera. The view cuts
// the link around its own writes and before it goes.
class CameraFollowListener final : public ComObject<CameraFollowListener, ISceneNodeListener> {
public:
    HRESULT onNodeChanged(ISceneNode*, std::int32_t, std::uint32_t bits) override
    {
        if (view_ && (bits & kCameraFollowMask)) {
            // The view's release may be the last but the node's: stay alive
            // until the call is over.
            Holder<ISceneNodeListener> self;
            self.retain(this);
            view_->onCameraMovedByOthers();
        }
        return S_OK;
    }
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }

    HRESULT init(SceneCameraFollow* view)
    {
        view_ = view;
        return S_OK;
    }
    SceneCameraFollow* view() const { return view_; }
    void setView(SceneCameraFollow* view) { view_ = view; }

private:
    friend class ComObject<CameraFollowListener, ISceneNodeListener>;
    ~CameraFollowListener() override = default;
    // Plain pointer without a reference; SceneCameraFollow nulls it before giving up the listener,
    // which others may still hold.
    SceneCameraFollow* view_ = nullptr;
};

namespace {

// The first camera of `set` when it answers the camera kind and holds one.
bool firstCamera(IUnknown* set, std::int32_t* key)
{
    // An empty set or a key above 2147483647 is refused: cast to signed, such a key would turn
    // negative, and negative keys stand for no camera.
    ICameraSet* cameras = borrowInterface<ICameraSet>(set);
    IdSetIterator it;
    if (!cameras || cameras->count() == 0 || !cameras->begin(it).node ||
        it.node->key > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    *key = static_cast<std::int32_t>(it.node->key);
    return true;
}

bool allFinite(const float* values, std::size_t count)
{
    return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
}

// Unit quaternion (x, y, z, w) of rows 0 to 2 of a pose whose rows are unit
// axes.
void rotationOfPose(const float pose[16], double out[4])
{
    double rows[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rows[3 * r + c] = pose[4 * r + c];
    // The quaternion arrives in floats, so its length is brought back to 1 in double; a zero
    // quaternion becomes the identity (0, 0, 0, 1) instead of dividing by zero.
    const Vector4f q = matrixToQuaternion(rows);
    double v[4] = {q.x, q.y, q.z, q.w};
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    for (int i = 0; i < 4; ++i)
        out[i] = length > 0 ? v[i] / length : (i == 3 ? 1.0 : 0.0);
}

// Spherical interpolation from a to b, taking the shorter way (q and -q
// are one rotation). t = 1 answers b itself, so a flight ends exactly on
// its target's rotation.
void slerp(const double a[4], const double b[4], double t, double out[4])
{
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const double sign = dot < 0 ? -1.0 : 1.0;
    dot *= sign;
    if (t >= 1.0) {
        for (int i = 0; i < 4; ++i)
            out[i] = b[i];
        return;
    }
    // Straight-line weights, kept when dot reaches 0.9995, about 3.6 degrees of rotation or less;
    // the normalisation below brings the blend back to unit length.
    double wa = 1.0 - t;
    double wb = t;
    // Nearly equal rotations: sin(theta) vanishes, the straight line is as
    // good and stays finite.
    if (dot < 0.9995) {
        const double theta = std::acos(std::min(dot, 1.0));
        const double s = std::sin(theta);
        wa = std::sin((1.0 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    double length = 0;
    for (int i = 0; i < 4; ++i) {
        out[i] = wa * a[i] + wb * sign * b[i];
        length += out[i] * out[i];
    }
    length = std::sqrt(length);
    for (int i = 0; i < 4; ++i)
        out[i] /= length;
}

// Builds the layout startFlight reads back: axes in rows 0 to 2 with 0 in the fourth column, the
// position in elements 12 to 14 and 1 in element 15.
void poseOf(const double rotation[4], const float position[3], float out[16])
{
    const Vector4f q{float(rotation[0]), float(rotation[1]), float(rotation[2]), float(rotation[3])};
    double rows[9];
    quaternionToMatrix(q, rows);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[4 * r + c] = static_cast<float>(rows[3 * r + c]);
        out[4 * r + 3] = 0.0f;
        out[12 + r] = position[r];
    }
    out[15] = 1.0f;
}

// The two-product form gives exactly `to` at t = 1, which from + t * (to - from) may miss by
// rounding.
float mix(float from, float to, float t) { return (1.0f - t) * from + t * to; }

} // namespace

HRESULT sceneFlightTargetOf(const CameraRecord& camera, const float camerasWorld[16], SceneFlightTarget& out)
{
    if (!camerasWorld)
        return E_INVALIDARG;
    // The record maps world to camera, so the inverse's translation is the camera's centre:
    // without rotation, a translation of (1, 2, 3) gives the centre (-1, -2, -3).
    const RigidTransform cameraFromWorld = RigidTransform::fromArrays(camera.rotation.m, &camera.translation.x);
    const RigidTransform worldFromCamera = cameraFromWorld.inverse();
    const Vector3 centre = worldFromCamera.translation;
    float local[16];
    for (int r = 0; r < 3; ++r) {
        // The swapped indices lay column r of the rotation out as row r, as row vectors need it.
        for (int c = 0; c < 3; ++c)
            local[4 * r + c] = static_cast<float>(worldFromCamera.rotation(c, r));
        local[4 * r + 3] = 0.0f;
    }
    local[12] = static_cast<float>(centre.x);
    local[13] = static_cast<float>(centre.y);
    local[14] = static_cast<float>(centre.z);
    local[15] = 1.0f;
    SceneFlightTarget target{};
    multiplyRowMatrices(local, camerasWorld, target.matrix);
    // Only the axes are normalised: a group that scales by 2 gives rows of length 2, cut back to
    // 1, while the centre in row 3 keeps its scaled position.
    for (int r = 0; r < 3; ++r) {
        float* row = target.matrix + 4 * r;
        const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
        // Negated so that a NaN length fails as well as a zero one.
        if (!(length > 0.0f))
            return E_FAIL;
        for (int c = 0; c < 3; ++c)
            row[c] /= length;
    }
    target.focal = static_cast<float>(camera.intrinsics.focal);
    if (!allFinite(target.matrix, 16) || !std::isfinite(target.focal))
        return E_FAIL;
    out = target;
    return S_OK;
}

HRESULT lookUpSceneFlightTarget(IComponentList* components, IRenderScene* scene, std::int32_t key,
                                SceneFlightTarget& out)
{
    if (!components || !scene || key < 0)
        return E_INVALIDARG;
    Holder<IComponentEntry> entry;
    if (FAILED(components->getCurrentComponent(entry.put())) || !entry)
        return E_FAIL;
    Holder<IComponent> component;
    if (FAILED(entry->getComponent(component.put())) || !component)
        return E_FAIL;
    CameraRecord camera{};
    VM_RETURN_IF_FAILED(findCameraByInputId(component.get(), static_cast<std::uint32_t>(key), nullptr, &camera));
    Holder<ISceneNode> cameras;
    if (FAILED(findSceneNode(scene, kSceneCamerasPath, cameras.put())) || !cameras)
        return E_FAIL;
    VM_RETURN_IF_FAILED(cameras->updateWorldTransform());
    const float* world = cameras->getWorldTransform();
    if (!world)
        return E_FAIL;
    return sceneFlightTargetOf(camera, world, out);
}

SceneFlightLookup makeSceneFlightLookup(const AppServices& services)
{
    // The lookup copies these two holders, so it keeps their objects alive and does not refer back
    // to `services`, which may be gone when a flight asks.
    Holder<IComponentStore> components = services.components;
    Holder<ISceneViews> views = services.views;
    return [components, views](std::int32_t key, SceneFlightTarget& out) -> HRESULT {
        if (!views)
            return E_FAIL;
        return lookUpSceneFlightTarget(components.get(), views->renderScene(), key, out);
    };
}

SceneCameraFollow::SceneCameraFollow(ITimerHost* timers, SceneFlightLookup lookup)
    : timers_(timers), lookup_(std::move(lookup))
{
}

SceneCameraFollow::~SceneCameraFollow()
{
    // The timer's callback and the listener both point to this object, so both are cut off before
    // its members go.
    killTimer();
    detachListener();
}

void SceneCameraFollow::setCamera(IViewCamera* camera)
{
    if (camera == camera_.get())
        return;
    stop();
    detachListener();
    camera_.retain(camera);
}

void SceneCameraFollow::setTimerHost(ITimerHost* timers)
{
    // The old host must still be in place here, because timer_ is an id that it handed out.
    stop();
    timers_ = timers;
}

void SceneCameraFollow::setLookup(SceneFlightLookup lookup)
{
    stop();
    lookup_ = std::move(lookup);
}

void SceneCameraFollow::killTimer()
{
    if (timer_ && timers_)
        timers_->stopTimer(timer_);
    // An id of 0 means no timer: stop may run repeatedly, and startFlight knows to start a new
    // one.
    timer_ = 0;
    flying_ = false;
}

void SceneCameraFollow::stop() { killTimer(); }

HRESULT SceneCameraFollow::attachListener()
{
    if (listener_)
        return S_OK;
    ISceneNode* node = borrowInterface<ISceneNode>(camera_.get());
    if (!node)
        return E_NOINTERFACE;
    CameraFollowListener* listener = nullptr;
    VM_RETURN_IF_FAILED((createObject<CameraFollowListener, CameraFollowListener>(&listener, this)));
    const HRESULT hr = node->addListener(listener, 0, kCameraFollowMask);
    // On failure the reference from createObject is given back here; on success listener_ takes it
    // over and detachListener releases it.
    if (FAILED(hr)) {
        listener->setView(nullptr);
        listener->Release();
        return hr;
    }
    listener_ = listener;
    listenedNode_.retain(node);
    return S_OK;
}

void SceneCameraFollow::detachListener()
{
    CameraFollowListener* listener = listener_;
    if (!listener)
        return;
    // Cleared before the node is called, so a nested detach finds nothing to do and the reference
    // is released once.
    listener_ = nullptr;
    listener->setView(nullptr);
    Holder<ISceneNode> node = std::move(listenedNode_);
    if (node)
        (void)node->removeListener(listener);
    listener->Release();
}

void SceneCameraFollow::onCameraMovedByOthers()
{
    // The flight is not stopped here; tick does that when it finds bits it did not write. With the
    // listener gone, the next flyTo attaches a new one.
    followed_ = -1;
    detachListener();
}

HRESULT SceneCameraFollow::flyTo(std::int32_t key)
{
    if (!camera_ || !timers_ || !lookup_)
        return E_FAIL;
    ISceneNode* node = borrowInterface<ISceneNode>(camera_.get());
    if (!node || !node->getLocalTransform())
        return E_FAIL;
    SceneFlightTarget target{};
    VM_RETURN_IF_FAILED(lookup_(key, target));
    // The listener goes on only once the flight has begun, so a failed lookup or a bad target
    // leaves everything as it was. The flight runs even when the listener cannot be attached.
    VM_RETURN_IF_FAILED(startFlight(target, key));
    (void)attachListener();
    return S_OK;
}

HRESULT SceneCameraFollow::flyToPose(const float matrix[16])
{
    if (!camera_ || !matrix)
        return E_FAIL;
    SceneFlightTarget target{};
    std::memcpy(target.matrix, matrix, sizeof target.matrix);
    target.focal = camera_->getFocal();
    return startFlight(target, -1);
}

HRESULT SceneCameraFollow::startFlight(const SceneFlightTarget& target, std::int32_t key)
{
    if (!camera_ || !timers_)
        return E_FAIL;
    ISceneNode* node = borrowInterface<ISceneNode>(camera_.get());
    if (!node || !node->getLocalTransform())
        return E_FAIL;
    const float* current = node->getLocalTransform();
    const float focal = camera_->getFocal();
    // All checks come before flight_ is touched, so a bad target cannot disturb a running flight.
    if (!allFinite(target.matrix, 16) || !std::isfinite(target.focal) || !allFinite(current, 16) ||
        !std::isfinite(focal))
        return E_FAIL;

    Flight& f = flight_;
    // Seeds the comparison in tick, whose first step must find the camera as it stood here.
    std::memcpy(f.lastMatrix, current, sizeof f.lastMatrix);
    rotationOfPose(current, f.startRotation);
    rotationOfPose(target.matrix, f.endRotation);
    std::memcpy(f.startPosition, current + 12, sizeof f.startPosition);
    std::memcpy(f.endPosition, target.matrix + 12, sizeof f.endPosition);
    f.startFocal = focal;
    f.lastFocal = focal;
    f.endFocal = target.focal;
    // A restart also begins at 1, with the pose reached so far as its start, so its next tick
    // gives t = 0.1.
    f.remaining = 1.0f;
    f.targetKey = key;
    // A restart keeps the running timer; a second one would step the flight twice per period.
    if (!timer_) {
        timer_ = timers_->startTimer(kSceneFlightPeriodMs, true, [this] { tick(); });
    }
    flying_ = true;
    followed_ = key;
    return S_OK;
}

void SceneCameraFollow::writeCamera(const float matrix[16], float focal)
{
    // The flight's own writes are not moves by others.
    SceneCameraFollow* link = listener_ ? listener_->view() : nullptr;
    if (listener_)
        listener_->setView(nullptr);
    (void)camera_->setFocal(focal);
    if (ISceneNode* node = borrowInterface<ISceneNode>(camera_.get()))
        (void)node->setLocalTransform(matrix);
    if (listener_)
        listener_->setView(link);
}

void SceneCameraFollow::tick()
{
    if (!flying_ || !camera_)
        return;
    ISceneNode* node = borrowInterface<ISceneNode>(camera_.get());
    const float* current = node ? node->getLocalTransform() : nullptr;
    Flight& f = flight_;
    // Anything but the last step's bits means someone moved the camera.
    if (!current || std::memcmp(current, f.lastMatrix, sizeof f.lastMatrix) != 0 ||
        camera_->getFocal() != f.lastFocal) {
        stop();
        return;
    }
    // `remaining` loses a fifth per tick, and the 0.1 taken off makes the end reachable: 1, 0.8
    // and 0.64 give t = 0.1, 0.3 and 0.46. The eleventh tick still has 0.107; the twelfth has
    // 0.086, so g turns negative and t becomes 1.
    const float g = f.remaining - 0.1f;
    f.remaining *= 0.8f;
    const float t = 1.0f - std::max(0.0f, g);
    double rotation[4];
    slerp(f.startRotation, f.endRotation, t, rotation);
    float position[3];
    for (int i = 0; i < 3; ++i)
        position[i] = mix(f.startPosition[i], f.endPosition[i], t);
    const float focal = mix(f.startFocal, f.endFocal, t);
    float matrix[16];
    poseOf(rotation, position, matrix);
    // A pose that is not finite would lose the view for good.
    if (!allFinite(matrix, 16) || !std::isfinite(focal)) {
        stop();
        return;
    }
    writeCamera(matrix, focal);
    // Kept exactly as written, because the next tick compares bytes: even -0 in place of 0 counts
    // as a move by others.
    std::memcpy(f.lastMatrix, matrix, sizeof f.lastMatrix);
    f.lastFocal = focal;
    if (g < 0)
        stop();
    if (invalidate_)
        invalidate_();
}

HRESULT SceneCameraFollow::showCursorObject(IUnknown* object)
{
    if (!object)
        return E_INVALIDARG;
    if (followed_ < 0)
        return S_FALSE;
    IIdSetViewContext* context = borrowInterface<IIdSetViewContext>(object);
    Holder<ISelectionSet> set;
    std::int32_t key = -1;
    // A flight that cannot start is ignored, and the view goes on following its present camera.
    if (context && SUCCEEDED(context->getIdSet(set.put())) && set && firstCamera(set.get(), &key))
        (void)flyTo(key);
    return S_FALSE;
}

std::int32_t sceneCameraDragQuery(SceneCameraFollow& follow, ClientPane* pane, std::uint32_t code, IUnknown* payload)
{
    // The payload is checked in full before the code is looked at, so a drag of two sets or of an
    // empty one gets 0 at every stage.
    IDragObject* drag = borrowInterface<IDragObject>(payload);
    Holder<IObjectSelection> sets;
    if (!drag || FAILED(drag->getDraggedSelection(sets.put())) || !sets || sets->Count() != 1)
        return 0;
    Holder<IUnknown> set;
    std::int32_t key = -1;
    if (FAILED(sets->Item(0, set.put())) || !firstCamera(set.get(), &key))
        return 0;
    switch (code) {
    // The drop answers 1 even when the flight or the change of view source fails.
    case kDragDrop: {
        (void)follow.flyTo(key);
        Holder<IViewContext> source;
        if (pane && SUCCEEDED(drag->getDraggedViewContext(source.put())) && source)
            (void)pane->setContextViewSource(source.get(), true);
        return 1;
    }
    case kDragMayAccept:
    case kDragEntered:
    case kDragLeft:
        return 1;
    default:
        return 0;
    }
}

} // namespace vm

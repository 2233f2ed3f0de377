#include "applications/ui/scene_view.h"

#include "applications/core/localisation/localized_string.h"
#include "applications/render/scene/look_at_frame.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cmath>
#include <iterator>

namespace vm {

namespace {

// The application's pump tick and the events that ask every view to draw.
constexpr std::uint32_t kAppEventPumpTick = 0x5030;
constexpr std::uint32_t kAppEventRedraw = 0x5400;
// The current component and the component list's active item changed.
constexpr std::uint32_t kAppEventCurrentComponentChanged = 0x5012;
constexpr std::uint32_t kAppEventActiveItemChanged = 0x5093;
// Processing begins (the job kind in the data's first field) and ends (in
// its second); the view refreshes while the jobs of these kinds run.
constexpr std::uint32_t kAppEventProcessingBegins = 0x5000;
constexpr std::uint32_t kAppEventProcessingEnds = 0x5002;
constexpr std::uint32_t kFirstRefreshedJobKind = 21024;
constexpr std::uint32_t kLastRefreshedJobKind = 21030;
// Loading states (0 started, 1 finished) in the data's first field.
constexpr std::uint32_t kAppEventFirstLoadingState = 0x5401;
constexpr std::uint32_t kAppEventLastLoadingState = 0x5403;

bool refreshedJobKind(const void* data, std::size_t field)
{
    if (!data)
        return false;
    const std::uint32_t kind = static_cast<const std::uint32_t*>(data)[field];
    return kind >= kFirstRefreshedJobKind && kind <= kLastRefreshedJobKind;
}

// A component changed; the data points to its index.
constexpr std::uint32_t kAppEventComponentChanged = 0x5014;

} // namespace

void defaultSceneCamera(float out[16])
{
    const float eye[3] = {25.0f, -25.0f, 25.0f};
    const float target[3] = {0.0f, 0.0f, 0.0f};
    const float up[3] = {0.0f, 0.0f, 1.0f};
    lookAtCameraFrame(eye, target, up, out);
}

std::u16string sceneViewFallbackText()
{
    // At most 128 characters, as the view's text buffer holds.
    char16_t buffer[129];
    const char16_t* text = loadLocalizedStringBuffer(kSceneViewFallbackString, buffer, std::size(buffer), nullptr);
    return text ? std::u16string(text) : std::u16string();
}

SceneView3D::SceneView3D()
{
    follow_.setInvalidate([this] {
        if (target_)
            (void)target_->invalidate();
        if (repaint_)
            repaint_();
    });
}

SceneView3D::~SceneView3D()
{
    // A drag the router runs on this view must not outlive its window.
    if (dispatcher_.router)
        dispatcher_.router->resetRouter();
    detachTarget();
}

HRESULT SceneView3D::attachTarget(render_gl::IWindowRenderTarget* target)
{
    if (!target)
        return E_INVALIDARG;
    const bool newCamera = !camera_;
    if (newCamera) {
        VM_RETURN_IF_FAILED(createViewCamera(camera_.put()));
        follow_.setCamera(camera_.get());
    }
    target_ = Holder<render_gl::IWindowRenderTarget>(target);
    HRESULT hr = target_->setCamera(camera_.get());
    if (SUCCEEDED(hr) && host_)
        hr = host_->setRenderTarget(target_.get());
    // The text overlay stays hidden; a target without one has nothing to hide.
    if (SUCCEEDED(hr))
        (void)target_->setOverlayOn(false);
    if (SUCCEEDED(hr) && newCamera)
        hr = resetCamera();
    if (FAILED(hr))
        detachTarget();
    return hr;
}

void SceneView3D::detachTarget()
{
    if (target_)
        (void)target_->shutdown();
    target_.reset();
}

HRESULT SceneView3D::resetCamera()
{
    if (!camera_)
        return E_UNEXPECTED;
    float matrix[16];
    defaultSceneCamera(matrix);
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(camera_.queryTo(node));
    VM_RETURN_IF_FAILED(node->setLocalTransform(matrix));
    VM_RETURN_IF_FAILED(camera_->setFocal(kViewCameraFocal));
    if (target_)
        (void)target_->invalidate();
    if (repaint_)
        repaint_();
    return S_OK;
}

HRESULT SceneView3D::attachInput(IViewInputRouter* router, IUnknown* window, IInputHandlerSet* widgetManager)
{
    if (!router)
        return E_INVALIDARG;
    Holder<IViewHost> host;
    VM_RETURN_IF_FAILED(createViewHost(host.put(), window, widgetManager));
    if (target_)
        VM_RETURN_IF_FAILED(host->setRenderTarget(target_.get()));
    if (dispatcher_.router)
        dispatcher_.router->resetRouter();
    dispatcher_.router.retain(router);
    host_ = host;
    setInput(host_.get(), &dispatcher_);
    return S_OK;
}

void SceneView3D::afterInput()
{
    if (target_ && !target_->isUpToDate() && repaint_)
        repaint_();
}

void SceneView3D::onMouse(std::uint32_t buttons, std::int32_t x, std::int32_t y)
{
    if (!target_)
        return;
    routeMouse(buttons, x, y);
    afterInput();
}

void SceneView3D::onWheel(std::uint32_t buttons, std::int32_t x, std::int32_t y, std::int32_t delta)
{
    if (!target_)
        return;
    routeWheel(buttons, x, y, delta);
    afterInput();
}

bool SceneView3D::onKey(bool up, std::uint32_t virtualKey)
{
    if (!target_)
        return false;
    bool consumed = false;
    if (up)
        routeKeyUp(virtualKey);
    else
        consumed = routeKeyDown(virtualKey);
    afterInput();
    return consumed;
}

std::uint32_t SceneView3D::cursor() const
{
    return inputDispatcher() && dispatcher_.router && host_ ? dispatcher_.router->getRouterCursor(host_.get()) : 0;
}

std::int32_t SceneView3D::dragQuery(std::uint32_t code, IUnknown* object)
{
    return sceneCameraDragQuery(follow_, pane(), code, object);
}

void SceneView3D::setRenderViewMask(std::uint32_t mask)
{
    if (host_)
        host_->setViewMask(static_cast<std::int32_t>(mask));
    if (target_) {
        (void)target_->setFlags(mask);
        (void)target_->invalidate();
    }
    if (repaint_)
        repaint_();
}

void SceneView3D::onAppEvent(std::uint32_t code, void* data)
{
    if (code == kAppEventPumpTick) {
        // A frame is due when the scene or the camera moved.
        if (target_ && forwardPumpTicks_ && !target_->isUpToDate() && repaint_)
            repaint_();
        return;
    }
    if (code == kAppEventCurrentComponentChanged || code == kAppEventActiveItemChanged) {
        if (chooseRenderMode_)
            chooseRenderMode_();
        return;
    }
    if (code == kAppEventProcessingBegins || code == kAppEventProcessingEnds) {
        if (refreshedJobKind(data, code == kAppEventProcessingBegins ? 0 : 1)) {
            if (code == kAppEventProcessingBegins)
                startBusyIndicator();
            else
                stopBusyIndicator();
        }
        return;
    }
    if (code >= kAppEventFirstLoadingState && code <= kAppEventLastLoadingState) {
        // The state is the data word itself (0 begins, 1 ends), never a
        // pointer: the region step broadcasts it that way.
        const auto state = reinterpret_cast<std::uintptr_t>(data);
        if (state == 0)
            startBusyIndicator();
        else if (state == 1)
            stopBusyIndicator();
        return;
    }
    if (code == kAppEventComponentChanged) {
        const auto* index = static_cast<const std::int32_t*>(data);
        if (index && currentComponent_ && *index == currentComponent_() && target_) {
            (void)target_->invalidate();
            if (repaint_)
                repaint_();
        }
        return;
    }
    if (code == kAppEventRedraw && target_) {
        (void)target_->invalidate();
        if (repaint_)
            repaint_();
        return;
    }
    ClientWindow::onAppEvent(code, data);
}

} // namespace vm

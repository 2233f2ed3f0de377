// The camera a render target draws with, shared by the window and the
// object-id targets: held as a scene node and, when it is one, as a view
// camera. A camera outside every scene notifies no scene, so the target
// listens to the camera itself for transform and camera changes.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_camera_node.h"

#include <cstdint>
#include <utility>

namespace vm::render_gl {

class TargetCamera {
public:
    static constexpr std::uint32_t kListenMask = NodeChangeFlags::ChangeTransform | NodeChangeFlags::ChangeCamera;

    TargetCamera() = default;
    TargetCamera(const TargetCamera&) = delete;
    TargetCamera& operator=(const TargetCamera&) = delete;

    // E_POINTER for a null out, E_FAIL without a camera, else one
    // reference.
    HRESULT get(IUnknown** out) const
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!node_)
            return E_FAIL;
        *out = node_.get();
        (*out)->AddRef();
        return S_OK;
    }

    // Lets `listener` go of the held camera, then holds `camera` and
    // listens to it when it belongs to no scene. E_INVALIDARG for null,
    // the query's failure for a camera that is not a scene node.
    HRESULT set(IUnknown* camera, ISceneNodeListener* listener)
    {
        if (!camera)
            return E_INVALIDARG;
        stopListening(listener);
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(camera->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())));
        Holder<IViewCamera> view;
        (void)camera->QueryInterface(IViewCamera::IID_, reinterpret_cast<void**>(view.put()));
        if (!node->isAttached()) {
            VM_RETURN_IF_FAILED(node->addListener(listener, 0, kListenMask));
            listening_ = true;
        }
        node_ = std::move(node);
        view_ = std::move(view);
        return S_OK;
    }

    // Drops the camera and the listener on it.
    void clear(ISceneNodeListener* listener)
    {
        stopListening(listener);
        node_ = nullptr;
        view_ = nullptr;
    }

    ISceneNode* node() const { return node_.get(); }
    IViewCamera* view() const { return view_.get(); }

private:
    void stopListening(ISceneNodeListener* listener)
    {
        if (listening_ && node_)
            (void)node_->removeListener(listener);
        listening_ = false;
    }

    Holder<ISceneNode> node_;
    Holder<IViewCamera> view_;
    bool listening_ = false;
};

} // namespace vm::render_gl

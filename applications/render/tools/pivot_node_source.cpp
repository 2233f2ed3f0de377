/*
 * Answers box and frame questions from one scene node: the origin is the node's world position,
 * and the low 16 bits of the query choose the axes. One object stands behind several interfaces
 * with like-named methods, so the tool and query entries forward to a single pair of methods
 * taking an IUnknown target, and the box method takes its frame from the frame method. The target
 * or handler list passed in is never looked at. The node is the only state, set at creation and
 * kept with a reference.
 */
#include "applications/render/tools/pivot_node_source.h"

#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/view_camera_node.h"

#include <cstring>

namespace vm {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

using PivotNodeSourceBase =
    ComObject<class PivotNodeSource, IPivotNodeSource, IPivotTool, IPivotQueries, ITransformHandlerList>;

class PivotNodeSource final : public PivotNodeSourceBase {
public:
    HRESULT init(ISceneNode* node)
    {
        // This check is what lets computeFrame use `node_` without testing it.
        if (!node)
            return E_INVALIDARG;
        node_.retain(node);
        return S_OK;
    }

    HRESULT computeBounds(IUnknown* target, std::uint32_t query, IUnknown* camera, BoundsInFrame* out) override
    {
        if (!out)
            return E_POINTER;
        // The frame goes first, so E_NOTIMPL or a camera failure passes straight through with the
        // corners unwritten. Zero corners then make a box of no size at the frame's origin.
        VM_RETURN_IF_FAILED(computeFrame(target, query, camera, out->frame));
        std::memset(out->min, 0, sizeof out->min);
        std::memset(out->max, 0, sizeof out->max);
        return S_OK;
    }

    HRESULT computeFrame(IUnknown*, std::uint32_t query, IUnknown* camera, float out[16]) override
    {
        if (!out)
            return E_POINTER;
        if (!(query & SelectionFrameType::PivotBit))
            return E_NOTIMPL;
        // The transform is brought up to date before it is read; otherwise a node that has moved
        // could answer with its old position.
        VM_RETURN_IF_FAILED(node_->updateWorldTransform());
        const float* world = node_->getWorldTransform();
        // The axes are gathered in a local array, so a camera that fails leaves `out` untouched.
        float axes[16];
        switch (query & 0xFFFF) {
        case PivotFrameKind::WorldAxes:
        case PivotFrameKind::WorldAxesToo:
            std::memcpy(axes, kIdentity, sizeof axes);
            break;
        case PivotFrameKind::NodeFrame:
            std::memcpy(axes, world, sizeof axes);
            break;
        case PivotFrameKind::CameraAxes:
            VM_RETURN_IF_FAILED(cameraAxes(camera, axes));
            break;
        case PivotFrameKind::FacingAxes:
            VM_RETURN_IF_FAILED(facingAxes(camera, axes));
            break;
        default:
            return S_OK;
        }
        // Floats 0 to 11 are the three axis rows, 12 to 15 the origin row. For CameraAxes, rows 0
        // to 2 come from the camera and row 3 from the pivot node, so the camera's own position is
        // dropped.
        std::memcpy(out, axes, 12 * sizeof(float));
        std::memcpy(out + 12, world + 12, 4 * sizeof(float));
        return S_OK;
    }

    // As queries: the handler list is the source itself, an empty one.
    HRESULT getHandlers(IUnknown*, ITransformHandlerList** out) override
    {
        if (!out)
            return E_POINTER;
        *out = this;
        // The pointer handed out carries a reference for the caller to release.
        AddRef();
        return S_OK;
    }

    HRESULT computeSelectionBounds(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                                   BoundsInFrame* out) override
    {
        return computeBounds(static_cast<IUnknown*>(handlers), frameType, reference, out);
    }

    HRESULT computeSelectionFrame(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                                  float out[16]) override
    {
        return computeFrame(static_cast<IUnknown*>(handlers), frameType, reference, out);
    }

    std::uint32_t getCount() override { return 0; }
    HRESULT getHandler(std::uint32_t, ITransformHandler**) override { return E_NOTIMPL; }

    HRESULT onAdded() override { return S_OK; }
    HRESULT onRemoved() override { return S_OK; }

    HRESULT getNode(ISceneNode** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!node_)
            return E_FAIL;
        return node_.copyTo(out);
    }

    HRESULT computeBounds(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                          BoundsInFrame* out) override
    {
        // The cast selects the IUnknown overload. Without it the call would resolve to this same
        // method and recurse without end; computeFrame below relies on the same cast.
        return computeBounds(static_cast<IUnknown*>(handlers), frameType, reference, out);
    }

    HRESULT computeFrame(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                         float out[16]) override
    {
        return computeFrame(static_cast<IUnknown*>(handlers), frameType, reference, out);
    }

private:
    friend PivotNodeSourceBase;
    ~PivotNodeSource() override = default;

    // Shared by the two camera kinds. They fail with E_INVALIDARG when no reference is given,
    // while the world and node kinds never read it.
    static HRESULT cameraNode(IUnknown* camera, Holder<ISceneNode>& node)
    {
        if (!camera)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(camera->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())));
        return node->updateWorldTransform();
    }

    static HRESULT cameraAxes(IUnknown* camera, float axes[16])
    {
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(cameraNode(camera, node));
        std::memcpy(axes, node->getWorldTransform(), 16 * sizeof(float));
        return S_OK;
    }

    // Needs more than cameraAxes does: the reference must be a scene node and also answer
    // IViewCamera, or the failed query is returned.
    static HRESULT facingAxes(IUnknown* camera, float axes[16])
    {
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(cameraNode(camera, node));
        Holder<IViewCamera> view;
        VM_RETURN_IF_FAILED(node.queryTo(view));
        return facingFrame(axes, view.get(), node->getWorldTransform());
    }

    Holder<ISceneNode> node_;
};

} // namespace

HRESULT createPivotNodeSource(IPivotNodeSource** out, ISceneNode* node)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!node)
        return E_INVALIDARG;
    return createObject<IPivotNodeSource, PivotNodeSource>(out, node);
}

} // namespace vm

/*
 * Finds the scene geometry under a pixel by one of two routes, chosen when a target is bound.
 * setSource makes or drops an offscreen id picker according to the render mode and the active
 * model. pick asks that picker first and casts a ray when there is none or it fails. A binding has
 * to succeed before pick, which needs both the stored target and its camera.
 */
#include "applications/ui/geometry_picker.h"

#include "applications/core/base/string_object.h"
#include "applications/document/model/model_document.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/view_host.h"

namespace vm {

namespace {

constexpr std::uint32_t kVerticesRenderMode = 1;

bool isMeshPart(ISceneNode* node)
{
    GUID kind{};
    return node && node->getKind(&kind) && kind == kMeshPartKind;
}

} // namespace

HRESULT GeometryPicker::init(const GeometryPickerSources& sources, INodeFilter* filter)
{
    sources_ = sources;
    filter_.retain(filter);
    return S_OK;
}

// Failures on the way, such as no active item or no model node, answer false, which sends
// setSource to the ray.
bool GeometryPicker::activeModelHasMeshPart()
{
    if (!sources_.scene || !sources_.activeItemId)
        return false;
    GUID id{};
    if (FAILED(sources_.activeItemId(&id)))
        return false;
    StringHolder path;
    if (FAILED(modelSceneNodeName(id, true, path)))
        return false;
    Holder<ISceneGroup> model;
    if (FAILED(sources_.scene->getNodeByPath(stringText(path.get()), model.put())) || !model)
        return false;
    // Only direct children count, not a mesh part nested in a deeper group.
    for (std::uint32_t i = 0; i < model->getChildCount(); ++i) {
        Holder<ISceneNode> child;
        if (SUCCEEDED(model->getChild(i, child.put())) && isMeshPart(child.get()))
            return true;
    }
    return false;
}

HRESULT GeometryPicker::setSource(IRenderTarget* target)
{
    if (!target)
        return E_INVALIDARG;
    // Without a renderMode callback the mode counts as vertices, so the ray is used and the model
    // is not looked up.
    const std::uint32_t mode = sources_.renderMode ? sources_.renderMode() : kVerticesRenderMode;
    if (mode != kVerticesRenderMode && activeModelHasMeshPart()) {
        // An existing id picker is kept across bindings and only pointed at the new target; it
        // gets the filter once, at creation.
        if (!idPicker_) {
            Holder<render_gl::IIdPicker> made;
            const HRESULT hr = sources_.createIdPicker ? sources_.createIdPicker(target, filter_.get(), made.put())
                                                       : render_gl::createIdPicker(target, filter_.get(), made.put());
            if (SUCCEEDED(hr))
                idPicker_ = std::move(made);
        }
        // A target the offscreen image cannot follow leaves the ray.
        if (idPicker_ && FAILED(idPicker_->setSource(target)))
            idPicker_.reset();
    } else {
        idPicker_.reset();
    }
    // The old camera goes before the new one is sought, so a failure below leaves camera_ null and
    // pick answers E_UNEXPECTED instead of using a stale camera.
    host_.reset();
    camera_.reset();
    target_.retain(target);
    Holder<IUnknown> camera;
    if (FAILED(target->getCamera(camera.put())) || !camera)
        return E_FAIL;
    return camera.queryTo(camera_);
}

HRESULT GeometryPicker::bindView(IViewHost* host)
{
    if (!host)
        return E_INVALIDARG;
    Holder<IRenderTarget> target;
    VM_RETURN_IF_FAILED(host->getRenderTarget(target.put()));
    VM_RETURN_IF_FAILED(setSource(target.get()));
    // Has to follow setSource, which clears host_.
    host_.retain(host);
    return S_OK;
}

HRESULT GeometryPicker::pick(std::int32_t x, std::int32_t y, PickRecord* hit)
{
    if (!hit)
        return E_POINTER;
    if (!target_ || !camera_)
        return E_UNEXPECTED;
    if (idPicker_) {
        const HRESULT hr = idPicker_->pick(x, y, hit);
        // Success codes such as S_FALSE also end the pick; only a failure goes on to the ray.
        if (SUCCEEDED(hr))
            return hr;
    }
    Holder<IRenderScene> scene = sources_.scene;
    if (!scene) {
        Holder<render_gl::IWindowRenderTarget> window;
        if (SUCCEEDED(target_.queryTo(window)))
            (void)window->getScene(scene.put());
    }
    const RenderViewBlock* block = target_->getViewBlock();
    // pickRay has no filter parameter; the record carries it.
    hit->nodeFilter = filter_.get();
    return pickRay(scene.get(), target_->getWindowHost(), camera_.get(), block ? block->width : 0,
                   block ? block->height : 0, static_cast<float>(x), static_cast<float>(y), hit);
}

HRESULT createGeometryPicker(const GeometryPickerSources& sources, INodeFilter* filter, GeometryPicker** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<GeometryPicker, GeometryPicker>(out, sources, filter);
}

} // namespace vm

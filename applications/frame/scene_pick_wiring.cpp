/*
 * Finds the surface point under the pointer in a 3-D view and places a marker there. A pick runs
 * through one geometry picker whose node filter is switched between two passes, first without the
 * sparse points and then, if nothing was hit, with them. The picked point comes back in world
 * coordinates; the marker hangs under the geometry node, so the point is taken through the inverse
 * of that node's world transform before it is shown. The filter, the picker and the marker are
 * made together in create(), and the other methods use them unchecked.
 */
#include "applications/frame/scene_pick_wiring.h"

#include "applications/app/context/app_services.h"
#include "applications/app/project/component_scene_content.h"
#include "applications/core/math/matrix.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/scene_node_kind_filter.h"
#include "applications/render/tools/view_host.h"

#include <cmath>
#include <string_view>

namespace vm {

namespace {

// A world point in the frame of "reconstruction\geometry", where the marker
// hangs.
HRESULT geometryPointOf(IRenderScene* scene, const float world[3], float out[3])
{
    // Points are row vectors here, so row 3 of the inverse holds the translation. With a geometry
    // node moved by (10, 0, 0), that row is (-10, 0, 0, 1), and the world point (12, 3, 4) becomes
    // (2, 3, 4) locally.
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(scene->findNodeByPath(u"reconstruction\\geometry", node.put()));
    (void)node->updateWorldTransform();
    const float* w = node->getWorldTransform();
    Matrix4 matrix, inverse;
    // A node without a world transform counts as identity: indices 0, 5, 10 and 15 are the
    // diagonal of the 4x4 matrix.
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = w ? w[i] : (i % 5 == 0 ? 1.0 : 0.0);
    // A zero result means the matrix has no inverse, for instance when the node is scaled flat
    // along one axis.
    if (invertMatrix4(matrix, inverse) == 0.0)
        return E_FAIL;
    double local[4];
    for (int c = 0; c < 4; ++c)
        local[c] = world[0] * inverse(0, c) + world[1] * inverse(1, c) + world[2] * inverse(2, c) + inverse(3, c);
    // Checked before the division below, which would otherwise turn a zero or non-finite w into
    // unusable marker coordinates.
    if (local[3] == 0.0 || !std::isfinite(local[3]))
        return E_FAIL;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>(local[k] / local[3]);
    return S_OK;
}

// The picker's nodes: groups, point sets and mesh parts, with the sparse
// points left out while `skipSparse` is set, so that a model shown over
// them is picked first.
class SurfaceNodeFilter final : public ComObject<SurfaceNodeFilter, INodeFilter> {
public:
    // Must succeed before the first accept(), which uses kinds_ without a check.
    HRESULT init() { return createSceneNodeKindFilter(kinds_.put()); }

    bool accept(ISceneNode* node) override
    {
        if (!kinds_->accept(node))
            return false;
        // The name is read just while sparse points are skipped; a node without a name is kept.
        const char16_t* name = skipSparse ? node->getName() : nullptr;
        return !name || std::u16string_view(name) != kSparsePointsNodeName;
    }

    bool skipSparse = false;

private:
    friend class ComObject<SurfaceNodeFilter, INodeFilter>;
    ~SurfaceNodeFilter() override = default;

    Holder<INodeFilter> kinds_;
};

bool geometryHit(const PickRecord& record) { return (record.hitFlags & (PickHitFlags::ObjectHit | 0x04u)) != 0; }

} // namespace

// Wraps the filter class, which lives in this file's unnamed namespace, so that the header can
// hold it through a forward declaration.
struct WindowScenePicking::Filter {
    Holder<SurfaceNodeFilter> filter;
};

HRESULT WindowScenePicking::create(ApplicationContext& context, std::function<bool()> deviceCurrent,
                                   std::shared_ptr<WindowScenePicking>* out)
{
    if (!out)
        return E_POINTER;
    out->reset();
    IRenderScene* scene = context.renderScene();
    if (!scene)
        return E_INVALIDARG;
    // The constructor is private, which rules out std::make_shared; hence the plain new.
    std::shared_ptr<WindowScenePicking> picking(new WindowScenePicking);
    picking->scene_.retain(scene);
    picking->deviceCurrent_ = std::move(deviceCurrent);
    const AppServices services(context);
    if (services.settings)
        picking->settings_.retain(services.settings->userSettings());
    GeometryPickerSources sources;
    sources.scene.retain(scene);
    // The lambdas keep a bare pointer to the context, which must therefore outlive the picker.
    ApplicationContext* owner = &context;
    sources.renderMode = [owner] { return owner->currentRenderMode(); };
    sources.activeItemId = [owner](GUID* id) { return owner->getActiveItemId(id); };
    // The function is copied instead of capturing `picking`, so the picker holds no reference back
    // to the object that owns it.
    std::function<bool()> current = picking->deviceCurrent_;
    sources.createIdPicker = [current](IRenderTarget* target, INodeFilter* filter, render_gl::IIdPicker** made) {
        // GL objects are made on the device's context; without one the ray
        // picks.
        if (!current || !current())
            return E_FAIL;
        return render_gl::createIdPicker(target, filter, made);
    };
    picking->filter_ = std::make_shared<Filter>();
    VM_RETURN_IF_FAILED((createObject<SurfaceNodeFilter, SurfaceNodeFilter>(picking->filter_->filter.put())));
    VM_RETURN_IF_FAILED(createGeometryPicker(sources, picking->filter_->filter.get(), picking->picker_.put()));
    VM_RETURN_IF_FAILED(createSuggestedPointMarker(scene, picking->marker_.put()));
    *out = std::move(picking);
    return S_OK;
}

WindowScenePicking::~WindowScenePicking()
{
    // The followed camera holds the marker as its listener.
    if (marker_)
        (void)marker_->setHost(nullptr);
}

HRESULT WindowScenePicking::pickSurface(const ViewInputEvent& event, SurfacePick* out)
{
    if (!out)
        return E_POINTER;
    *out = SurfacePick{};
    IViewHost* host = borrowInterface<IViewHost>(event.host);
    if (!host)
        return E_INVALIDARG;
    if (deviceCurrent_)
        (void)deviceCurrent_();
    VM_RETURN_IF_FAILED(picker_->bindView(host));
    // A model's surface first; the sparse points only where no model is.
    PickRecord record;
    preparePickRecord(&record);
    filter_->filter->skipSparse = true;
    HRESULT hr = picker_->pick(event.x, event.y, &record);
    // Reset before the result is checked: a failed pick must not leave the sparse points hidden
    // for the second pass or for later picks.
    filter_->filter->skipSparse = false;
    VM_RETURN_IF_FAILED(hr);
    if (!geometryHit(record)) {
        // The record is prepared anew so that nothing from the first pass remains in it.
        preparePickRecord(&record);
        VM_RETURN_IF_FAILED(picker_->pick(event.x, event.y, &record));
    }
    // The hit is homogeneous: (2, 4, 6, 2) gives the point (1, 2, 3). A w of zero is replaced by 1
    // to avoid dividing by zero.
    const float w = record.hitPoint[3] != 0.0f ? record.hitPoint[3] : 1.0f;
    for (int k = 0; k < 3; ++k)
        out->point[k] = record.hitPoint[k] / w;
    // A miss still returns S_OK with a point filled in, so callers must look at `hit` before they
    // treat it as surface.
    out->hit = geometryHit(record);
    GUID kind{};
    if (record.hitNode)
        record.hitNode->getKind(&kind);
    out->modelPart = kind == kPointSetKind;
    return S_OK;
}

HRESULT WindowScenePicking::geometryPoint(const float world[3], float out[3])
{
    if (!world || !out)
        return E_POINTER;
    return geometryPointOf(scene_.get(), world, out);
}

HRESULT WindowScenePicking::attachMarker() { return marker_->showMarker(); }

HRESULT WindowScenePicking::showMarkerAt(IUnknown* view, const float local[3], bool modelPart)
{
    IViewHost* host = borrowInterface<IViewHost>(view);
    if (!host || !local)
        return E_INVALIDARG;
    // The marker node has to be in the scene before it can be placed, and the view is followed
    // last, once position and colour are set.
    VM_RETURN_IF_FAILED(marker_->showMarker());
    VM_RETURN_IF_FAILED(
        showCursorHighlight(*marker_.get(), host, local, cursorHighlightColour(settings_.get()), modelPart));
    return marker_->setHost(host);
}

HRESULT WindowScenePicking::showMarker(IUnknown* view, const float point[3], bool modelPart)
{
    float local[3];
    VM_RETURN_IF_FAILED(geometryPoint(point, local));
    return showMarkerAt(view, local, modelPart);
}

HRESULT WindowScenePicking::followView(IUnknown* view) { return marker_->setHost(borrowInterface<IViewHost>(view)); }

void WindowScenePicking::setMarkerHidden(bool hidden) { (void)marker_->setMarkerHidden(hidden); }

void WindowScenePicking::hideMarker()
{
    (void)marker_->setHost(nullptr);
    (void)marker_->removeMarker();
}

} // namespace vm

/*
 * Projects a pivot's origin and three axes into image views and draws them as polylines. A draw
 * call claims a cache entry for its window, computes the pivot frame from two world transforms of
 * the scene, then samples the axes through the camera that matches the view's input key. Painting
 * happens only if that projection marked the entry visible; a view without a usable camera
 * succeeds with nothing drawn. The closing functions create the overlay and push or stop it on a
 * tool host.
 */
#include "applications/ui/views2d/pivot_image_overlay.h"

#include "applications/core/math/matrix.h"
#include "applications/document/component/component.h"

#include <cmath>
#include <new>

namespace vm {
namespace {

// Widening first lets the inversion and the product run in double precision.
Matrix4 toDouble(const float m[16])
{
    Matrix4 out{};
    for (int i = 0; i < 16; ++i)
        out.m[i] = m[i];
    return out;
}

bool allFinite(const Matrix4& m)
{
    for (const double v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

// The frame is written only after every check has passed, so a failed call leaves *out as it was.
HRESULT pivotFrameFromTransforms(const float pivotWorld[16], const float reconstructionWorld[16], PivotFrame* out)
{
    if (!pivotWorld || !reconstructionWorld || !out)
        return E_POINTER;
    const Matrix4 reconstruction = toDouble(reconstructionWorld);
    const Matrix4 pivot = toDouble(pivotWorld);
    if (!allFinite(reconstruction) || !allFinite(pivot))
        return E_FAIL;
    Matrix4 inverse{};
    const double det = invertMatrix4(reconstruction, inverse);
    // A tiny but nonzero determinant can still give an inverse with overflowed entries, so the
    // inverse is tested as well.
    if (det == 0.0 || !std::isfinite(det) || !allFinite(inverse))
        return E_FAIL;
    Matrix4 m{};
    multiplyMatrix4(pivot, inverse, m);
    const double w = m(3, 3);
    if (w == 0.0 || !allFinite(m))
        return E_FAIL;
    // Row 3 holds the translation, rows 0 to 2 the axes. Without rotation or scale, a pivot at x =
    // 12 and a group at x = 10 give an origin x of 2.
    for (int i = 0; i < 3; ++i) {
        out->origin[i] = m(3, i) / w;
        for (int k = 0; k < 3; ++k)
            out->axes[i][k] = m(i, k);
    }
    return S_OK;
}

HRESULT pivotInComponentFrame(IRenderScene* scene, PivotFrame* out)
{
    if (!scene || !out)
        return E_POINTER;
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(u"reconstruction", group.put()));
    Holder<ISceneNode> groupNode;
    VM_RETURN_IF_FAILED(group->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(groupNode.put())));
    Holder<ISceneNode> pivot;
    VM_RETURN_IF_FAILED(group->findByPath(u"Pivot", pivot.put()));
    if (!pivot)
        return E_FAIL;
    return pivotFrameFromTransforms(pivot->getWorldTransform(), groupNode->getWorldTransform(), out);
}

// Returns the window's own entry, else a free one, else the one with the lowest stamp. The caller
// must set the stamp: a reused entry keeps its old, lowest one until then.
PivotImageOverlay::CacheEntry& PivotImageOverlay::entryFor(IUnknown* window)
{
    for (CacheEntry& entry : cache_)
        if (entry.window == window && window)
            return entry;
    CacheEntry* taken = nullptr;
    // The loop runs on after a match, so the last free entry is taken: the first window lands in
    // slot 15, the next in 14.
    for (CacheEntry& entry : cache_)
        if (!entry.window)
            taken = &entry;
    if (!taken) {
        taken = &cache_[0];
        for (CacheEntry& entry : cache_)
            if (entry.stamp < taken->stamp)
                taken = &entry;
    }
    taken->window = window;
    taken->visible = false;
    return *taken;
}

// A null window gives -1 although free entries hold null. The search neither claims a slot nor
// renews its stamp.
int PivotImageOverlay::slotOf(IUnknown* window) const
{
    for (int i = 0; i < kCacheSize; ++i)
        if (cache_[i].window == window && window)
            return i;
    return -1;
}

HRESULT PivotImageOverlay::project(CacheEntry& entry, const PivotFrame& frame, std::uint32_t inputKey)
{
    // Hidden until every sample has passed, so an early return below leaves nothing to draw even
    // if some axis points were already stored.
    entry.visible = false;
    Holder<IComponentEntry> component;
    if (!sources_.currentComponent)
        return E_FAIL;
    VM_RETURN_IF_FAILED(sources_.currentComponent(component.put()));
    if (!component)
        return E_FAIL;
    Holder<IComponent> wrapped;
    VM_RETURN_IF_FAILED(component->getComponent(wrapped.put()));
    if (!wrapped)
        return E_FAIL;
    const std::uint32_t index = component->getCameraIndexByInput(inputKey);
    CameraRecord camera{};
    ICameraModelProjector* projector = wrapped->getCameraModelObject();
    if (index == 0xFFFFFFFFu || !projector || FAILED(wrapped->getCamera(index, &camera)))
        return S_OK;
    const double origin[4] = {frame.origin[0], frame.origin[1], frame.origin[2], 1.0};
    double out[3] = {};
    projector->ProjectWorldPoint(camera, origin, out);
    // The negated comparison also rejects a NaN depth, which a plain out[2] <= 0.0 would let
    // through.
    if (!(out[2] > 0.0))
        return S_OK;
    entry.origin = {out[0], out[1], out[2]};
    for (int axis = 0; axis < 3; ++axis) {
        for (int k = 1; k <= kPivotAxisSamples; ++k) {
            // k = 1 gives t = 0.1 and k = 10 gives 1.0, the axis tip; t = 0 is the origin, stored
            // separately.
            const double t = static_cast<double>(k) / kPivotAxisSamples;
            const double sample[4] = {origin[0] + t * frame.axes[axis][0], origin[1] + t * frame.axes[axis][1],
                                      origin[2] + t * frame.axes[axis][2], 1.0};
            projector->ProjectWorldPoint(camera, sample, out);
            // An axis that reaches behind the camera would fold back across
            // the image: all three stay hidden.
            if (out[2] < 0.0 || std::isnan(out[2]))
                return S_OK;
            entry.axes[axis][k - 1] = {out[0], out[1], out[2]};
        }
    }
    entry.visible = true;
    return S_OK;
}

void PivotImageOverlay::drawAxes(const CacheEntry& entry, const ImageViewDrawState& state, OverlayPainter& painter)
{
    const auto toWindow = [&state](const Projected& p) {
        // The affine map comes first, then the client corner is subtracted: a = 2, c = 0, tx = 5
        // and client.left = 100 take p.x = 60 to 125 and on to 25.
        return OverlayPoint{truncateToPixel(state.a * p.x + state.c * p.y + state.tx) - state.client.left,
                            truncateToPixel(state.b * p.x + state.d * p.y + state.ty) - state.client.top};
    };
    for (int axis = 0; axis < 3; ++axis) {
        OverlayPoint points[kPivotAxisSamples + 1];
        points[0] = toWindow(entry.origin);
        for (int k = 0; k < kPivotAxisSamples; ++k)
            points[k + 1] = toWindow(entry.axes[axis][k]);
        painter.drawPolyline(points, kPivotAxisSamples + 1, kPivotAxisColours[axis], kPivotPenWidth);
    }
}

HRESULT PivotImageOverlay::draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing)
{
    // Tested before the cache is touched, so a view of another kind cannot push out a window's
    // entry.
    if (state.itemKind != kInputImageItemKind)
        return S_FALSE;
    ++useCounter_;
    CacheEntry& entry = entryFor(state.window);
    entry.stamp = useCounter_;
    Holder<IRenderScene> scene;
    if (!sources_.scene)
        return E_FAIL;
    VM_RETURN_IF_FAILED(sources_.scene(scene.put()));
    PivotFrame frame{};
    VM_RETURN_IF_FAILED(pivotInComponentFrame(scene.get(), &frame));
    VM_RETURN_IF_FAILED(project(entry, frame, state.inputKey));
    // Without a painter the cached projection has still been refreshed.
    if (entry.visible && drawing.painter)
        drawAxes(entry, state, *drawing.painter);
    return S_OK;
}

HRESULT PivotImageOverlay::getToolIdentifier(GUID* identifier)
{
    if (!identifier)
        return E_POINTER;
    *identifier = kPivotOverlayToolId;
    return S_OK;
}

HRESULT createPivotImageOverlay(PivotOverlaySources sources, IImageViewTool** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* overlay = new (std::nothrow) PivotImageOverlay(std::move(sources));
    if (!overlay)
        return E_OUTOFMEMORY;
    // This reference passes to the caller through out.
    overlay->AddRef();
    *out = static_cast<IImageViewTool*>(overlay);
    return S_OK;
}

HRESULT applyPivotDisplayFlag(std::uint32_t displayFlags, const ImageViewToolStack& host,
                              const PivotOverlaySources& sources)
{
    // Only this one bit counts: flags 0x9 push an overlay, flags 0x7 stop it.
    if (!(displayFlags & kShowPivotDisplayFlag))
        return host.stop ? host.stop(kPivotOverlayToolId) : E_FAIL;
    if (!host.push)
        return E_FAIL;
    Holder<IImageViewTool> overlay;
    VM_RETURN_IF_FAILED(createPivotImageOverlay(sources, overlay.put()));
    return host.push(overlay.get());
}

} // namespace vm

/*
 * Binds input handlers to numbered parts of an optional geometry and works out which part the
 * pointer is on or near. The handler list drives it: updatePartMask turns the entries and the
 * pressed buttons into per-part flags, and both hit tests skip parts whose flag is off. The part
 * they answer is then passed back to getPriority and findHandler, which compare the priorities of
 * that part's entries alone. Attaching starts the operation, binds the geometry to the target's
 * handle and the pivot, then attaches the handlers. Geometry, operation, target and pivot source
 * are held by the widget, while the name is only a pointer.
 */
#include "applications/render/tools/interaction_tool.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/view_host.h"

#include <cstring>

namespace vm {

namespace {

// Glow reaches this many pixels from a part's nearest edge.
constexpr float kGlowReach = 16.0f;
// Strength per pixel nearer than kGlowReach: 1 at the edge itself.
constexpr float kGlowPerPixel = 0.0625f;

// p x m for the row vector (p, 1).
void transformPoint(const float p[3], const float m[16], float out[4])
{
    // Row vector convention: m[12] to m[14] hold the translation. The fourth output is w, which
    // measureGlow needs for its perspective divide.
    for (int j = 0; j < 4; ++j)
        out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
}

// One binding of a handler to a part. The pointer is raw but owns a reference, taken in addHandler
// and given back in the destructor, so a handler bound to three parts holds three references.
struct HandlerEntry {
    IViewInputHandler* handler;
    std::int32_t part;
    std::uint32_t parameter;
    std::uint32_t requiredButtons;
};

class InteractionTool final : public ComObject<InteractionTool, IWidget> {
public:
    HRESULT init(const char16_t* name, IToolGeometry* geometry)
    {
        // Only the pointer is kept, so the text must outlive the widget. Null is allowed and
        // getName turns it into an empty string.
        name_ = name;
        geometry_.retain(geometry);
        return S_OK;
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The cursor provider's id reaches the same table.
        if (iid == ICursorProvider::IID_) {
            if (out) {
                *out = static_cast<IWidget*>(this);
                AddRef();
            }
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    // IViewCursorProvider
    HRESULT getCursor(IUnknown* view, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        if (operation_)
            return operation_->getCursor(view, cursor, priority);
        if (cursor)
            *cursor = 0;
        if (priority)
            *priority = 0;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent* key) override { return operation_ ? operation_->onKey(key) : S_OK; }

    // IWidget
    HRESULT attachWidget(IUnknown* manager) override;
    HRESULT detachWidget(IUnknown* manager) override;
    HRESULT getGeometry(IToolGeometry** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (geometry_)
            (void)geometry_.copyTo(out);
        return S_OK;
    }
    const char16_t* getName() override { return name_ ? name_ : u""; }
    HRESULT beginInteraction() override { return geometry_ ? geometry_->beginInteraction() : S_OK; }
    HRESULT endInteraction() override { return geometry_ ? geometry_->endInteraction() : S_OK; }
    HRESULT onSelectionChanged(IUnknown* selection) override;
    HRESULT updatePartMask(std::uint32_t buttons, IUnknown* view) override;
    HRESULT rayHit(IUnknown* viewHost, IUnknown* view, const float origin[4], const float direction[4], float* distance,
                   std::int32_t* part) override;
    HRESULT proximityHit(IUnknown* view, float x, float y, std::int32_t* part, float* distance) override;
    // The cast turns -1 into 0xFFFFFFFF, which is how "no part" reaches the geometry's unsigned
    // parameter.
    bool setHighlight(std::int32_t part) override
    {
        return geometry_ ? geometry_->setHighlight(static_cast<std::uint32_t>(part)) : false;
    }
    HRESULT setOperation(IToolOperation* operation) override
    {
        operation_.retain(operation);
        return S_OK;
    }
    HRESULT findHandler(const ViewInputEvent* event, std::int32_t part, IViewInputHandler** out) override;
    HRESULT getPriority(const ViewInputEvent* event, std::int32_t part, std::uint32_t* priority) override;
    HRESULT addHandler(std::int32_t part, std::uint32_t parameter, std::uint32_t requiredButtons,
                       IViewInputHandler* handler) override;
    HRESULT addHandler(std::int32_t part, std::uint32_t parameter, IViewInputHandler* handler) override
    {
        return addHandler(part, parameter, 0, handler);
    }
    HRESULT getTransform(float out[16]) override
    {
        if (!out)
            return E_POINTER;
        std::memcpy(out, transform_, sizeof transform_);
        return S_OK;
    }
    // With the same handler bound twice to one part, the entry added first answers. A result of 0
    // can also be a parameter that was given as 0.
    std::uint32_t getHandlerParameter(std::int32_t part, IViewInputHandler* handler) override
    {
        for (const HandlerEntry& entry : handlers_)
            if (entry.part == part && entry.handler == handler)
                return entry.parameter;
        return 0;
    }
    HRESULT setTarget(IUnknown* target) override
    {
        // The geometry learns of a new target or pivot source only through bindGeometry, which
        // runs in attachWidget. getTarget sees a new target at once.
        target_.retain(target);
        return S_OK;
    }
    HRESULT setPivotSource(IUnknown* pivot) override
    {
        pivotSource_.retain(pivot);
        return S_OK;
    }
    HRESULT getTarget(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (target_)
            return target_.copyTo(out);
        return getSelection(out);
    }
    HRESULT setViewMask(std::uint32_t mask) override
    {
        // The mask is stored in the geometry alone and viewMaskFits reads it back from there, so
        // the widget has no copy to keep in step.
        if (IRenderable* renderable = borrowInterface<IRenderable>(geometry_.get()))
            renderable->setViewMask(mask);
        return S_OK;
    }

    InteractionTool() = default;

private:
    friend class ComObject<InteractionTool, IWidget>;
    ~InteractionTool() override
    {
        // Goes through all entries, not just the first of each handler, because addHandler took
        // one reference per entry.
        for (HandlerEntry& entry : handlers_)
            releaseInterface(entry.handler);
    }

    // Whether the widget shows in `view`: its geometry's view mask (1
    // without geometry) shares a bit with the view's.
    bool viewMaskFits(IUnknown* view)
    {
        std::uint32_t mine = 1;
        if (IRenderable* renderable = borrowInterface<IRenderable>(geometry_.get()))
            mine = renderable->getViewMask();
        IViewHostWindow* host = borrowInterface<IViewHostWindow>(view);
        // A view that does not answer IViewHostWindow is judged by the default mask. For example,
        // masks 2 and 3 share bit 1 and fit, while 2 and 1 share nothing.
        const auto theirs = static_cast<std::uint32_t>(host ? host->getViewMask() : kDefaultViewMask);
        return (mine & theirs) != 0;
    }
    // The range test comes first because part numbers here are read from mesh triangles and may
    // lie beyond the flag array.
    bool partMayBeHit(std::uint32_t part) const { return part < kMaxWidgetParts && partFlags_[part]; }
    // Whether entry `index` is the first one holding its handler: handlers
    // bound to several parts are told of attach, detach and selections once.
    bool firstOfItsHandler(std::uint64_t index) const
    {
        // With entries A, B, A the indexes 0 and 1 answer true and index 2 false. The scan is
        // quadratic over a whole pass.
        for (std::uint64_t i = 0; i < index; ++i)
            if (handlers_[i].handler == handlers_[index].handler)
                return false;
        return true;
    }
    HRESULT bindGeometry();
    void attachHandlers(IUnknown* manager);
    void detachHandlers(IUnknown* manager);
    // The strongest glow of each part near the pointer into `strengths`
    // (the first `count`), the nearest part and its distance.
    void measureGlow(const ToolPickMesh& mesh, const float screen[16], const float pointer[2], float* strengths,
                     std::uint32_t count, std::int32_t* nearest, float* distance);

    // Identity until a rayHit has fetched a mesh. A rayHit that returns before that point leaves
    // the previous matrix in place.
    float transform_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const char16_t* name_ = nullptr;
    // Written by updatePartMask and cleared on attach; a part whose flag is false is invisible to
    // both rayHit and proximityHit.
    bool partFlags_[kMaxWidgetParts] = {};
    Holder<IToolGeometry> geometry_;
    Holder<IUnknown> target_;
    Holder<IUnknown> pivotSource_;
    Holder<IToolOperation> operation_;
    // Kept in the order of addHandler, which decides ties in findHandler and who is offered a
    // selection first. Every part in it lies between -1 and kMaxWidgetParts - 1.
    GrowableArray<HandlerEntry> handlers_;
};

// A pivot source that was set is the only one asked: if it lacks IPivotQueries the pivot stays
// null and the application context is not tried. Without a target or a pivot the handle stays null
// as well, and the geometry is still bound with those nulls.
HRESULT InteractionTool::bindGeometry()
{
    if (!geometry_)
        return S_OK;
    Holder<IPivotQueries> pivot;
    if (pivotSource_)
        (void)pivotSource_.queryTo(pivot);
    else
        pivot = contextPivotQueries();
    Holder<ITransformHandlerList> handle;
    if (target_ && pivot)
        VM_RETURN_IF_FAILED(pivot->getHandlers(target_.get(), handle.put()));
    return geometry_->bind(handle.get(), pivot.get());
}

void InteractionTool::attachHandlers(IUnknown* manager)
{
    for (std::uint64_t i = 0; i < handlers_.size(); ++i)
        if (firstOfItsHandler(i))
            (void)handlers_[i].handler->attach(manager);
}

void InteractionTool::detachHandlers(IUnknown* manager)
{
    for (std::uint64_t i = 0; i < handlers_.size(); ++i)
        if (firstOfItsHandler(i))
            (void)handlers_[i].handler->detach(manager);
}

HRESULT InteractionTool::attachWidget(IUnknown* manager)
{
    // The operation goes first because its refusal can then be returned with nothing to undo.
    if (operation_)
        VM_RETURN_IF_FAILED(operation_->attachTool(static_cast<IWidget*>(this)));
    // No part can be hit after an attach until updatePartMask has run for a view.
    std::memset(partFlags_, 0, sizeof partFlags_);
    const HRESULT hr = bindGeometry();
    if (FAILED(hr)) {
        // A widget that could not attach is left as it was before.
        if (operation_)
            (void)operation_->detachTool(static_cast<IWidget*>(this));
        return hr;
    }
    // Handlers come last, so a failed bind has none to detach. Their own results are ignored and
    // do not fail the attach.
    attachHandlers(manager);
    return hr;
}

HRESULT InteractionTool::detachWidget(IUnknown* manager)
{
    if (operation_)
        (void)operation_->detachTool(static_cast<IWidget*>(this));
    // The handlers are detached while the geometry is still bound. Only the result of the unbind
    // reaches the caller.
    detachHandlers(manager);
    return geometry_ ? geometry_->unbind() : S_OK;
}

HRESULT InteractionTool::onSelectionChanged(IUnknown* selection)
{
    for (std::uint64_t i = 0; i < handlers_.size(); ++i) {
        if (!firstOfItsHandler(i))
            continue;
        ISelectionHandler* claim = borrowInterface<ISelectionHandler>(handlers_[i].handler);
        // Only S_FALSE is a claim, and it ends the round, so later handlers never see the
        // selection. A failure code counts as not claimed.
        if (claim && claim->offerSelection(selection) == S_FALSE)
            return S_FALSE;
    }
    return S_OK;
}

HRESULT InteractionTool::updatePartMask(std::uint32_t buttons, IUnknown* view)
{
    // A view that does not show the widget can hit none of its parts.
    std::memset(partFlags_, 0, sizeof partFlags_);
    if (!viewMaskFits(view))
        return S_OK;
    for (const HandlerEntry& entry : handlers_)
        if (entry.part >= 0 && (entry.requiredButtons & ~buttons) == 0)
            partFlags_[entry.part] = true;
    return S_OK;
}

HRESULT InteractionTool::rayHit(IUnknown* viewHost, IUnknown* view, const float origin[4], const float direction[4],
                                float* distance, std::int32_t* part)
{
    if (!distance || !part || !origin || !direction)
        return E_POINTER;
    *distance = kNoHitDistance;
    *part = 0;
    if (!geometry_ || !viewMaskFits(view))
        return S_OK;
    (void)geometry_->setActiveView(viewHost);
    ToolPickMesh mesh;
    VM_RETURN_IF_FAILED(geometry_->getPickMesh(viewHost, &mesh));
    // Kept before the triangles are tested, so getTransform follows the geometry even when the ray
    // hits nothing.
    std::memcpy(transform_, mesh.world, sizeof transform_);
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
        const OverlayTriangle& triangle = mesh.triangles[t];
        if (triangle.valueIndex == kNoOverlayValue || !partMayBeHit(triangle.valueIndex))
            continue;
        float corners[3][4];
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
            // A corner index beyond the vertices drops the whole triangle before anything is read
            // through it.
            inside = triangle.corners[k] < mesh.vertexCount;
            if (inside)
                transformPoint(mesh.vertices + static_cast<std::size_t>(triangle.corners[k]) * 4, mesh.world,
                               corners[k]);
        }
        float t0 = 0.0f;
        // Only what lies at or in front of the eye: a gizmo behind the
        // camera must not take the pointer.
        if (inside && rayTriangle(origin, direction, corners[0], corners[1], corners[2], &t0) && t0 >= 0.0f &&
            t0 < *distance) {
            *distance = t0;
            *part = static_cast<std::int32_t>(triangle.valueIndex);
        }
    }
    return S_OK;
}

void InteractionTool::measureGlow(const ToolPickMesh& mesh, const float screen[16], const float pointer[2],
                                  float* strengths, std::uint32_t count, std::int32_t* nearest, float* distance)
{
    // Starting at the reach rather than at kNoHitDistance means nearest and distance stay
    // untouched when nothing glows, so the caller has to preset them.
    float best = kGlowReach;
    for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
        const OverlayTriangle& triangle = mesh.triangles[t];
        const std::uint32_t part = triangle.valueIndex;
        if (part == kNoOverlayValue || part >= count || !partMayBeHit(part))
            continue;
        float projected[3][2];
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
            inside = triangle.corners[k] < mesh.vertexCount;
            if (!inside)
                break;
            float p[4];
            transformPoint(mesh.vertices + static_cast<std::size_t>(triangle.corners[k]) * 4, screen, p);
            // The divide by w completes the projection; the matrix already carries the pixel
            // scale, so the results compare directly with the pointer.
            projected[k][0] = p[0] / p[3];
            projected[k][1] = p[1] / p[3];
        }
        if (!inside)
            continue;
        // Distances are taken to the three edges, not to the area: a pointer in the middle of a
        // large triangle, 16 pixels or more from each edge, adds no glow.
        float m = pointSegmentDistance2D(projected[0], projected[1], pointer);
        const float m1 = pointSegmentDistance2D(projected[1], projected[2], pointer);
        const float m2 = pointSegmentDistance2D(projected[2], projected[0], pointer);
        m = m1 < m ? m1 : m;
        m = m2 < m ? m2 : m;
        // Written as a negated comparison so that a NaN distance is skipped too.
        if (!(m < kGlowReach))
            continue;
        // At 4 pixels this gives (16 - 4) * 0.0625 = 0.75. A part keeps the greatest strength
        // among its triangles.
        const float strength = (kGlowReach - m) * kGlowPerPixel;
        if (strength > strengths[part])
            strengths[part] = strength;
        if (m < best) {
            best = m;
            *nearest = static_cast<std::int32_t>(part);
            *distance = m;
        }
    }
}

HRESULT InteractionTool::proximityHit(IUnknown* view, float x, float y, std::int32_t* part, float* distance)
{
    if (!part || !distance)
        return E_POINTER;
    *part = kBackgroundPart;
    *distance = kNoHitDistance;
    // The view mask is not tested here: updatePartMask has already cleared every flag for a view
    // that does not show the widget, which also lets an old glow fall to 0.
    if (!geometry_)
        return S_FALSE;
    IViewHost* host = borrowInterface<IViewHost>(view);
    if (!host)
        return E_INVALIDARG;
    Holder<IRenderTarget> target;
    VM_RETURN_IF_FAILED(host->getRenderTarget(target.put()));
    (void)geometry_->setActiveView(view);
    ToolPickMesh mesh;
    VM_RETURN_IF_FAILED(geometry_->getPickMesh(view, &mesh));
    const RenderViewBlock& block = *target->getViewBlock();
    const float halfWidth = static_cast<float>(block.width) * 0.5f;
    const float halfHeight = static_cast<float>(block.height) * 0.5f;
    // World to pixels about the viewport centre, y up, before the divide.
    float screen[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += mesh.world[r * 4 + k] * block.viewProjection[k * 4 + c];
            // Only the x and y columns are scaled. The w column stays as it is, so dividing by it
            // later yields pixels.
            screen[r * 4 + c] = sum * (c == 0 ? halfWidth : c == 1 ? halfHeight : 1.0f);
        }
    // Moves the pointer to the same centred, y-up system: in an 800 by 600 view, (500, 200)
    // becomes (100, 100).
    const float pointer[2] = {x - halfWidth, halfHeight - y};
    // Without a glow array the count is 0, so measureGlow passes over every triangle, the part
    // stays -1 and the answer is S_FALSE.
    const std::uint32_t count = mesh.glow ? mesh.partCount : 0;
    float fresh[kMaxWidgetParts] = {};
    // The local array ends at kMaxWidgetParts. Parts of the mesh beyond that cannot carry handlers
    // and get strength 0.
    const std::uint32_t measured = count < kMaxWidgetParts ? count : kMaxWidgetParts;
    measureGlow(mesh, screen, pointer, fresh, measured, part, distance);
    bool changed = false;
    // Compares before writing, so a pointer that changes no strength causes no invalidation. The
    // part and distance are valid even when S_FALSE is returned.
    for (std::uint32_t i = 0; i < count && !changed; ++i)
        changed = !(mesh.glow[i] == (i < measured ? fresh[i] : 0.0f));
    if (!changed)
        return S_FALSE;
    for (std::uint32_t i = 0; i < count; ++i)
        mesh.glow[i] = i < measured ? fresh[i] : 0.0f;
    (void)geometry_->invalidate();
    return S_OK;
}

HRESULT InteractionTool::findHandler(const ViewInputEvent* event, std::int32_t part, IViewInputHandler** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IViewInputHandler* found = nullptr;
    std::uint32_t best = 0;
    for (const HandlerEntry& entry : handlers_) {
        if (entry.part != part)
            continue;
        std::uint32_t priority = 0;
        // Starting from 0 with a strict comparison excludes handlers that answer 0 and gives ties
        // to the earlier binding: of priorities 3, 5, 5 the second handler wins.
        if (SUCCEEDED(entry.handler->getPriority(event, &priority)) && priority > best) {
            best = priority;
            found = entry.handler;
        }
    }
    if (!found)
        return S_FALSE;
    found->AddRef();
    *out = found;
    return S_OK;
}

HRESULT InteractionTool::getPriority(const ViewInputEvent* event, std::int32_t part, std::uint32_t* priority)
{
    if (!priority)
        return E_POINTER;
    *priority = 0;
    if (!event || !viewMaskFits(event->host))
        return S_OK;
    for (const HandlerEntry& entry : handlers_) {
        std::uint32_t value = 0;
        if (entry.part == part && SUCCEEDED(entry.handler->getPriority(event, &value)) && value > *priority)
            *priority = value;
    }
    return S_OK;
}

HRESULT InteractionTool::addHandler(std::int32_t part, std::uint32_t parameter, std::uint32_t requiredButtons,
                                    IViewInputHandler* handler)
{
    // This check is what allows updatePartMask to index the flags by part without an upper bound
    // test.
    if (!handler || part < kBackgroundPart || part >= kMaxWidgetParts)
        return E_INVALIDARG;
    // The reference is taken only once the entry is stored, so a failed push has nothing to
    // release.
    VM_RETURN_IF_FAILED(handlers_.push({handler, part, parameter, requiredButtons}));
    handler->AddRef();
    return S_OK;
}

} // namespace

// Looks the context up anew on each call and keeps nothing. Any step that fails, or succeeds with
// a null object, ends in an empty holder, which callers must test before use.
Holder<IPivotQueries> contextPivotQueries()
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())) || !context)
        return {};
    Holder<IPivotProvider> provider;
    if (FAILED(context.queryTo(provider)))
        return {};
    Holder<IUnknown> pivot;
    if (FAILED(provider->getPivot(pivot.put())) || !pivot)
        return {};
    Holder<IPivotQueries> queries;
    (void)pivot.queryTo(queries);
    return queries;
}

HRESULT createInteractionTool(IWidget** out) { return createInteractionToolNamed(out, nullptr, nullptr); }

HRESULT createInteractionToolNamed(IWidget** out, const char16_t* name, IToolGeometry* geometry)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IWidget, InteractionTool>(out, name, geometry);
}

HRESULT createInteractionToolWithOverlay(IWidget** out, const GeometryDescriptor* descriptor)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!descriptor)
        return E_INVALIDARG;
    // The local holder gives up its reference on return; the widget has its own by then, and if
    // creating the widget fails the geometry is released here.
    Holder<IToolGeometry> geometry;
    VM_RETURN_IF_FAILED(createDescriptorGeometry(geometry.put(), descriptor));
    // The descriptor's name is passed on as a pointer, so its text has to stay valid as long as
    // the widget.
    return createInteractionToolNamed(out, descriptor->name, geometry.get());
}

} // namespace vm

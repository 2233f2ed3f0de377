/*
 * Works out where a tool's geometry stands in a view and serves a fixed mesh with that world
 * matrix to picking and overlay drawing. A frame request runs through queryToolBox, which fetches
 * the selection's box and the view's matrices, and then placeGeometry, which builds axes and
 * origin from them. GeometryPlacement carries the corner and axis flips of the active view from
 * the last free placement through a drag. A pivot has to be bound before a frame can be had.
 * Matrices serve row vectors, with the translation in elements 12 to 14.
 */
#include "applications/render/tools/tool_geometry.h"

#include "applications/core/math/matrix.h"
#include "applications/render/tools/view_host.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace vm {

namespace {

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Corner codes of each silhouette region 9 dX + 3 dY + dZ, the digit of an
// axis 0 when the camera lies beyond the box's negative face, 2 beyond the
// positive face, 1 between; -1 ends a list.
constexpr std::int8_t kRegionCorners[27][9] = {
    {1, 2, 3, 4, 5, 6, -1}, {0, 1, 2, 4, 5, 6, -1},       {0, 1, 2, 5, 6, 7, -1}, {0, 1, 2, 3, 4, 6, -1},
    {0, 2, 4, 6, -1},       {0, 2, 4, 5, 6, 7, -1},       {0, 1, 3, 4, 6, 7, -1}, {0, 2, 3, 4, 6, 7, -1},
    {0, 2, 3, 4, 5, 7, -1}, {0, 1, 2, 3, 4, 5, -1},       {0, 1, 4, 5, -1},       {0, 1, 4, 5, 6, 7, -1},
    {0, 1, 2, 3, -1},       {0, 1, 2, 3, 4, 5, 6, 7, -1}, {4, 5, 6, 7, -1},       {0, 1, 2, 3, 6, 7, -1},
    {2, 3, 6, 7, -1},       {2, 3, 4, 5, 6, 7, -1},       {0, 2, 3, 4, 5, 7, -1}, {0, 1, 3, 4, 5, 7, -1},
    {0, 1, 3, 4, 6, 7, -1}, {0, 1, 2, 3, 5, 7, -1},       {1, 3, 5, 7, -1},       {1, 3, 4, 5, 6, 7, -1},
    {0, 1, 2, 5, 6, 7, -1}, {1, 2, 3, 5, 6, 7, -1},       {1, 2, 3, 4, 5, 6, -1},
};

// Where nothing qualified yet in the corner searches.
constexpr float kCornerSearchStart = 1000000.0f;

// The box in world terms: its centre and half-extent vectors.
struct WorldBox {
    float centre[4];
    // Row k leads from the centre to the middle of the positive face of axis k, any scale in the
    // box's frame included.
    float half[3][4];

    // A box from (0, 0, 0) to (2, 4, 6) in an identity frame gets the centre (1, 2, 3) and half
    // extents of length 1, 2 and 3. The centre is a point and takes the frame's translation; the
    // half extents are directions and do not.
    explicit WorldBox(const BoundsInFrame& box)
    {
        float c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = (box.min[k] + box.max[k]) * 0.5f;
        for (int j = 0; j < 3; ++j)
            centre[j] = c[0] * box.frame[j] + c[1] * box.frame[4 + j] + c[2] * box.frame[8 + j] + box.frame[12 + j];
        centre[3] = 1.0f;
        for (int k = 0; k < 3; ++k) {
            const float extent = (box.max[k] - box.min[k]) * 0.5f;
            for (int j = 0; j < 3; ++j)
                half[k][j] = extent * box.frame[k * 4 + j];
            half[k][3] = 0.0f;
        }
    }

    // Bit 0 takes +X, bit 1 +Y, bit 2 +Z of the half extents, else minus.
    void corner(std::uint32_t code, float out[4]) const
    {
        // With centre (1, 2, 3) and half extents 1, 2 and 3 along the world axes, code 5 (binary
        // 101) takes +X, -Y and +Z and gives (2, 0, 6).
        for (int j = 0; j < 3; ++j) {
            float v = centre[j];
            for (int k = 0; k < 3; ++k)
                v += (code & (1u << k)) ? half[k][j] : -half[k][j];
            out[j] = v;
        }
        out[3] = 1.0f;
    }
};

// The corner leftmost on the screen among those in front of the near
// plane, or -1.
std::int32_t nearestCorner(const WorldBox& box, const float viewProjection[16])
{
    // Stays -1 when no corner qualifies, and placeOrigin then falls back to the box centre.
    std::int32_t found = -1;
    float best = kCornerSearchStart;
    for (std::uint32_t code = 0; code < 8; ++code) {
        float p[4];
        box.corner(code, p);
        transformRow(p, viewProjection, p);
        // Clip depth starts at 0 on the near plane, so a negative z lies on the viewer's side of
        // it.
        if (p[2] < 0.0f)
            continue;
        const float x = p[0] / p[3];
        // The strict comparison lets the lowest code win a tie, which keeps the choice the same
        // from call to call.
        if (x < best) {
            best = x;
            found = static_cast<std::int32_t>(code);
        }
    }
    return found;
}

// Of the corners the camera's region lists, the one nearest the camera in
// front of it, or -1.
std::int32_t silhouetteCorner(const WorldBox& box, const RenderViewBlock& view)
{
    int digits[3];
    for (int k = 0; k < 3; ++k) {
        float a[3];
        for (int j = 0; j < 3; ++j)
            a[j] = view.cameraToWorld[12 + j] - box.centre[j];
        // Comparing half·a with half·half asks whether the camera is more than one half extent out
        // along the axis, with no root or division. For a half extent of 2 the limit is 4: a
        // camera 3 units out gives 6 and digit 2, one 1 unit out gives 2 and digit 1. An axis of
        // zero extent gives 0 on both sides and digit 1.
        const float along = dot3(box.half[k], a);
        const float squared = dot3(box.half[k], box.half[k]);
        digits[k] = along < -squared ? 0 : along > squared ? 2 : 1;
    }
    // Digits 0, 1, 1 make region 4, whose list 0, 2, 4, 6 is the negative X face. Digits 0, 0, 0
    // make region 0, which leaves out corner 0, nearest the camera, and corner 7, hidden opposite,
    // because neither is on the outline.
    const int region = 9 * digits[0] + 3 * digits[1] + digits[2];
    std::int32_t found = -1;
    float best = kCornerSearchStart;
    for (const std::int8_t* code = kRegionCorners[region]; *code >= 0; ++code) {
        float p[4];
        box.corner(static_cast<std::uint32_t>(*code), p);
        transformRow(p, view.viewProjection, p);
        // Clip w grows with the distance in front of the eye, and a negative w lies behind it.
        // Where w is the same for all corners, as in a parallel projection, the first code listed
        // wins.
        if (p[3] >= 0.0f && p[3] < best) {
            best = p[3];
            found = *code;
        }
    }
    return found;
}

// The state must not be null; placeGeometry sees to that. The origin is four floats, and each path
// sets the fourth to 1, which completes the caller's matrix.
void placeOrigin(std::uint32_t mode, const BoundsInFrame& box, const RenderViewBlock& view, bool isActiveView,
                 GeometryPlacement* state, float origin[4])
{
    const WorldBox world(box);
    std::int32_t corner = -1;
    switch (mode) {
    case GeometryPlacementFlags::ModeFrameOrigin:
        std::memcpy(origin, box.frame + 12, 3 * sizeof(float));
        origin[3] = 1.0f;
        return;
    case GeometryPlacementFlags::ModeNearestCorner:
        // During a drag the active view keeps its corner code, so the origin does not jump to
        // another corner as the projection changes. The corner's position still comes from the
        // current box. Other views choose afresh and leave the state alone.
        if (isActiveView && state->frozen) {
            corner = state->rememberedCorner;
        } else {
            corner = nearestCorner(world, view.viewProjection);
            if (isActiveView)
                state->rememberedCorner = corner;
        }
        break;
    case GeometryPlacementFlags::ModeSilhouetteCorner:
        // This mode does not look at frozen, so the corner may change in the middle of a drag.
        corner = silhouetteCorner(world, view);
        break;
    default:
        break;
    }
    // A search that found nothing and a mode without a case both arrive with -1 and take the
    // centre.
    if (corner >= 0 && corner < 8)
        world.corner(static_cast<std::uint32_t>(corner), origin);
    else
        std::memcpy(origin, world.centre, sizeof world.centre);
}

// Negates the axes that point away from the camera, or while frozen in the
// active view the axes negated when the drag began.
void turnTowardViewer(const RenderViewBlock& view, bool isActiveView, GeometryPlacement* state, float frame[16])
{
    std::uint32_t bits = 0;
    if (isActiveView && state->frozen) {
        bits = state->flipBits;
    } else {
        // Reads the origin out of the frame, so placeOrigin has to run first. With the origin at 0
        // and the camera at (-5, 0, 3), the X axis (1, 0, 0) gives -5, sets bit 0 and becomes (-1,
        // 0, 0).
        float toCamera[3];
        for (int j = 0; j < 3; ++j)
            toCamera[j] = view.cameraToWorld[12 + j] - frame[12 + j];
        for (std::uint32_t k = 0; k < 3; ++k)
            if (dot3(frame + 4 * k, toCamera) < 0.0f)
                bits |= 1u << k;
        // Refreshed by each free placement in the active view, so a drag starts with the flips
        // that view had last.
        if (isActiveView)
            state->flipBits = bits;
    }
    // Flipping one or three axes mirrors the frame and so changes its handedness.
    for (std::uint32_t k = 0; k < 3; ++k)
        if (bits & (1u << k))
            for (int j = 0; j < 3; ++j)
                frame[4 * k + j] = -frame[4 * k + j];
}

void scaleAxes(float factor, float frame[16])
{
    // Twelve elements cover the three axis rows; the origin in the last row must not scale.
    for (int i = 0; i < 12; ++i)
        frame[i] *= factor;
}

float clampTo(float value, float bound) { return value < -bound ? -bound : value > bound ? bound : value; }

// The share of the viewport half-size the origin may reach, 45 pixels
// inside the edge.
float keepInViewBound(std::uint32_t size) { return size > 90 ? static_cast<float>(size - 90) / size : 1.0f; }

// A w at or behind the eye would divide by zero or mirror the clamp: a
// small positive w stands in for it.
constexpr float kBehindEyeW = 0.001f;

void keepInView(const RenderViewBlock& view, float origin[4])
{
    float m[16];
    std::memcpy(m, view.viewProjection, sizeof m);
    // Only the column that yields clip z changes. Clip x, y and w, which the clamp works with,
    // come from the other columns, and z itself is passed on to the inverse unclamped.
    m[10] = 1.0f;
    m[14] = 1.0f;
    float clip[4];
    transformRow(origin, m, clip);
    // The clamp happens after the divide by w and is then undone by multiplying back. With w 2, x
    // 3 and a bound of 0.859, 1.5 becomes 0.859 and x becomes 1.718. A point already inside comes
    // back where it was, up to rounding.
    const float g = clip[3] > 0.0f ? clip[3] : kBehindEyeW;
    clip[0] = clampTo(clip[0] / g, keepInViewBound(view.width)) * g;
    clip[1] = clampTo(clip[1] / g, keepInViewBound(view.height)) * g;
    Matrix4 forward;
    for (int i = 0; i < 16; ++i)
        forward.m[i] = m[i];
    Matrix4 inverse;
    // If the matrix cannot be inverted, or the point comes back with w 0, the origin keeps its
    // unclamped position.
    if (invertMatrix4(forward, inverse) == 0.0)
        return;
    double p[4];
    for (int j = 0; j < 4; ++j)
        p[j] = clip[0] * inverse.m[j] + clip[1] * inverse.m[4 + j] + clip[2] * inverse.m[8 + j] +
               clip[3] * inverse.m[12 + j];
    if (p[3] == 0.0)
        return;
    for (int j = 0; j < 3; ++j)
        origin[j] = static_cast<float>(p[j] / p[3]);
    origin[3] = 1.0f;
}

} // namespace

void transformRow(const float p[4], const float m[16], float out[4])
{
    // The result is built in a local array, so out may be the same array as p, as in the corner
    // searches. There is no divide by w; that is left to the caller.
    float r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + p[3] * m[12 + j];
    std::memcpy(out, r, sizeof r);
}

HRESULT queryToolBox(IPivotQueries* pivot, ITransformHandlerList* target, std::uint32_t query, IUnknown* viewHost,
                     BoundsInFrame* box, RenderViewBlock* view)
{
    // This is where a geometry that is not bound fails: its pivot is null and the frame request
    // ends with E_FAIL.
    if (!pivot)
        return E_FAIL;
    IViewHost* host = borrowInterface<IViewHost>(viewHost);
    if (!host)
        return E_INVALIDARG;
    Holder<IRenderTarget> renderTarget;
    VM_RETURN_IF_FAILED(host->getRenderTarget(renderTarget.put()));
    Holder<IUnknown> camera;
    VM_RETURN_IF_FAILED(renderTarget->getCamera(camera.put()));
    // The view's camera goes along as the reference for the box. The view block is copied only on
    // success, and the code is returned as it came, so S_FALSE reaches the caller with both
    // outputs filled in by this path.
    const HRESULT hr = pivot->computeSelectionBounds(target, query, camera.get(), box);
    if (SUCCEEDED(hr))
        *view = *renderTarget->getViewBlock();
    return hr;
}

void placeGeometry(std::uint32_t flags, float scale, const BoundsInFrame& box, const RenderViewBlock& view,
                   bool isActiveView, GeometryPlacement* state, float out[16])
{
    // A caller without a state gets a temporary one, and whatever corner or flips this call stores
    // in it are dropped on return.
    GeometryPlacement scratch;
    if (!state)
        state = &scratch;
    float frame[16] = {};
    for (int k = 0; k < 3; ++k) {
        const float* axis = box.frame + 4 * k;
        // Normalising removes the scale of the box's frame, so the size comes from the steps below
        // alone. An axis of length 0 stays zero instead of dividing by zero.
        const float length = std::sqrt(dot3(axis, axis));
        if (length > 0.0f)
            for (int j = 0; j < 3; ++j)
                frame[4 * k + j] = axis[j] / length;
    }
    // The origin comes first because both the turn toward the viewer and the screen-size factor
    // read it.
    placeOrigin(flags & GeometryPlacementFlags::ModeMask, box, view, isActiveView, state, frame + 12);
    if (flags & GeometryPlacementFlags::TurnTowardViewer)
        turnTowardViewer(view, isActiveView, state, frame);
    if (flags & GeometryPlacementFlags::ConstantScreenSize) {
        float clip[4];
        transformRow(frame + 12, view.viewProjection, clip);
        // A unit axis parallel to the screen comes out 50 pixels long at any depth, before scale
        // is applied. With height 480, projection[5] 2 and w 9.6 the factor is 960 / 960 = 1, and
        // one unit at that depth covers 2 / 9.6 x 240 = 50 pixels. A zero height gives factor 0
        // and collapses the axes.
        const float pixelScale = static_cast<float>(view.height) * view.projection[5];
        scaleAxes(pixelScale != 0.0f ? clip[3] * 100.0f / pixelScale : 0.0f, frame);
    }
    scaleAxes(scale, frame);
    // Moves the origin only. The axes keep the size worked out at the position before the clamp.
    if (flags & GeometryPlacementFlags::KeepInView)
        keepInView(view, frame + 12);
    std::memcpy(out, frame, sizeof frame);
}

namespace {

class DescriptorGeometry final : public ComObject<DescriptorGeometry, IToolGeometry, IOverlayGeometry, IRenderable> {
public:
    HRESULT init(const GeometryDescriptor* descriptor)
    {
        if (!descriptor)
            return E_INVALIDARG;
        // Kept as a pointer, not copied: the descriptor and its arrays must outlive the geometry.
        descriptor_ = descriptor;
        if (descriptor->partCount > 0) {
            // The trailing parentheses zero the array, so no part starts highlighted. With no
            // parts glow_ stays null, and the part checks in setHighlight keep it from being
            // touched.
            glow_.reset(new (std::nothrow) float[descriptor->partCount]());
            if (!glow_)
                return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // IToolGeometry
    HRESULT invalidate() override
    {
        ++changeCounter_;
        return S_OK;
    }
    IUnknown* getActiveView() override { return activeView_; }
    HRESULT getFrame(IUnknown* viewHost, float out[16]) override;
    HRESULT getPickMesh(IUnknown* viewHost, ToolPickMesh* out) override;
    HRESULT setActiveView(IUnknown* viewHost) override
    {
        // No reference is taken, so the view has to be replaced or set to null here before it goes
        // away.
        activeView_ = viewHost;
        return S_OK;
    }
    bool setHighlight(std::uint32_t part) override
    {
        // With three parts, setting part 1 lights it and answers true; setting it again answers
        // false and leaves the counter alone. Part 3 is out of range, so it clears all the
        // strengths and answers true.
        if (part == highlighted_)
            return false;
        for (std::uint32_t i = 0; i < descriptor_->partCount; ++i)
            glow_[i] = 0.0f;
        if (part < descriptor_->partCount)
            glow_[part] = kHighlightStrength;
        // The strengths change in place behind the same pointer, so the counter is what tells a
        // reader of the mesh that they differ.
        ++changeCounter_;
        highlighted_ = part;
        return true;
    }
    HRESULT beginInteraction() override
    {
        // Keeps the corner and flips that the active view last stored, so they have to come from a
        // placement made before the drag.
        placement_.frozen = true;
        return S_OK;
    }
    HRESULT endInteraction() override
    {
        placement_.frozen = false;
        return S_OK;
    }
    HRESULT bind(ITransformHandlerList* target, IPivotQueries* pivot) override
    {
        // The references are held until unbind or the next bind, so both objects stay alive while
        // frames are computed from them.
        target_.retain(target);
        pivot_.retain(pivot);
        return S_OK;
    }
    HRESULT unbind() override
    {
        target_.reset();
        pivot_.reset();
        return S_OK;
    }
    std::uint32_t getHighlightedPart() override { return highlighted_; }

    // IOverlayGeometry
    HRESULT getOverlayMesh(IUnknown* viewKey, OverlayMesh* out) override;
    HRESULT getOverlayWorld(IUnknown* viewKey, float world[16]) override;
    IUnknown* getSelectedViewKey() override;

    // IRenderable
    GUID* getKind(GUID* out) override
    {
        if (out)
            *out = IOverlayGeometry::IID_;
        return out;
    }
    std::uint32_t getViewMask() override { return viewMask_; }
    void setViewMask(std::uint32_t mask) override { viewMask_ = mask; }

private:
    // The view host a render target's key stands for: the key itself when
    // it is one, otherwise the active view.
    IUnknown* viewOfKey(IUnknown* viewKey)
    {
        // The key is returned as it came, so getFrame can compare it with the active view by
        // address.
        if (borrowInterface<IViewHost>(viewKey))
            return viewKey;
        return activeView_;
    }

    const GeometryDescriptor* descriptor_ = nullptr;
    IUnknown* activeView_ = nullptr;
    std::unique_ptr<float[]> glow_;
    std::uint32_t changeCounter_ = 0;
    std::uint32_t highlighted_ = kNoHighlightedPart;
    GeometryPlacement placement_;
    Holder<ITransformHandlerList> target_;
    Holder<IPivotQueries> pivot_;
    std::uint32_t viewMask_ = 1;
    // What the last getOverlayMesh pointed its world at.
    float overlayWorld_[16] = {};
};

HRESULT DescriptorGeometry::getFrame(IUnknown* viewHost, float out[16])
{
    if (!out)
        return E_POINTER;
    BoundsInFrame box{};
    RenderViewBlock view{};
    // On failure the matrix is left unwritten. The active view is recognised by comparing plain
    // pointers, so a caller has to pass the same pointer it gave to setActiveView for the
    // placement state to be used.
    const HRESULT hr = queryToolBox(pivot_.get(), target_.get(), descriptor_->query, viewHost, &box, &view);
    if (FAILED(hr))
        return hr;
    placeGeometry(descriptor_->placementFlags, descriptor_->scale, box, view, viewHost == activeView_, &placement_,
                  out);
    return hr;
}

HRESULT DescriptorGeometry::getPickMesh(IUnknown* viewHost, ToolPickMesh* out)
{
    if (!out)
        return E_POINTER;
    // The mesh is filled in before the frame is computed, so when getFrame fails these fields are
    // set but world is not. The arrays belong to the descriptor and this object; nothing is
    // copied.
    out->vertexCount = static_cast<std::uint32_t>(descriptor_->vertexCount);
    out->vertices = descriptor_->vertices;
    out->triangleCount = static_cast<std::uint32_t>(descriptor_->triangleCount);
    out->triangles = descriptor_->triangles;
    out->partCount = descriptor_->partCount;
    out->glow = glow_.get();
    out->changeCounter = changeCounter_;
    return getFrame(viewHost, out->world);
}

HRESULT DescriptorGeometry::getOverlayMesh(IUnknown* viewKey, OverlayMesh* out)
{
    if (!out)
        return E_POINTER;
    // There is one matrix buffer per geometry. A call for another view overwrites what an earlier
    // mesh's world points at, so use a mesh before asking for the next.
    const HRESULT hr = getFrame(viewOfKey(viewKey), overlayWorld_);
    // Stricter than getFrame: a success code other than S_OK becomes E_FAIL, and the mesh is then
    // left untouched.
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    out->positions = descriptor_->vertices;
    out->positionCount = static_cast<std::uint32_t>(descriptor_->vertexCount);
    out->triangles = descriptor_->triangles;
    out->triangleCount = static_cast<std::uint32_t>(descriptor_->triangleCount);
    out->values = glow_.get();
    out->valueCount = descriptor_->partCount;
    out->world = overlayWorld_;
    // Counts highlight changes and invalidations only. A moved box or camera shows up in world,
    // not here.
    out->version = static_cast<std::int32_t>(changeCounter_);
    return S_OK;
}

HRESULT DescriptorGeometry::getOverlayWorld(IUnknown* viewKey, float world[16])
{
    // Writes to the caller's array and leaves overlayWorld_ alone, so a mesh handed out earlier
    // keeps its matrix. The result codes are narrowed as in getOverlayMesh.
    const HRESULT hr = getFrame(viewOfKey(viewKey), world);
    return hr == S_OK || FAILED(hr) ? hr : E_FAIL;
}

IUnknown* DescriptorGeometry::getSelectedViewKey()
{
    // A render target keys its view by the view's host.
    IViewHost* host = borrowInterface<IViewHost>(activeView_);
    // Returns the stored pointer rather than the one borrowed from it, so the key has the same
    // address that setActiveView was given.
    return host ? activeView_ : nullptr;
}

} // namespace

HRESULT createDescriptorGeometry(IToolGeometry** out, const GeometryDescriptor* descriptor)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The out pointer is already null here, so the caller is not left with a stale one if creation
    // fails.
    return createObject<IToolGeometry, DescriptorGeometry>(out, descriptor);
}

} // namespace vm

/*
 * Builds the six face discs of a box gizmo and turns a drag on one of them into a scaling or a
 * move of the target's nodes. For a mesh request the geometry class asks the pivot for the
 * target's box, converts it to unit axes and rewrites one shared vertex buffer for the requesting
 * view, while the triangles stay as built at creation. The handler class works in the box's own,
 * unnormalised axes; its calls come in the order begin, setWidgetPart, process, end, and one
 * FaceDrag holds the state between them. The two classes agree on the face numbering: axis k / 2,
 * side k & 1.
 */
#include "applications/render/tools/box_scale.h"

#include "applications/core/math/matrix.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/render/scene/pick_ray.h"
#include "applications/render/tools/drag_handlers.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/navigation_math.h"
#include "applications/render/tools/transform_commands.h"
#include "applications/render/tools/view_host.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace vm {

namespace {

// ---------------------------------------------------------------------------
// The disc mesh

constexpr std::uint32_t kFaceCount = 6;
// buildTemplate divides by 16, half of this count, to get a full turn, so the two numbers must
// change together.
constexpr std::uint32_t kDiscSteps = 32;
// The centre, the inner circle, the outer circle.
constexpr std::uint32_t kDiscVertexCount = 1 + 2 * kDiscSteps;
// The inner disc, then two triangles per step of the rim.
constexpr std::uint32_t kDiscTriangleCount = 3 * kDiscSteps;
// 65 vertices a face give 6 x 65 = 390, and 96 triangles a face give 6 x 96 = 576. The assertion
// stops a change of either factor from resizing the member buffers unnoticed.
constexpr std::uint32_t kMeshVertexCount = kFaceCount * kDiscVertexCount;
constexpr std::uint32_t kMeshTriangleCount = kFaceCount * kDiscTriangleCount;
static_assert(kMeshVertexCount == 390 && kMeshTriangleCount == 576);

// Fractions of the disc's radius: the axis colour reaches to 0.7 and the rim covers the rest, so
// on a disc of 8.0625 pixels the colour ends at about 5.6 pixels.
constexpr float kInnerRadius = 0.7f;
constexpr float kOuterRadius = 1.0f;
// The circle's angles are taken with this pi, so that the disc's vertices
// are the same on every platform's pi constant.
constexpr float kDiscPi = 3.141592f;
// Per unit of w over the viewport's height times P[1][1]: a disc of radius
// 1 then spans 8.0625 pixels on screen.
constexpr float kDiscScreenFactor = 16.125f;
// How many disc radii the disc stands in front of its face.
constexpr float kDiscPush = 4.0f;

// The pivot's box query the discs and the drag share.
constexpr std::uint32_t kBoxQuery = 0;

// Indexed by axis, so the minimum and the maximum face of one axis share a colour.
constexpr std::uint32_t kAxisColours[3] = {0xFFFFA155u, 0xFF55FFA1u, 0xFF8055FFu};
constexpr std::uint32_t kRimColour = 0xFF000000u;

float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The box with unit axes: the frame's rows normalised (a zero axis stays
// zero) and the corners multiplied by the axes' lengths, so that the same
// world points are meant.
struct UnitBox {
    // The zero initialiser matters: the constructor writes neither the fourth column of the axis
    // rows nor the row of an axis without length.
    float frame[16] = {};
    float min[3] = {};
    float max[3] = {};

    explicit UnitBox(const BoundsInFrame& box)
    {
        // An axis row (2, 0, 0) with corners -1 and 3 becomes (1, 0, 0) with corners -2 and 6: the
        // far corner lies at 3 x 2 = 6 x 1 either way. An axis of length zero gets both corners at
        // 0, so the box is flat there.
        for (int k = 0; k < 3; ++k) {
            const float length = length3(box.frame + 4 * k);
            if (length > 0.0f)
                for (int j = 0; j < 3; ++j)
                    frame[4 * k + j] = box.frame[4 * k + j] / length;
            min[k] = box.min[k] * length;
            max[k] = box.max[k] * length;
        }
        // The origin is copied unscaled: it is a world point, and the corners are offsets from it
        // along the axes.
        std::memcpy(frame + 12, box.frame + 12, 3 * sizeof(float));
        frame[15] = 1.0f;
    }
};

// A world direction in the unit box's coordinates: times the inverse of
// its axes, or, for a flat box without one, its components along them.
void directionInBox(const float world[3], const float frame[16], float out[3])
{
    // The axes are rows, so world = out x axes and out = world x inverse. For unit axes at right
    // angles the inverse is the transpose and both branches agree; the inverse makes a difference
    // once the axes are skewed.
    Matrix3 axes;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            axes(i, j) = frame[4 * i + j];
    Matrix3 inverse;
    if (invertMatrix3(axes, inverse) != 0.0) {
        for (int j = 0; j < 3; ++j)
            out[j] = static_cast<float>(world[0] * inverse(0, j) + world[1] * inverse(1, j) + world[2] * inverse(2, j));
        return;
    }
    // Reached, for example, when UnitBox left a zero row. That row's component comes out as 0 and
    // the other two stay usable.
    for (int j = 0; j < 3; ++j)
        out[j] = world[0] * frame[4 * j] + world[1] * frame[4 * j + 1] + world[2] * frame[4 * j + 2];
}

// Meshes are handed out as pointers into this object's buffers. A mesh therefore holds until the
// next mesh request, for whichever view, rewrites vertices_ in place, and it must not outlive the
// object.
class BoxScaleGeometry final : public ComObject<BoxScaleGeometry, IToolGeometry, IOverlayGeometry, IRenderable> {
public:
    HRESULT init()
    {
        buildTemplate();
        buildTriangles();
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
        activeView_ = viewHost;
        return S_OK;
    }
    // Returns whether the part changed, so a caller can skip a redraw for a repeated one. A part
    // of 6 or more turns the glow off on all six faces and is still remembered as the current
    // part. Meshes point at glow_ itself, so one handed out earlier shows the new strengths too.
    bool setHighlight(std::uint32_t part) override
    {
        if (part == highlighted_)
            return false;
        for (float& strength : glow_)
            strength = 0.0f;
        if (part < kFaceCount)
            glow_[part] = kHighlightStrength;
        highlighted_ = part;
        return true;
    }
    // The discs are placed anew for every frame; nothing to freeze.
    HRESULT beginInteraction() override { return S_OK; }
    HRESULT endInteraction() override { return S_OK; }
    // Both references are held until unbind or the next bind. Box queries made while nothing is
    // bound pass null for the target and the pivot.
    HRESULT bind(ITransformHandlerList* target, IPivotQueries* pivot) override
    {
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
    HRESULT getOverlayWorld(IUnknown* viewKey, float world[16]) override
    {
        // A success other than S_OK means that there is no box. It is turned into E_FAIL here, so
        // that a caller testing with SUCCEEDED does not use the matrix getFrame has written.
        const HRESULT hr = getFrame(viewOfKey(viewKey), world);
        return hr == S_OK || FAILED(hr) ? hr : E_FAIL;
    }
    IUnknown* getSelectedViewKey() override
    {
        // A render target keys its view by the view's host.
        return borrowInterface<IViewHost>(activeView_) ? activeView_ : nullptr;
    }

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
    void buildTemplate();
    void buildTriangles();
    // A key that is not itself a view host stands for the active view.
    IUnknown* viewOfKey(IUnknown* viewKey) { return borrowInterface<IViewHost>(viewKey) ? viewKey : activeView_; }
    // The pivot's box for the target in the view host's view, and that
    // view's block.
    HRESULT queryBox(IUnknown* viewHost, BoundsInFrame* box, RenderViewBlock* view);
    // Rewrites the vertex buffer: a disc before each face, facing the
    // viewer at a constant size on screen.
    void placeDiscs(const UnitBox& box, const RenderViewBlock& view);

    // Kept without a reference: the view host has to stay alive while it is set here, because
    // later calls ask it for its interface.
    IUnknown* activeView_ = nullptr;
    Holder<ITransformHandlerList> target_;
    Holder<IPivotQueries> pivot_;
    // Goes up after a mesh is placed and on invalidate. From 0, the first mesh carries 0, an
    // invalidate after it brings the counter to 2, and the next mesh carries 2.
    std::uint32_t changeCounter_ = 0;
    std::uint32_t highlighted_ = kNoHighlightedPart;
    float glow_[kFaceCount] = {};
    // Vertex 0 is the centre, 1 to 32 are the inner circle and 33 to 64 the outer one. z stays 0
    // throughout: the disc is flat in its own coordinates.
    float template_[kDiscVertexCount][3] = {};
    // Four floats a vertex, x, y, z and 1, in the unit box's coordinates and not the world's.
    float vertices_[kMeshVertexCount * 4] = {};
    OverlayTriangle triangles_[kMeshTriangleCount] = {};
    std::uint32_t viewMask_ = 1;
    // Storage for the matrix an OverlayMesh points at; the ToolPickMesh it is copied from is a
    // local of getOverlayMesh and gone when that returns.
    float overlayWorld_[16] = {};
};

void BoxScaleGeometry::buildTemplate()
{
    for (std::uint32_t i = 0; i < kDiscSteps; ++i) {
        // 32 steps of pi / 16 make the full turn. Step 8 is a quarter turn, which puts the inner
        // vertex at about (0, 0.7) and the outer one at about (0, 1).
        const float angle = static_cast<float>(i) * kDiscPi / 16.0f;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        template_[1 + i][0] = kInnerRadius * c;
        template_[1 + i][1] = kInnerRadius * s;
        template_[1 + kDiscSteps + i][0] = kOuterRadius * c;
        template_[1 + kDiscSteps + i][1] = kOuterRadius * s;
    }
}

// The triangles do not depend on the view: written once, with each face's
// indices offset to its own 65 vertices.
void BoxScaleGeometry::buildTriangles()
{
    for (std::uint32_t k = 0; k < kFaceCount; ++k) {
        OverlayTriangle* out = triangles_ + k * kDiscTriangleCount;
        const std::uint32_t base = k * kDiscVertexCount;
        auto put = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t colour) {
            *out++ = {{base + a, base + b, base + c}, k, colour, kToolGlowColour, kToolHighlightColour};
        };
        // A fan round the centre. The modulo closes it: i = 31 joins the centre, vertex 32 and
        // vertex 1.
        for (std::uint32_t i = 0; i < kDiscSteps; ++i)
            put(0, i + 1, (i + 1) % kDiscSteps + 1, kAxisColours[k / 2]);
        // Two triangles fill the strip between the circles from vertex j to the next. j = 1 gives
        // 33, 34, 2 and 33, 2, 1; at j = 32 the next vertices wrap round to 33 and 1.
        for (std::uint32_t j = 1; j <= kDiscSteps; ++j) {
            put(j + kDiscSteps, j % kDiscSteps + 1 + kDiscSteps, j % kDiscSteps + 1, kRimColour);
            put(j + kDiscSteps, j % kDiscSteps + 1, j, kRimColour);
        }
    }
}

HRESULT BoxScaleGeometry::queryBox(IUnknown* viewHost, BoundsInFrame* box, RenderViewBlock* view)
{
    return queryToolBox(pivot_.get(), target_.get(), kBoxQuery, viewHost, box, view);
}

HRESULT BoxScaleGeometry::getFrame(IUnknown* viewHost, float out[16])
{
    if (!out)
        return E_POINTER;
    BoundsInFrame box{};
    RenderViewBlock view{};
    const HRESULT hr = queryBox(viewHost, &box, &view);
    if (FAILED(hr))
        return hr;
    std::memcpy(out, UnitBox(box).frame, 16 * sizeof(float));
    return hr;
}

void BoxScaleGeometry::placeDiscs(const UnitBox& box, const RenderViewBlock& view)
{
    // The camera's right, up and forward axes in the box's coordinates.
    float facing[3][3];
    // The mesh is drawn through the box's frame, so the camera's axes are first taken into box
    // coordinates. The frame then turns them back, and the disc ends up parallel to the screen.
    for (int r = 0; r < 3; ++r)
        directionInBox(view.cameraToWorld + 4 * r, box.frame, facing[r]);
    float toClip[16];
    Matrix4f frame;
    Matrix4f viewProjection;
    std::memcpy(frame.m, box.frame, sizeof frame.m);
    std::memcpy(viewProjection.m, view.viewProjection, sizeof viewProjection.m);
    Matrix4f product;
    multiplyMatrix4f(product, frame, viewProjection);
    std::memcpy(toClip, product.m, sizeof toClip);
    const float pixelScale = static_cast<float>(view.height) * view.projection[5];
    float centre[3];
    for (int a = 0; a < 3; ++a)
        centre[a] = (box.min[a] + box.max[a]) * 0.5f;
    for (std::uint32_t k = 0; k < kFaceCount; ++k) {
        const std::uint32_t axis = k / 2;
        float face[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        face[axis] = (k & 1) ? box.max[axis] : box.min[axis];
        float clip[4];
        transformRow(face, toClip, clip);
        // With a height of 1000, P[1][1] = 2 and w = 10, s is 10 x 16.125 / 2000 = 0.080625. Twice
        // the w gives twice the s, which cancels the division by w on screen. A pixel scale of
        // zero shrinks the disc to a point instead of dividing by zero.
        const float s = pixelScale != 0.0f ? clip[3] * kDiscScreenFactor / pixelScale : 0.0f;
        const float outward[3] = {face[0] - centre[0], face[1] - centre[1], face[2] - centre[2]};
        // The push goes away from the box centre by 4 x s, 0.3225 in the example above, so the gap
        // is constant on screen like the disc itself. Without a length there is no direction, and
        // the disc stays on its face.
        const float outwardLength = length3(outward);
        if (outwardLength > 0.0f)
            for (int j = 0; j < 3; ++j)
                face[j] += kDiscPush * s * outward[j] / outwardLength;
        float* out = vertices_ + static_cast<std::size_t>(k) * kDiscVertexCount * 4;
        // t[2] is 0 in the template, so the forward axis adds nothing and only right and up spread
        // the disc.
        for (const float* t : template_) {
            for (int j = 0; j < 3; ++j)
                out[j] = face[j] + s * (t[0] * facing[0][j] + t[1] * facing[1][j] + t[2] * facing[2][j]);
            out[3] = 1.0f;
            out += 4;
        }
    }
}

HRESULT BoxScaleGeometry::getPickMesh(IUnknown* viewHost, ToolPickMesh* out)
{
    if (!out)
        return E_POINTER;
    BoundsInFrame box{};
    RenderViewBlock view{};
    const HRESULT hr = queryBox(viewHost, &box, &view);
    if (hr != S_OK) {
        // No box, nothing to draw or hit.
        *out = ToolPickMesh{};
        std::memcpy(out->world, Matrix4f::identity().m, sizeof out->world);
        out->changeCounter = changeCounter_;
        return hr;
    }
    const UnitBox unit(box);
    placeDiscs(unit, view);
    out->vertexCount = kMeshVertexCount;
    out->vertices = vertices_;
    out->triangleCount = kMeshTriangleCount;
    out->triangles = triangles_;
    out->partCount = kFaceCount;
    out->glow = glow_;
    std::memcpy(out->world, unit.frame, sizeof out->world);
    // Every call may see another camera: the mesh is new each time.
    out->changeCounter = changeCounter_++;
    return S_OK;
}

HRESULT BoxScaleGeometry::getOverlayMesh(IUnknown* viewKey, OverlayMesh* out)
{
    if (!out)
        return E_POINTER;
    ToolPickMesh mesh;
    const HRESULT hr = getPickMesh(viewOfKey(viewKey), &mesh);
    // S_FALSE, no box, becomes E_FAIL here, and `out` is then left as the caller had it.
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    std::memcpy(overlayWorld_, mesh.world, sizeof overlayWorld_);
    out->positions = mesh.vertices;
    out->positionCount = mesh.vertexCount;
    out->triangles = mesh.triangles;
    out->triangleCount = mesh.triangleCount;
    out->values = mesh.glow;
    out->valueCount = mesh.partCount;
    out->world = overlayWorld_;
    out->version = static_cast<std::int32_t>(mesh.changeCounter);
    return S_OK;
}

// ---------------------------------------------------------------------------
// The face-scale handler

constexpr std::uint32_t kFaceScaleKinds = ViewInputKind::Move | ViewInputKind::Press;
constexpr std::uint32_t kFaceScaleButtons = ViewInputModifier::LeftButton;
constexpr std::uint32_t kExactButtonsPriority = 3000;
constexpr std::uint32_t kHeldButtonsPriority = 1000;
double dot3d(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Matrix4 widened(const float* m)
{
    Matrix4 out;
    for (int i = 0; i < 16; ++i)
        out.m[i] = m[i];
    return out;
}

// local = local x (Q M Q^-1), Q the parent's world transform (identity
// without parent), so that the node's world transform becomes world x M.
HRESULT transformNode(ISceneNode* node, const Matrix4& m)
{
    // Row vectors: a node's world transform is local x Q. Take a Q that shifts x by 5 and an M
    // that doubles x: a node at local 1 is at world 6, its new local is (1 + 5) x 2 - 5 = 7, and
    // its world becomes 12 = 6 x 2. A parent that cannot be fetched counts as none.
    Matrix4 parent = Matrix4::identity();
    if (Holder<ISceneNode> up; SUCCEEDED(node->getParent(up.put())) && up) {
        (void)up->updateWorldTransform();
        parent = widened(up->getWorldTransform());
    }
    Matrix4 inverse;
    if (invertMatrix4(parent, inverse) == 0.0)
        return E_FAIL;
    Matrix4 step;
    Matrix4 conjugated;
    multiplyMatrix4(parent, m, step);
    multiplyMatrix4(step, inverse, conjugated);
    // The exact value for an affine matrix, set outright so that rounding from the inverse and the
    // products does not build up in the node over many drag events.
    conjugated(3, 3) = 1.0;
    Matrix4 local;
    multiplyMatrix4(widened(node->getLocalTransform()), conjugated, local);
    float next[16];
    for (int i = 0; i < 16; ++i)
        next[i] = static_cast<float>(local.m[i]);
    // Tested after the narrowing to float, where a large double can turn infinite. On failure the
    // node keeps its transform.
    if (!isFiniteMatrix(next))
        return E_FAIL;
    return node->setLocalTransform(next);
}

// What one drag keeps. The box is the target's box when the drag began,
// shifted by every translation the drag made since.
struct FaceDrag {
    // In the pivot's own axes, which need not have unit length, so min and max count in axis
    // lengths, unlike in UnitBox. Scaling does not update the box: later events take from it the
    // axis line, the opposite face and the axes, and the scaling leaves the first two in place.
    BoundsInFrame box{};
    // The axis point of the last event that was applied. Adding offset to it gives the place of
    // the dragged face.
    double previous[3] = {};
    double offset[3] = {};
    Holder<IRenderTarget> target;
    Holder<IViewCamera> camera;
    Holder<IUnknown> nodes;
    // Null until setWidgetPart has gone through; process and end test it for that reason.
    Holder<ITransformRecorder> recorder;
    // False until the first event has set offset and previous.
    bool moved = false;
    std::uint32_t axis = 0;
    // 0 the minimum face, 1 the maximum face.
    std::uint32_t side = 0;

    const float* axisRow() const { return box.frame + 4 * axis; }
    // A point in box coordinates taken to the world.
    void toWorld(const double p[3], double out[3]) const
    {
        for (int j = 0; j < 3; ++j)
            out[j] = p[0] * box.frame[j] + p[1] * box.frame[4 + j] + p[2] * box.frame[8 + j] + box.frame[12 + j];
    }
    void centre(double out[3]) const
    {
        const double p[3] = {(box.min[0] + static_cast<double>(box.max[0])) * 0.5,
                             (box.min[1] + static_cast<double>(box.max[1])) * 0.5,
                             (box.min[2] + static_cast<double>(box.max[2])) * 0.5};
        toWorld(p, out);
    }
};

class FaceScaleHandler final : public ComObject<FaceScaleHandler, IViewInputHandler, IWidgetPartTarget> {
public:
    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent* event) override;
    HRESULT end(IUnknown* view) override;
    // Before a drag only moves and presses count; during one the kind no longer matters. The left
    // button alone gives 3000, left together with other modifier bits 1000, and without left the
    // answer stays NotInterested.
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!priority)
            return E_POINTER;
        *priority = ViewInputPriority::NotInterested;
        if (!event || (!drag_ && !(event->kind & kFaceScaleKinds)))
            return S_OK;
        if (event->modifiers == kFaceScaleButtons)
            *priority = kExactButtonsPriority;
        else if ((event->modifiers & kFaceScaleButtons) == kFaceScaleButtons)
            *priority = kHeldButtonsPriority;
        return S_OK;
    }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return true; }

    HRESULT setWidgetPart(IWidget* widget, std::int32_t part) override;

private:
    // Where the ray through the event's pixel passes nearest the drag's
    // axis line through the box centre. E_FAIL for a ray along the axis.
    HRESULT axisPoint(const ViewInputEvent& event, double out[3]);
    // The later events: scale about the opposite face, or move once the
    // face would cross it.
    HRESULT dragTo(const double point[3]);
    HRESULT translateBy(const double delta[3]);
    HRESULT scaleBy(double ratio, const double anchor[3]);

    std::unique_ptr<FaceDrag> drag_;
};

HRESULT FaceScaleHandler::begin(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    // The old drag goes first, and the new one is stored only when its view and camera are at
    // hand, so a failed begin leaves no drag behind.
    drag_.reset();
    IViewHost* host = borrowInterface<IViewHost>(event->host);
    if (!host)
        return E_INVALIDARG;
    auto drag = std::unique_ptr<FaceDrag>(new (std::nothrow) FaceDrag);
    if (!drag)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(host->getRenderTarget(drag->target.put()));
    Holder<IUnknown> camera;
    VM_RETURN_IF_FAILED(drag->target->getCamera(camera.put()));
    VM_RETURN_IF_FAILED(camera.queryTo(drag->camera));
    drag_ = std::move(drag);
    return S_OK;
}

HRESULT FaceScaleHandler::setWidgetPart(IWidget* widget, std::int32_t part)
{
    if (!widget)
        return E_INVALIDARG;
    if (!drag_)
        return E_UNEXPECTED;
    FaceDrag& drag = *drag_;
    const std::uint32_t face = widget->getHandlerParameter(part, this);
    if (face >= kFaceCount)
        return E_INVALIDARG;
    // Face 5, for example, is axis 2 and side 1: the maximum face of the third axis.
    drag.axis = face / 2;
    drag.side = face & 1;
    VM_RETURN_IF_FAILED(widget->getTarget(drag.nodes.put()));
    Holder<IPivotQueries> pivot = contextPivotQueries();
    if (!pivot)
        return E_FAIL;
    Holder<ITransformHandlerList> handle;
    VM_RETURN_IF_FAILED(pivot->getHandlers(drag.nodes.get(), handle.put()));
    VM_RETURN_IF_FAILED(pivot->computeSelectionBounds(handle.get(), kBoxQuery, drag.camera.get(), &drag.box));
    // Created last, so a failure further up leaves no recorder, and process then refuses events.
    // It also has to exist before the first move, as it is what remembers where the nodes started.
    return createTransformCommand(drag.recorder.put(), drag.nodes.get());
}

HRESULT FaceScaleHandler::axisPoint(const ViewInputEvent& event, double out[3])
{
    const RenderViewBlock& view = *drag_->target->getViewBlock();
    float origin[4];
    float direction[4];
    VM_RETURN_IF_FAILED(rayFromPixel(drag_->camera.get(), view.width, view.height, static_cast<float>(event.x),
                                     static_cast<float>(event.y), origin, direction));
    double d[3];
    double h[3];
    double v[3];
    double w[3];
    drag_->centre(h);
    for (int j = 0; j < 3; ++j) {
        d[j] = drag_->axisRow()[j];
        v[j] = direction[j];
        w[j] = origin[j] - h[j];
    }
    // The nearest points of the lines h + t d and origin + u v, solved for t. With h = 0, d = (2,
    // 0, 0), v = (0, 0, 1) and an origin of (3, 0, -5): e = 0, f = 1, g = -4 and t = -6 / -4 =
    // 1.5, hence x = 3. d is not normalised, so t counts in axis lengths.
    const double e = dot3d(d, v);
    const double f = dot3d(v, v);
    const double g = e * e - f * dot3d(d, d);
    // g is zero for a ray parallel to the axis and for an axis without length. Nearly parallel
    // lines can still overflow t, hence the finite test after the division.
    if (g == 0.0)
        return E_FAIL;
    const double t = (dot3d(v, w) * e - dot3d(d, w) * f) / g;
    if (!std::isfinite(t))
        return E_FAIL;
    for (int j = 0; j < 3; ++j)
        out[j] = h[j] + t * d[j];
    return S_OK;
}

HRESULT FaceScaleHandler::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    if (!drag_ || !drag_->recorder)
        return E_UNEXPECTED;
    FaceDrag& drag = *drag_;
    if ((event->modifiers & kFaceScaleButtons) != kFaceScaleButtons)
        return E_FAIL;
    double point[3];
    VM_RETURN_IF_FAILED(axisPoint(*event, point));
    if (drag.moved) {
        VM_RETURN_IF_FAILED(dragTo(point));
    } else {
        // The pointer grabbed the disc somewhere near the face: the face
        // keeps that distance from the pointer's axis point.
        double face[3];
        drag.centre(face);
        // Half the box along the axis, in axis lengths, to go with the unnormalised row. If the
        // face is at 3 and the pointer's axis point at 3.2, offset is -0.2, and a pointer at 5.2
        // later puts the face at 5.
        const double half = (static_cast<double>(drag.box.max[drag.axis]) - drag.box.min[drag.axis]) * 0.5;
        const double along = drag.side ? half : -half;
        for (int j = 0; j < 3; ++j)
            drag.offset[j] = face[j] + along * drag.axisRow()[j] - point[j];
        drag.moved = true;
    }
    // Not reached when dragTo fails: previous then stays, and the next event covers both
    // distances.
    std::memcpy(drag.previous, point, sizeof drag.previous);
    return S_OK;
}

HRESULT FaceScaleHandler::dragTo(const double point[3])
{
    FaceDrag& drag = *drag_;
    double anchorInBox[3] = {0.0, 0.0, 0.0};
    anchorInBox[drag.axis] = drag.side ? drag.box.min[drag.axis] : drag.box.max[drag.axis];
    double anchor[3];
    drag.toWorld(anchorInBox, anchor);
    double now[3];
    double before[3];
    double delta[3];
    // Vectors from the dragged face to the anchor, now and at the last event. Along the axis with
    // the anchor at 0, a face going from 4 to 6 gives -6 and -4, a ratio of 1.5. A face going from
    // 4 to -1 gives 1 and -4: the product is negative, and the box moves by -5 instead.
    for (int j = 0; j < 3; ++j) {
        now[j] = anchor[j] - (point[j] + drag.offset[j]);
        before[j] = anchor[j] - (drag.previous[j] + drag.offset[j]);
        delta[j] = point[j] - drag.previous[j];
    }
    // A face dragged onto or across the opposite one moves the box
    // instead of turning it inside out.
    if (dot3d(now, before) <= 0.0)
        return translateBy(delta);
    // A zero length of either vector makes the product above 0 and was handled as a move, so there
    // is no division by zero here and the ratio is positive.
    return scaleBy(std::sqrt(dot3d(now, now) / dot3d(before, before)), anchor);
}

HRESULT FaceScaleHandler::translateBy(const double delta[3])
{
    FaceDrag& drag = *drag_;
    const float step[3] = {static_cast<float>(delta[0]), static_cast<float>(delta[1]), static_cast<float>(delta[2])};
    VM_RETURN_IF_FAILED(translateTargetNodes(drag.nodes.get(), step));
    Matrix4 inverse;
    if (invertMatrix4(widened(drag.box.frame), inverse) == 0.0)
        return S_OK;
    // The corners have to follow the nodes, or the next event would take its anchor from the place
    // the box has left. After the move by -5 the anchor is at -5 and the face at -1, again 4
    // apart. delta is a direction, so the inverse's translation row is not used.
    for (int c = 0; c < 3; ++c) {
        const double shift = delta[0] * inverse(0, c) + delta[1] * inverse(1, c) + delta[2] * inverse(2, c);
        drag.box.min[c] = static_cast<float>(drag.box.min[c] + shift);
        drag.box.max[c] = static_cast<float>(drag.box.max[c] + shift);
    }
    return S_OK;
}

HRESULT FaceScaleHandler::scaleBy(double ratio, const double anchor[3])
{
    FaceDrag& drag = *drag_;
    const Matrix4 frame = widened(drag.box.frame);
    Matrix4 inverse;
    if (invertMatrix4(frame, inverse) == 0.0)
        return E_FAIL;
    // Into box coordinates, a stretch along one axis, and back to the world. This keeps the other
    // two box axes unchanged even when the axes are skewed or of unequal length.
    Matrix4 stretch = Matrix4::identity();
    stretch(drag.axis, drag.axis) = ratio;
    Matrix4 step;
    Matrix4 m;
    multiplyMatrix4(inverse, stretch, step);
    // The translation these products leave is overwritten below. With a ratio of 1.5 along x and
    // the anchor at 2, it becomes 2 - 3 = -1: 2 stays at 2, and 4 goes to 5.
    multiplyMatrix4(step, frame, m);
    // The anchor stays where it is.
    for (int c = 0; c < 3; ++c)
        m(3, c) = anchor[c] - (anchor[0] * m(0, c) + anchor[1] * m(1, c) + anchor[2] * m(2, c));
    m(3, 3) = 1.0;
    return forEachTargetNode(drag.nodes.get(), [&](ISceneNode* node) { return transformNode(node, m); });
}

HRESULT FaceScaleHandler::end(IUnknown*)
{
    // Taken out of the member first, so the handler holds no drag whichever way this returns.
    std::unique_ptr<FaceDrag> drag = std::move(drag_);
    if (!drag || !drag->recorder)
        return S_OK;
    // A failed recording does not keep the command from being submitted, but its error is the one
    // reported.
    const HRESULT recorded = drag->recorder->recordFinalTransforms();
    Holder<ITask> task;
    HRESULT submitted = drag->recorder.queryTo(task);
    if (SUCCEEDED(submitted))
        submitted = submitToMainQueue(task.get());
    return FAILED(recorded) ? recorded : submitted;
}

} // namespace

HRESULT createBoxScaleGeometry(IToolGeometry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IToolGeometry, BoxScaleGeometry>(out);
}

HRESULT createFaceScaleHandler(IViewInputHandler** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, FaceScaleHandler>(out);
}

} // namespace vm

/*
 * Draws and hit-tests 24 corner squares on a box, with arrows and rods outlining the selected
 * choice. The view asks the widget for a mesh; the widget queries the box and camera, brings the
 * box into a frame with unit axes and rebuilds everything into one mesh, so that markers keep
 * their screen size as the camera moves. Templates and side tables are made once in init, and the
 * free functions only read them. Mesh queries succeed only between bind and unbind, which also
 * open and close the panel through the hooks. Vertex, triangle and highlight pointers handed out
 * refer to the widget's own storage, and the next build overwrites the vertices and triangles.
 */
#include "applications/ui/panels/ortho_direction_widget.h"

#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/widget_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// 60 degrees, the step of the hexagonal rings.
constexpr float kRingStep = 1.0471973f;
// Ring r of a template fills vertices 6r to 6r + 5, and the triangle lists are built on that
// layout.
constexpr std::uint32_t kRingSegments = 6;
// The rings of the arrow template: radius 1 at z 0, radius 1 and 2 at
// z 0.95; then the bottom centre and the tip.
constexpr float kShoulderHeight = 0.95f;
// The first index after the arrow's three rings, 3 x 6 = 18; the tip follows as 19.
constexpr std::uint32_t kArrowBottom = 18;
constexpr std::uint32_t kArrowTip = 19;
// The rod has two rings only, so its two centres come at 12 and 13.
constexpr std::uint32_t kRodBottom = 12;
constexpr std::uint32_t kRodTop = 13;
// The pivot's box query the widget shares with the box gizmos.
constexpr std::uint32_t kBoxQuery = 0;

// Reads three floats, so a matrix row passed as m + 4 * k is measured without its fourth element.
float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The box matrix can place a mesh: every element finite, every axis of a
// finite, non-zero length.
bool isUsableBoxMatrix(const float m[16])
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i]))
            return false;
    for (int k = 0; k < 3; ++k) {
        const float length = length3(m + 4 * k);
        // Written as a negated comparison so that a NaN length fails too. The finite check is
        // still needed after the one on the elements: an element of 1e20 is finite, but its square
        // overflows a float.
        if (!(length > 0.0f) || !std::isfinite(length))
            return false;
    }
    return true;
}

// Box corner n: 0 (min, min, min), 1 (max, min, min), 2 (max, max, min),
// 3 (min, max, min) around the min-z face, then 4 to 7 the same at max z.
void boxCorner(std::uint32_t n, const float min[3], const float max[3], float out[3])
{
    // Corner 6 as an example: 6 % 4 is 2, so x and y are at max, and 6 >= 4 puts z at max, the
    // corner opposite to 0.
    const bool maxX = n % 4 == 1 || n % 4 == 2;
    const bool maxY = n % 4 >= 2;
    out[0] = maxX ? max[0] : min[0];
    out[1] = maxY ? max[1] : min[1];
    out[2] = n >= 4 ? max[2] : min[2];
}

// Row 2 of a side's frame is the direction of the side; rows 0 and 1 span the cross-section of an
// arrow or rod along it. The modulo keeps the side code inside the six frames.
const float* frameRow(const BoxTables& tables, std::uint32_t side, int row)
{
    return tables.faceFrames[side % 6].m + 4 * row;
}

// Writes the mesh as it grows.
struct MeshWriter {
    // Filled by running counts, so its arrays need room for the largest mesh: four arrows of 20
    // vertices, four rods of 14 and 24 squares of 4 make 232 vertices, with 4 x 36 + 4 x 24 + 24 x
    // 2 = 288 triangles.
    OrthoDirectionMesh& mesh;

    // The template's vertex (x, y, z) at origin + x row0 + y row1 + z row2
    // of the side's frame.
    void place(const BoxTables& tables, std::uint32_t side, const float origin[3], float x, float y, float z)
    {
        float* out = mesh.vertices + 4 * mesh.vertexCount++;
        const float* r0 = frameRow(tables, side, 0);
        const float* r1 = frameRow(tables, side, 1);
        const float* r2 = frameRow(tables, side, 2);
        for (int j = 0; j < 3; ++j)
            out[j] = origin[j] + x * r0[j] + y * r1[j] + z * r2[j];
        // A w of 1 makes the translation of the world matrix apply to the vertex.
        out[3] = 1.0f;
    }
    // Corners count from `base`, the vertex count before the shape was placed, so callers must
    // read it before their first vertex. Squares pass their choice as `pick`; arrows and rods pass
    // kNoOverlayValue and so stand for no choice.
    void triangle(std::uint32_t base, const std::uint32_t corners[3], std::uint32_t pick, std::uint32_t colour)
    {
        mesh.triangles[mesh.triangleCount++] = {{base + corners[0], base + corners[1], base + corners[2]},
                                                pick,
                                                colour,
                                                kOrthoGlowColour,
                                                kOrthoHighlightColour};
    }
};

// Places an arrow whose tip lies exactly on `tip`, with the shaft reaching back against the side's
// direction. All its measures are multiples of `unit`, so a unit of 0 collapses the arrow into
// that point.
void addArrow(MeshWriter& writer, const BoxTables& tables, const OrthoMeshTemplates& templates, std::uint32_t side,
              const float tip[3], float unit)
{
    const float* along = frameRow(tables, side, 2);
    const float length = kOrthoArrowLength * unit;
    float origin[3];
    for (int j = 0; j < 3; ++j)
        origin[j] = tip[j] - length * along[j];
    const float shoulder = length - kOrthoArrowHead * unit;
    const std::uint32_t base = writer.mesh.vertexCount;
    for (std::uint32_t v = 0; v < kOrthoArrowVertexCount; ++v) {
        const float* t = templates.arrow[v];
        // The template's z only tells which end a vertex belongs to; the real heights are put in
        // here, so the head keeps its own length instead of 5% of the arrow. The tip is tested
        // first because its z is above 0 as well and it would otherwise land on the shoulder.
        const float z = v == kArrowTip ? length : t[2] > 0.0f ? shoulder : 0.0f;
        writer.place(tables, side, origin, t[0] * unit, t[1] * unit, z);
    }
    for (const auto& corners : templates.arrowTriangles)
        writer.triangle(base, corners, kNoOverlayValue, kOrthoArrowColour);
}

// Places a rod that may taper: each end takes the screen unit of its own corner as radius, so that
// under perspective both ends look equally thick. `length` is in box units and does not depend on
// the camera.
void addRod(MeshWriter& writer, const BoxTables& tables, const OrthoMeshTemplates& templates, std::uint32_t side,
            const float from[3], float fromUnit, float toUnit, float length)
{
    const std::uint32_t base = writer.mesh.vertexCount;
    for (std::uint32_t v = 0; v < kOrthoRodVertexCount; ++v) {
        const float* t = templates.rod[v];
        const float radius = t[2] > 0.0f ? toUnit : fromUnit;
        writer.place(tables, side, from, t[0] * radius, t[1] * radius, t[2] * length);
    }
    for (const auto& corners : templates.rodTriangles)
        writer.triangle(base, corners, kNoOverlayValue, kOrthoSelectedColour);
}

// The arrows at the four corners of the selected choice's image, pointing
// along its viewing side, and the rods along the image's edges.
void addSelectionOutline(MeshWriter& writer, const BoxTables& tables, const OrthoMeshTemplates& templates,
                         std::uint32_t selected, const float min[3], const float max[3], const OrthoMeshView& view)
{
    // The first two sides of a choice span its image and the third is the viewing side. The corner
    // arithmetic below relies on both image sides pointing from the choice's corner into the box.
    const std::uint32_t* sides = tables.orientations[selected];
    const std::uint32_t a = sides[0];
    const std::uint32_t b = sides[1];
    const std::uint32_t v = sides[2];
    const std::uint32_t axisA = tables.axisOfCode[a % 6];
    const std::uint32_t axisB = tables.axisOfCode[b % 6];
    const float lengthA = max[axisA] - min[axisA];
    const float lengthB = max[axisB] - min[axisB];
    const float* rowA = frameRow(tables, a, 2);
    const float* rowB = frameRow(tables, b, 2);
    float p[4][3];
    // Three consecutive choices share a corner: choice 7 gives 7 / 3 = 2, the corner (max, max,
    // min).
    boxCorner(selected / 3, min, max, p[0]);
    for (int j = 0; j < 3; ++j) {
        p[1][j] = p[0][j] + lengthA * rowA[j];
        p[2][j] = p[0][j] + lengthB * rowB[j];
        p[3][j] = p[0][j] + lengthA * rowA[j] + lengthB * rowB[j];
    }
    // Measured at each corner separately, since their distances from the camera differ.
    float unit[4];
    for (int k = 0; k < 4; ++k)
        unit[k] = orthoScreenUnit(view, p[k]);
    for (int k = 0; k < 4; ++k)
        addArrow(writer, tables, templates, v, p[k], unit[k]);
    // The four edges run p0 to p1, p0 to p2, p1 to p3 and p2 to p3. The two units must come in the
    // same order as the ends, or the rod tapers the wrong way.
    addRod(writer, tables, templates, a, p[0], unit[0], unit[1], lengthA);
    addRod(writer, tables, templates, b, p[0], unit[0], unit[2], lengthB);
    addRod(writer, tables, templates, b, p[1], unit[1], unit[3], lengthB);
    addRod(writer, tables, templates, a, p[2], unit[2], unit[3], lengthA);
}

// Each choice's square edge: 20 screen units at its corner, at most a
// tenth of the box's largest size along its sides' axes.
void squareSizes(const BoxTables& tables, const float min[3], const float max[3], const OrthoMeshView& view,
                 float sizes[kOrthoDirectionCount])
{
    for (std::uint32_t j = 0; j < kOrthoDirectionCount; ++j) {
        float corner[3];
        boxCorner(j / 3, min, max, corner);
        float largest = 0.0f;
        for (std::uint32_t side : tables.orientations[j]) {
            const std::uint32_t axis = tables.axisOfCode[side % 6];
            largest = std::max(largest, kOrthoSquareBoxShare * (max[axis] - min[axis]));
        }
        // The cap stops squares from covering the box when the camera is far away. With a largest
        // size of 10 the cap is 1: a screen unit of 0.03 gives 20 x 0.03 = 0.6, while 0.08 would
        // give 1.6 and is cut to 1.
        sizes[j] = std::min(kOrthoSquareUnits * orthoScreenUnit(view, corner), largest);
    }
}

// Axes along which some square would reach past the middle of the box.
std::uint32_t squareFlipBits(const BoxTables& tables, const float min[3], const float max[3],
                             const float sizes[kOrthoDirectionCount])
{
    // The bits count for the whole mesh: one square that is too large flips that axis for all, so
    // that they stay consistent. Choices that are not drawn count too, so a change of mode alone
    // does not flip anything.
    std::uint32_t bits = 0;
    for (std::uint32_t j = 0; j < kOrthoDirectionCount; ++j)
        for (int r = 0; r < 2; ++r) {
            const std::uint32_t axis = tables.axisOfCode[tables.orientations[j][r] % 6];
            // Two squares at opposite ends of an edge would meet when each takes half of it. With
            // size 1 and an edge of 1.5, 2 > 1.5 sets the bit; with an edge of exactly 2 the bit
            // stays clear.
            if (2.0f * sizes[j] > max[axis] - min[axis])
                bits |= 1u << axis;
        }
    return bits;
}

// Spans the square from its box corner along the choice's first two sides. It works directly on
// the box axes with the side's sign, so no side frame is needed, and a flipped axis turns the
// square to the outside of the box.
void addSquare(MeshWriter& writer, const BoxTables& tables, const OrthoMeshTemplates& templates, std::uint32_t choice,
               float size, std::uint32_t flipBits, const float corner[3], std::uint32_t colour)
{
    float edges[2][3] = {};
    for (int r = 0; r < 2; ++r) {
        const std::uint32_t side = tables.orientations[choice][r] % 6;
        const std::uint32_t axis = tables.axisOfCode[side];
        const float flip = (flipBits & (1u << axis)) ? -1.0f : 1.0f;
        edges[r][axis] = size * tables.signOfCode[side] * flip;
    }
    const std::uint32_t base = writer.mesh.vertexCount;
    for (const float* t : templates.square) {
        float* out = writer.mesh.vertices + 4 * writer.mesh.vertexCount++;
        for (int j = 0; j < 3; ++j)
            out[j] = corner[j] + t[0] * edges[0][j] + t[1] * edges[1][j];
        out[3] = 1.0f;
    }
    // The choice goes in as the pick value, so a hit on the square yields the choice's index
    // directly.
    for (const auto& corners : templates.squareTriangles)
        writer.triangle(base, corners, choice, colour);
}

// Takes the tool of the moment out of the 3-D views.
class PopToolTask final : public ComObject<PopToolTask, ITask> {
public:
    HRESULT init(ISceneViews* views)
    {
        views_.retain(views);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return deactivateSceneTools(views_.get(), kToolWidgetLevel);
    }

private:
    // Holds the views because the task runs later from the main queue and cannot rely on the
    // widget for them.
    Holder<ISceneViews> views_;
};

} // namespace

// Order matters: the range check comes before the table lookups, and the selected choice comes
// before the mode, so the current selection stays visible even in a mode that hides its kind.
bool isOrthoChoiceDrawn(const BoxTables& tables, std::uint32_t choice, std::uint32_t selected, std::uint32_t mode)
{
    if (choice >= kOrthoDirectionCount)
        return false;
    if (choice == selected)
        return true;
    switch (mode) {
    case kOrthoTypeTop:
        return isVerticalOrthoDirection(tables, choice);
    case kOrthoTypeSide:
        return !isVerticalOrthoDirection(tables, choice);
    case kOrthoTypeMap:
        return choice == kDefaultOrthoDirection;
    default:
        return true;
    }
}

void initOrthoMeshTemplates(OrthoMeshTemplates& out)
{
    // Clears everything, which also places the two bottom centres at the origin and leaves x and y
    // of the tip and the rod's top centre at 0.
    out = OrthoMeshTemplates{};
    for (std::uint32_t i = 0; i < kRingSegments; ++i) {
        const float angle = static_cast<float>(i) * kRingStep;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const float rings[3][3] = {{c, s, 0.0f}, {c, s, kShoulderHeight}, {2.0f * c, 2.0f * s, kShoulderHeight}};
        for (std::uint32_t r = 0; r < 3; ++r)
            std::memcpy(out.arrow[r * kRingSegments + i], rings[r], sizeof rings[r]);
        const float rod[2][3] = {{c, s, 0.0f}, {c, s, 1.0f}};
        for (std::uint32_t r = 0; r < 2; ++r)
            std::memcpy(out.rod[r * kRingSegments + i], rod[r], sizeof rod[r]);
    }
    out.arrow[kArrowTip][2] = 1.0f;
    out.rod[kRodTop][2] = 1.0f;
    auto put = [](std::uint32_t(*list)[3], std::uint32_t& at, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        list[at][0] = a;
        list[at][1] = b;
        list[at][2] = c;
        ++at;
    };
    std::uint32_t arrow = 0;
    std::uint32_t rod = 0;
    const std::uint32_t n = kRingSegments;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Wraps the last segment onto the first: for i = 5 the next vertex is 0, which closes the
        // ring.
        const std::uint32_t next = (i + 1) % n;
        // Bottom fan, shaft, shoulder, head.
        put(out.arrowTriangles, arrow, kArrowBottom, next, i);
        // The first half of a shaft quad; for i = 0 the two halves are (0, 1, 7) and (0, 7, 6).
        // Every triangle is wound counter-clockwise seen from outside, in the template's
        // right-handed axes, and new ones should keep to that.
        put(out.arrowTriangles, arrow, i, next, n + next);
        put(out.arrowTriangles, arrow, i, n + next, n + i);
        put(out.arrowTriangles, arrow, n + i, n + next, 2 * n + next);
        put(out.arrowTriangles, arrow, n + i, 2 * n + next, 2 * n + i);
        put(out.arrowTriangles, arrow, 2 * n + i, 2 * n + next, kArrowTip);
        // Bottom fan, two sides, top fan.
        put(out.rodTriangles, rod, kRodBottom, next, i);
        put(out.rodTriangles, rod, i, next, n + next);
        put(out.rodTriangles, rod, i, n + next, n + i);
        put(out.rodTriangles, rod, kRodTop, n + i, n + next);
    }
    const float square[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::memcpy(out.square, square, sizeof square);
    const std::uint32_t squareTriangles[2][3] = {{0, 1, 2}, {2, 3, 0}};
    std::memcpy(out.squareTriangles, squareTriangles, sizeof squareTriangles);
}

// Combines what sizing needs. Points are row vectors, so the box frame comes first in the product
// and `toClip` takes a point of the box frame straight to clip space.
OrthoMeshView orthoMeshView(const float frame[16], const RenderViewBlock& view)
{
    Matrix4f placed;
    Matrix4f viewProjection;
    std::memcpy(placed.m, frame, sizeof placed.m);
    std::memcpy(viewProjection.m, view.viewProjection, sizeof viewProjection.m);
    Matrix4f product;
    multiplyMatrix4f(product, placed, viewProjection);
    OrthoMeshView out{};
    std::memcpy(out.toClip, product.m, sizeof out.toClip);
    out.pixelScale = static_cast<float>(view.height) * view.projection[5];
    return out;
}

// The length at `point` that appears as one screen unit. With a view height of 1000 and
// projection[5] of 2 the scale is 2000, so at w = 10 a unit is 10 / 2000 = 0.005, half a pixel of
// that height.
float orthoScreenUnit(const OrthoMeshView& view, const float point[3])
{
    // A view without height or projection gives 0 instead of a division by zero, and the markers
    // then shrink to points.
    if (view.pixelScale == 0.0f)
        return 0.0f;
    // Only the w of the clip position is needed, hence the fourth column alone. Its absolute value
    // below keeps sizes positive for points behind the camera.
    const float w = point[0] * view.toClip[3] + point[1] * view.toClip[7] + point[2] * view.toClip[11] +
                    view.toClip[15];
    return std::fabs(w) / std::fabs(view.pixelScale);
}

void buildDirectionMesh(const BoxTables& tables, const OrthoMeshTemplates& templates, std::uint32_t selected,
                        std::uint32_t mode, const float min[3], const float max[3], const OrthoMeshView& view,
                        OrthoDirectionMesh& out)
{
    // Resetting the counts is what empties the mesh; old array contents stay behind and are
    // overwritten.
    out.vertexCount = 0;
    out.triangleCount = 0;
    MeshWriter writer{out};
    // An index outside the 24 choices means no selection: the outline is left out and the squares
    // are still built.
    if (selected < kOrthoDirectionCount)
        addSelectionOutline(writer, tables, templates, selected, min, max, view);
    float sizes[kOrthoDirectionCount];
    squareSizes(tables, min, max, view, sizes);
    // Needs the sizes of all choices, so it must run before the first square is added.
    out.flipBits = squareFlipBits(tables, min, max, sizes);
    for (std::uint32_t j = 0; j < kOrthoDirectionCount; ++j) {
        if (!isOrthoChoiceDrawn(tables, j, selected, mode))
            continue;
        float corner[3];
        boxCorner(j / 3, min, max, corner);
        addSquare(writer, tables, templates, j, sizes[j], out.flipBits, corner,
                  j == selected ? kOrthoSelectedColour : kOrthoOtherColour);
    }
}

namespace {

using WidgetBase = ComObject<class OrthoDirectionWidget, IToolGeometry, IOverlayGeometry, IRenderable,
                             IOrthoDirectionSelection, IOrthoDirectionWidget>;

// Holds the selection, the hover state and the single mesh used for both picking and drawing. The
// mesh is shared between views, so a caller has to be done with one view's result before it asks
// for the next.
class OrthoDirectionWidget final : public WidgetBase {
public:
    // A store given in the setup wins over the user settings. One of them is required because
    // setSelection writes to the store without a check. The box may be null: the widget is still
    // created, but its queries fail.
    HRESULT init(const OrthoDirectionWidgetSetup& setup)
    {
        services_ = setup.services;
        IPropertySet* store = setup.store;
        if (!store && services_.settings)
            store = services_.settings->userSettings();
        if (!store)
            return E_INVALIDARG;
        store_.retain(store);
        box_.retain(setup.box);
        pendingDocument_.retain(setup.document);
        hooks_ = setup.hooks;
        initBoxTables(tables_);
        initOrthoMeshTemplates(templates_);
        return S_OK;
    }

    // IToolGeometry
    HRESULT invalidate() override
    {
        // A new stamp makes the next mesh carry a different change counter.
        ++changeStamp_;
        return S_OK;
    }
    IUnknown* getActiveView() override { return hoverView_; }
    HRESULT getFrame(IUnknown* viewHost, float out[16]) override;
    HRESULT getPickMesh(IUnknown* viewHost, ToolPickMesh* out) override;
    HRESULT setActiveView(IUnknown* viewHost) override
    {
        hoverView_ = viewHost;
        return S_OK;
    }
    // Returns true only when the part changed, so the caller can tell whether a redraw is due. A
    // part outside the 24 choices, such as kNoHighlightedPart, clears the highlight.
    bool setHighlight(std::uint32_t part) override
    {
        if (part == hovered_)
            return false;
        // Clearing all entries first keeps at most one square lit.
        std::fill(std::begin(highlight_), std::end(highlight_), 0.0f);
        if (part < kOrthoDirectionCount)
            highlight_[part] = kHighlightStrength;
        hovered_ = part;
        return true;
    }
    HRESULT beginInteraction() override { return S_OK; }
    HRESULT endInteraction() override { return S_OK; }
    HRESULT bind(ITransformHandlerList* target, IPivotQueries* pivot) override;
    HRESULT unbind() override;
    std::uint32_t getHighlightedPart() override { return hovered_; }

    // IOverlayGeometry
    HRESULT getOverlayMesh(IUnknown* viewKey, OverlayMesh* out) override;
    HRESULT getOverlayWorld(IUnknown* viewKey, float world[16]) override
    {
        const HRESULT hr = getFrame(viewOfKey(viewKey), world);
        return hr == S_OK || FAILED(hr) ? hr : E_FAIL;
    }
    IUnknown* getSelectedViewKey() override
    {
        // A render target keys its view by the view's host.
        return borrowInterface<IViewHost>(hoverView_) ? hoverView_ : nullptr;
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

    // IOrthoDirectionSelection
    HRESULT setSelection(std::uint32_t direction, std::uint32_t mode) override;
    std::uint32_t getSideCornerIndex() override { return selected_; }
    std::uint32_t getSelectionMode() override { return mode_; }

    // IOrthoDirectionWidget
    ISceneNode* boxNode() override { return box_.get(); }
    IPropertySet* settingsStore() override { return store_.get(); }
    const BoxTables& boxTables() override { return tables_; }
    HRESULT refreshBoxExtents() override;
    void getBoxExtents(float out[3]) override { std::memcpy(out, extents_, sizeof extents_); }

private:
    // Lets the base class reach the private destructor, which keeps other code from deleting a
    // counted object.
    friend WidgetBase;
    ~OrthoDirectionWidget() override = default;

    // A key that is itself a view host names its own view; any other key falls back to the view
    // under the pointer, which may be null.
    IUnknown* viewOfKey(IUnknown* viewKey) { return borrowInterface<IViewHost>(viewKey) ? viewKey : hoverView_; }
    // The box in its own orthonormal frame and the view's block. E_FAIL
    // before bind, without a box or for a box with a zero or non-finite
    // axis; S_FALSE when the box is not placed in the views (out of the
    // scene); a failure of the view or the box query otherwise.
    HRESULT queryBox(IUnknown* viewHost, float frame[16], float min[3], float max[3], RenderViewBlock* view);
    // Empty outputs for a view that shows nothing now.
    void emptyMesh(ToolPickMesh* out);
    // The tool leaves the views once the box has gone, unless an undo or
    // redo is under way (whose own commands bring the box and the tool
    // back together).
    void popToolForMissingBox();

    AppServices services_;
    Holder<IPropertySet> store_;
    Holder<ISceneNode> box_;
    Holder<IUnknown> pendingDocument_;
    OrthoToolPanelHooks hooks_;
    Holder<ITransformHandlerList> target_;
    Holder<IPivotQueries> pivot_;
    bool bound_ = false;
    // Set once the removal of the tool is queued, so that repeated mesh queries do not queue it
    // again; bind clears it for the next use.
    bool popPosted_ = false;
    // Not owned: the widget takes no reference, and unbind drops the pointer.
    IUnknown* hoverView_ = nullptr;
    std::uint32_t selected_ = kDefaultOrthoDirection;
    std::uint32_t mode_ = kOrthoTypeArbitrary;
    std::uint32_t changeStamp_ = 0;
    std::uint32_t viewMask_ = 1;
    std::uint32_t hovered_ = kNoHighlightedPart;
    // Full edge lengths of the box, zero until refreshBoxExtents first succeeds.
    float extents_[3] = {};
    float highlight_[kOrthoDirectionCount] = {};
    BoxTables tables_{};
    OrthoMeshTemplates templates_{};
    OrthoDirectionMesh mesh_;
    // The overlay mesh points at this copy, since the pick mesh it comes from is a local that ends
    // with the call.
    float world_[16] = {};
};

HRESULT OrthoDirectionWidget::bind(ITransformHandlerList* target, IPivotQueries* pivot)
{
    target_.retain(target);
    pivot_.retain(pivot);
    // The state is complete before the open hook runs, so a panel that calls back into the widget
    // finds it bound.
    bound_ = true;
    popPosted_ = false;
    // The panel opens while the tool is in the views; the projection it was
    // started for goes to the first panel only.
    Holder<IUnknown> document = std::move(pendingDocument_);
    if (hooks_.open)
        (void)hooks_.open(static_cast<IOrthoDirectionWidget*>(this), store_.get(), document.get());
    return S_OK;
}

HRESULT OrthoDirectionWidget::unbind()
{
    target_.reset();
    pivot_.reset();
    hoverView_ = nullptr;
    // Remembered so that the close hook runs once per bind; an unbind without a bind, or a second
    // one, only clears the references.
    const bool wasBound = bound_;
    bound_ = false;
    if (wasBound && hooks_.close)
        (void)hooks_.close();
    return S_OK;
}

// Outputs may be partly written when the result is not S_OK, so callers use them only on S_OK.
HRESULT OrthoDirectionWidget::queryBox(IUnknown* viewHost, float frame[16], float min[3], float max[3],
                                       RenderViewBlock* view)
{
    if (!pivot_ || !box_)
        return E_FAIL;
    // The world transform has to be updated before it is read. A degenerate box is turned away
    // here, before the pivot is asked.
    if (FAILED(box_->updateWorldTransform()) || !isUsableBoxMatrix(box_->getWorldTransform()))
        return E_FAIL;
    BoundsInFrame box{};
    const HRESULT hr = queryToolBox(pivot_.get(), target_.get(), kBoxQuery, viewHost, &box, view);
    if (FAILED(hr))
        return hr;
    if (hr != S_OK || !box_->isAttached())
        return S_FALSE;
    for (int k = 0; k < 3; ++k) {
        const float length = length3(box.frame + 4 * k);
        if (!(length > 0.0f) || !std::isfinite(length))
            return E_FAIL;
        // Moves the scale from the axis into the bounds. An axis (0, 0, 2) with bounds -1 to 1
        // becomes (0, 0, 1) with -2 to 2: the same points, but lengths along it are now those of
        // the frame's outer space, as the marker sizes need.
        for (int j = 0; j < 3; ++j)
            frame[4 * k + j] = box.frame[4 * k + j] / length;
        frame[4 * k + 3] = 0.0f;
        min[k] = box.min[k] * length;
        max[k] = box.max[k] * length;
        // Rejects an empty or inverted extent as well as a non-finite one.
        if (!std::isfinite(min[k]) || !std::isfinite(max[k]) || !(max[k] > min[k]))
            return E_FAIL;
    }
    std::memcpy(frame + 12, box.frame + 12, 3 * sizeof(float));
    frame[15] = 1.0f;
    // The copied translation has not been tested so far, so the finished frame is checked as a
    // whole.
    return isUsableBoxMatrix(frame) ? S_OK : E_FAIL;
}

HRESULT OrthoDirectionWidget::getFrame(IUnknown* viewHost, float out[16])
{
    if (!out)
        return E_POINTER;
    // Works in locals so that `out` stays untouched on failure.
    float frame[16];
    float min[3];
    float max[3];
    RenderViewBlock view{};
    const HRESULT hr = queryBox(viewHost, frame, min, max, &view);
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    std::memcpy(out, frame, sizeof frame);
    return S_OK;
}

void OrthoDirectionWidget::emptyMesh(ToolPickMesh* out)
{
    *out = ToolPickMesh{};
    std::memcpy(out->world, Matrix4f::identity().m, sizeof out->world);
    out->changeCounter = changeStamp_;
}

void OrthoDirectionWidget::popToolForMissingBox()
{
    if (popPosted_ || !services_.queues)
        return;
    Holder<ITaskExecutor> queue;
    // A state above executing means an undo or redo is running. When no executor can be had, the
    // removal goes ahead.
    if (SUCCEEDED(services_.queues->getTaskExecutor(queue.put())) && queue && queue->GetState() > kExecutorExecuting)
        return;
    // Posted: the renderer is walking its overlays now.
    Holder<ITask> pop;
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument.
    if (FAILED((createObject<ITask, PopToolTask>(pop.put(), services_.views.get()))))
        return;
    // Stays false when posting fails, so the next query tries again.
    popPosted_ = SUCCEEDED(services_.queues->postMainTask(pop.get()));
}

HRESULT OrthoDirectionWidget::getPickMesh(IUnknown* viewHost, ToolPickMesh* out)
{
    if (!out)
        return E_POINTER;
    float frame[16];
    float min[3];
    float max[3];
    RenderViewBlock view{};
    const HRESULT hr = queryBox(viewHost, frame, min, max, &view);
    if (hr != S_OK) {
        // The caller gets a valid empty mesh on every result other than S_OK, but only S_FALSE, a
        // box that is not placed, takes the tool away.
        emptyMesh(out);
        if (hr == S_FALSE)
            popToolForMissingBox();
        return hr;
    }
    buildDirectionMesh(tables_, templates_, selected_, mode_, min, max, orthoMeshView(frame, view), mesh_);
    out->vertexCount = mesh_.vertexCount;
    out->vertices = mesh_.vertices;
    out->triangleCount = mesh_.triangleCount;
    out->triangles = mesh_.triangles;
    out->partCount = kOrthoDirectionCount;
    // Points at live values, so a later setHighlight shows through without a new mesh.
    out->glow = highlight_;
    std::memcpy(out->world, frame, sizeof out->world);
    // Every build may see another camera: the mesh is new each time.
    out->changeCounter = changeStamp_++;
    return S_OK;
}

HRESULT OrthoDirectionWidget::getOverlayMesh(IUnknown* viewKey, OverlayMesh* out)
{
    if (!out)
        return E_POINTER;
    IUnknown* view = viewOfKey(viewKey);
    ToolPickMesh mesh;
    // Goes through the pick mesh, so what is drawn and what is hit come from the same build rules.
    // This also means that each call rebuilds the shared mesh.
    const HRESULT hr = getPickMesh(view, &mesh);
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    std::memcpy(world_, mesh.world, sizeof world_);
    out->positions = mesh.vertices;
    out->positionCount = mesh.vertexCount;
    out->triangles = mesh.triangles;
    out->triangleCount = mesh.triangleCount;
    // Only the view the pointer is in shows the hover highlight.
    const bool hover = view && view == hoverView_;
    out->values = hover ? highlight_ : nullptr;
    out->valueCount = hover ? kOrthoDirectionCount : 0;
    out->world = world_;
    out->version = static_cast<std::int32_t>(mesh.changeCounter);
    return S_OK;
}

HRESULT OrthoDirectionWidget::refreshBoxExtents()
{
    if (!box_)
        return E_FAIL;
    const float* m = box_->getLocalTransform();
    if (!m)
        return E_FAIL;
    float extents[3];
    for (int k = 0; k < 3; ++k) {
        // The box spans -1 to 1 along each local axis, so a row of length 3 stands for an edge of
        // 6. The local transform is used, so scaling by parent nodes does not count.
        extents[k] = 2.0f * length3(m + 4 * k);
        if (!std::isfinite(extents[k]))
            return E_FAIL;
    }
    // Stored only after all three axes passed, so a failure keeps the previous extents.
    std::memcpy(extents_, extents, sizeof extents_);
    return S_OK;
}

HRESULT OrthoDirectionWidget::setSelection(std::uint32_t direction, std::uint32_t mode)
{
    if (direction >= kOrthoDirectionCount || mode > kOrthoTypeMap)
        return E_INVALIDARG;
    // The widget takes the new selection before the steps that can fail, so an error returned from
    // below does not bring the old one back.
    selected_ = direction;
    mode_ = mode;
    (void)invalidate();
    // Must come before the size update, which reads the extents. With extents (10, 4, 2) and a
    // direction whose horizontal axis is 0 and vertical axis is 1, the update is given 10 and 4.
    VM_RETURN_IF_FAILED(refreshBoxExtents());
    VM_RETURN_IF_FAILED(store_->SetInt32(kOrthoCommandTypeKey, static_cast<std::int32_t>(mode)));
    return postOrthoSizeUpdate(services_, store_.get(), extents_[orthoHorizontalAxis(tables_, direction)],
                               extents_[orthoVerticalAxis(tables_, direction)]);
}

} // namespace

// Clears `out` before anything can fail; an error from init, such as E_INVALIDARG without a store,
// is passed on to the caller.
HRESULT createOrthoDirectionWidget(IToolGeometry** out, const OrthoDirectionWidgetSetup& setup)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IToolGeometry, OrthoDirectionWidget>(out, setup);
}

} // namespace vm

// The visible, pickable part of a 3-D widget: a small triangle mesh whose
// triangles belong to numbered parts, placed in the world by a frame that
// follows the object the widget edits. The widget hit-tests the mesh along
// the pick ray, writes per-part glow strengths into it and tells it which
// part is highlighted; the renderer draws it through IOverlayGeometry
// (renderer_interfaces.h) as a two-colour mesh.
//
// A descriptor geometry takes its mesh from a constant table (a geometry
// descriptor) and its frame from the box the pivot object reports for the
// widget's target: centre, nearest or silhouette corner, axes turned toward
// the viewer, constant size on screen and kept inside the viewport, as the
// descriptor's placement flags ask.
//
// Every tool geometry answers IToolGeometry, IOverlayGeometry and
// IRenderable (kind IOverlayGeometry's id, the view mask that decides which
// views show it). User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/pivot_manager.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// Placement flags of a descriptor: the low 16 bits are the placement mode.
namespace GeometryPlacementFlags {
inline constexpr std::uint32_t ModeMask = 0xFFFF;
// The box centre (also every mode not listed).
inline constexpr std::uint32_t ModeCentre = 0;
// The box corner nearest the left of the screen.
inline constexpr std::uint32_t ModeNearestCorner = 1;
// The silhouette corner nearest the camera.
inline constexpr std::uint32_t ModeSilhouetteCorner = 2;
// The box frame's own origin.
inline constexpr std::uint32_t ModeFrameOrigin = 3;
// Axes whose direction points away from the camera are negated.
inline constexpr std::uint32_t TurnTowardViewer = 0x10000;
// A unit of the mesh covers 50 pixels at any distance.
inline constexpr std::uint32_t ConstantScreenSize = 0x20000;
// The origin stays at least 45 pixels inside the viewport.
inline constexpr std::uint32_t KeepInView = 0x40000;
} // namespace GeometryPlacementFlags

// What the highlighted part is when no part is.
inline constexpr std::uint32_t kNoHighlightedPart = 0xFFFFFFFFu;
// The glow strength of the highlighted part; strengths above 1 draw the
// highlight colour instead of mixing the glow colour in.
inline constexpr float kHighlightStrength = 5.0f;
// Colours every built-in triangle mixes in by its part's glow strength.
inline constexpr std::uint32_t kToolGlowColour = 0xFF00A0A0u;
inline constexpr std::uint32_t kToolHighlightColour = 0xFF00FFFFu;

// A constant mesh with its placement. Vertices are four floats each (x, y,
// z and the shade their colours are scaled by); triangles are
// OverlayTriangle records whose value index is the part (kNoOverlayValue:
// not pickable and never lit), colour A the base, B the glow and C the
// highlight colour.
struct GeometryDescriptor {
    const char16_t* name;
    std::uint32_t placementFlags;
    // Passed to the pivot object's box query.
    std::uint32_t query;
    float scale;
    std::uint32_t partCount;
    const float* vertices;
    std::uint64_t vertexCount;
    const OverlayTriangle* triangles;
    std::uint64_t triangleCount;
};

// The descriptors of the built-in widgets. Each lives as long as the
// process.
const GeometryDescriptor& navigationGeometryDescriptor();
const GeometryDescriptor& pivotGeometryDescriptor();
const GeometryDescriptor& groundPositionGeometryDescriptor();
const GeometryDescriptor& rotationRingGeometryDescriptor();
// The built-in descriptor with exactly this name, or null.
const GeometryDescriptor* findGeometryDescriptor(const char16_t* name);

// The built-in meshes, in the geometry's own frame (unit axes): three
// arrows along the axes (13 vertices, 12 triangles, parts 0 to 2), the
// same with longer arrows and three quarter-circle bands (103 vertices,
// 120 triangles, parts 0 to 5), and three rings (459 vertices, 600
// triangles, parts 0 to 2).
struct ToolMesh {
    const float* vertices;
    std::uint32_t vertexCount;
    const OverlayTriangle* triangles;
    std::uint32_t triangleCount;
};
ToolMesh arrowsMesh();
ToolMesh arrowsAndBandsMesh();
ToolMesh ringsMesh();

// What a placement remembers between frames while the widget's handler
// drags, so that the frame does not jump: the axes it negated and the
// corner it chose, in the active view.
struct GeometryPlacement {
    // Bit i set: axis i was negated.
    std::uint32_t flipBits = 0;
    // A corner code (bit 0 +X, bit 1 +Y, bit 2 +Z half-extent), or -1.
    std::int32_t rememberedCorner = 0;
    bool frozen = false;
};

// p x m for the row vector p (four elements); `out` may be `p`.
void transformRow(const float p[4], const float m[16], float out[4]);

// The pivot's box for `target` (null: the selection) by `query`, seen by
// the camera of the view host's view, and, when the query succeeds, that
// view's block. E_FAIL without a pivot, E_INVALIDARG when `viewHost` is no
// view host; a failure of its render target, its camera or the query is
// returned.
HRESULT queryToolBox(IPivotQueries* pivot, ITransformHandlerList* target, std::uint32_t query, IUnknown* viewHost,
                     BoundsInFrame* box, RenderViewBlock* view);

// The frame (rows: three axes, then the origin) for `box` (corners in the
// box frame, frame rows axes and origin) seen through `view`, by the
// placement flags and the scale. `state` is read while frozen in the
// active view and written in the active view otherwise.
void placeGeometry(std::uint32_t flags, float scale, const BoundsInFrame& box, const RenderViewBlock& view,
                   bool isActiveView, GeometryPlacement* state, float out[16]);

// What a tool geometry hands the widget that hit-tests it. The pointers
// stay valid until the geometry changes again (a new change counter) or
// goes; `glow` is the geometry's own array, one strength per part, which
// the widget writes.
struct ToolPickMesh {
    std::uint32_t vertexCount = 0;
    const float* vertices = nullptr;
    std::uint32_t triangleCount = 0;
    const OverlayTriangle* triangles = nullptr;
    std::uint32_t partCount = 0;
    float* glow = nullptr;
    float world[16] = {};
    std::uint32_t changeCounter = 0;
};

struct IToolGeometry : IUnknown {
    static constexpr IID IID_ = makeGuid("1F009023-80D0-454B-B9A0-51254E8F3750");
    // Tells the renderer that the mesh's colours changed.
    virtual HRESULT invalidate() = 0;
    // The view the user works in (a view host, no reference), or null.
    virtual IUnknown* getActiveView() = 0;
    // The world frame for the view host's view. E_FAIL before bind; a
    // failure of the view's render target, its camera or the box query is
    // returned.
    virtual HRESULT getFrame(IUnknown* viewHost, float out[16]) = 0;
    // The mesh with the frame of getFrame as its world matrix; answers what
    // getFrame answered (the mesh is given either way). E_POINTER for null.
    virtual HRESULT getPickMesh(IUnknown* viewHost, ToolPickMesh* out) = 0;
    virtual HRESULT setActiveView(IUnknown* viewHost) = 0;
    // True when the highlighted part changed: every strength goes to 0 and
    // the part's (when below the part count) to kHighlightStrength.
    virtual bool setHighlight(std::uint32_t part) = 0;
    // A handler of the widget began or ended: the placement freezes while
    // it drags.
    virtual HRESULT beginInteraction() = 0;
    virtual HRESULT endInteraction() = 0;
    // Holds both (releasing earlier ones): the target's handle (null: the
    // current selection) and the pivot object asked for its box.
    virtual HRESULT bind(ITransformHandlerList* target, IPivotQueries* pivot) = 0;
    virtual HRESULT unbind() = 0;
    // The part setHighlight stored last, for dumps and checks
    // (kNoHighlightedPart for none).
    virtual std::uint32_t getHighlightedPart() { return kNoHighlightedPart; }
};

// A geometry over `descriptor` (static, not owned): view mask 1, change
// counter 0, no active view, no highlighted part, one zero glow strength
// per part. E_POINTER for a null out, E_INVALIDARG without a descriptor,
// E_OUTOFMEMORY when the strengths cannot be had.
HRESULT createDescriptorGeometry(IToolGeometry** out, const GeometryDescriptor* descriptor);

} // namespace vm

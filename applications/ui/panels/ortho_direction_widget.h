// The ortho direction widget on the reconstruction box: 24 small squares
// around the box, three at each corner (one in each face that meets
// there), from which the user picks the side and orientation an
// orthographic projection looks from, and four arrows and four rods that
// outline the picked choice. The projection type limits which squares are
// offered: top only those looking along the box's vertical axis, side only
// the others, map only the default choice 21; the picked one is always
// drawn.
//
// The widget is the geometry of the "OrthoDirection" interaction tool
// (ortho_direction_tool.h). Its mesh lives in the box's own orthonormal
// frame and is rebuilt for each view at a constant size on screen. While
// the tool is bound to the views the "Ortho Projection Tool" panel is open
// (through the hooks handed in); a box that left the scene pops the tool,
// a box with a zero or non-finite axis draws nothing.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/render/tools/tool_geometry.h"
#include "applications/ui/panels/ortho_direction.h"

#include <cstdint>

namespace vm {

// The widget's mesh at its largest: four arrows, four rods, 24 squares.
inline constexpr std::uint32_t kOrthoArrowVertexCount = 20;
inline constexpr std::uint32_t kOrthoArrowTriangleCount = 36;
inline constexpr std::uint32_t kOrthoRodVertexCount = 14;
inline constexpr std::uint32_t kOrthoRodTriangleCount = 24;
inline constexpr std::uint32_t kOrthoMaxVertices = 4 * kOrthoArrowVertexCount + 4 * kOrthoRodVertexCount + 4 * 24;
inline constexpr std::uint32_t kOrthoMaxTriangles = 4 * kOrthoArrowTriangleCount + 4 * kOrthoRodTriangleCount + 2 * 24;
static_assert(kOrthoMaxVertices == 232 && kOrthoMaxTriangles == 288);

// Colour words as the renderer takes them.
inline constexpr std::uint32_t kOrthoSelectedColour = 0xFF55A1FFu;
inline constexpr std::uint32_t kOrthoOtherColour = 0x05888888u;
inline constexpr std::uint32_t kOrthoArrowColour = 0xFF0000FFu;
inline constexpr std::uint32_t kOrthoGlowColour = 0xFF00A0A0u;
inline constexpr std::uint32_t kOrthoHighlightColour = 0xFF00FFFFu;

// Sizes in screen units: the arrows' length and head, the squares' edge.
inline constexpr float kOrthoArrowLength = 20.0f;
inline constexpr float kOrthoArrowHead = 5.0f;
inline constexpr float kOrthoSquareUnits = 20.0f;
// A square is at most this share of the box's largest size.
inline constexpr float kOrthoSquareBoxShare = 0.1f;

// Whether choice `choice` is drawn for the selection (`selected`, `mode`):
// the selected one always, the others as the mode allows.
bool isOrthoChoiceDrawn(const BoxTables& tables, std::uint32_t choice, std::uint32_t selected, std::uint32_t mode);

// The templates the mesh is placed from, made once: the arrow (three
// hexagonal rings, bottom centre and tip), the rod (two rings and their
// centres) and the unit square, each as x, y, z per vertex and corner
// index triples.
struct OrthoMeshTemplates {
    float arrow[kOrthoArrowVertexCount][3];
    std::uint32_t arrowTriangles[kOrthoArrowTriangleCount][3];
    float rod[kOrthoRodVertexCount][3];
    std::uint32_t rodTriangles[kOrthoRodTriangleCount][3];
    float square[4][3];
    std::uint32_t squareTriangles[2][3];
};
void initOrthoMeshTemplates(OrthoMeshTemplates& out);

// How a view sees the box's frame: a point p of the frame shows with
// w = (p, 1) x toClip column 3, and one screen unit there is
// |w| / pixelScale (the viewport height times the projection's scale).
struct OrthoMeshView {
    float toClip[16];
    float pixelScale;
};
// The view of `view` for a mesh placed by `frame`.
OrthoMeshView orthoMeshView(const float frame[16], const RenderViewBlock& view);
float orthoScreenUnit(const OrthoMeshView& view, const float point[3]);

// The widget's mesh: vertices (x, y, z, 1), triangles whose value index is
// the choice for squares and kNoOverlayValue for arrows and rods.
struct OrthoDirectionMesh {
    float vertices[kOrthoMaxVertices * 4];
    OverlayTriangle triangles[kOrthoMaxTriangles];
    std::uint32_t vertexCount = 0;
    std::uint32_t triangleCount = 0;
    // Bit k set: the squares point away from the box along axis k.
    std::uint32_t flipBits = 0;
};

// Builds the mesh of the box from `min` to `max` in its own frame: the
// arrows and rods of `selected` (below 24), then every square the mode
// draws, in choice order.
void buildDirectionMesh(const BoxTables& tables, const OrthoMeshTemplates& templates, std::uint32_t selected,
                        std::uint32_t mode, const float min[3], const float max[3], const OrthoMeshView& view,
                        OrthoDirectionMesh& out);

struct OrthoDirectionWidgetSetup {
    AppServices services;
    // The scene node "reconstructionBox" (held).
    ISceneNode* box = nullptr;
    // The ortho projection the tool was started for, or null; handed to the
    // panel at the first bind and then released.
    IUnknown* document = nullptr;
    // The store of the ortho export settings; null takes the user settings
    // of `services`.
    IPropertySet* store = nullptr;
    OrthoToolPanelHooks hooks;
};

// The widget (answering IToolGeometry, IOverlayGeometry, IRenderable,
// IOrthoDirectionSelection and IOrthoDirectionWidget): choice 21, mode 0,
// view mask 1, no hovered choice. E_POINTER for a null out, E_INVALIDARG
// without a store.
HRESULT createOrthoDirectionWidget(IToolGeometry** out, const OrthoDirectionWidgetSetup& setup);

} // namespace vm

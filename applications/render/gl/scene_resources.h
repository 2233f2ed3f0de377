// The GPU resources of four small node kinds: the ground grid, coloured
// point sets, the highlight region and directional lights. The grid and the
// point sets keep one immutable GL buffer each, rebuilt in the next draw
// after their node's geometry changed; the highlight region and the lights
// draw nothing and feed the renderer's highlight and light blocks instead
// (a hidden highlight region shows nothing).
#pragma once

#include "applications/render/renderer_interfaces.h"

#include <cstdint>

namespace vm::render_gl {

// What the highlight region shows around a centre set without marker
// parameters; with parameters the node's radius, shape and colour count.
inline constexpr HighlightRecord kDefaultHighlightRecord = {1.0f, 0xFFFFD700u, 1u};

// Grid line colours (black axes, darker every tenth line).
inline constexpr std::uint32_t kGridAxisColour = 0xFF000000u;
inline constexpr std::uint32_t kGridTenthColour = 0xFF202020u;
inline constexpr std::uint32_t kGridLineColour = 0xFF404040u;

// The grid's matrix for a camera's projection type: the x-y plane for free
// views and top/bottom, the y-z plane for left/right, the x-z plane for
// front/back; any other type keeps the x-y plane.
void gridMatrixForViewCode(std::uint32_t viewCode, float out[16]);

// The factories of the kind table: `kindInterface` answers the node's kind
// interface (IGridGeometry, IScenePointSet, IHighlightRegionNode,
// IDirectionalLightNode). Each registers its drawable with `context`.
// E_INVALIDARG for a missing context or geometry, E_NOINTERFACE for an
// object of another kind.
HRESULT createGridResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);
HRESULT createPointSetResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);
HRESULT createHighlightRegionResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);
HRESULT createLightResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);

} // namespace vm::render_gl

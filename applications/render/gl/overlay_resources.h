// The GPU resource of the tool overlays' handle triangles: each view gets a
// vertex buffer of its own, since an overlay colours its handles per view,
// and the buffer of a view whose window has gone is freed at the next draw.
#pragma once

#include "applications/render/renderer_interfaces.h"

namespace vm::render_gl {

// `kindInterface` answers IOverlayGeometry. Pass 1 draws the triangles
// where they are seen, pass 2 faintly where something hides them; a view
// whose overlay mesh cannot be had draws nothing and answers why.
HRESULT createTwoColorMeshResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);

} // namespace vm::render_gl

// The GPU resource of a geometry batch: its coloured lines, its textured
// triangles with the batch's image, and its text drawn with glyph atlases,
// one range of text triangles per atlas.
//
// Lines draw in the opaque pass; triangles and text in the transparent
// pass, and again faintly in the overlay pass where they lie behind
// something, so that labels stay readable through the model. A batch that
// belongs to one view (its owner) draws only in that view's target, with
// its geometry given in pixels around the target's camera.
#pragma once

#include "applications/render/renderer_interfaces.h"

namespace vm::render_gl {

// The kind table's factory for geometry batches.
HRESULT createLabelResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);

} // namespace vm::render_gl

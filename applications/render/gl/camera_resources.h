// The GPU resources of the three node kinds that draw cameras:
// - a single view camera as a frame of lines with its image inside
//   (pass 0 the frame, pass 1 the image, drawn from both sides);
// - the camera cloud, every used camera a small frustum of lines in one
//   buffer (pass 0) and its thumbnail from the shared atlas (pass 2);
// - the highlighted camera list as glyphs whose far part keeps one size on
//   screen (pass 0).
// Each keeps its node's kind interface and rebuilds its buffers lazily in
// the next pass 0 after a change, or when view parameter 0 (the camera
// scale) differs from the scale it last built with. View parameter 1 at 0
// leaves the cloud without thumbnails: no atlas is made and pass 2 draws
// nothing. Hidden nodes answer S_FALSE from `draw` and draw nothing.
#pragma once

#include "applications/render/renderer_interfaces.h"

namespace vm::render_gl {

// The kind table's factories; `kindInterface` is the node's IViewCamera,
// ICameraCloud or ICameraHighlightList. Each registers its drawable with
// `context` before answering.
HRESULT createCameraResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);
HRESULT createCameraCloudResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);
HRESULT createCameraGlyphResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);

} // namespace vm::render_gl

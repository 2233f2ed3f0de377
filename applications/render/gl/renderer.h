// The renderer: the GPU mirror of the render scene. It observes the scene,
// keeps one GPU resource per node of a kind the kind table knows, keeps the
// registered drawables in an array, fills the four constant blocks and
// draws the drawables pass by pass, all through a RenderBackend.
#pragma once

#include "applications/render/gl/gpu_resource_kinds.h"
#include "applications/render/gl/render_backend.h"
#include "applications/render/renderer_interfaces.h"

#include <memory>
#include <string>

namespace vm::render_gl {

// Makes the GL backend on the current GL context (every entry point of
// `functions` resolved), then the renderer over `scene` with the default
// kind table. A backend failure answers its code, with the GL log or the
// reason in `log` when given.
HRESULT createRenderer(IRenderScene* scene, const gl::Functions* functions, IRenderer** out,
                       std::string* log = nullptr);

// The renderer over a backend of the caller's (a recording one in tests);
// a null `kinds` takes the default table. The table is copied.
HRESULT createRendererWithBackend(IRenderScene* scene, std::unique_ptr<RenderBackend> backend,
                                  const GpuResourceKindTable* kinds, IRenderer** out);

} // namespace vm::render_gl

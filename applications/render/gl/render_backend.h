// What the renderer asks of the graphics side: the device, its fixed
// states, the four constant blocks, the programs and the binders. The GL
// backend runs on the GL context current at its creation; the renderer's
// tests hand the renderer a recording backend instead.
#pragma once

#include "applications/render/gl/shader_catalogue.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vm::gl {
class Device;
class DeviceContext;
struct Functions;
} // namespace vm::gl

namespace vm::render_gl {

class RenderBackend {
public:
    virtual ~RenderBackend() = default;

    // Writes a whole block (its storage orphaned first, as a discarding
    // map would) and binds it to its binding point. `bytes` is the block's
    // size from kConstantBlocks.
    virtual HRESULT writeConstants(ConstantBlock block, const void* data, std::size_t bytes) = 0;
    // Binds the program the binder's row and the mode flags choose, the
    // binder's vertex format, blend, depth and rasterizer states, and the
    // sampler of the textured binders. `cull` is the binder's argument.
    virtual void bindPipeline(Binder binder, int cull, std::uint32_t modeFlags) = 0;
    // Leaves a texture unit without a texture.
    virtual void unbindTexture(std::uint32_t unit) = 0;
    virtual gl::Device* device() = 0;
    virtual gl::DeviceContext* context() = 0;
    // Releases every GL object; later calls do nothing.
    virtual void shutdown() = 0;
    // The per-context state the backend relies on (the fixed states and
    // every constant block at its binding point), made on the GL context
    // current now: a view's own context, which shares the backend's objects.
    virtual void prepareCurrentContext() {}
};

// Test hooks of the start-up.
struct BackendOptions {
    // Called with each shader before it is compiled; answering true makes
    // that compilation fail as a driver's would.
    std::function<bool(ShaderId)> failShader;
};

// Makes the GL backend on the current GL context with the entry points
// `functions` holds (all resolved). A failure answers its code with the
// GL log (or the reason) in `log`.
HRESULT createGlRenderBackend(const gl::Functions* functions, const BackendOptions& options,
                              std::unique_ptr<RenderBackend>* out, std::string* log);

} // namespace vm::render_gl

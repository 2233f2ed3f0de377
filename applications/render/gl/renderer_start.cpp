// The renderer on a GL context. Kept apart from the renderer itself so that
// what links only the renderer over its own backend needs no GL backend.
#include "applications/render/gl/renderer.h"

namespace vm::render_gl {

HRESULT createRenderer(IRenderScene* scene, const gl::Functions* functions, IRenderer** out, std::string* log)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!scene)
        return E_INVALIDARG;
    std::unique_ptr<RenderBackend> backend;
    std::string reason;
    const HRESULT hr = createGlRenderBackend(functions, BackendOptions{}, &backend, &reason);
    if (FAILED(hr)) {
        if (log)
            *log = std::move(reason);
        return hr;
    }
    return createRendererWithBackend(scene, std::move(backend), nullptr, out);
}

} // namespace vm::render_gl

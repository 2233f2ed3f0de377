// The one GL device every 3-D view draws with. The window's GL contexts
// all share with Qt's global share context; the renderer is made on that
// context, current on an offscreen surface of its own, so that it exists
// before any view does and outlives them all. Without a context of GL 3.3
// core (or with an entry point missing) there is no renderer, and the views
// show their fallback text instead.
//
// User-interface thread only.
#pragma once

#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "platform/gl/gl_functions.h"

#include <memory>
#include <string>

class QOffscreenSurface;

namespace vm {

// Before the QApplication: contexts share, and the default format asks for
// GL 3.3 core.
void prepareSharedGl();

class SceneDevice {
public:
    SceneDevice();
    ~SceneDevice();
    SceneDevice(const SceneDevice&) = delete;
    SceneDevice& operator=(const SceneDevice&) = delete;

    // The renderer over `scene` on the shared context. E_NOTIMPL when the
    // window system gives no GL 3.3 core context (with the reason), the
    // loader's or renderer's failure otherwise.
    HRESULT createRenderer(IRenderScene* scene, IRenderer** out);
    // The label glyphs of the sheet font, an atlas on the shared context.
    // The renderer's failure when it makes none.
    HRESULT createLabelGlyphs(IRenderer* renderer, IGlyphSource** out);
    // Makes the shared context current again (the renderer's resources go
    // while it is); false without one.
    bool makeCurrent();
    const std::string& reason() const { return reason_; }
    // The adapter's graphics memory in bytes: what the adapter reports, or
    // 1 GiB when it reports nothing (as GL does).
    static std::uint64_t adapterMemoryBytes();
    // What a texture atlas may take: half the adapter's memory, or 1 GiB
    // when the adapter reports nothing.
    static std::uint64_t atlasBudget();

private:
    std::unique_ptr<QOffscreenSurface> surface_;
    gl::Functions functions_;
    std::string reason_;
};

} // namespace vm

// A render target for drawable tests: it answers what a window target
// answers (its view block, its window host, its camera) from plain members
// the test sets, so a test controls exactly what a drawable reads.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/renderer_interfaces.h"

#include <cstdint>
#include <cstring>

namespace vm::render_gl::testing {

class FakeRenderTarget final : public ComObject<FakeRenderTarget, IRenderTarget> {
public:
    // A target of `width` x `height` pixels with identity matrices; a
    // zero-sized one stands for a target whose size nothing reads.
    static Holder<FakeRenderTarget> make(std::uint32_t width = 0, std::uint32_t height = 0)
    {
        Holder<FakeRenderTarget> target;
        target.retain(new FakeRenderTarget);
        std::memset(&target->block, 0, sizeof target->block);
        for (float* matrix : {target->block.cameraToWorld, target->block.viewProjection, target->block.pixelFrame,
                              target->block.projection})
            for (int i = 0; i < 4; ++i)
                matrix[i * 5] = 1.0f;
        target->block.width = width;
        target->block.height = height;
        return target;
    }

    const RenderViewBlock* getViewBlock() override { return &block; }
    IUnknown* getWindowHost() override { return host; }
    HRESULT getCamera(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!camera)
            return E_FAIL;
        *out = camera.get();
        (*out)->AddRef();
        return S_OK;
    }

    RenderViewBlock block{};
    // Answered with a reference; null answers E_FAIL.
    Holder<IUnknown> camera;
    // Answered as is; the test keeps the object alive.
    IUnknown* host = nullptr;
};

} // namespace vm::render_gl::testing

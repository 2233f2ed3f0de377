// A renderer over an empty render scene on a headless GL context, for the
// tests of what draws through render targets; a skip with the reason when
// the machine has no usable GL.
#pragma once

#include "applications/render/gl/renderer.h"
#include "applications/render/scene/scene_interfaces.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vm::render_gl::testing {

// The context stays current; the renderer and the scene shut down after
// the test's own teardown.
class HeadlessRenderer {
public:
    // False, with the skip text in `reason`, without GL; a renderer that
    // cannot be made on a usable context fails the test.
    bool start(std::string* reason)
    {
        if (!gl::testing::makeHeadlessContext(&context_, reason))
            return false;
        std::string log;
        const HRESULT scene = createRenderScene(scene_.put());
        EXPECT_EQ(scene, S_OK);
        const HRESULT made = SUCCEEDED(scene)
                                 ? createRenderer(scene_.get(), &context_->functions(), renderer_.put(), &log)
                                 : scene;
        EXPECT_EQ(made, S_OK) << log;
        if (FAILED(made)) {
            *reason = "no renderer";
            return false;
        }
        return true;
    }
    ~HeadlessRenderer()
    {
        if (renderer_)
            (void)renderer_->shutdown();
        renderer_ = nullptr;
        if (scene_)
            (void)scene_->shutdown();
    }

    gl::EglContext* context() const { return context_.get(); }
    IRenderer* renderer() const { return renderer_.get(); }
    IRenderScene* scene() const { return scene_.get(); }

private:
    std::unique_ptr<gl::EglContext> context_;
    Holder<IRenderScene> scene_;
    Holder<IRenderer> renderer_;
};

} // namespace vm::render_gl::testing

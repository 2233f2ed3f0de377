// The GL probes' program without a window: an EGL surfaceless context, an
// application context whose scene service makes the GL renderer over the
// initial graph, and a window render target of a camera file's view. The
// members go in reverse order of their making, the GL context last.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/camera_file.h"
#include "platform/gl/egl_context.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_windowless.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

namespace vmprobe {

// The renderer of a windowless context: made while the EGL context is
// current, over the context's own render scene.
class GlProbeSceneService final : public vm::SceneService {
public:
    explicit GlProbeSceneService(const vm::gl::Functions* functions) : functions_(functions) {}
    HRESULT createRenderer(vm::IRenderScene* scene, vm::IRenderer** out) override
    {
        return vm::render_gl::createRenderer(scene, functions_, out, &log);
    }
    std::string log;

private:
    const vm::gl::Functions* functions_;
};

// A view camera read from a camera file and the view's size.
struct ProbeView {
    vm::Holder<vm::IViewCamera> camera;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Prints "vmprobe PROBE: REASON (0x...)" and answers false for a file
    // the reader refuses.
    bool read(const char* probe, const char* path)
    {
        if (FAILED(vm::createViewCamera(camera.put())))
            return false;
        std::string message;
        const std::u16string wide = vm::utf8ToUtf16(std::filesystem::absolute(path).string().c_str());
        const HRESULT hr = vm::readCameraFile(wide.c_str(), camera.get(), &width, &height, &message);
        if (FAILED(hr)) {
            std::printf("vmprobe %s: %s (0x%08X)\n", probe, message.c_str(), static_cast<unsigned>(hr));
            return false;
        }
        return true;
    }
};

class GlProbeProgram {
    // Declared first, gone last: the GL objects of everything below are
    // released while it is current.
    std::unique_ptr<vm::gl::EglContext> egl_;
    std::unique_ptr<GlProbeSceneService> sceneService_;
    Windowless window_;

public:
    GlProbeProgram() = default;
    GlProbeProgram(const GlProbeProgram&) = delete;
    GlProbeProgram& operator=(const GlProbeProgram&) = delete;

    ~GlProbeProgram()
    {
        if (target)
            (void)target->shutdown();
        target = nullptr;
        renderContext = nullptr;
        renderer = nullptr;
        scene = nullptr;
        if (context)
            (void)context->shutdownApplicationContext();
        holder = nullptr;
    }

    // Starts the GL and the context; prints "no renderer: REASON" and
    // answers false without a usable GL.
    bool start()
    {
        std::string reason;
        if (FAILED(vm::gl::EglContext::create(&egl_, &reason)))
            return refuse(reason);
        sceneService_ = std::make_unique<GlProbeSceneService>(&egl_->functions());
        vm::ApplicationContext::Options options;
        options.ui = &window_;
        options.services.scene = sceneService_.get();
        if (FAILED(vm::createApplicationContext(holder.put(), options)))
            return refuse(sceneService_->log.empty() ? "the application context cannot start" : sceneService_->log);
        context = static_cast<vm::ApplicationContext*>(holder.get());
        vm::Holder<IUnknown> object;
        if (FAILED(context->getScene(scene.put())) || FAILED(context->getRenderer(object.put())) || !object ||
            FAILED(object->QueryInterface(vm::IRenderer::IID_, reinterpret_cast<void**>(renderer.put()))) ||
            FAILED(object->QueryInterface(vm::IRenderContext::IID_, reinterpret_cast<void**>(renderContext.put()))))
            return refuse("the context holds no renderer");
        return true;
    }

    // The scene view's target of the view's size with `samples` samples,
    // drawing with the view's camera.
    HRESULT makeTarget(const ProbeView& view, std::uint32_t samples)
    {
        vm::render_gl::WindowTargetOptions options;
        options.width = view.width;
        options.height = view.height;
        options.samples = samples;
        VM_RETURN_IF_FAILED(vm::render_gl::createWindowRenderTarget(
            nullptr, renderer.get(), vm::render_gl::TargetFlags::SceneView, target.put(), &options));
        if (target->getWidth() != view.width || target->getHeight() != view.height)
            return E_FAIL;
        return target->setCamera(view.camera.get());
    }

    vm::Holder<vm::IApplicationContext> holder;
    vm::ApplicationContext* context = nullptr;
    vm::Holder<vm::IRenderScene> scene;
    vm::Holder<vm::IRenderer> renderer;
    vm::Holder<vm::IRenderContext> renderContext;
    vm::Holder<vm::render_gl::IWindowRenderTarget> target;

private:
    static bool refuse(const std::string& reason)
    {
        const std::size_t end = reason.find('\n');
        const std::string line = reason.substr(0, end);
        std::printf("no renderer: %s\n", line.empty() ? "start-up failed" : line.c_str());
        return false;
    }
};

} // namespace vmprobe

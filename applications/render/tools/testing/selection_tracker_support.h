// A view for the selection trackers' tests and for the tools built on
// them: a host over a window target of 640 x 480 pixels with a renderer
// that records what it is told and a real render scene, one recording
// operation that answers both selection operations, and a view whose
// window tells where the pointer rests.
#pragma once

#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/tools/selection_trackers.h"
#include "applications/render/tools/testing/render_stubs.h"
#include "applications/render/tools/view_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm::testing {

class TrackerRenderer final : public RendererStub<TrackerRenderer> {
public:
    TrackerRenderer() { setInitialReferenceCount(1); }
    HRESULT createGpuResourceForGeometry(ISceneNode* node) override
    {
        created.push_back(node);
        return createResult;
    }
    HRESULT updateGpuResource(ISceneNode* node, std::uint32_t flags) override
    {
        updated.push_back(node);
        updateFlags = flags;
        return S_OK;
    }
    HRESULT releaseGpuResource(ISceneNode* node) override
    {
        released.push_back(node);
        return S_OK;
    }
    HRESULT markChanged() override
    {
        ++changes;
        return S_OK;
    }

    HRESULT createResult = S_OK;
    std::vector<ISceneNode*> created;
    std::vector<ISceneNode*> updated;
    std::vector<ISceneNode*> released;
    std::uint32_t updateFlags = 0;
    int changes = 0;
};

// A window target that hands out its renderer and scene unless told to
// fail.
class TrackerTarget final : public WindowTargetStub<TrackerTarget> {
public:
    TrackerTarget() { setInitialReferenceCount(1); }
    HRESULT getScene(IRenderScene** out) override
    {
        *out = nullptr;
        return FAILED(sceneResult) ? sceneResult : scene.copyTo(out);
    }
    HRESULT getRenderer(IRenderer** out) override
    {
        *out = nullptr;
        if (FAILED(rendererResult))
            return rendererResult;
        renderer->AddRef();
        *out = renderer;
        return S_OK;
    }

    IRenderer* renderer = nullptr;
    Holder<IRenderScene> scene;
    HRESULT rendererResult = S_OK;
    HRESULT sceneResult = S_OK;
};

// Both selection operations at once: every call goes into `calls`, and the
// shapes and the matrix they were handed are kept.
class RecordingSelectionOperation final
    : public ComObject<RecordingSelectionOperation, IFreeformSelectionOperation, IRectSelectionOperation> {
public:
    RecordingSelectionOperation() { setInitialReferenceCount(1); }
    HRESULT activate(IUnknown*) override { return record("activate"); }
    HRESULT deactivate(IUnknown*) override { return record("deactivate"); }
    HRESULT beginDrag(IUnknown* host, const float m[16]) override
    {
        viewHost = host;
        for (int i = 0; i < 16; ++i)
            worldToPixel[i] = m[i];
        return record("begin");
    }
    HRESULT finishDrag() override { return record("finish"); }
    HRESULT addPoints(std::uint32_t count, const SelectionPoint* p) override
    {
        points.assign(p, p + count);
        return record("points " + std::to_string(count));
    }
    HRESULT setRect(float x0, float y0, float x1, float y1) override
    {
        rect = {x0, y0, x1, y1};
        return record("rect");
    }
    HRESULT pickQuery(IUnknown*) override { return record("pick"); }

    IFreeformSelectionOperation* freeform() { return static_cast<IFreeformSelectionOperation*>(this); }
    IRectSelectionOperation* rectangle() { return static_cast<IRectSelectionOperation*>(this); }

    std::vector<std::string> calls;
    std::vector<SelectionPoint> points;
    std::vector<float> rect;
    float worldToPixel[16] = {};
    IUnknown* viewHost = nullptr;
    HRESULT answer = S_OK;

private:
    HRESULT record(const std::string& call)
    {
        calls.push_back(call);
        return answer;
    }
};

// A 3-D view of 640 x 480 pixels (pixel-frame origin at (320, 240)).
struct TrackerView {
    TrackerView()
    {
        target.block.width = 640;
        target.block.height = 480;
        target.renderer = &renderer;
        EXPECT_EQ(S_OK, createRenderScene(target.scene.put()));
        EXPECT_EQ(S_OK, createViewHost(host.put(), nullptr, nullptr));
        EXPECT_EQ(S_OK, host->setRenderTarget(static_cast<render_gl::IWindowRenderTarget*>(&target)));
    }
    ~TrackerView()
    {
        if (target.scene)
            (void)target.scene->shutdown();
    }

    ViewInputEvent event(std::int32_t x, std::int32_t y, std::uint32_t kind = ViewInputKind::Move,
                         std::uint32_t modifiers = ViewInputModifier::LeftButton)
    {
        ViewInputEvent e;
        e.host = host.get();
        e.kind = kind;
        e.modifiers = modifiers;
        e.x = x;
        e.y = y;
        return e;
    }

    // The lines of the node the renderer was last told about.
    std::vector<BatchLine> lines()
    {
        if (renderer.updated.empty())
            return {};
        IGeometryBatch* batch = borrowInterface<IGeometryBatch>(renderer.updated.back());
        std::uint32_t count = 0;
        const BatchLine* data = nullptr;
        if (!batch || FAILED(batch->getLines(&count, &data)))
            return {};
        return std::vector<BatchLine>(data, data + count);
    }

    TrackerRenderer renderer;
    TrackerTarget target;
    Holder<IViewHost> host;
};

// A 3-D view of 640 x 480 pixels over a window whose pointer rests at
// (x, y), without renderer or scene: where an operation reads the press
// point of a drag.
struct PointerView {
    explicit PointerView(std::int32_t x = 0, std::int32_t y = 0)
    {
        window.cursorX = x;
        window.cursorY = y;
        target.block.width = 640;
        target.block.height = 480;
        EXPECT_EQ(S_OK, createViewHost(host.put(), static_cast<IViewWindow*>(&window), nullptr));
        EXPECT_EQ(S_OK, host->setRenderTarget(static_cast<render_gl::IWindowRenderTarget*>(&target)));
    }

    FakeViewWindow window;
    TrackerTarget target;
    Holder<IViewHost> host;
};

} // namespace vm::testing

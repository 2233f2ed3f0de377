// Fakes for the widget manager's tests: a widget whose hit-test, priority,
// highlight and attach answers the test sets and whose calls go into a
// shared log, a 3-D view (host, window and window target over a view
// camera), the manager's host with a real task queue, a renderer that
// records the geometry it is given, and a tool set.
#pragma once

#include "applications/core/selection/object_selection.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/gl/window_render_target.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/testing/render_stubs.h"
#include "applications/render/tools/tests/input_test_support.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/widget_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vm::testing {

// A geometry that is nothing but its scene-node side.
class FakeOverlayGeometry final : public ComObject<FakeOverlayGeometry, IToolGeometry, IRenderable> {
public:
    // The count starts at one and belongs to whoever constructs the object. A holder can adopt it,
    // and where a fake is a plain member, balanced AddRef and Release calls never bring the count
    // down to zero.
    FakeOverlayGeometry() { setInitialReferenceCount(1); }
    HRESULT invalidate() override { return S_OK; }
    IUnknown* getActiveView() override { return nullptr; }
    HRESULT getFrame(IUnknown*, float*) override { return E_NOTIMPL; }
    HRESULT getPickMesh(IUnknown*, ToolPickMesh*) override { return E_NOTIMPL; }
    HRESULT setActiveView(IUnknown*) override { return S_OK; }
    bool setHighlight(std::uint32_t) override { return false; }
    HRESULT beginInteraction() override { return S_OK; }
    HRESULT endInteraction() override { return S_OK; }
    HRESULT bind(ITransformHandlerList*, IPivotQueries*) override { return S_OK; }
    HRESULT unbind() override { return S_OK; }
    GUID* getKind(GUID* out) override
    {
        *out = IOverlayGeometry::IID_;
        return out;
    }
    std::uint32_t getViewMask() override { return 1; }
    void setViewMask(std::uint32_t) override {}
};

// The answers come from public fields that a test may change between calls. Calls whose order
// matters go through record into the shared log; mask updates go to maskButtons instead.
class ScriptedWidget final : public ComObject<ScriptedWidget, IWidget> {
public:
    // The name is kept as a pointer, so the string must outlive the widget, as a literal does. The
    // log is borrowed too, and null switches recording off.
    ScriptedWidget(const char16_t* name, CallLog* log) : name_(name), log_(log) { setInitialReferenceCount(1); }

    // IViewCursorProvider
    HRESULT getCursor(IUnknown*, std::uint32_t* c, std::uint32_t* p) override
    {
        *c = cursor;
        *p = cursorPriority;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override
    {
        record("key");
        return keyResult;
    }

    // IWidget
    HRESULT attachWidget(IUnknown* manager) override
    {
        // The call is logged and the manager noted before the answer is looked at, so a refused
        // attach shows up in both while attached stays as it was. Any success code counts, S_FALSE
        // included.
        record("attach");
        attachedTo = manager;
        if (SUCCEEDED(attachResult))
            ++attached;
        return attachResult;
    }
    HRESULT detachWidget(IUnknown*) override
    {
        // The attached count is a balance, not a flag: one attach and one detach give 0, a second
        // detach gives -1, and a failing detachResult leaves it alone. attachedTo keeps its last
        // value.
        record("detach");
        if (SUCCEEDED(detachResult))
            --attached;
        return detachResult;
    }
    HRESULT getGeometry(IToolGeometry** out) override
    {
        *out = nullptr;
        // Without a geometry the answer is S_OK and a null pointer, so success alone does not tell
        // the caller that there is one.
        if (geometry)
            return geometry.copyTo(out);
        return S_OK;
    }
    const char16_t* getName() override { return name_; }
    HRESULT beginInteraction() override
    {
        record("begin");
        return S_OK;
    }
    HRESULT endInteraction() override
    {
        record("end");
        return S_OK;
    }
    HRESULT onSelectionChanged(IUnknown*) override
    {
        record("selection");
        return selectionAnswer;
    }
    HRESULT updatePartMask(std::uint32_t buttons, IUnknown*) override
    {
        maskButtons.push_back(buttons);
        return S_OK;
    }
    HRESULT rayHit(IUnknown*, IUnknown*, const float*, const float*, float* distance, std::int32_t* part) override
    {
        // Distance and part are written whatever rayResult says. By default the ray test succeeds
        // at kNoHitDistance, so a test that wants a hit has to set rayDistance.
        record("ray");
        *distance = rayDistance;
        *part = rayPart;
        return rayResult;
    }
    HRESULT proximityHit(IUnknown*, float x, float y, std::int32_t* part, float* distance) override
    {
        // Unlike the ray test this one answers S_FALSE and part -1 by default. The point asked
        // about is kept, but only that of the latest call.
        record("near");
        lastNear[0] = x;
        lastNear[1] = y;
        *part = nearPart;
        *distance = nearDistance;
        return nearResult;
    }
    bool setHighlight(std::int32_t part) override
    {
        record("light " + std::to_string(part));
        // The answer compares with the part of the previous call. Starting from -1, the parts 2,
        // 2, -1 answer true, false, true, while the log gets a line for each of the three calls.
        const bool changed = part != highlighted;
        highlighted = part;
        return changed;
    }
    HRESULT setOperation(IToolOperation*) override { return S_OK; }
    HRESULT findHandler(const ViewInputEvent*, std::int32_t part, IViewInputHandler** out) override
    {
        *out = nullptr;
        const auto found = handlers.find(part);
        if (found == handlers.end())
            return S_FALSE;
        // The map holds plain pointers, so the caller's reference is added here. An entry must be
        // non-null and its handler must stay alive for as long as the test leaves it in the map.
        found->second->AddRef();
        *out = found->second;
        return S_OK;
    }
    HRESULT getPriority(const ViewInputEvent*, std::int32_t part, std::uint32_t* priority) override
    {
        // A part without an entry has priority 0. The result code does not depend on the lookup,
        // so a test can pair a failure with a non-zero priority.
        const auto found = priorities.find(part);
        *priority = found == priorities.end() ? 0 : found->second;
        return priorityResult;
    }
    HRESULT addHandler(std::int32_t, std::uint32_t, std::uint32_t, IViewInputHandler*) override { return E_NOTIMPL; }
    HRESULT addHandler(std::int32_t, std::uint32_t, IViewInputHandler*) override { return E_NOTIMPL; }
    HRESULT getTransform(float*) override { return E_NOTIMPL; }
    std::uint32_t getHandlerParameter(std::int32_t, IViewInputHandler*) override { return 0; }
    HRESULT setTarget(IUnknown* value) override
    {
        target.retain(value);
        return S_OK;
    }
    HRESULT setPivotSource(IUnknown*) override { return S_OK; }
    HRESULT getTarget(IUnknown** out) override
    {
        *out = nullptr;
        if (target)
            return target.copyTo(out);
        return S_OK;
    }
    HRESULT setViewMask(std::uint32_t) override { return S_OK; }

    // What the fake answers.
    HRESULT attachResult = S_OK;
    HRESULT detachResult = S_OK;
    HRESULT keyResult = S_OK;
    HRESULT selectionAnswer = S_OK;
    HRESULT rayResult = S_OK;
    float rayDistance = kNoHitDistance;
    std::int32_t rayPart = 0;
    HRESULT nearResult = S_FALSE;
    float nearDistance = kNoHitDistance;
    std::int32_t nearPart = -1;
    HRESULT priorityResult = S_OK;
    std::map<std::int32_t, std::uint32_t> priorities;
    std::map<std::int32_t, IViewInputHandler*> handlers;
    std::uint32_t cursor = 0;
    std::uint32_t cursorPriority = 0;
    Holder<IToolGeometry> geometry;
    Holder<IUnknown> target;

    // What it saw.
    int attached = 0;
    // Held without a reference, for comparing with the manager the test expects.
    IUnknown* attachedTo = nullptr;
    std::int32_t highlighted = -1;
    std::vector<std::uint32_t> maskButtons;
    float lastNear[2] = {0, 0};

private:
    void record(const std::string& what)
    {
        if (log_) {
            std::string name;
            // Each char16_t unit is cut to one char, so a name has to be ASCII to stay readable.
            // The name "A" and the text "light 2" make the entry "A light 2".
            for (const char16_t* c = name_; *c; ++c)
                name += static_cast<char>(*c);
            log_->push_back(name + " " + what);
        }
    }

    const char16_t* name_;
    CallLog* log_;
};

// A window target that only counts its invalidations.
class FakeWindowTarget final : public WindowTargetStub<FakeWindowTarget> {
public:
    FakeWindowTarget() { setInitialReferenceCount(1); }
    HRESULT getCamera(IUnknown** out) override { return camera.copyTo(out); }
    HRESULT invalidate() override
    {
        ++invalidations;
        return S_OK;
    }

    Holder<IUnknown> camera;
    int invalidations = 0;
};

// One 3-D view: its host (with the window) over a target of 640 x 480
// pixels and a view camera.
struct WidgetTestView {
    explicit WidgetTestView(IInputHandlerSet* manager = nullptr)
    {
        // Size and camera are in place before the host gets the target, so the target can answer
        // for both as soon as setRenderTarget runs. The checks are EXPECT because the fatal ASSERT
        // forms return from the function, which gtest does not support in a constructor; after a
        // failure the remaining steps still run.
        target.block.width = 640;
        target.block.height = 480;
        Holder<IViewCamera> camera;
        EXPECT_EQ(S_OK, createViewCamera(camera.put()));
        EXPECT_EQ(S_OK, camera.queryTo(target.camera));
        EXPECT_EQ(S_OK, createViewHost(host.put(), static_cast<IViewWindow*>(&window), manager));
        EXPECT_EQ(S_OK, host->setRenderTarget(static_cast<render_gl::IWindowRenderTarget*>(&target)));
    }
    ~WidgetTestView()
    {
        // The host goes first, while the window and the target it was built over are still alive;
        // the camera reference follows.
        host.reset();
        target.camera.reset();
    }

    ViewInputEvent event(std::uint32_t modifiers = 0, std::int32_t x = 100, std::int32_t y = 50,
                         std::uint32_t kind = ViewInputKind::Move)
    {
        // The default position (100, 50) lies inside the 640 x 480 target and away from its centre
        // at (320, 240), so a mix-up of the axes or of the origin shows in the numbers.
        ViewInputEvent e;
        e.host = host.get();
        e.kind = kind;
        e.modifiers = modifiers;
        e.x = x;
        e.y = y;
        return e;
    }

    FakeViewWindow window;
    FakeWindowTarget target;
    Holder<IViewHost> host;
};

class FakeRenderer final : public RendererStub<FakeRenderer> {
public:
    FakeRenderer() { setInitialReferenceCount(1); }
    HRESULT createGpuResourceForGeometry(ISceneNode* node) override
    {
        // The node is noted before the answer, so a creation that createResult makes fail is
        // listed as well. The lists hold bare addresses for comparison and keep no node alive.
        created.push_back(node);
        return createResult;
    }
    HRESULT releaseGpuResource(ISceneNode* node) override
    {
        released.push_back(node);
        return S_OK;
    }

    HRESULT createResult = S_OK;
    std::vector<void*> created;
    std::vector<void*> released;
};

class FakeManagerHost final : public ComObject<FakeManagerHost, IWidgetManagerHost> {
public:
    FakeManagerHost() { setInitialReferenceCount(1); }
    HRESULT getTaskQueue(ITaskExecutor** out) override { return queue.copyTo(out); }
    HRESULT getRenderer(IRenderer** out) override
    {
        // A null renderer plays a host that has none: the call fails and the out parameter is not
        // written. Otherwise the caller gets a reference of its own to a renderer the host only
        // borrows.
        if (!renderer)
            return E_FAIL;
        renderer->AddRef();
        *out = renderer;
        return S_OK;
    }
    std::uint32_t getHeldKeys() override { return heldKeys; }
    void setCursor(std::uint32_t cursor) override { cursors.push_back(cursor); }
    void nudgePointer() override { ++nudges; }

    Holder<ITaskExecutor> queue;
    IRenderer* renderer = nullptr;
    std::uint32_t heldKeys = 0;
    std::vector<std::uint32_t> cursors;
    int nudges = 0;
};

class FakeToolSet final : public ComObject<FakeToolSet, IToolSet> {
public:
    // In priority(priority) the outer name is the member and the inner one the parameter. The
    // member stays public, so a test can rank the set differently between two matches.
    FakeToolSet(std::uint32_t priority, CallLog* log, const char* name) : priority(priority), log_(log), name_(name)
    {
        setInitialReferenceCount(1);
    }
    HRESULT matchSelection(IUnknown*, std::uint32_t* out) override
    {
        // The priority is handed out even when matchResult is a failure, which lets a test check
        // that the caller looks at the result code first.
        if (log_)
            log_->push_back(name_ + " match");
        *out = priority;
        return matchResult;
    }
    std::uint32_t getLevel() override { return level; }
    std::uint32_t getToolCount() override { return static_cast<std::uint32_t>(tools.size()); }
    HRESULT getToolAt(std::uint32_t index, IWidget** out) override
    {
        if (!out)
            return E_POINTER;
        // An index past the end makes at() throw std::out_of_range instead of returning an error
        // code, so indices have to stay below getToolCount.
        return tools.at(index).copyTo(out);
    }
    HRESULT addTool(IWidget* tool) override
    {
        tools.emplace_back(tool);
        return S_OK;
    }

    std::uint32_t priority;
    std::uint32_t level = kToolWidgetLevel;
    HRESULT matchResult = S_OK;
    std::vector<Holder<IWidget>> tools;

private:
    CallLog* log_;
    std::string name_;
};

// A manager over a fresh selection holder and a fake host with a real
// main queue; `run` executes what the manager submitted.
struct ManagerFixture {
    ManagerFixture()
    {
        // The queue exists before the manager does, so the host can hand it out from the first
        // call on. The renderer is set last: a getRenderer call during createWidgetManager would
        // get E_FAIL.
        EXPECT_EQ(S_OK, createTaskExecutor(host.queue.put()));
        EXPECT_EQ(S_OK, createSelectionHolder(selection.put()));
        EXPECT_EQ(S_OK, createWidgetManager(manager.put(), selection.get(), &host));
        host.renderer = &renderer;
    }
    ~ManagerFixture()
    {
        // The manager is released first, while the selection, the queue, the host and the renderer
        // it may still call are all alive.
        manager.reset();
        selection.reset();
        host.queue.reset();
    }

    // ASSERT leaves only this function. A failing queue marks the test as failed, but the test
    // body carries on after the call.
    void run() { ASSERT_EQ(S_OK, host.queue->RunPending()); }

    // The active widgets' names and levels in the manager's order:
    // "A1 B0".
    std::string active()
    {
        std::string text;
        for (std::uint32_t i = 0; i < manager->getActiveWidgetCount(); ++i) {
            Holder<IWidget> widget;
            std::uint32_t level = 0;
            EXPECT_EQ(S_OK, manager->getActiveWidgetAt(i, widget.put(), &level));
            // The separator goes in front of each widget but the first, and the level follows the
            // name directly: "A" at level 1 and "B" at level 0 read "A1 B0". Names that end in a
            // digit would be ambiguous.
            if (!text.empty())
                text += ' ';
            for (const char16_t* c = widget->getName(); *c; ++c)
                text += static_cast<char>(*c);
            text += std::to_string(level);
        }
        return text;
    }

    // Members are destroyed in reverse order, so the log, the renderer and the host outlast the
    // holders below. A widget released along with the manager can still write to this log.
    CallLog log;
    FakeRenderer renderer;
    FakeManagerHost host;
    Holder<ISelectionHolder> selection;
    Holder<IWidgetManager> manager;
};

} // namespace vm::testing

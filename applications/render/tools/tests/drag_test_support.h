// Stand-ins for the gizmo drag tests: a widget that answers a frame, a
// target and one parameter per part, as a tool does when it hands a
// handler its part; and an application context with a main queue and a
// pivot object, for the drags' commands and the rotate handler's frame.
#pragma once

#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/tools/interaction_tool.h"

#include <cstring>
#include <map>

namespace vm::testing {

class DragWidget final : public ComObject<DragWidget, IWidget> {
public:
    DragWidget() { setInitialReferenceCount(1); }

    HRESULT getCursor(IUnknown*, std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT onKey(const ViewKeyEvent*) override { return S_OK; }
    HRESULT attachWidget(IUnknown*) override { return S_OK; }
    HRESULT detachWidget(IUnknown*) override { return S_OK; }
    HRESULT getGeometry(IToolGeometry** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    const char16_t* getName() override { return u"Drag"; }
    HRESULT beginInteraction() override { return S_OK; }
    HRESULT endInteraction() override { return S_OK; }
    HRESULT onSelectionChanged(IUnknown*) override { return S_OK; }
    HRESULT updatePartMask(std::uint32_t, IUnknown*) override { return S_OK; }
    HRESULT rayHit(IUnknown*, IUnknown*, const float*, const float*, float*, std::int32_t*) override
    {
        return E_NOTIMPL;
    }
    HRESULT proximityHit(IUnknown*, float, float, std::int32_t*, float*) override { return E_NOTIMPL; }
    bool setHighlight(std::int32_t) override { return false; }
    HRESULT setOperation(IToolOperation*) override { return E_NOTIMPL; }
    HRESULT findHandler(const ViewInputEvent*, std::int32_t, IViewInputHandler**) override { return E_NOTIMPL; }
    HRESULT getPriority(const ViewInputEvent*, std::int32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT addHandler(std::int32_t, std::uint32_t, std::uint32_t, IViewInputHandler*) override { return E_NOTIMPL; }
    HRESULT addHandler(std::int32_t, std::uint32_t, IViewInputHandler*) override { return E_NOTIMPL; }
    HRESULT getTransform(float out[16]) override
    {
        std::memcpy(out, frame, sizeof frame);
        return S_OK;
    }
    std::uint32_t getHandlerParameter(std::int32_t part, IViewInputHandler*) override
    {
        const auto found = parameters.find(part);
        return found == parameters.end() ? 0 : found->second;
    }
    HRESULT setTarget(IUnknown* value) override
    {
        target.retain(value);
        return S_OK;
    }
    HRESULT setPivotSource(IUnknown*) override { return E_NOTIMPL; }
    HRESULT getTarget(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return target ? target.copyTo(out) : E_FAIL;
    }
    HRESULT setViewMask(std::uint32_t) override { return S_OK; }

    // The tool geometry's world matrix.
    float frame[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::map<std::int32_t, std::uint32_t> parameters;
    Holder<IUnknown> target;
};

// A context to register with a main queue and a pivot object (both
// borrowed; either may be null, and is then E_FAIL).
class DragContext final : public ComObject<DragContext, IApplicationContext, IPivotProvider> {
public:
    DragContext() { setInitialReferenceCount(1); }
    HRESULT pumpApplication() override { return S_OK; }
    HRESULT shutdownApplicationContext() override { return S_OK; }
    HRESULT getTaskExecutor(ITaskExecutor** out) override
    {
        if (!out)
            return E_POINTER;
        if (!executor)
            return E_FAIL;
        executor->AddRef();
        *out = executor;
        return S_OK;
    }
    HRESULT getObjectCache(IObjectCache**) override { return E_FAIL; }
    HRESULT getEntityTypeRegistry(IEntityTypeRegistry**) override { return E_FAIL; }
    std::uint32_t getMainThreadId() override { return 1; }
    HRESULT getPivot(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!pivot)
            return E_FAIL;
        pivot->AddRef();
        *out = pivot;
        return S_OK;
    }

    ITaskExecutor* executor = nullptr;
    IUnknown* pivot = nullptr;
};

} // namespace vm::testing

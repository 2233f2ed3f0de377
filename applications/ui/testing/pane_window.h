// A 2-D view's window for tests: its window object answers IViewWindow and
// counts the repaints the registry and the tools ask it for.
#pragma once

#include "applications/render/scene/view_input.h"
#include "applications/ui/source_view_2d.h"

namespace vm::testing {

class CountingViewWindow final : public ComObject<CountingViewWindow, IViewWindow> {
public:
    HRESULT invalidateView(bool) override
    {
        ++repaints;
        return S_OK;
    }
    HRESULT getCursorPosition(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    int repaints = 0;
};

class PaneWindow final : public SourceViewWindow {
public:
    PaneWindow() { (void)createObject<IViewWindow, CountingViewWindow>(object.put()); }
    IUnknown* windowObject() override { return object.get(); }
    void invalidate(bool) override {}
    void repaintNow() override {}
    bool renderTargetOutOfDate() override { return false; }
    int repaints() const { return object ? static_cast<CountingViewWindow*>(object.get())->repaints : 0; }

    Holder<IViewWindow> object;
};

} // namespace vm::testing

// Small stand-ins for the tests of the pivot gizmo and the tool sets: a
// widget that records what the manager does to it, and a widget manager
// whose active list is a plain vector (removal moves the last entry into
// the gap, as the real one does).
#pragma once

#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/widget_manager.h"

#include <string>
#include <utility>
#include <vector>

namespace vm::testing {

// Models a widget and a manager in memory, with no view or renderer behind them. A widget enters
// the manager through addWidget, which stores it with its level and then attaches it, and leaves
// through removeWidget, which drops the entry and then detaches it. findWidget, hasWidget,
// getActiveWidgetAt and levelOf all read that one list, so its order decides which of two widgets
// with equal names is found. Calls the model has no answer for return E_NOTIMPL and leave their
// out parameters unwritten.
class FakeWidget final : public ComObject<FakeWidget, IWidget> {
public:
    explicit FakeWidget(std::u16string widgetName = u"") : name(std::move(widgetName)) {}

    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        *cursor = 0;
        *priority = 0;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override { return S_OK; }
    HRESULT attachWidget(IUnknown*) override
    {
        ++attachCount;
        return S_OK;
    }
    HRESULT detachWidget(IUnknown*) override
    {
        ++detachCount;
        return S_OK;
    }
    HRESULT getGeometry(IToolGeometry** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    const char16_t* getName() override { return name.c_str(); }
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
    // Both overloads refuse, which gives tests a widget whose handler binding fails:
    // bindFaceScaleHandler in box_scale_test.cpp is expected to pass this E_NOTIMPL on.
    HRESULT addHandler(std::int32_t, std::uint32_t, std::uint32_t, IViewInputHandler*) override { return E_NOTIMPL; }
    HRESULT addHandler(std::int32_t, std::uint32_t, IViewInputHandler*) override { return E_NOTIMPL; }
    HRESULT getTransform(float*) override { return E_NOTIMPL; }
    std::uint32_t getHandlerParameter(std::int32_t, IViewInputHandler*) override { return 0; }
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
        // The out pointer is already null here, so a widget without a target gives E_FAIL and a
        // null result, never a stale pointer.
        return target ? target.copyTo(out) : E_FAIL;
    }
    HRESULT setViewMask(std::uint32_t mask) override
    {
        viewMask = mask;
        return S_OK;
    }

    std::u16string name;
    Holder<IUnknown> target;
    std::uint32_t viewMask = 1;
    int attachCount = 0;
    int detachCount = 0;

private:
    friend class ComObject<FakeWidget, IWidget>;
    // A private destructor keeps tests from putting the widget on the stack or deleting it by
    // hand; only the befriended base can destroy it.
    ~FakeWidget() override = default;
};

// `fake` receives a plain pointer to the same object for reading the counters and fields. It
// carries no reference, so it is valid only while the returned holder or another owner keeps the
// widget alive.
inline Holder<IWidget> makeFakeWidget(std::u16string name, FakeWidget** fake = nullptr)
{
    auto* widget = new FakeWidget(std::move(name));
    if (fake)
        *fake = widget;
    return Holder<IWidget>(widget);
}

class FakeWidgetManager final : public ComObject<FakeWidgetManager, IWidgetManager> {
public:
    struct Entry {
        Holder<IWidget> widget;
        std::uint32_t level = 0;
    };

    HRESULT findHandler(const ViewInputEvent*, IViewInputHandler** handler) override
    {
        *handler = nullptr;
        // S_FALSE still passes a SUCCEEDED test, so a caller has to look at the null handler or at
        // the exact code to see that nothing was found.
        return S_FALSE;
    }
    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        *cursor = 0;
        *priority = 0;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override { return S_OK; }
    HRESULT getPriority(const ViewInputEvent*, std::uint32_t* priority) override
    {
        *priority = 0;
        return S_OK;
    }
    HRESULT onHandlerChanged(IViewInputHandler*, IViewInputHandler*, IUnknown*) override { return S_OK; }
    HRESULT onActiveChanged(IInputHandlerSet*, IViewInputHandler*) override { return S_OK; }
    HRESULT attachRouter(IUnknown*) override { return S_OK; }
    HRESULT detachRouter(IUnknown*) override { return S_OK; }

    HRESULT activateWidgetByName(const char16_t*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT activateWidget(IWidget*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT activateToolSet(IToolSet*) override { return E_NOTIMPL; }
    HRESULT deactivateLevel(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT registerToolSet(IToolSet*) override { return E_NOTIMPL; }
    // Matches by object identity, not by name, and removes the first match only. With the list A,
    // B, C, removing A leaves C, B, so indices taken before a removal no longer hold.
    HRESULT removeWidget(IWidget* widget, std::uint32_t* level) override
    {
        for (std::size_t i = 0; i < active.size(); ++i) {
            if (active[i].widget.get() != widget)
                continue;
            // The level has to be read before the entry is overwritten by the last one.
            if (level)
                *level = active[i].level;
            // The list may hold the last reference to the widget. This extra holder keeps it alive
            // until detachWidget has returned, by which time its entry is gone from the list.
            Holder<IWidget> kept = active[i].widget;
            active[i] = std::move(active.back());
            active.pop_back();
            return kept->detachWidget(this);
        }
        return E_FAIL;
    }
    HRESULT addWidget(IWidget* widget, std::uint32_t level) override
    {
        // Counts calls, not entries: a removal does not lower it, and adding the same widget twice
        // gives two entries and a count of two.
        ++addCount;
        // The entry is stored before attachWidget runs, so a widget that asks the manager for
        // itself while attaching is already listed.
        active.push_back({Holder<IWidget>(widget), level});
        return widget->attachWidget(this);
    }
    HRESULT registerWidget(IWidget*) override { return E_NOTIMPL; }
    HRESULT unregisterWidget(IWidget*) override { return E_NOTIMPL; }
    HRESULT findWidget(const char16_t* name, IWidget** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Names are compared by content, as the temporary string forces a character comparison
        // instead of one of pointers. A null name matches nothing and ends in E_FAIL.
        for (const Entry& entry : active)
            if (name && std::u16string(entry.widget->getName()) == name)
                return entry.widget.copyTo(out);
        return E_FAIL;
    }
    bool hasWidget(const char16_t* name) override
    {
        Holder<IWidget> found;
        return SUCCEEDED(findWidget(name, found.put()));
    }
    bool isTargetOfActiveWidget(IUnknown*) override { return false; }
    void nudgePointer() override {}
    std::uint32_t getActiveWidgetCount() override { return static_cast<std::uint32_t>(active.size()); }
    HRESULT getActiveWidgetAt(std::uint32_t index, IWidget** out, std::uint32_t* level) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // With an index past the end, `out` is null but `level` keeps the caller's old value.
        if (index >= active.size())
            return E_INVALIDARG;
        if (level)
            *level = active[index].level;
        return active[index].widget.copyTo(out);
    }
    IWidget* getHotWidget(std::int32_t* part) override
    {
        if (part)
            *part = 0;
        return nullptr;
    }

    // The level of the active widget named `name`, or -1.
    std::int64_t levelOf(const char16_t* name) const
    {
        for (const Entry& entry : active)
            if (std::u16string(entry.widget->getName()) == name)
                return entry.level;
        return -1;
    }

    std::vector<Entry> active;
    int addCount = 0;

private:
    friend class ComObject<FakeWidgetManager, IWidgetManager>;
    ~FakeWidgetManager() override = default;
};

inline Holder<FakeWidgetManager> makeFakeWidgetManager() { return Holder<FakeWidgetManager>(new FakeWidgetManager); }

} // namespace vm::testing

/*
 * Activates a configured widget when an input interaction in a view ends. getPriority bids for an
 * event by its kind and its modifier bits, begin and process accept without acting, and end asks
 * the view for its widget manager and does the switch there.
 */
#include "applications/render/tools/tool_switch_handler.h"

#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/widget_manager.h"

namespace vm {

namespace {

constexpr std::uint32_t kExactButtonsPriority = 3000;
constexpr std::uint32_t kHeldButtonsPriority = 1000;

class ToolSwitchHandler final : public ComObject<ToolSwitchHandler, IViewInputHandler, IWidgetPartTarget> {
public:
    HRESULT init(const ToolSwitchSettings& settings)
    {
        settings_ = settings;
        return S_OK;
    }

    HRESULT process(const ViewInputEvent*) override { return S_OK; }
    HRESULT begin(const ViewInputEvent*) override { return S_OK; }
    HRESULT end(IUnknown* view) override
    {
        IViewToolAccess* access = borrowInterface<IViewToolAccess>(view);
        // An object without tool access is no error: nothing is switched and the call succeeds.
        if (!access)
            return S_OK;
        Holder<IInputHandlerSet> manager;
        VM_RETURN_IF_FAILED(access->getWidgetManager(manager.put()));
        // A view host's handler set is the widget manager itself.
        return static_cast<IWidgetManager*>(manager.get())->activateWidgetByName(settings_.widgetName, settings_.level);
    }
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override
    {
        if (!priority)
            return E_POINTER;
        *priority = ViewInputPriority::NotInterested;
        if (!event || !(event->kind & settings_.kinds))
            return S_OK;
        // With buttons 0x3, modifiers 0x3 bid 3000, 0x7 bid 1000 because of the extra bit, and 0x1
        // stays not interested. If buttons is 0, the second test holds for any modifiers.
        if (event->modifiers == settings_.buttons)
            *priority = kExactButtonsPriority;
        else if ((event->modifiers & settings_.buttons) == settings_.buttons)
            *priority = kHeldButtonsPriority;
        return S_OK;
    }
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

    // Accepts a part and ignores it, as the switch is the same whichever part was hit.
    HRESULT setWidgetPart(IWidget*, std::int32_t) override { return S_OK; }

private:
    ToolSwitchSettings settings_;
};

} // namespace

HRESULT createToolSwitchHandlerWith(IViewInputHandler** out, const ToolSwitchSettings& settings)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IViewInputHandler, ToolSwitchHandler>(out, settings);
}

// Uses the default member values of ToolSwitchSettings.
HRESULT createToolSwitchHandler(IViewInputHandler** out) { return createToolSwitchHandlerWith(out, {}); }

HRESULT createCursorHandler(IViewInputHandler** out) { return createToolSwitchHandler(out); }

} // namespace vm

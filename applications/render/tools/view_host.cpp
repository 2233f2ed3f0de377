/*
 * Keeps what handlers ask about one view: its window, mask, render target and widget manager. The
 * window and manager are fixed by init, while the render target arrives later through
 * setRenderTarget and can be replaced.
 */
#include "applications/render/tools/view_host.h"

namespace vm {
namespace {

class ViewHost final : public ComObject<ViewHost, IViewHost, IViewToolAccess> {
public:
    ViewHost() = default;

    HRESULT init(IUnknown* window, IInputHandlerSet* widgetManager)
    {
        // A plain pointer, so the window must stay valid for as long as getWindow may be called.
        window_ = window;
        widgetManager_.retain(widgetManager);
        return S_OK;
    }

    // The window interface is the host interface's first part, so its id
    // reaches the same table.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // IViewHostWindow is a base of IViewHost and not an entry in the ComObject list above, so
        // it is answered here before the base class is asked.
        if (iid == iidOf<IViewHostWindow>()) {
            if (out) {
                *out = static_cast<IViewHostWindow*>(static_cast<IViewHost*>(this));
                AddRef();
            }
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    IUnknown* getWindow() override { return window_; }
    std::int32_t getViewMask() override { return viewMask_; }
    void setViewMask(std::int32_t mask) override { viewMask_ = mask; }

    HRESULT setRenderTarget(IRenderTarget* target) override
    {
        // Refusing null means that a target, once set, can be exchanged but not cleared.
        if (!target)
            return E_INVALIDARG;
        renderTarget_.retain(target);
        return S_OK;
    }
    HRESULT getRenderTarget(IRenderTarget** out) override { return renderTarget_.copyTo(out); }

    HRESULT getWidgetManager(IInputHandlerSet** out) override { return widgetManager_.copyTo(out); }

private:
    friend class ComObject<ViewHost, IViewHost, IViewToolAccess>;
    ~ViewHost() override = default;

    Holder<IRenderTarget> renderTarget_;
    Holder<IInputHandlerSet> widgetManager_;
    IUnknown* window_ = nullptr;
    std::int32_t viewMask_ = kDefaultViewMask;
};

} // namespace

HRESULT createViewHost(IViewHost** out, IUnknown* window, IInputHandlerSet* widgetManager)
{
    return createObject<IViewHost, ViewHost>(out, window, widgetManager);
}

} // namespace vm

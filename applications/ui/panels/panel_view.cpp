/*
 * Connects a PanelStack to a page content object that supplies its panels. Choosing a source
 * obtains the content from the object's view context, and refresh lets that content fill the stack
 * before the stack is laid out. Application events and keys reach the content first, then the
 * stack or the default key routing. Wherever the content goes, its panels are cleared before it.
 */
#include "applications/ui/panels/panel_view.h"

#include "applications/app/context/member_interfaces.h"
#include "applications/ui/context_view.h"

namespace vm {

PanelStackMetrics panelViewMetrics()
{
    // The column width limit and side margin stay at their defaults, 150 and 0.
    PanelStackMetrics metrics;
    metrics.horizontalGap = kPanelViewGap;
    metrics.verticalGap = kPanelViewGap;
    metrics.topMargin = kPanelViewTopMargin;
    return metrics;
}

PanelView::PanelView(PanelStack& stack) : stack_(stack) { stack_.setMetrics(panelViewMetrics()); }

PanelView::~PanelView() = default;

std::uint32_t PanelView::companionViewType(std::uint32_t dimensionClass) const
{
    switch (dimensionClass) {
    case 1:
        return 5;
    case 2:
        return 10;
    default:
        return 0;
    }
}

void PanelView::dropContent()
{
    // The panels go before the content that made them.
    stack_.clearPanelStack();
    content_.reset();
}

void PanelView::repaint()
{
    if (invalidate_)
        invalidate_();
}

HRESULT PanelView::setSource(IUnknown* object, bool explicitChoice)
{
    (void)explicitChoice;
    Holder<IViewContext> context;
    if (object)
        (void)Holder<IUnknown>(object).queryTo(context);
    // An object without a view context, or whose context lacks the view content capability,
    // empties the view; so does null.
    if (!context || (context->capabilities() & kViewContextHasViewContent) == 0) {
        dropContent();
        (void)refresh();
        return E_INVALIDARG;
    }
    // Content already present is offered the new object first. If it accepts, it stays and only a
    // repaint follows; otherwise new content is made.
    if (content_) {
        const HRESULT taken = content_->showObject(object, *this);
        if (SUCCEEDED(taken)) {
            repaint();
            return taken;
        }
    }
    Holder<IListContent> made;
    HRESULT hr = context->createViewContent(made.put());
    // Done whether or not the creation succeeded, so a failure leaves an empty view and not the
    // previous object's panels.
    dropContent();
    if (SUCCEEDED(hr)) {
        Holder<IPanelPageContent> content;
        // A creation that reports success without usable page content is turned into a failure.
        if (!made || FAILED(made.queryTo(content)) || !content)
            hr = E_FAIL;
        else
            content_ = std::move(content);
    }
    (void)refresh();
    return hr;
}

HRESULT PanelView::getSource(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!content_)
        return E_FAIL;
    return content_->getShownObject(out);
}

void PanelView::onAppEvent(std::uint32_t code, void* data)
{
    if (content_)
        (void)content_->onAppEvent(*this, code, data);
    stack_.onAppEvent(code, data);
}

std::uint32_t PanelView::ribbonContextId() const { return kRibbonView1dDefault; }

HRESULT PanelView::refresh()
{
    if (!content_) {
        stack_.clearPanelStack();
        // 1 is a success code (S_FALSE), so SUCCEEDED holds for an empty view too.
        return 1;
    }
    // The content may be replaced while it fills (a panel reacting).
    const Holder<IPanelPageContent> content = content_;
    const HRESULT filled = content->fillPanelStack(*this);
    if (FAILED(filled))
        stack_.clearPanelStack();
    else
        stack_.layoutPanelStack();
    return filled;
}

bool PanelView::keyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t keyFlags)
{
    if (content_) {
        // This reference keeps the content alive through the call even if its handler replaces
        // `content_`.
        const Holder<IPanelPageContent> content = content_;
        bool handled = false;
        // Both are needed: a failed call, or one that leaves `handled` false, passes the key on to
        // routeKeyDown.
        if (SUCCEEDED(content->onKey(key, repeat, keyFlags, paneCursorIndex(), &handled)) && handled) {
            (void)showObjectInPane(nullptr, false);
            repaint();
            return true;
        }
    }
    return routeKeyDown(key);
}

bool PanelView::paintContent(IPaintContext& paint, const PaintRect& client, const PanelScrollState& scroll)
{
    if (!content_)
        return false;
    const Holder<IPanelPageContent> content = content_;
    // A failed paint gives false, the same answer as having no content.
    return SUCCEEDED(
        content->paintPanelView(*this, paint, client, scroll.x, scroll.y, scroll.maximumX, scroll.maximumY));
}

void PanelView::viewDestroyed()
{
    stack_.clearPanelStack();
    windowDestroyed();
}

} // namespace vm

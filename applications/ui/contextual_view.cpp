/*
 * Keeps the page content of one object and has the borrowed browser show it. setSource replaces
 * the content and setShown(true) loads the page again; both go through showContextualPage, which
 * picks the address, the inline text or the blank page. Application events go first to the content
 * and then to the browser.
 */
#include "applications/ui/contextual_view.h"

#include "applications/ui/html_pages.h"

namespace vm {

std::uint32_t ContextualView::companionViewType(std::uint32_t dimensionClass) const
{
    if (dimensionClass == 1)
        return 9;
    if (dimensionClass == 2)
        return 10;
    return 0;
}

HRESULT ContextualView::setSource(IUnknown* object, bool explicitChoice)
{
    (void)explicitChoice;
    if (!object)
        return E_INVALIDARG;
    // The old content goes before the new object is asked, so a refused object leaves the view
    // empty, while the browser keeps its page until the next load.
    content_.reset();
    Holder<IPageContent> content;
    if (FAILED(object->QueryInterface(IPageContent::IID_, reinterpret_cast<void**>(content.put()))) || !content)
        return E_FAIL;
    content_ = std::move(content);
    return showContextualPage();
}

// The caller gets its own reference, or E_FAIL and a null result while there is no content.
HRESULT ContextualView::getSource(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!content_)
        return E_FAIL;
    *out = content_.get();
    (*out)->AddRef();
    return S_OK;
}

void ContextualView::onAppEvent(std::uint32_t code, void* data)
{
    if (code == kAppEventContextualQuery0 || code == kAppEventContextualQuery1)
        return;
    if (content_)
        (void)content_->OnAppEvent(this, code, data);
    if (browser_)
        browser_->pageAppEvent(code, data);
}

bool ContextualView::onAttach(bool attached) { return SUCCEEDED(setShown(attached)); }

HRESULT ContextualView::setShown(bool shown)
{
    if (shown) {
        const HRESULT hr = showContextualPage();
        if (FAILED(hr))
            return hr;
    }
    // 1 is S_FALSE, a success code, so onAttach answers true unless loading the page failed.
    return 1;
}

HRESULT ContextualView::showContextualPage()
{
    if (!browser_ || !browser_->pageWindowExists())
        return 1;
    if (!content_) {
        (void)browser_->navigatePage(kBlankPageAddress);
        return 1;
    }
    const std::uint32_t kind = content_->GetPageKind();
    StringHolder text;
    if (kind == kPageKindAddress) {
        VM_RETURN_IF_FAILED(content_->GetAddress(text.put()));
        const char16_t* address = stringText(text);
        return browser_->navigatePage(address ? address : kBlankPageAddress);
    }
    if (kind == kPageKindInline) {
        VM_RETURN_IF_FAILED(content_->GetInlineHtml(text.put()));
        const char16_t* html = stringText(text);
        return browser_->showInlinePage(html ? html : u"", kInlinePageAddress);
    }
    return 1;
}

} // namespace vm

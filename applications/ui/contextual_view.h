// The contextual view: the client that fills its pane with the one HTML
// page the pane's object offers (an address or an inline text), or a blank
// page when the object offers none. The page shows in a browser window
// that covers the client; the Qt widget provides it through PageBrowser.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/ui/client_window.h"

#include <cstdint>

namespace vm {

// The view type of the contextual view, and what it suggests to other panes.
inline constexpr std::uint32_t kContextualViewType = 20;

// Application events the view answers itself without passing them on.
inline constexpr std::uint32_t kAppEventContextualQuery0 = 0x5030;
inline constexpr std::uint32_t kAppEventContextualQuery1 = 0x5031;

// Page kinds of a content object.
inline constexpr std::uint32_t kPageKindAddress = 0;
inline constexpr std::uint32_t kPageKindInline = 1;

// The page an object offers to the contextual view.
struct IPageContent : IUnknown {
    static constexpr IID IID_ = makeGuid("FE3A46E9-06E4-4A19-A5AB-48FD841AE23D");
    // kPageKindAddress, kPageKindInline, or anything else for nothing.
    virtual std::uint32_t GetPageKind() = 0;
    virtual HRESULT GetInlineHtml(IString** out) = 0;
    virtual HRESULT GetAddress(IString** out) = 0;
    // An application event the view passes on; `view` is the view.
    virtual HRESULT OnAppEvent(void* view, std::uint32_t code, void* data) = 0;
};

// The browser window of the view.
class PageBrowser {
public:
    virtual ~PageBrowser() = default;
    virtual bool pageWindowExists() const = 0;
    virtual HRESULT navigatePage(const char16_t* address) = 0;
    // Shows `text` as the page standing for `address`.
    virtual HRESULT showInlinePage(const char16_t* text, const char16_t* address) = 0;
    virtual void pageAppEvent(std::uint32_t code, void* data) = 0;
};

class ContextualView final : public ClientWindow {
public:
    // The browser is borrowed and outlives the view; null until it exists.
    explicit ContextualView(PageBrowser* browser = nullptr) : browser_(browser) {}
    void setBrowser(PageBrowser* browser) { browser_ = browser; }

    // Dimension class 1 suggests 9, 2 suggests 10, any other none.
    std::uint32_t companionViewType(std::uint32_t dimensionClass) const override;
    std::uint32_t defaultCompanionViewType() const override { return kContextualViewType; }

    // Takes the object's page content and shows it: E_INVALIDARG for none
    // (the content kept), E_FAIL when the object offers no page (the old
    // content released).
    HRESULT setSource(IUnknown* object, bool explicitChoice) override;
    HRESULT getSource(IUnknown** out) override;
    void onAppEvent(std::uint32_t code, void* data) override;
    bool onAttach(bool attached) override;

    // Shown: the page is loaded again; a failure (negative) is returned,
    // anything else answers 1. Hiding does nothing.
    HRESULT setShown(bool shown);
    // Blank without content, the address (kind 0) or the inline text with
    // the address "vm:inline" (kind 1), nothing for other kinds (1). A
    // content getter's failure leaves the page and is returned.
    HRESULT showContextualPage();

    IPageContent* content() const { return content_.get(); }

private:
    PageBrowser* browser_;
    Holder<IPageContent> content_;
};

} // namespace vm

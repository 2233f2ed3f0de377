// The panel view: the client through which a pane shows its object as a
// column of settings panels (the pane's "1D" view, types 4 and 28). The
// object's view context makes a panel content object; the content fills
// the view's stack with its panels, may paint over it, takes the keys the
// view receives and hears the application events. The stack itself (its
// packing, scrolling and header parts) is the PanelStack of the view's
// window; this class is the window-free logic the Qt widget forwards to.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/ui/client_window.h"
#include "applications/ui/panels/panel_stack.h"

#include <cstdint>
#include <functional>

namespace vm {

class PanelView;

// The view types a panel view serves.
inline constexpr std::uint32_t kPanelViewType = 4;
inline constexpr std::uint32_t kPanelViewTypeAlternate = 28;
// What it suggests to a pane without a dimension class.
inline constexpr std::uint32_t kPanelViewDefaultCompanion = 8;

// The panel view's spacing: 2 pixels between panels and columns, and 30
// pixels above the first panel, which keeps it clear of the pane's
// view-type switch.
inline constexpr std::int32_t kPanelViewGap = 2;
inline constexpr std::int32_t kPanelViewTopMargin = 30;
PanelStackMetrics panelViewMetrics();

// The scroll state of the view's stack: the positions and their maxima.
struct PanelScrollState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t maximumX = 0;
    std::int32_t maximumY = 0;
};

// The content a panel view shows; made by the shown object's view context
// (createViewContent) and kept while it takes the objects set after it.
struct IPanelPageContent : IUnknown {
    static constexpr IID IID_ = makeGuid("C8D687F0-0133-4E31-89F0-70A343C7BAAA");

    // Creates or refreshes the view's panels (view.stack()); negative:
    // nothing to show.
    virtual HRESULT fillPanelStack(PanelView& view) = 0;
    // Paints over the stack in client coordinates; negative: nothing drawn.
    virtual HRESULT paintPanelView(PanelView& view, IPaintContext& paint, const PaintRect& client, std::int32_t scrollX,
                                   std::int32_t scrollY, std::int32_t maximumX, std::int32_t maximumY) = 0;
    // A newly shown object; negative: this content cannot show it.
    virtual HRESULT showObject(IUnknown* object, PanelView& view) = 0;
    // The object shown, with a reference.
    virtual HRESULT getShownObject(IUnknown** out) = 0;
    virtual HRESULT onAppEvent(PanelView& view, std::uint32_t code, void* data) = 0;
    // A key down (virtual key, repeat count, key flags) with the pane's
    // followed cursor (-1 for none); `handled` says whether it was used.
    virtual HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t keyFlags, std::int32_t cursor,
                          bool* handled) = 0;
};

class PanelView final : public ClientWindow {
public:
    // Asks the window to repaint its client area without erasing it.
    using Invalidate = std::function<void()>;

    // The stack is borrowed (its window owns it and outlives the view);
    // the view gives it its spacing.
    explicit PanelView(PanelStack& stack);
    ~PanelView() override;

    void setInvalidate(Invalidate invalidate) { invalidate_ = std::move(invalidate); }
    PanelStack& stack() { return stack_; }
    IPanelPageContent* content() const { return content_.get(); }

    // Class 1 suggests 5, class 2 suggests 10, any other none.
    std::uint32_t companionViewType(std::uint32_t dimensionClass) const override;
    std::uint32_t defaultCompanionViewType() const override { return kPanelViewDefaultCompanion; }
    // An object whose view context makes a view content: the content
    // shown takes it when it can (its answer, a repaint), else the context
    // makes a new content (the factory's failure, or E_FAIL when it is not
    // a panel content), the stack is cleared and filled again. Any other
    // object, or none: no content, an empty stack, E_INVALIDARG.
    HRESULT setSource(IUnknown* object, bool explicitChoice) override;
    // The content's object; E_FAIL without content.
    HRESULT getSource(IUnknown** out) override;
    // The content's event operation, then the stack's panels.
    void onAppEvent(std::uint32_t code, void* data) override;
    // The view keeps no activation of its own.
    void setActive(bool active) override { (void)active; }
    // The "1D" context: no content names one of its own.
    std::uint32_t ribbonContextId() const override;

    // The content fills the stack: a negative answer clears it, any other
    // lays it out; the fill's answer. Without content the stack is cleared
    // and the answer is 1.
    HRESULT refresh();

    // A key down. The content's key operation sees it first with the
    // pane's cursor; a handled key hands the content's object to the pane
    // and repaints. Otherwise the input dispatcher, when the view has one,
    // may consume it. False: the window's default handling runs.
    bool keyDown(std::uint32_t key, std::uint32_t repeat, std::uint32_t keyFlags);

    // Paints the content over the stack (after the stack's background);
    // false when it drew nothing or there is no content, where the pane's
    // empty-view hint belongs.
    bool paintContent(IPaintContext& paint, const PaintRect& client, const PanelScrollState& scroll);

    // The window ends: every panel is closed and released.
    void viewDestroyed();

private:
    void dropContent();
    void repaint();

    PanelStack& stack_;
    Holder<IPanelPageContent> content_;
    Invalidate invalidate_;
};

} // namespace vm

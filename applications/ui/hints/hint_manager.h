// Hint boxes and tooltips over the main window. The hint manager of the
// main frame lists the boxes: tooltips (kind 1) that follow a hot area of
// the main window, and boxes of tips with pages ("Prev", "Next", close, a
// custom button and "Don't show again") asked for by kind, a box of the
// same kind replacing the earlier one. A box keeps its place relative to
// the main window by an anchor rule per axis; a dragged box keeps its new
// place relative to the nearest edge.
//
// Each box's window is a seam (IHintBoxWindow) that the desktop's widget
// implements; the manager's view of the main window is another
// (IHintHost). Every timer goes through ITimerHost.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/ui/hints/fading_popup.h"
#include "applications/ui/hints/hint_pages.h"
#include "applications/ui/hints/hint_placement.h"
#include "applications/ui/tree/cell_row.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm {

// How a page's texts are shown. Tooltips carry names from outside (of
// images, points, files) and the toast carries notification texts: plain
// text, never markup. Hint-box pages are the program's own texts and keep
// a small HTML subset.
enum class HintTextFormat : std::int32_t { Plain, Html };
HintTextFormat hintTextFormat(std::uint32_t pageResource);

// What a box's window shows of its current page: a missing text hides its
// element. Colours are 0xRRGGBB; 0xFFFFFFFF is the page's own colour.
struct HintBoxContent {
    std::optional<std::u16string> title; // "idTitle"
    std::optional<std::u16string> text; // "idText"
    std::optional<std::u16string> closeButton; // "idClose"
    std::optional<std::u16string> customButton; // "idCustom"
    std::optional<std::u16string> nextButton; // "idNext"
    std::optional<std::u16string> prevButton; // "idPrev"
    std::optional<std::u16string> checkBox; // "idDontShowAgainBox"
    bool checked = false; // the "Don't show again" check
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t backgroundColor = 0xFFFFFF;
    std::uint32_t textColor = 0x000000;
    std::uint32_t activeTextColor = 0xFFFFFF;
    std::uint32_t buttonColor = 0xFFFFFF;
    std::uint32_t activeButtonColor = 0x000000;
    std::uint32_t pageResource = kHintBoxPage;
    HintTextFormat format = HintTextFormat::Plain;
    bool tooltip = false; // tooltips ignore the mouse
};

// The window of one box: a frameless popup that fades (IFadingPopupWindow)
// and shows its page without taking the focus.
class IHintBoxWindow : public IFadingPopupWindow {
public:
    // Shows the page's texts and colours.
    virtual void setContent(const HintBoxContent& content) = 0;
    // The size the page needs at its width (the widgets' size hint).
    virtual PaintSize measureContent() const = 0;
    // Moves and sizes the window (screen coordinates) without activating it.
    virtual void setWindowRect(const PaintRect& rect) = 0;
    virtual PaintRect windowRect() const = 0;
};

// What the manager asks of the main window.
class IHintHost {
public:
    virtual ~IHintHost() = default;
    // The main window's rectangle on the screen.
    virtual PaintRect mainWindowRect() const = 0;
    // The desktop's rectangle.
    virtual PaintRect desktopRect() const = 0;
    // The cursor in client coordinates of the main window.
    virtual PaintPoint cursorInMainClient() const = 0;
};

class HintManager;
class HintBox;

// Makes the window of a new box; the window calls back into `box`, which
// outlives it.
using HintBoxWindowFactory = std::function<std::unique_ptr<IHintBoxWindow>(HintBox& box)>;

// The elements of a box a click goes to.
enum class HintElement : std::int32_t { Close, Custom, Next, Prev, DontShowAgain };

// One listed box with its entry's data: kind, anchors, closed flag.
class HintBox {
public:
    static constexpr std::uint32_t kAutoCloseTimerId = 12300;
    static constexpr std::uint32_t kAutoCloseMs = 10000;
    static constexpr std::int32_t kTooltipWidth = 500;

    HintBox(HintManager& manager, std::uint32_t kind, const HintAnchor& anchor);
    // Writes the "Don't show again" mark when it is checked and the
    // provider has an identifier, then destroys the window.
    ~HintBox();
    HintBox(const HintBox&) = delete;
    HintBox& operator=(const HintBox&) = delete;

    // Shows `text` as a tooltip (plain text) whose anchors are (x, y).
    HRESULT showTooltip(const char16_t* text, std::int32_t x, std::int32_t y);
    // Opens the provider's first page; nothing (S_OK) without pages or with
    // a stored "Don't show again" mark.
    HRESULT openHintBox(IHintPageProvider* provider);
    // Indexes outside the pages are ignored.
    void goToHintPage(std::int32_t index);
    // Fades the window out, stops the auto-close timer, marks the box closed.
    void closeHint();

    // The window's callbacks.
    void onElementClicked(HintElement element);
    // The state of the "Don't show again" check.
    void onDontShowAgainChanged(bool checked);
    // A mouse-down on the title, head, text or margin at (x, y) in the box's
    // client coordinates: the provider's, else a drag starts; answers
    // whether the drag started.
    bool onMouseDown(HintBoxPart part, std::int32_t x, std::int32_t y);
    // While dragging: the cursor in screen coordinates.
    void onDragMove(PaintPoint cursorOnScreen);
    // Ends a drag: the box remembers its new place.
    void onDragEnd();
    // Applies the size the page needs (after the window changed its page).
    void applySize();
    // The main window moved or was resized: back to the anchors, kept on
    // the desktop.
    void reposition();

    std::uint32_t kind() const { return kind_; }
    const HintAnchor& anchor() const { return anchor_; }
    void setAnchor(const HintAnchor& anchor) { anchor_ = anchor; }
    bool closed() const { return closed_; }
    void setClosed(bool closed) { closed_ = closed; }
    std::int32_t page() const { return page_; }
    std::int32_t pageCount() const;
    bool tooltipMode() const { return tooltip_; }
    bool dontShowAgainChecked() const { return dontShowAgain_; }
    bool dragging() const { return dragging_; }
    PaintSize size() const { return {width_, height_}; }
    const HintBoxContent& content() const { return content_; }
    const FadingPopup& fade() const { return *fade_; }
    bool windowExists() const { return window_ && window_->windowExists(); }
    IHintBoxWindow* window() const { return window_.get(); }
    bool autoCloseRunning() const { return autoClose_ != 0; }

    // Hides the window (fading out) and stops the auto-close timer.
    void hideWindow();
    void stopAutoClose();

private:
    void ensureWindow();
    HRESULT loadPage(std::int32_t index);
    void showContent();
    void writeDontShowAgain();
    PaintRect mainWindowRect() const;

    HintManager& manager_;
    std::uint32_t kind_;
    HintAnchor anchor_;
    bool closed_ = false;
    Holder<IHintPageProvider> provider_;
    std::unique_ptr<IHintBoxWindow> window_;
    std::unique_ptr<FadingPopup> fade_;
    ITimerHost::TimerId autoClose_ = 0;
    bool tooltip_ = false;
    bool dontShowAgain_ = false;
    std::int32_t page_ = 0;
    PaintPoint dragAnchor_;
    bool dragging_ = false;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    PaintRect placed_;
    HintBoxContent content_;
    std::function<void()> customAction_;
};

class HintManager {
public:
    static constexpr std::uint32_t kShowTimerId = 1;
    static constexpr std::uint32_t kTrackTimerId = 2;
    static constexpr std::uint32_t kFirstTooltipDelayMs = 1000;
    static constexpr std::uint32_t kNextTooltipDelayMs = 100;
    static constexpr std::uint32_t kTrackIntervalMs = 100;

    // All borrowed; they outlive the manager.
    HintManager(ITimerHost* timers, IHintHost* host, HintBoxWindowFactory windows);
    // Removes every box (writing their "Don't show again" marks) and stops
    // the timers.
    ~HintManager();
    HintManager(const HintManager&) = delete;
    HintManager& operator=(const HintManager&) = delete;

    // The frame's events: 0x6100, 0x6101, 0x6102, and the main window
    // moved or was resized.
    HRESULT onShowHintEvent(const HintRequest& request);
    HRESULT onHintBoxEvent(const HintBoxRequest& request);
    HRESULT removeHints(std::int32_t kind);
    void repositionHints();

    // A tooltip with `text` at (x, y) (main-window client offsets) while
    // the cursor stays in `hot`; after 1000 ms, or 100 ms when a tooltip
    // entry is reused.
    HRESULT showHint(const char16_t* text, std::int32_t x, std::int32_t y, const PaintRect& hot);
    // A box of `kind` with the provider's pages, replacing the boxes of
    // that kind; hidden after `durationMs` unless 0.
    HRESULT showHintBox(IHintPageProvider* provider, std::int32_t kind, std::int32_t x, std::int32_t y,
                        std::int32_t anchorFlags, std::int32_t durationMs);

    std::size_t boxCount() const { return boxes_.size(); }
    HintBox* box(std::size_t index) const { return index < boxes_.size() ? boxes_[index].get() : nullptr; }
    // The last listed box of `kind`, searched from the end; null when none.
    HintBox* lastBoxOfKind(std::uint32_t kind) const;
    // -1 when the box is not listed.
    std::int32_t indexOfBox(const HintBox* box) const;
    bool showTimerArmed() const { return showTimer_ != 0; }
    bool trackTimerArmed() const { return trackTimer_ != 0; }
    bool kindTimerRunning(std::int32_t kind) const;

    ITimerHost* timers() const { return timers_; }
    IHintHost* host() const { return host_; }
    std::unique_ptr<IHintBoxWindow> makeWindow(HintBox& box) const;
    // A box's window went at the end of its fade-out: closed boxes without
    // a window leave the list (writing their "Don't show again" marks) at
    // the timer host's next turn.
    void scheduleCleanup();

private:
    void removeClosedWithoutWindow();
    void removeAt(std::size_t index);
    void removeKind(std::uint32_t kind);
    void stopKindTimer(std::int32_t kind);
    void onShowTimer();
    void onTrackTimer();
    void onKindTimer(std::int32_t kind);
    void stopShowTimer();
    void stopTrackTimer();

    ITimerHost* timers_;
    IHintHost* host_;
    HintBoxWindowFactory windows_;
    std::vector<std::unique_ptr<HintBox>> boxes_;
    struct KindTimer {
        std::int32_t kind = 0;
        ITimerHost::TimerId timer = 0;
    };
    std::vector<KindTimer> kindTimers_;
    ITimerHost::TimerId showTimer_ = 0;
    ITimerHost::TimerId trackTimer_ = 0;
    ITimerHost::TimerId cleanup_ = 0;
    PaintRect hot_;
    std::u16string pendingText_;
    std::int32_t tooltipX_ = 0;
    std::int32_t tooltipY_ = 0;
};

} // namespace vm

/*
 * Turns hint requests into listed boxes and carries a box from its request to its removal.
 * HintManager owns the list and the delay, tracking and duration timers; a HintBox owns its window
 * and the fade that drives it, loads tooltip text or a provider page into content_, lets the
 * window measure it and places the result against the main window. Closing takes two steps: the
 * box is marked closed and fades, then the fade's hidden hook has the manager drop closed boxes
 * without a window on a later timer turn. Timer callbacks hold a raw `this`, so the destructors
 * stop them.
 */
#include "applications/ui/hints/hint_manager.h"

#include "platform/registry.h"

#include <utility>

namespace vm {
namespace {

constexpr const char16_t* kDontShowAgainPrefix = u"DS-";
constexpr const char16_t* kDontShowAgainValue = u"don't show again";

// Null and empty differ: a null pointer gives no value, which hides the element, while an empty
// string stays a present but blank text. The copy also frees content_ from the provider's
// pointers.
std::optional<std::u16string> optionalText(const char16_t* text)
{
    if (!text)
        return std::nullopt;
    return std::u16string(text);
}

// The registry subkey of a provider's "Don't show again" mark; empty when
// the provider has no identifier.
std::u16string dontShowAgainKey(IHintPageProvider* provider)
{
    if (!provider)
        return {};
    StringHolder identifier;
    // Compared with S_OK rather than tested for success, because S_FALSE is a success code that
    // means the provider has no identifier.
    if (provider->getHintIdentifier(identifier.put()) != S_OK || !identifier)
        return {};
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (FAILED(identifier->GetBuffer(&chars, &count)) || !chars || identifier->GetLength() == 0)
        return {};
    // An identifier "tips" gives the subkey "DS-tips". The reader in openHintBox and the writer in
    // the destructor both build the key here, so they cannot drift apart.
    return std::u16string(kDontShowAgainPrefix) + std::u16string(chars, identifier->GetLength());
}

// A window that is never there, for a manager without a window factory.
class AbsentHintBoxWindow final : public IHintBoxWindow {
public:
    // Stays false even after createWindow(), so showHintBox() marks such a box closed and the next
    // cleanup drops it. The class spares HintBox null checks on window_.
    bool windowExists() const override { return false; }
    void createWindow() override {}
    void destroyWindow() override {}
    void setWindowAlpha(std::uint8_t) override {}
    void setContent(const HintBoxContent&) override {}
    PaintSize measureContent() const override { return {}; }
    void setWindowRect(const PaintRect&) override {}
    PaintRect windowRect() const override { return {}; }
};

bool inRect(const PaintRect& rect, PaintPoint at)
{
    // Half-open: with left 10 and right 20, x = 10 is inside and x = 20 is not. An empty rectangle
    // contains no point.
    return at.x >= rect.left && at.x < rect.right && at.y >= rect.top && at.y < rect.bottom;
}

} // namespace

HintTextFormat hintTextFormat(std::uint32_t pageResource)
{
    // Only the hint-box page shows markup: every other page may carry
    // outside names.
    return pageResource == kHintBoxPage ? HintTextFormat::Html : HintTextFormat::Plain;
}

// ---------------------------------------------------------------------------

HintBox::HintBox(HintManager& manager, std::uint32_t kind, const HintAnchor& anchor)
    : manager_(manager), kind_(kind), anchor_(anchor)
{
    // The factory receives the box while fade_ is still null, so it may keep the reference but
    // must not call fade() or anything that shows or hides the box.
    window_ = manager_.makeWindow(*this);
    if (!window_)
        window_ = std::make_unique<AbsentHintBoxWindow>();
    FadingPopup::Hooks hooks;
    // Reads placed_ when the hook runs, not now, so applySize() has to set placed_ before it calls
    // show().
    hooks.place = [this] { window_->setWindowRect(placed_); };
    hooks.hidden = [this] { manager_.scheduleCleanup(); };
    fade_ = std::make_unique<FadingPopup>(manager_.timers(), window_.get(), std::move(hooks));
}

HintBox::~HintBox()
{
    // Comes first because the key is read from provider_, which must still be held.
    writeDontShowAgain();
    stopAutoClose();
    // The fade borrows the window pointer, so it goes before the window does. A window that is
    // still up is then destroyed without a fade-out.
    fade_.reset();
    if (window_->windowExists())
        window_->destroyWindow();
    window_.reset();
}

void HintBox::writeDontShowAgain()
{
    if (!dontShowAgain_)
        return;
    // A tooltip box has no provider, which yields an empty key and leaves the registry untouched.
    const std::u16string key = dontShowAgainKey(provider_.get());
    if (key.empty())
        return;
    // The byte's value carries no meaning: openHintBox() only checks that the stored data is not
    // empty, so a single zero counts as a mark.
    const std::uint8_t mark = 0;
    // A failing write only means the box is shown again next time.
    (void)writeAppRegistrySubkeyBinary(key.c_str(), kDontShowAgainValue, &mark, 1);
}

std::int32_t HintBox::pageCount() const
{
    if (provider_)
        return static_cast<std::int32_t>(provider_->getHintPageCount());
    return tooltip_ ? 1 : 0;
}

HRESULT HintBox::showTooltip(const char16_t* text, std::int32_t x, std::int32_t y)
{
    if (!text)
        return E_INVALIDARG;
    tooltip_ = true;
    // Only the offsets change here; the anchor flags stay as showHint() set them.
    anchor_.x = x;
    anchor_.y = y;
    content_ = HintBoxContent{};
    content_.text = std::u16string(text);
    content_.width = kTooltipWidth;
    content_.backgroundColor = 0xFFFFFF;
    content_.textColor = 0;
    content_.activeTextColor = 0xFFFFFF;
    content_.buttonColor = 0xFFFFFF;
    content_.activeButtonColor = 0;
    content_.pageResource = kTooltipPage;
    content_.format = hintTextFormat(kTooltipPage);
    content_.tooltip = true;
    customAction_ = {};
    width_ = kTooltipWidth;
    // The height is left for measureContent() to supply in showContent().
    height_ = 0;
    showContent();
    // Showing again restarts the ten seconds; without the stop, the earlier timer would close the
    // new text early.
    stopAutoClose();
    autoClose_ = manager_.timers()->startTimer(kAutoCloseMs, false, [this] {
        // The one-shot timer has fired, so its id is cleared before closeHint() reaches
        // stopAutoClose(), which would otherwise stop a spent id.
        autoClose_ = 0;
        closeHint();
    });
    return S_OK;
}

HRESULT HintBox::openHintBox(IHintPageProvider* provider)
{
    if (!provider)
        return E_INVALIDARG;
    tooltip_ = false;
    provider_ = Holder<IHintPageProvider>(provider);
    // S_OK here and for a stored mark does not mean that a box appeared; showHintBox() finds out
    // through windowExists().
    if (provider->getHintPageCount() == 0)
        return S_OK;
    const std::u16string key = dontShowAgainKey(provider);
    if (!key.empty()) {
        std::vector<std::uint8_t> bytes;
        if (readAppRegistrySubkeyBinary(key.c_str(), kDontShowAgainValue, &bytes) && !bytes.empty())
            return S_OK;
    }
    page_ = 0;
    const HRESULT hr = loadPage(0);
    if (FAILED(hr))
        return hr;
    showContent();
    return S_OK;
}

HRESULT HintBox::loadPage(std::int32_t index)
{
    HintPage page;
    const HRESULT hr = provider_->getHintPage(static_cast<std::uint32_t>(index), &page);
    // Leaves before content_ is touched, so a page that fails to load keeps the current one
    // intact. goToHintPage() likewise moves page_ only after success.
    if (FAILED(hr))
        return hr;
    content_ = HintBoxContent{};
    content_.title = optionalText(page.title);
    content_.text = optionalText(page.text);
    content_.closeButton = optionalText(page.closeButton);
    content_.customButton = optionalText(page.customButton);
    content_.nextButton = optionalText(page.nextButton);
    content_.prevButton = optionalText(page.prevButton);
    content_.checkBox = optionalText(page.checkBox);
    // The check belongs to the box, not the page, so it is carried over when pages turn.
    content_.checked = dontShowAgain_;
    content_.width = page.width;
    content_.height = page.height;
    content_.backgroundColor = page.backgroundColor;
    content_.textColor = page.textColor;
    content_.activeTextColor = page.activeTextColor;
    content_.buttonColor = page.buttonColor;
    content_.activeButtonColor = page.activeButtonColor;
    content_.pageResource = page.pageResource;
    content_.format = hintTextFormat(page.pageResource);
    content_.tooltip = false;
    customAction_ = std::move(page.customAction);
    width_ = page.width;
    height_ = page.height;
    return S_OK;
}

void HintBox::showContent()
{
    // The content must be set before measuring, since the measurement depends on it. A dimension
    // that is not positive keeps the page's own value: a 300 x 120 page measured as 0 x 180
    // becomes 300 x 180.
    window_->setContent(content_);
    // What the page reports once it is laid out: its size at its width.
    const PaintSize measured = window_->measureContent();
    if (measured.width > 0)
        width_ = measured.width;
    if (measured.height > 0)
        height_ = measured.height;
    applySize();
}

void HintBox::applySize()
{
    const PaintRect main = mainWindowRect();
    placed_ = placeHint(main, anchor_, width_, height_);
    if (window_->windowExists())
        window_->setWindowRect(placed_);
    // Replaces the requested anchor with one derived from the actual placement; later calls to
    // reposition() start from this one.
    anchor_ = rememberHintPlacement(main, placed_);
    fade_->show();
}

void HintBox::goToHintPage(std::int32_t index)
{
    // Next and Prev pass page_ + 1 and page_ - 1 unchecked and rely on this test: on the last of
    // three pages, index 2, Next asks for 3 and is ignored. The provider test matters because
    // pageCount() answers 1 for a tooltip without one.
    if (!provider_ || index < 0 || index >= pageCount())
        return;
    if (FAILED(loadPage(index)))
        return;
    page_ = index;
    showContent();
}

void HintBox::hideWindow()
{
    fade_->hide();
    stopAutoClose();
}

void HintBox::stopAutoClose()
{
    if (autoClose_ != 0) {
        manager_.timers()->stopTimer(autoClose_);
        autoClose_ = 0;
    }
}

void HintBox::closeHint()
{
    // closed_ may be set after hiding even if the fade ends at once, because the cleanup it
    // schedules runs from a timer and not inside this call.
    hideWindow();
    closed_ = true;
    dragging_ = false;
}

void HintBox::onElementClicked(HintElement element)
{
    switch (element) {
    case HintElement::Close:
        closeHint();
        break;
    case HintElement::Next:
        goToHintPage(page_ + 1);
        break;
    case HintElement::Prev:
        goToHintPage(page_ - 1);
        break;
    case HintElement::DontShowAgain:
        onDontShowAgainChanged(!dontShowAgain_);
        break;
    case HintElement::Custom:
        if (customAction_) {
            // The action may replace this box: nothing of it is used after.
            const std::function<void()> action = customAction_;
            // Runs the local copy, since destroying the box would also destroy customAction_ in
            // the middle of its own call.
            action();
        }
        break;
    }
}

void HintBox::onDontShowAgainChanged(bool checked)
{
    // Nothing is stored yet: the mark is written when the box is destroyed, so unchecking before
    // then leaves no mark.
    dontShowAgain_ = checked;
    content_.checked = checked;
}

bool HintBox::onMouseDown(HintBoxPart part, std::int32_t x, std::int32_t y)
{
    // Any success code from the provider, S_FALSE included, suppresses the drag. Without a
    // provider the drag always starts.
    if (provider_ && SUCCEEDED(provider_->onHintMouseDown(part, x, y)))
        return false;
    dragAnchor_ = {x, y};
    dragging_ = true;
    return true;
}

void HintBox::onDragMove(PaintPoint cursorOnScreen)
{
    if (!dragging_ || !window_->windowExists())
        return;
    const PaintRect rect = window_->windowRect();
    // Keeps the grabbed point under the cursor: grabbed at (20, 10) with the cursor at (520, 310),
    // the window's corner goes to (500, 300). The size is unchanged, and anchor_ is left alone
    // until the drag ends.
    const std::int32_t left = cursorOnScreen.x - dragAnchor_.x;
    const std::int32_t top = cursorOnScreen.y - dragAnchor_.y;
    window_->setWindowRect({left, top, left + rect.width(), top + rect.height()});
}

void HintBox::onDragEnd()
{
    if (!dragging_)
        return;
    dragging_ = false;
    if (window_->windowExists())
        anchor_ = rememberHintPlacement(mainWindowRect(), window_->windowRect());
}

void HintBox::reposition()
{
    if (!window_->windowExists())
        return;
    const PaintRect rect = placeHint(mainWindowRect(), anchor_, width_, height_);
    const PaintRect desktop = manager_.host() ? manager_.host()->desktopRect() : PaintRect{};
    // The clamped rectangle is not written back to anchor_, so a box pushed in by the desktop's
    // edge returns to its own place once the main window makes room. An empty desktop rectangle
    // means no clamping.
    window_->setWindowRect(desktop.empty() ? rect : clampHintToDesktop(rect, desktop));
}

PaintRect HintBox::mainWindowRect() const { return manager_.host() ? manager_.host()->mainWindowRect() : PaintRect{}; }

// ---------------------------------------------------------------------------

HintManager::HintManager(ITimerHost* timers, IHintHost* host, HintBoxWindowFactory windows)
    : timers_(timers), host_(host), windows_(std::move(windows))
{
}

HintManager::~HintManager()
{
    if (cleanup_ != 0)
        timers_->stopTimer(cleanup_);
    stopShowTimer();
    stopTrackTimer();
    for (const KindTimer& timer : kindTimers_)
        timers_->stopTimer(timer.timer);
    kindTimers_.clear();
    while (!boxes_.empty()) {
        // The box leaves the list before it is destroyed, so boxes_ holds no dying entry while the
        // box's destructor runs.
        std::unique_ptr<HintBox> last = std::move(boxes_.back());
        boxes_.pop_back();
    }
}

std::unique_ptr<IHintBoxWindow> HintManager::makeWindow(HintBox& box) const
{
    return windows_ ? windows_(box) : nullptr;
}

HRESULT HintManager::onShowHintEvent(const HintRequest& request)
{
    return showHint(request.text, request.x, request.y, request.element);
}

HRESULT HintManager::onHintBoxEvent(const HintBoxRequest& request)
{
    return showHintBox(request.provider, request.kind, request.x, request.y, request.anchorFlags, request.durationMs);
}

HintBox* HintManager::lastBoxOfKind(std::uint32_t kind) const
{
    for (std::size_t i = boxes_.size(); i-- > 0;) {
        if (boxes_[i]->kind() == kind)
            return boxes_[i].get();
    }
    return nullptr;
}

std::int32_t HintManager::indexOfBox(const HintBox* box) const
{
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        if (boxes_[i].get() == box)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

void HintManager::removeAt(std::size_t index)
{
    // The last entry takes the removed one's place; the box goes once the
    // list is whole again.
    std::unique_ptr<HintBox> removed = std::move(boxes_[index]);
    // This does not preserve order: removing A from A, B, C leaves C, B. Callers must not keep
    // indices across a removal.
    if (index + 1 != boxes_.size())
        boxes_[index] = std::move(boxes_.back());
    boxes_.pop_back();
}

void HintManager::removeClosedWithoutWindow()
{
    // Walking down suits the swap in removeAt(): the entry moved into slot i comes from a higher
    // index and was already tested. Walking up would skip it.
    for (std::size_t i = boxes_.size(); i-- > 0;) {
        if (boxes_[i]->closed() && !boxes_[i]->windowExists())
            removeAt(i);
    }
}

void HintManager::scheduleCleanup()
{
    // Not from inside the box's own fade: at the timer host's next turn.
    if (cleanup_ == 0 && timers_) {
        cleanup_ = timers_->startTimer(0, false, [this] {
            // Cleared before the removal, so that a hidden hook running during it can arm a new
            // cleanup.
            cleanup_ = 0;
            removeClosedWithoutWindow();
        });
    }
}

void HintManager::removeKind(std::uint32_t kind)
{
    for (std::size_t i = boxes_.size(); i-- > 0;) {
        // Takes open boxes as well as closed ones; their windows vanish without a fade.
        if (boxes_[i]->kind() == kind)
            removeAt(i);
    }
}

HRESULT HintManager::showHint(const char16_t* text, std::int32_t x, std::int32_t y, const PaintRect& hot)
{
    removeClosedWithoutWindow();
    // An empty text is not a request to hide: the current tooltip and any armed timer carry on.
    if (!text || !*text)
        return S_OK;
    std::uint32_t delay = kNextTooltipDelayMs;
    if (HintBox* box = lastBoxOfKind(kHintKindTooltip)) {
        box->setAnchor({kAnchorNearBoth, x, y});
        // A reused entry may be closed and still fading; reopening it keeps the cleanup from
        // removing it before the show timer fires.
        box->setClosed(false);
    } else {
        boxes_.push_back(std::make_unique<HintBox>(*this, kHintKindTooltip, HintAnchor{kAnchorNearBoth, x, y}));
        delay = kFirstTooltipDelayMs;
    }
    // Copied, because the caller's text need not outlive the delay. A newer request overwrites
    // these values and restarts the timer, so only the latest one is shown.
    pendingText_ = text;
    hot_ = hot;
    tooltipX_ = x;
    tooltipY_ = y;
    stopShowTimer();
    showTimer_ = timers_->startTimer(delay, false, [this] { onShowTimer(); });
    return S_OK;
}

void HintManager::onShowTimer()
{
    showTimer_ = 0;
    // Looked up again instead of captured, since removeHints() may have destroyed the box during
    // the delay.
    HintBox* box = lastBoxOfKind(kHintKindTooltip);
    if (box && SUCCEEDED(box->showTooltip(pendingText_.c_str(), tooltipX_, tooltipY_))) {
        stopTrackTimer();
        trackTimer_ = timers_->startTimer(kTrackIntervalMs, true, [this] { onTrackTimer(); });
    }
}

void HintManager::onTrackTimer()
{
    // Checked every 100 ms; the first check outside the hot area closes the tooltip and ends the
    // tracking. Without a host it closes at the first check.
    if (host_ && inRect(hot_, host_->cursorInMainClient()))
        return;
    if (HintBox* box = lastBoxOfKind(kHintKindTooltip))
        box->closeHint();
    stopTrackTimer();
}

void HintManager::stopShowTimer()
{
    if (showTimer_ != 0) {
        timers_->stopTimer(showTimer_);
        showTimer_ = 0;
    }
}

void HintManager::stopTrackTimer()
{
    if (trackTimer_ != 0) {
        timers_->stopTimer(trackTimer_);
        trackTimer_ = 0;
    }
}

HRESULT HintManager::showHintBox(IHintPageProvider* provider, std::int32_t kind, std::int32_t x, std::int32_t y,
                                 std::int32_t anchorFlags, std::int32_t durationMs)
{
    if (!provider)
        return E_INVALIDARG;
    const auto boxKind = static_cast<std::uint32_t>(kind);
    removeClosedWithoutWindow();
    // The old duration timer goes first, as it finds boxes by kind and would hide the new one.
    stopKindTimer(kind);
    // Destroying the old box writes its mark before openHintBox() reads the registry, so a check
    // made there already suppresses this box if the identifier is the same.
    removeKind(boxKind);
    boxes_.push_back(
        std::make_unique<HintBox>(*this, boxKind, HintAnchor{static_cast<std::uint32_t>(anchorFlags), x, y}));
    HintBox* box = boxes_.back().get();
    const HRESULT hr = box->openHintBox(provider);
    // A box that shows nothing is done with.
    if (!box->windowExists())
        box->setClosed(true);
    // Zero and negative durations set no timer. The callback captures the kind, not the box, which
    // may be gone by then.
    if (durationMs > 0) {
        kindTimers_.push_back({kind, timers_->startTimer(static_cast<std::uint32_t>(durationMs), false,
                                                         [this, kind] { onKindTimer(kind); })});
    }
    return hr;
}

void HintManager::onKindTimer(std::int32_t kind)
{
    // Drops the fired timer's entry, so kindTimerRunning() answers false from here on.
    stopKindTimer(kind);
    for (std::size_t i = boxes_.size(); i-- > 0;) {
        HintBox* box = boxes_[i].get();
        if (box->kind() == static_cast<std::uint32_t>(kind)) {
            box->hideWindow();
            // Lets the cleanup remove the box when its fade-out ends; hideWindow() alone does not
            // mark it.
            box->setClosed(true);
        }
    }
}

bool HintManager::kindTimerRunning(std::int32_t kind) const
{
    for (const KindTimer& timer : kindTimers_) {
        if (timer.kind == kind)
            return true;
    }
    return false;
}

void HintManager::stopKindTimer(std::int32_t kind)
{
    // Walking down keeps the remaining indices valid across erase().
    for (std::size_t i = kindTimers_.size(); i-- > 0;) {
        if (kindTimers_[i].kind == kind) {
            timers_->stopTimer(kindTimers_[i].timer);
            kindTimers_.erase(kindTimers_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

HRESULT HintManager::removeHints(std::int32_t kind)
{
    stopKindTimer(kind);
    // A pending tooltip delay is not stopped for kind 1; onShowTimer() then finds no box and does
    // nothing.
    removeKind(static_cast<std::uint32_t>(kind));
    return S_OK;
}

void HintManager::repositionHints()
{
    for (std::size_t i = boxes_.size(); i-- > 0;)
        boxes_[i]->reposition();
}

} // namespace vm

/*
 * Drives the message band's fade, height and contents over a borrowed window. A show disables the
 * owner, creates or reuses the window and fades in; a hide enables the owner, moves the content to
 * closing_ and lets the fade timer close it and destroy the window at the end. The fade and height
 * timers run independently, and both lay the band out from currentHeight_. The shown flag is
 * shared by the whole process.
 */
#include "applications/ui/hints/message_overlay.h"

#include "applications/ui/hints/fading_popup.h"

namespace vm {
namespace {

// Set while a band is shown: the main window stays disabled meanwhile.
bool overlayShown = false;

} // namespace

bool isMessageOverlayShown() { return overlayShown; }

PaintRect overlayRectForOwner(const OverlayOwnerGeometry& owner, std::uint32_t height)
{
    PaintRect rect = owner.maximised ? owner.workArea : owner.frame;
    // Computed in 64 bits because `height` is unsigned: a band taller than the owner gives a
    // negative spare and a higher top. With a frame 800 high at 100, a band of 200, a caption of
    // 23 and a sizing frame of 8, the top is 100 + 300 + 23 + 8 + 1 = 432.
    const std::int64_t spare = static_cast<std::int64_t>(rect.height()) - static_cast<std::int64_t>(height);
    const auto top = static_cast<std::int32_t>(rect.top + (spare >> 1) + owner.captionHeight + owner.sizingFrameHeight +
                                               1);
    rect.top = top;
    rect.bottom = static_cast<std::int32_t>(top + static_cast<std::int64_t>(height));
    return rect;
}

MessageOverlay::MessageOverlay(ITimerHost* timers, IMessageOverlayWindow* window) : timers_(timers), window_(window) {}

MessageOverlay::~MessageOverlay()
{
    // The timer callbacks capture `this`, so neither may outlive the band.
    if (fadeTimer_ != 0)
        timers_->stopTimer(fadeTimer_);
    if (heightTimer_ != 0)
        timers_->stopTimer(heightTimer_);
}

void MessageOverlay::setContent(IOverlayContent* content) { content_ = Holder<IOverlayContent>(content); }

std::uint8_t MessageOverlay::alpha() const { return fadeAlpha(state_, fadeTime_); }

PaintRect MessageOverlay::overlayRect() const { return overlayRectForOwner(window_->ownerGeometry(), currentHeight_); }

void MessageOverlay::setMessageOverlayShown(bool show, std::uint32_t height)
{
    // Setting all three leaves a running height animation nothing to interpolate.
    currentHeight_ = startHeight_ = targetHeight_ = height;
    overlayShown = show;
    if (!show) {
        // The outgoing content stays held in closing_ so that it is still laid out while the band
        // fades, and content_ is free for the next one.
        closing_ = std::move(content_);
        // The owner is enabled when the fade-out starts, not when it ends.
        window_->setOwnerEnabled(true);
        if (!window_->windowExists())
            return;
        if (state_ == kFadeIn || state_ == kFadeShown)
            setState(kFadeOut);
        else if (state_ == kFadeHidden)
            finishOverlayClose();
        return;
    }
    window_->setOwnerEnabled(false);
    const PaintRect client{0, 0, overlayRect().width(), static_cast<std::int32_t>(currentHeight_)};
    if (window_->windowExists()) {
        if (!window_->isWindowEnabled())
            window_->setWindowEnabled(true);
        if (content_ && !content_->hasContentWindow())
            content_->attachContent(window_, client);
        // A show during a fade-out closes the outgoing content at once and keeps fadeTime_, so the
        // fade-in goes on from the time reached.
        if (state_ == kFadeOut) {
            if (closing_)
                closing_->closeContent();
            closing_ = nullptr;
            setState(kFadeIn);
        }
        return;
    }
    fadeTime_ = 0.0f;
    window_->createWindow(overlayRect());
    // lastAlpha_ has to match what the window was given, because applyAlpha skips an equal value.
    lastAlpha_ = 0;
    window_->setWindowAlpha(0);
    if (content_)
        content_->attachContent(window_, client);
    // After a finished fade-out state_ still reads kFadeOut, so a new window normally enters the
    // fade-in here.
    if (state_ != kFadeIn)
        setState(kFadeIn);
}

std::int32_t MessageOverlay::showOverlayModal(IOverlayContent* content, std::uint32_t height)
{
    if (content_)
        return kOverlayBusy;
    if (!content)
        return -1;
    // This reference spans the modal loop and the hide, during which content_ is moved away.
    Holder<IOverlayContent> held(content);
    content_ = held;
    setMessageOverlayShown(true, height);
    const std::int32_t result = held->runContentModal();
    // The height may have been animated during the loop, so the band hides at its current one.
    setMessageOverlayShown(false, currentHeight_);
    return result;
}

void MessageOverlay::animateOverlayHeight(std::uint32_t height)
{
    if (height == currentHeight_)
        return;
    // Starting from the height reached lets an animation be redirected midway without a jump.
    startHeight_ = currentHeight_;
    targetHeight_ = height;
    heightTime_ = 0.0f;
    resizeOverlayStep();
}

void MessageOverlay::resizeOverlayStep()
{
    const float t = heightTime_;
    const float square = t * t;
    if (t > 1.0f) {
        currentHeight_ = targetHeight_;
    } else {
        // The height follows the square of the time: from 100 to 200 at 0.49 it is 124.01, cut to
        // 124. The 15th step reaches 1.05 and sets the target exactly.
        const float value = static_cast<float>(startHeight_) * (1.0f - square) +
                            static_cast<float>(targetHeight_) * square;
        currentHeight_ = static_cast<std::uint32_t>(value);
    }
    layoutMessageOverlay();
    if (t > 1.0f) {
        if (heightTimer_ != 0) {
            timers_->stopTimer(heightTimer_);
            heightTimer_ = 0;
        }
    } else if (heightTimer_ == 0 && timers_) {
        heightTimer_ = timers_->startTimer(kHeightIntervalMs, true, [this] { onHeightTimer(); });
    }
}

void MessageOverlay::onHeightTimer()
{
    heightTime_ += kStep;
    resizeOverlayStep();
}

void MessageOverlay::layoutMessageOverlay()
{
    if (!window_->windowExists())
        return;
    const PaintRect rect = overlayRect();
    window_->moveWindow(rect);
    if (content_)
        content_->resizeContent(rect.width(), rect.height());
    if (closing_)
        closing_->resizeContent(rect.width(), rect.height());
}

void MessageOverlay::setState(std::int32_t state)
{
    layoutMessageOverlay();
    state_ = state;
    // A timer already running is kept, so a reversed fade does not start a second one.
    if (fadeTimer_ == 0 && timers_)
        fadeTimer_ = timers_->startTimer(kFadeIntervalMs, true, [this] { onFadeTimer(); });
}

void MessageOverlay::finishOverlayClose()
{
    // While one content is closing, only that one is closed here; a content set meanwhile stays
    // held.
    if (content_ && !closing_) {
        Holder<IOverlayContent> content = std::move(content_);
        content->closeContent();
    }
    if (closing_) {
        // Moved to a local first, so the member is already empty if closeContent calls back into
        // the band. The contents close before the window that hosts them is destroyed.
        Holder<IOverlayContent> closing = std::move(closing_);
        closing->closeContent();
    }
    if (window_->windowExists())
        window_->destroyWindow();
}

void MessageOverlay::onFadeTimer()
{
    // Fourteen steps reach 0.98 and the 15th passes 1, so a full fade takes 150 ms.
    const float x = fadeTime_ + kStep;
    if (x > 1.0f) {
        fadeTime_ = 0.0f;
        const std::int32_t before = state_;
        if (before == kFadeIn || before == kFadeOut) {
            timers_->stopTimer(fadeTimer_);
            fadeTimer_ = 0;
        }
        if (before == kFadeIn) {
            layoutMessageOverlay();
            state_ = kFadeShown;
        } else if (before == kFadeOut) {
            finishOverlayClose();
            return;
        }
    } else {
        fadeTime_ = x;
    }
    applyAlpha();
}

void MessageOverlay::applyAlpha()
{
    const std::uint8_t value = alpha();
    if (value != lastAlpha_ && window_->windowExists()) {
        lastAlpha_ = value;
        window_->setWindowAlpha(value);
    }
}

} // namespace vm

// The message band: a window across the full width of its owner (the main
// window), vertically centred on it, that hosts one content (a message
// box, a dialog page) while the owner is disabled. It fades in and out on
// a 10 ms timer, and its height can be animated on a 15 ms timer when the
// content changes size. The window is a seam; the fade (state, time,
// alpha) and the heights are a model that tests read.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/ui/timer_host.h"

#include <cstdint>

namespace vm {

class IMessageOverlayWindow;

// A content shown in the band.
struct IOverlayContent : IUnknown {
    static constexpr IID IID_ = makeGuid("0CBDAA92-F45F-4708-8631-BA692C7E542F");

    // Whether the content has its window yet.
    virtual bool hasContentWindow() = 0;
    // Creates the content's window as a child of `overlay` filling `client`,
    // or places the window it has there.
    virtual HRESULT attachContent(IMessageOverlayWindow* overlay, const PaintRect& client) = 0;
    // Gives the content's window the band's client size at (0, 0).
    virtual void resizeContent(std::int32_t width, std::int32_t height) = 0;
    // The content closes its window.
    virtual void closeContent() = 0;
    // Runs the content's modal loop and answers its result.
    virtual std::int32_t runContentModal() = 0;
};

// Where the owner is, for the band's rectangle.
struct OverlayOwnerGeometry {
    PaintRect frame; // the owner's window rectangle (screen)
    bool maximised = false;
    PaintRect workArea; // the work area of the owner's monitor
    std::int32_t captionHeight = 0;
    std::int32_t sizingFrameHeight = 0;
};

// The band's window and its owner.
class IMessageOverlayWindow {
public:
    virtual ~IMessageOverlayWindow() = default;
    virtual bool windowExists() const = 0;
    // Creates the window shown at `rect` and fully transparent.
    virtual void createWindow(const PaintRect& rect) = 0;
    virtual void destroyWindow() = 0;
    // Moves the window without activating it or changing its Z order.
    virtual void moveWindow(const PaintRect& rect) = 0;
    virtual void setWindowAlpha(std::uint8_t alpha) = 0;
    virtual bool isWindowEnabled() const = 0;
    virtual void setWindowEnabled(bool enabled) = 0;
    virtual OverlayOwnerGeometry ownerGeometry() const = 0;
    virtual void setOwnerEnabled(bool enabled) = 0;
};

// Whether a message band is shown anywhere in the process: the main
// window stays disabled while it is.
bool isMessageOverlayShown();

// The band's rectangle for a height: the owner's frame (or its monitor's
// work area when maximised) with its vertical extent replaced by the band
// centred on it, below the caption and sizing frame.
PaintRect overlayRectForOwner(const OverlayOwnerGeometry& owner, std::uint32_t height);

class MessageOverlay {
public:
    static constexpr std::uint32_t kFadeIntervalMs = 10;
    static constexpr std::uint32_t kHeightIntervalMs = 15;
    static constexpr float kStep = 0.07f;
    // showOverlayModal while a content is shown.
    static constexpr std::int32_t kOverlayBusy = -2;

    // Both borrowed; they outlive the band.
    MessageOverlay(ITimerHost* timers, IMessageOverlayWindow* window);
    ~MessageOverlay();
    MessageOverlay(const MessageOverlay&) = delete;
    MessageOverlay& operator=(const MessageOverlay&) = delete;

    // The content the band holds (the next show attaches it).
    void setContent(IOverlayContent* content);
    // Shows (fading in, or turning back from a fade-out) or hides (fading
    // out) the band at `height`.
    void setMessageOverlayShown(bool show, std::uint32_t height);
    // Shows `content` in the band, runs its modal loop, hides the band and
    // answers the loop's result; kOverlayBusy when a content is shown.
    std::int32_t showOverlayModal(IOverlayContent* content, std::uint32_t height);
    // Animates the band's height to `height`.
    void animateOverlayHeight(std::uint32_t height);

    std::int32_t state() const { return state_; }
    float fadeTime() const { return fadeTime_; }
    std::uint8_t alpha() const;
    std::uint8_t lastAlpha() const { return lastAlpha_; }
    std::uint32_t currentHeight() const { return currentHeight_; }
    std::uint32_t targetHeight() const { return targetHeight_; }
    float heightTime() const { return heightTime_; }
    bool fadeTimerRunning() const { return fadeTimer_ != 0; }
    bool heightTimerRunning() const { return heightTimer_ != 0; }
    IOverlayContent* content() const { return content_.get(); }
    IOverlayContent* closingContent() const { return closing_.get(); }
    PaintRect overlayRect() const;

private:
    void setState(std::int32_t state);
    void layoutMessageOverlay();
    void resizeOverlayStep();
    void finishOverlayClose();
    void onFadeTimer();
    void onHeightTimer();
    void applyAlpha();

    ITimerHost* timers_;
    IMessageOverlayWindow* window_;
    std::uint32_t targetHeight_ = 0;
    std::uint32_t startHeight_ = 0;
    std::uint32_t currentHeight_ = 0;
    std::int32_t state_ = 0;
    float fadeTime_ = 0.0f;
    float heightTime_ = 0.0f;
    std::uint8_t lastAlpha_ = 0;
    ITimerHost::TimerId fadeTimer_ = 0;
    ITimerHost::TimerId heightTimer_ = 0;
    Holder<IOverlayContent> content_;
    Holder<IOverlayContent> closing_;
};

} // namespace vm

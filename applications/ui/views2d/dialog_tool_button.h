// A modal overlay of one 2-D view: it darkens the whole view, shows a dark
// panel in its centre with a wrapped message and one push button, takes
// every pointer event of the view (the highest priority there is), and when
// the button is used submits its action to the main queue as one command
// group. The map view shows it while the tile service refuses the
// credentials and removes it by its tool identifier when tiles arrive
// again.
//
// Colours are device colour values 0x00BBGGRR as the text painter takes
// them; the buffer receives them as opaque 0xFFRRGGBB pixels, while the
// shade outside the panel is the half-transparent pixel kShadeColour.
//
// User-interface thread only: drawing, input and the main queue.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/views2d/pixel_drawing.h"

#include <cstdint>

namespace vm {

// A rectangle with its right and bottom edges excluded.
struct ViewRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool contains(std::int32_t x, std::int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// The text side of a view's drawing surface: a word-wrapped centred block,
// or one centred line.
enum class ViewTextLayout { WrappedCentred, SingleLineCentred };

class ViewTextPainter {
public:
    virtual ~ViewTextPainter() = default;
    // The size the text takes inside `bounds`; false when it cannot be
    // measured.
    virtual bool measureText(const char16_t* text, ViewTextLayout layout, const ViewRect& bounds, std::int32_t* width,
                             std::int32_t* height) = 0;
    // Draws with a transparent background; false when it failed.
    virtual bool drawText(const char16_t* text, ViewTextLayout layout, const ViewRect& rect, std::uint32_t colour) = 0;
};

// What a view hands its overlays for one frame: the text painter (may be
// null: no text) and the 32-bit overlay buffer.
struct ViewOverlayContext {
    ViewTextPainter* text = nullptr;
    PixelBuffer overlay;
};

// Button states.
namespace DialogButtonState {
inline constexpr std::int32_t Normal = 0;
inline constexpr std::int32_t Hover = 1;
// The left button went down on the button and the pointer left it.
inline constexpr std::int32_t PressedOutside = 2;
inline constexpr std::int32_t PressedInside = 3;
} // namespace DialogButtonState

// The device colours of the panel.
inline constexpr std::uint32_t kDialogPanelColour = 0x2B2B2Bu;
inline constexpr std::uint32_t kDialogMessageColour = 0xA4A4A4u;

// The button's pen, brush and text colours in a state; zeros for a state
// outside the four.
struct DialogButtonColours {
    std::uint32_t pen = 0;
    std::uint32_t brush = 0;
    std::uint32_t text = 0;
};
DialogButtonColours dialogButtonColours(std::int32_t state);

// A device colour 0x00BBGGRR as an opaque buffer pixel 0xFFRRGGBB.
std::uint32_t deviceColourToPixel(std::uint32_t colour);

// Where the parts lie in a w × h view, from the measured sizes of the
// message (inside messageBounds) and of the label on one line.
struct DialogToolButtonLayout {
    ViewRect panel;
    ViewRect message;
    ViewRect button;
};
// The area the message is measured in: at least 320 × 240, else three
// quarters of the view.
ViewRect dialogMessageBounds(std::int32_t width, std::int32_t height);
DialogToolButtonLayout layoutDialogToolButton(std::int32_t width, std::int32_t height, std::int32_t messageWidth,
                                              std::int32_t messageHeight, std::int32_t labelWidth,
                                              std::int32_t labelHeight);

// The state after an event, and whether the action runs. A click or a
// double click anywhere runs it; so does re-entering the button with the
// left button still held after leaving it.
struct DialogButtonStep {
    std::int32_t state = 0;
    bool runAction = false;
};
DialogButtonStep stepDialogButton(std::int32_t state, std::uint32_t kind, std::uint32_t modifiers, bool insideButton);

inline constexpr const char16_t* kDialogToolButtonCommandName = u"DialogToolButtonCommand";
inline constexpr const char16_t* kDialogToolButtonMessage = u"Invalid or expired credentials.";
inline constexpr const char16_t* kDialogToolButtonLabel = u"Setup";

class DialogToolButton final : public ComObject<DialogToolButton, IViewInputHandler, IToolIdentity> {
public:
    // The view the overlay belongs to (one reference), the main queue the
    // action goes to (not held: the queue outlives the views' tools, and
    // its undo history keeps the button through the submitted group), the
    // action (one reference, an earlier action released) and the tool
    // identifier. The texts start as the credentials
    // message and "Setup". E_INVALIDARG for a null view, queue or action.
    HRESULT init(IViewWindow* owner, ITaskExecutor* mainQueue, ITask* action, const GUID& identifier);
    // Replaces the texts (the caller's translations); E_INVALIDARG for null.
    HRESULT setTexts(const char16_t* message, const char16_t* label);

    // 1 when `window` is not the owner (nothing drawn), otherwise draws and
    // answers 0. Text that cannot be measured or drawn leaves the rest.
    HRESULT drawOverlay(IViewWindow* window, const ViewOverlayContext& context);

    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent*) override { return S_OK; }
    HRESULT end(IUnknown* view) override;
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

    HRESULT getToolIdentifier(GUID* identifier) override;

    std::int32_t state() const { return state_; }
    // As the last drawing placed it; empty before the first.
    const ViewRect& buttonRect() const { return button_; }

    // The task the command group runs after the action: hover when the
    // cursor is still over the button, else normal, then a repaint.
    HRESULT refreshFromCursor();

private:
    ~DialogToolButton() override = default;
    friend class ComObject<DialogToolButton, IViewInputHandler, IToolIdentity>;

    HRESULT runAction();
    void drawButton(const ViewOverlayContext& context, const char16_t* label);

    Holder<IViewWindow> owner_;
    ITaskExecutor* mainQueue_ = nullptr;
    Holder<ITask> action_;
    GUID identifier_{};
    StringHolder message_;
    StringHolder label_;
    ViewRect button_;
    std::int32_t state_ = DialogButtonState::Normal;
};

HRESULT createDialogToolButton(DialogToolButton** out, IViewWindow* owner, ITaskExecutor* mainQueue, ITask* action,
                               const GUID& identifier);

} // namespace vm

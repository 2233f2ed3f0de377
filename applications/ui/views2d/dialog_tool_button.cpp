/*
 * Draws a centred message panel with one push button over a view, and turns the view's pointer
 * events into button states and a submitted action. Each drawing measures the texts, lays out the
 * panel and stores the button rectangle; process tests later events against that rectangle, so
 * hits follow what was last drawn. The step function only decides the new state and whether to
 * act, and process carries that out. The action travels to the main queue in a group whose second
 * task calls back into refreshFromCursor. init has to succeed first, because the owner and the
 * queue are used without a null check.
 */
#include "applications/ui/views2d/dialog_tool_button.h"

#include "applications/core/tasks/command_group.h"

#include <algorithm>

namespace vm {

namespace {

// Runs the button's cursor refresh after its action; holds the button so
// the group may outlive the overlay's removal.
class DialogButtonRefreshTask final : public ComObject<DialogButtonRefreshTask, ITask> {
public:
    HRESULT init(DialogToolButton* button)
    {
        button_.retain(button);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return button_->refreshFromCursor(); }

private:
    Holder<DialogToolButton> button_;
};

void fillRect(const PixelBuffer& buffer, const ViewRect& rect, std::uint32_t pixel)
{
    // The rectangle is clipped to the buffer because long texts can make the panel larger than a
    // small view. Rows lie buffer.width pixels apart.
    const int x0 = std::max(rect.left, 0);
    const int x1 = std::min(rect.right, buffer.width);
    const int y0 = std::max(rect.top, 0);
    const int y1 = std::min(rect.bottom, buffer.height);
    for (int y = y0; y < y1; ++y)
        std::fill(buffer.pixels + x0 + buffer.width * y, buffer.pixels + x1 + buffer.width * y, pixel);
}

// A rectangle as a device draws one: a 1-pixel outline in the pen colour
// on the edge pixels, the inside in the brush colour.
void drawFramedRect(const PixelBuffer& buffer, const ViewRect& rect, std::uint32_t pen, std::uint32_t brush)
{
    // The whole rectangle is filled with the pen colour first and the inside painted over it,
    // which leaves the one-pixel outline. The reverse order would cover the brush.
    fillRect(buffer, rect, deviceColourToPixel(pen));
    fillRect(buffer, {rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1}, deviceColourToPixel(brush));
}

void shadeOutside(const PixelBuffer& buffer, const ViewRect& panel)
{
    const int w = buffer.width;
    const int h = buffer.height;
    // Four strips that do not overlap: the top and bottom ones span the full width, the side ones
    // only the panel's height. Each corner area is therefore shaded once.
    shadeRectangle(buffer.pixels, w, h, 0, 0, w, panel.top);
    shadeRectangle(buffer.pixels, w, h, 0, panel.bottom, w, h);
    shadeRectangle(buffer.pixels, w, h, 0, panel.top, panel.left, panel.bottom);
    shadeRectangle(buffer.pixels, w, h, panel.right, panel.top, w, panel.bottom);
}

bool measure(ViewTextPainter* painter, const char16_t* text, ViewTextLayout layout, const ViewRect& bounds,
             std::int32_t* width, std::int32_t* height)
{
    *width = 0;
    *height = 0;
    // A failed measurement may have written one of the sizes, so both are zeroed again below. The
    // layout then still works and yields a panel of margins only.
    if (painter && text && painter->measureText(text, layout, bounds, width, height))
        return true;
    *width = 0;
    *height = 0;
    return false;
}

} // namespace

DialogButtonColours dialogButtonColours(std::int32_t state)
{
    // The values are in the order pen, brush, text, as device colours with red in the lowest byte.
    switch (state) {
    case DialogButtonState::Normal:
        return {0x202020u, 0x202020u, 0xA4A4A4u};
    case DialogButtonState::Hover:
        return {0xBF6001u, 0x7B7166u, 0xF0F0FFu};
    case DialogButtonState::PressedOutside:
        return {0xBF6001u, 0xA39483u, 0xF0F0FFu};
    case DialogButtonState::PressedInside:
        return {0xBF6001u, 0xF3DABEu, 0x85B1FFu};
    default:
        return {};
    }
}

std::uint32_t deviceColourToPixel(std::uint32_t colour)
{
    // Red and blue change places: 0xBF6001 has red 0x01, green 0x60 and blue 0xBF, and becomes
    // 0xFF0160BF.
    const std::uint32_t red = colour & 0xFFu;
    const std::uint32_t green = (colour >> 8) & 0xFFu;
    const std::uint32_t blue = (colour >> 16) & 0xFFu;
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

ViewRect dialogMessageBounds(std::int32_t width, std::int32_t height)
{
    // An 800 x 600 view gives 600 x 450; a 400 x 300 view gives the minimum of 320 x 240 instead
    // of 300 x 225.
    return {0, 0, std::max(320, 3 * width / 4), std::max(240, 3 * height / 4)};
}

DialogToolButtonLayout layoutDialogToolButton(std::int32_t width, std::int32_t height, std::int32_t messageWidth,
                                              std::int32_t messageHeight, std::int32_t labelWidth,
                                              std::int32_t labelHeight)
{
    // The 90 is three gaps of 30: above the message, between message and button, and below the
    // button. In an 800 x 600 view, a 300 x 40 message and a 50 x 20 label give an 80 x 30 button
    // and a 360 x 160 panel at (220, 220). The message then covers y 250 to 290 and the button y
    // 320 to 350, x 360 to 440.
    const int cx = width / 2;
    const int cy = height / 2;
    const int buttonWidth = labelWidth + 30;
    const int buttonHeight = labelHeight + 10;
    const int panelWidth = std::max(buttonWidth, messageWidth) + 60;
    const int panelHeight = messageHeight + buttonHeight + 90;

    DialogToolButtonLayout layout;
    layout.panel.left = cx - panelWidth / 2;
    layout.panel.top = cy - panelHeight / 2;
    layout.panel.right = layout.panel.left + panelWidth;
    layout.panel.bottom = layout.panel.top + panelHeight;
    layout.message.top = layout.panel.top + 30;
    layout.message.bottom = layout.message.top + messageHeight;
    layout.message.left = cx - messageWidth / 2;
    layout.message.right = cx + messageWidth / 2;
    layout.button.bottom = layout.panel.bottom - 30;
    layout.button.top = layout.button.bottom - buttonHeight;
    layout.button.left = cx - buttonWidth / 2;
    layout.button.right = layout.button.left + buttonWidth;
    return layout;
}

DialogButtonStep stepDialogButton(std::int32_t state, std::uint32_t kind, std::uint32_t modifiers, bool insideButton)
{
    using namespace DialogButtonState;
    // Event kinds not handled below keep the state and run nothing.
    DialogButtonStep step{state, false};
    switch (kind) {
    case ViewInputKind::Move:
        // Outside the button, a held left button gives PressedOutside only if the state was
        // already a pressed one; a drag that has not touched the button stays Normal.
        if (insideButton)
            step.state = modifiers == ViewInputModifier::LeftButton ? PressedInside : Hover;
        else if ((modifiers & ViewInputModifier::LeftButton) && (state == PressedOutside || state == PressedInside))
            step.state = PressedOutside;
        else
            step.state = Normal;
        break;
    case ViewInputKind::Press:
        step.state = insideButton ? PressedInside : Normal;
        break;
    case ViewInputKind::Click:
    case ViewInputKind::DoubleClick:
        step.state = Normal;
        step.runAction = true;
        break;
    default:
        break;
    }
    // Press inside, drag out and drag back gives PressedInside, PressedOutside, PressedInside, and
    // the last step runs the action without waiting for the release. Comparing the old state with
    // the new one keeps moves within the pressed button from running it again.
    if (step.state == PressedInside && state == PressedOutside)
        step.runAction = true;
    return step;
}

HRESULT DialogToolButton::init(IViewWindow* owner, ITaskExecutor* mainQueue, ITask* action, const GUID& identifier)
{
    if (!owner || !mainQueue || !action)
        return E_INVALIDARG;
    // The texts are the only step here that can fail after the argument check, so they come first;
    // a failure leaves the other members as they were.
    VM_RETURN_IF_FAILED(setTexts(kDialogToolButtonMessage, kDialogToolButtonLabel));
    owner_.retain(owner);
    mainQueue_ = mainQueue;
    action_.retain(action);
    identifier_ = identifier;
    state_ = DialogButtonState::Normal;
    return S_OK;
}

HRESULT DialogToolButton::setTexts(const char16_t* message, const char16_t* label)
{
    if (!message || !label)
        return E_INVALIDARG;
    // Both copies are made before either member changes, so a failure keeps the old pair together.
    // No repaint is requested; new texts appear at the next drawing.
    StringHolder newMessage;
    StringHolder newLabel;
    VM_RETURN_IF_FAILED(setString(newMessage, message));
    VM_RETURN_IF_FAILED(setString(newLabel, label));
    message_ = std::move(newMessage);
    label_ = std::move(newLabel);
    return S_OK;
}

HRESULT DialogToolButton::drawOverlay(IViewWindow* window, const ViewOverlayContext& context)
{
    if (window != owner_.get())
        return S_FALSE;
    const PixelBuffer& buffer = context.overlay;
    if (!buffer.pixels || buffer.width <= 0 || buffer.height <= 0)
        return S_OK;

    const char16_t* message = stringText(message_);
    const char16_t* label = stringText(label_);
    std::int32_t messageWidth = 0;
    std::int32_t messageHeight = 0;
    // The result is ignored on purpose: unmeasured text counts as 0 x 0 and the panel and button
    // are still drawn.
    measure(context.text, message, ViewTextLayout::WrappedCentred, dialogMessageBounds(buffer.width, buffer.height),
            &messageWidth, &messageHeight);
    std::int32_t labelWidth = 0;
    std::int32_t labelHeight = 0;
    measure(context.text, label, ViewTextLayout::SingleLineCentred, {0, 0, buffer.width, buffer.height}, &labelWidth,
            &labelHeight);

    const DialogToolButtonLayout layout = layoutDialogToolButton(buffer.width, buffer.height, messageWidth,
                                                                 messageHeight, labelWidth, labelHeight);
    // Kept for process and refreshFromCursor. Until the first drawing the rectangle is empty and
    // contains no point.
    button_ = layout.button;

    // Painted from back to front: shade, panel, message, button. The panel fill would erase
    // anything drawn inside it earlier.
    shadeOutside(buffer, layout.panel);
    fillRect(buffer, layout.panel, deviceColourToPixel(kDialogPanelColour));
    if (context.text && message)
        context.text->drawText(message, ViewTextLayout::WrappedCentred, layout.message, kDialogMessageColour);
    drawButton(context, label);
    return S_OK;
}

void DialogToolButton::drawButton(const ViewOverlayContext& context, const char16_t* label)
{
    const DialogButtonColours colours = dialogButtonColours(state_);
    drawFramedRect(context.overlay, button_, colours.pen, colours.brush);
    if (context.text && label)
        context.text->drawText(label, ViewTextLayout::SingleLineCentred, button_, colours.text);
}

HRESULT DialogToolButton::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    const DialogButtonStep step = stepDialogButton(state_, event->kind, event->modifiers,
                                                   button_.contains(event->x, event->y));
    // This comes before the unchanged-state return because a click in the Normal state leaves the
    // state at Normal and must still run the action. A failed submission is not reported to the
    // caller.
    if (step.runAction)
        runAction();
    if (step.state == state_)
        return S_OK;
    state_ = step.state;
    if (event->host) {
        Holder<IViewWindow> window;
        if (SUCCEEDED(event->host->QueryInterface(iidOf<IViewWindow>(), reinterpret_cast<void**>(window.put()))))
            window->invalidateView(true);
    }
    return S_OK;
}

HRESULT DialogToolButton::end(IUnknown*)
{
    // No repaint is requested here, so the reset shows when the view is next drawn.
    state_ = DialogButtonState::Normal;
    return S_OK;
}

HRESULT DialogToolButton::getPriority(const ViewInputEvent*, std::uint32_t* priority)
{
    if (!priority)
        return E_POINTER;
    *priority = ViewInputPriority::Modal;
    return S_OK;
}

HRESULT DialogToolButton::getToolIdentifier(GUID* identifier)
{
    if (!identifier)
        return E_POINTER;
    *identifier = identifier_;
    return S_OK;
}

HRESULT DialogToolButton::refreshFromCursor()
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    // An unknown cursor position counts as outside the button and gives Normal.
    const bool known = SUCCEEDED(owner_->getCursorPosition(&x, &y));
    state_ = known && button_.contains(x, y) ? DialogButtonState::Hover : DialogButtonState::Normal;
    return owner_->invalidateView(true);
}

// Any failure drops the group: the action does not run.
HRESULT DialogToolButton::runAction()
{
    // The action is added before the refresh, so the button state is taken from where the cursor
    // is once the action has run. The refresh task holds a reference to this button.
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), kDialogToolButtonCommandName));
    VM_RETURN_IF_FAILED(group->Add(action_.get()));
    Holder<ITask> refresh;
    VM_RETURN_IF_FAILED((createObject<ITask, DialogButtonRefreshTask>(refresh.put(), this)));
    VM_RETURN_IF_FAILED(group->Add(refresh.get()));
    return mainQueue_->Submit(group.get());
}

HRESULT createDialogToolButton(DialogToolButton** out, IViewWindow* owner, ITaskExecutor* mainQueue, ITask* action,
                               const GUID& identifier)
{
    return createObject<DialogToolButton, DialogToolButton>(out, owner, mainQueue, action, identifier);
}

} // namespace vm

#include "applications/ui/notices/notifications_panel.h"

#include "applications/app/context/context_tasks.h"

#include <algorithm>
#include <utility>

namespace vm {
namespace {

constexpr std::int32_t kDeleteButtonSide = 11;
constexpr std::int32_t kDeleteButtonRight = 19;
constexpr std::int32_t kDeleteButtonTop = 10;
constexpr std::int32_t kActionButtonWidth = 60;
constexpr std::int32_t kActionButtonHeight = 23;
constexpr std::int32_t kActionButtonRight = 72;
constexpr std::int32_t kActionButtonTop = 33;
constexpr std::int32_t kSwipeLabelWidth = 60;

constexpr std::uint32_t kSwipeColour = 0xAF0101;
constexpr std::uint32_t kNoticeTextColour = 0xFFF0F0;
constexpr std::uint32_t kAccentColour = 0xFFA155;
constexpr std::int32_t kAccentWidth = 5;
constexpr std::int32_t kTextLeft = 20;
constexpr std::int32_t kTitleBottom = 30;
constexpr std::int32_t kTextGap = 10;
constexpr std::uint32_t kDeleteHotFrame = 0xBEDAF3;
constexpr std::uint32_t kDeletePressedFrame = 0x66717B;
// The text whose height gives the message's line height: it reaches both
// the ascender and the descender.
constexpr std::u16string_view kLineHeightSample = u"Lyjq";

constexpr std::u16string_view kDotsFrames[kNotificationDotsFrameCount] = {
    u"...   ", u" ...  ", u"  ... ", u"   ...", u".   ..", u"..   .",
};

struct ActionButtonLook {
    bool framed;
    std::uint32_t frame;
    std::uint32_t fill;
    std::uint32_t text;
};

ActionButtonLook actionButtonLook(std::int32_t state)
{
    switch (state) {
    case kNotificationButtonHot:
        return {true, 0x0160BF, 0xAAC0D4, 0xFFF5F5};
    case kNotificationButtonPressed:
        return {true, 0x0160BF, 0x8394A3, 0xFFF0F0};
    case kNotificationButtonDisabled:
        return {true, 0x2B2B2B, 0x3A3F44, 0x62696F};
    default:
        return {false, 0, 0, 0xA4A4A4};
    }
}

// A button's rectangle widened by one pixel to the left and top and made
// to include its right and bottom edges.
bool withinButton(const PaintRect& button, std::int32_t x, std::int32_t y)
{
    return x >= button.left - 1 && x <= button.right && y >= button.top - 1 && y <= button.bottom;
}

std::u16string_view stringView(const Holder<IString>& text)
{
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (!text || FAILED(text->GetBuffer(&chars, &count)) || !chars)
        return {};
    // The count may include the terminator; the length never does.
    return {chars, static_cast<std::size_t>(std::min<std::uint64_t>(count, text->GetLength()))};
}

NotificationRow makeRow(const NotificationEntry& entry, std::int32_t index, std::int32_t panelWidth)
{
    NotificationRow row;
    row.width = panelWidth - 2 * kNotificationsPanelBorder;
    row.homeY = kNotificationsPanelBorder + kNotificationRowHeight * index;
    row.action = entry.action;
    row.title = entry.title;
    row.message = entry.message;
    row.buttonText = entry.buttonText;
    row.id = entry.id;
    row.flags = entry.flags;
    row.kind = entry.kind;
    row.moveTo(row.homeX, row.homeY);
    return row;
}

} // namespace

void NotificationRow::moveTo(std::int32_t newX, std::int32_t newY)
{
    x = newX;
    y = newY;
    const std::int32_t deleteLeft = x + width - kDeleteButtonRight;
    const std::int32_t deleteTop = y + kDeleteButtonTop;
    deleteButton = {deleteLeft, deleteTop, deleteLeft + kDeleteButtonSide, deleteTop + kDeleteButtonSide};
    const std::int32_t actionLeft = x + width - kActionButtonRight;
    const std::int32_t actionTop = y + kActionButtonTop;
    actionButton = {actionLeft, actionTop, actionLeft + kActionButtonWidth, actionTop + kActionButtonHeight};
}

bool NotificationRow::mayDismiss() const { return (flags & kNotifyNoDismiss) == 0; }

std::u16string_view notificationDotsFrame(std::int32_t index)
{
    return index >= 0 && index < kNotificationDotsFrameCount ? kDotsFrames[index] : std::u16string_view();
}

std::uint32_t notificationRowColour(std::int32_t kind, bool hot)
{
    switch (kind) {
    case 1:
        return hot ? 0x636363 : 0x4A4A4A;
    case 2:
        return hot ? 0x635B19 : 0x4A451C;
    case 3:
        return hot ? 0x631F19 : 0x4A201C;
    default:
        return hot ? 0x2B2B2B : 0x202020;
    }
}

NotificationsPanel::NotificationsPanel(NotificationsPanelServices services) : services_(std::move(services)) {}

NotificationsPanel::~NotificationsPanel() { close(); }

HRESULT NotificationsPanel::create(std::int32_t x, std::int32_t y, std::int32_t width,
                                   INotificationsPanelWindow* window)
{
    if (created_)
        return E_UNEXPECTED;
    if (!window || !services_.list || !services_.timers)
        return E_INVALIDARG;
    created_ = true;
    width_ = width;
    if (rebuildRows() == 0)
        return E_FAIL;
    window_ = window;
    window_->movePanel(x, y);
    window_->resizePanel(width_, height_);
    refreshRows();
    refreshTimer_ = services_.timers->startTimer(kNotificationsRefreshMs, true, [this] { onRefreshTimer(); });
    window_->repaintPanel();
    return S_OK;
}

void NotificationsPanel::close()
{
    if (refreshTimer_ != 0 && services_.timers)
        services_.timers->stopTimer(refreshTimer_);
    refreshTimer_ = 0;
    stopDots();
    window_ = nullptr;
}

std::int32_t NotificationsPanel::rebuildRows()
{
    rows_.clear();
    std::vector<NotificationEntry> entries;
    if (services_.list && SUCCEEDED(services_.list->getNotifications(&entries))) {
        rows_.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            rows_.push_back(makeRow(entries[i], static_cast<std::int32_t>(i), width_));
    }
    const auto count = static_cast<std::int32_t>(rows_.size());
    height_ = 2 * kNotificationsPanelBorder + kNotificationRowHeight * count;
    if (hotRow_ >= count)
        hotRow_ = -1;
    if (dragRow_ >= count)
        dragRow_ = -1;
    if (window_) {
        if (count == 0) {
            window_->endPanelLoop(0);
        } else {
            window_->resizePanel(width_, height_);
            window_->repaintPanel();
        }
    }
    return count;
}

void NotificationsPanel::refreshRows()
{
    std::vector<NotificationEntry> entries;
    if (!services_.list || FAILED(services_.list->getNotifications(&entries)) || entries.size() != rows_.size())
        return;
    bool anyRunning = false;
    for (NotificationRow& row : rows_) {
        Holder<INotificationAction> state;
        if (!row.action || FAILED(row.action.queryTo(state)) || !state)
            continue;
        if (!state->isActionValid()) {
            postRemoval(row.id);
            continue;
        }
        const bool running = state->isActionRunning();
        if (running != row.running) {
            row.running = running;
            row.dirty = true;
        }
        const bool enabled = state->isActionEnabled();
        if (enabled != (row.actionState != kNotificationButtonDisabled)) {
            row.dirty = true;
            if (!enabled)
                row.actionState = kNotificationButtonDisabled;
            else
                row.actionState = kNotificationButtonNormal;
        }
        anyRunning = anyRunning || row.running;
    }
    if (anyRunning && dotsFrame_ < 0)
        startDots();
    else if (!anyRunning)
        stopDots();
}

std::int32_t NotificationsPanel::hitTestRow(std::int32_t index, std::int32_t x, std::int32_t y) const
{
    if (index < 0 || index >= static_cast<std::int32_t>(rows_.size()))
        return kNotificationHitNone;
    const NotificationRow& row = rows_[static_cast<std::size_t>(index)];
    if (x < row.homeX || x > row.homeX + row.width || y < row.homeY || y >= row.homeY + row.height)
        return kNotificationHitNone;
    if (row.mayDismiss() && withinButton(row.deleteButton, x, y))
        return kNotificationHitDelete;
    if (!row.hasAction() || row.actionState == kNotificationButtonDisabled)
        return kNotificationHitRow;
    return withinButton(row.actionButton, x, y) ? kNotificationHitAction : kNotificationHitRow;
}

void NotificationsPanel::clearPartState(std::int32_t index, std::int32_t part)
{
    if (index < 0 || index >= static_cast<std::int32_t>(rows_.size()))
        return;
    NotificationRow& row = rows_[static_cast<std::size_t>(index)];
    std::int32_t* state = part == kNotificationHitDelete   ? &row.deleteState
                          : part == kNotificationHitAction ? &row.actionState
                                                           : nullptr;
    if (state && *state != kNotificationButtonNormal) {
        *state = kNotificationButtonNormal;
        row.dirty = true;
    }
}

void NotificationsPanel::setPartState(std::int32_t index, std::int32_t part, std::int32_t value)
{
    NotificationRow& row = rows_[static_cast<std::size_t>(index)];
    std::int32_t* state = part == kNotificationHitDelete   ? &row.deleteState
                          : part == kNotificationHitAction ? &row.actionState
                                                           : nullptr;
    if (state && *state != value) {
        *state = value;
        row.dirty = true;
    }
}

std::int32_t NotificationsPanel::trackHover(std::int32_t x, std::int32_t y)
{
    std::int32_t index = -1;
    std::int32_t part = kNotificationHitNone;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(rows_.size()); ++i) {
        part = hitTestRow(i, x, y);
        if (part != kNotificationHitNone) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return -1;
    if (index != hotRow_ || part != lastHotPart_)
        clearPartState(hotRow_, lastHotPart_);
    lastHotPart_ = part;
    setPartState(index, part, mouseDown_ ? kNotificationButtonPressed : kNotificationButtonHot);
    return index;
}

void NotificationsPanel::clickRow(std::int32_t index, std::int32_t x, std::int32_t y)
{
    if (index < 0 || index >= static_cast<std::int32_t>(rows_.size()))
        return;
    NotificationRow& row = rows_[static_cast<std::size_t>(index)];
    if (row.mayDismiss() && withinButton(row.deleteButton, x, y))
        postRemoval(row.id);
    if (row.hasAction() && row.actionState != kNotificationButtonDisabled && withinButton(row.actionButton, x, y)) {
        postRun(row.id);
        row.actionState = kNotificationButtonDisabled;
        row.dirty = true;
    }
}

void NotificationsPanel::onMouseMove(std::int32_t x, std::int32_t y)
{
    leaveTracking_ = true;
    const std::int32_t previousHot = hotRow_;
    if (dragRow_ < 0) {
        hotRow_ = trackHover(x, y);
    } else {
        hotRow_ = dragRow_;
        NotificationRow& row = rows_[static_cast<std::size_t>(dragRow_)];
        const std::int32_t dx = std::min(x - pressX_, 0);
        if (row.x != row.homeX + dx || row.y != row.homeY) {
            row.moveTo(row.homeX + dx, row.homeY);
            row.dirty = true;
        }
    }
    if (hotRow_ != previousHot || anyRowDirty())
        repaint();
}

void NotificationsPanel::onMouseDown(std::int32_t x, std::int32_t y)
{
    if (window_)
        window_->capturePanelMouse(true);
    mouseDown_ = true;
    hotRow_ = trackHover(x, y);
    dragRow_ = -1;
    if (hotRow_ >= 0) {
        const NotificationRow& row = rows_[static_cast<std::size_t>(hotRow_)];
        const auto active = [](std::int32_t state) {
            return state == kNotificationButtonHot || state == kNotificationButtonPressed;
        };
        if (!active(row.deleteState) && !active(row.actionState) && row.mayDismiss()) {
            dragRow_ = hotRow_;
            pressX_ = x;
            pressY_ = y;
        }
    }
    if (anyRowDirty())
        repaint();
}

void NotificationsPanel::onMouseUp(std::int32_t x, std::int32_t y)
{
    mouseDown_ = false;
    if (hotRow_ >= 0) {
        clickRow(hotRow_, x, y);
        if (rows_[static_cast<std::size_t>(hotRow_)].dirty)
            repaint();
    }
    if (dragRow_ >= 0) {
        NotificationRow& row = rows_[static_cast<std::size_t>(dragRow_)];
        if (width_ / 2 < pressX_ - x) {
            postRemoval(row.id);
            hotRow_ = -1;
        } else {
            row.moveTo(row.homeX, row.homeY);
            row.dirty = true;
        }
    }
    dragRow_ = -1;
    repaint();
    if (window_)
        window_->capturePanelMouse(false);
}

void NotificationsPanel::onMouseLeave()
{
    leaveTracking_ = false;
    if (dragRow_ < 0) {
        hotRow_ = -1;
        repaint();
    }
}

void NotificationsPanel::onFocusLost()
{
    if (window_)
        window_->endPanelLoop(0);
}

void NotificationsPanel::onRefreshTimer()
{
    refreshRows();
    if (anyRowDirty())
        repaint();
}

void NotificationsPanel::onDotsTimer()
{
    if (dotsFrame_ < 0)
        return;
    for (NotificationRow& row : rows_) {
        if (!row.running)
            continue;
        row.dotsText = notificationDotsFrame(dotsFrame_);
        row.dirty = true;
    }
    dotsFrame_ = (dotsFrame_ + 1) % kNotificationDotsFrameCount;
    repaint();
}

bool NotificationsPanel::anyRowDirty() const
{
    return std::any_of(rows_.begin(), rows_.end(), [](const NotificationRow& row) { return row.dirty; });
}

void NotificationsPanel::postRemoval(const GUID& id)
{
    Holder<INotificationCenter> centre(services_.centre);
    if (!centre)
        return;
    (void)postMainCall(services_.queues, [centre, id] { return centre->removeNotification(id); });
}

void NotificationsPanel::postRun(const GUID& id)
{
    Holder<INotificationCenter> centre(services_.centre);
    if (!centre)
        return;
    (void)postBackgroundCall(services_.queues, [centre, id] { return centre->runNotificationAction(id); });
}

void NotificationsPanel::startDots()
{
    dotsFrame_ = 0;
    if (dotsTimer_ == 0 && services_.timers)
        dotsTimer_ = services_.timers->startTimer(kNotificationsDotsMs, true, [this] { onDotsTimer(); });
}

void NotificationsPanel::stopDots()
{
    if (dotsTimer_ != 0 && services_.timers)
        services_.timers->stopTimer(dotsTimer_);
    dotsTimer_ = 0;
    dotsFrame_ = -1;
}

void NotificationsPanel::repaint()
{
    if (window_)
        window_->repaintPanel();
}

void NotificationsPanel::paint(IPaintContext& paint, INoticeTextPainter& text)
{
    paint.fillRect({0, 0, width_, height_}, 0x000000);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(rows_.size()); ++i)
        paintRow(paint, text, i);
}

void NotificationsPanel::paintRow(IPaintContext& paint, INoticeTextPainter& text, std::int32_t index)
{
    if (index < 0 || index >= static_cast<std::int32_t>(rows_.size()))
        return;
    NotificationRow& row = rows_[static_cast<std::size_t>(index)];
    row.dirty = false;
    const PaintRect home{row.homeX, row.homeY, row.homeX + row.width, row.homeY + row.height};

    // What a swipe uncovers.
    const PaintRect swipe{row.width + row.x, row.homeY, row.width, row.homeY + row.height};
    if (!swipe.empty())
        paint.fillRect(swipe, kSwipeColour);
    paint.setTextColour(kNoticeTextColour);
    text.selectNoticeFont(InterfaceFont::NoticeText);
    text.drawNoticeText({home.right - kSwipeLabelWidth, home.top, home.right, home.bottom}, services_.deleteText,
                        INoticeTextPainter::kSingleLine | INoticeTextPainter::kCentre | INoticeTextPainter::kVCentre);

    paint.fillRect({row.x, row.y, row.x + row.width, row.y + row.height},
                   notificationRowColour(row.kind, index == hotRow_));
    paint.fillRect({row.x + row.accentInsetX, row.y + row.topInset, row.x + row.accentInsetX + kAccentWidth,
                    row.y + row.height - row.topInset},
                   kAccentColour);

    const std::int32_t textRight = row.actionButton.left - kTextGap;
    paint.setTextColour(kNoticeTextColour);
    text.selectNoticeFont(InterfaceFont::NoticeTitle);
    text.drawNoticeText({row.x + kTextLeft, row.y + row.topInset, textRight, row.y + kTitleBottom},
                        stringView(row.title), INoticeTextPainter::kSingleLine);
    text.selectNoticeFont(InterfaceFont::NoticeText);
    PaintRect message{row.x + kTextLeft, row.y + kTitleBottom, textRight, row.y + row.height - kTextGap};
    std::uint32_t messageFlags = INoticeTextPainter::kWordWrap;
    if ((row.flags & kNotifyWholeText) == 0) {
        // Only whole lines: the last one shown ends in an ellipsis.
        const std::int32_t lineHeight = text.noticeTextHeight(kLineHeightSample);
        if (lineHeight > 0)
            message.bottom -= (message.height() % lineHeight) + 1;
        messageFlags |= INoticeTextPainter::kEllipsis;
    }
    text.drawNoticeText(message, stringView(row.message), messageFlags);

    if (row.mayDismiss()) {
        const PaintRect frame{row.deleteButton.left - 1, row.deleteButton.top - 1, row.deleteButton.right + 1,
                              row.deleteButton.bottom + 1};
        if (row.deleteState == kNotificationButtonHot)
            paint.frameRect(frame, kDeleteHotFrame);
        else if (row.deleteState == kNotificationButtonPressed)
            paint.frameRect(frame, kDeletePressedFrame);
        paint.drawIcon(row.deleteButton.left, row.deleteButton.top, kNotificationDeleteIcon, kCellIconConstantAlpha);
    }

    if (row.hasAction()) {
        const ActionButtonLook look = actionButtonLook(row.actionState);
        if (look.framed) {
            paint.fillRect(row.actionButton, look.fill);
            paint.frameRect(row.actionButton, look.frame);
        }
        paint.setTextColour(look.text);
        text.selectNoticeFont(InterfaceFont::NoticeButton);
        text.drawNoticeText(row.actionButton,
                            row.running ? std::u16string_view(row.dotsText) : stringView(row.buttonText),
                            INoticeTextPainter::kSingleLine | INoticeTextPainter::kCentre |
                                INoticeTextPainter::kVCentre | INoticeTextPainter::kEllipsis);
    }
}

} // namespace vm

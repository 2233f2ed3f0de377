// The list of notifications that hangs under the ribbon's notification
// button: one row per entry with its delete button, its optional action
// button and swipe-to-delete, the dots animation of running actions, and
// the painting. Free of any window toolkit: the window that shows it
// implements INotificationsPanelWindow and forwards its mouse, focus and
// paint events; timers come from an ITimerHost.
//
// Removals and action runs are never done inside an event: they are
// posted (removal to the main queue, the run to the background queue), so
// the list changes, and the rebuild they cause, come later on the UI
// thread.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task.h"
#include "applications/ui/interface_resources.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr std::int32_t kNotificationsPanelWidth = 320;
inline constexpr std::int32_t kNotificationRowHeight = 82;
inline constexpr std::int32_t kNotificationsPanelBorder = 3;
inline constexpr std::uint32_t kNotificationsRefreshTimer = 1;
inline constexpr std::uint32_t kNotificationsRefreshMs = 100;
inline constexpr std::uint32_t kNotificationsDotsTimer = 2;
inline constexpr std::uint32_t kNotificationsDotsMs = 80;
// The "delete" word behind a swiped row, and the delete glyph's cell in
// the shared icon strip.
inline constexpr std::uint32_t kNotificationDeleteString = 8318;
inline constexpr std::int32_t kNotificationDeleteIcon = 28;

enum NotificationButtonState : std::int32_t {
    kNotificationButtonNormal = 0,
    kNotificationButtonHot = 1,
    kNotificationButtonPressed = 2,
    kNotificationButtonDisabled = 3, // action buttons only
};

// What a point hits on a row.
enum NotificationRowPart : std::int32_t {
    kNotificationHitNone = 0,
    kNotificationHitRow = 1,
    kNotificationHitDelete = 2,
    kNotificationHitAction = 3,
};

// One row: its geometry at home and while dragged, its buttons and what
// it shows of its entry.
struct NotificationRow {
    std::int32_t accentInsetX = 8;
    std::int32_t topInset = 10;
    std::int32_t width = 0;
    std::int32_t height = kNotificationRowHeight;
    std::int32_t homeX = kNotificationsPanelBorder;
    std::int32_t homeY = kNotificationsPanelBorder;
    std::int32_t x = kNotificationsPanelBorder;
    std::int32_t y = kNotificationsPanelBorder;
    PaintRect deleteButton; // 11 x 11 at (x + width - 19, y + 10)
    std::int32_t deleteState = kNotificationButtonNormal;
    PaintRect actionButton; // 60 x 23 at (x + width - 72, y + 33)
    std::int32_t actionState = kNotificationButtonNormal;
    Holder<IUnknown> action; // null without an action button
    Holder<IString> title;
    Holder<IString> message;
    Holder<IString> buttonText;
    std::u16string dotsText = u"...";
    GUID id{};
    bool dirty = false;
    bool running = false;
    std::uint32_t flags = 0;
    std::int32_t kind = 0;

    // Moves the row (and its buttons) to (x, y).
    void moveTo(std::int32_t newX, std::int32_t newY);
    bool mayDismiss() const;
    bool hasAction() const { return static_cast<bool>(action); }
};

// The frames of the dots animation on a running action's button.
inline constexpr std::int32_t kNotificationDotsFrameCount = 6;
std::u16string_view notificationDotsFrame(std::int32_t index);
// The body colour (0xRRGGBB) of a row of `kind`, hot or not.
std::uint32_t notificationRowColour(std::int32_t kind, bool hot);

// What the panel asks of its window.
class INotificationsPanelWindow {
public:
    virtual ~INotificationsPanelWindow() = default;
    // Ends the panel's loop with `code` (the window closes).
    virtual void endPanelLoop(std::int32_t code) = 0;
    virtual void resizePanel(std::int32_t width, std::int32_t height) = 0;
    // Screen position of the top-left corner.
    virtual void movePanel(std::int32_t x, std::int32_t y) = 0;
    virtual void repaintPanel() = 0;
    virtual void capturePanelMouse(bool capture) = 0;
    // Runs the panel's loop until endPanelLoop or the window closes;
    // answers the code.
    virtual std::int32_t runPanelLoop() = 0;
};

// Fonts and wrapped texts the rows need beyond the tree's paint context.
class INoticeTextPainter {
public:
    enum Flags : std::uint32_t {
        kSingleLine = 0x1,
        kWordWrap = 0x2,
        kEllipsis = 0x4,
        kCentre = 0x8, // horizontally
        kVCentre = 0x10, // single lines only
    };
    virtual ~INoticeTextPainter() = default;
    // The font of the following texts and measures.
    virtual void selectNoticeFont(InterfaceFont font) = 0;
    // The height of one line of `text` in the current font.
    virtual std::int32_t noticeTextHeight(std::u16string_view text) = 0;
    // `text` in the paint context's text colour, clipped to `area`.
    virtual void drawNoticeText(const PaintRect& area, std::u16string_view text, std::uint32_t flags) = 0;
};

// What the panel reaches: all borrowed, outliving the panel.
struct NotificationsPanelServices {
    ITimerHost* timers = nullptr;
    IAppQueues* queues = nullptr;
    INotificationCenter* centre = nullptr; // removals and runs
    INotificationList* list = nullptr; // the rows' entries
    // The "delete" word behind a swiped row (translated by the caller).
    std::u16string deleteText = u"delete";
};

class NotificationsPanel {
public:
    explicit NotificationsPanel(NotificationsPanelServices services);
    ~NotificationsPanel();
    NotificationsPanel(const NotificationsPanel&) = delete;
    NotificationsPanel& operator=(const NotificationsPanel&) = delete;

    // Builds the rows and binds the window (borrowed until close or
    // destruction; it shows rectangle (x, y, x + width, y + height)):
    // E_UNEXPECTED when created before, E_INVALIDARG without window or
    // services, E_FAIL when there are no rows. Then refreshes the rows and
    // starts the refresh timer.
    HRESULT create(std::int32_t x, std::int32_t y, std::int32_t width, INotificationsPanelWindow* window);
    // Stops the timers and forgets the window.
    void close();

    // The rows again from the list; ends the loop with 0 when none is
    // left, else resizes and repaints. Answers the row count.
    std::int32_t rebuildRows();
    // Follows the actions' state: invalid ones are removed, running ones
    // animate, disabled ones grey.
    void refreshRows();

    // Hit test of row `index` at a client point.
    std::int32_t hitTestRow(std::int32_t index, std::int32_t x, std::int32_t y) const;
    // The row under the point (buttons made hot or pressed), or -1.
    std::int32_t trackHover(std::int32_t x, std::int32_t y);
    void clickRow(std::int32_t index, std::int32_t x, std::int32_t y);

    // Window events (client coordinates).
    void onMouseMove(std::int32_t x, std::int32_t y);
    void onMouseDown(std::int32_t x, std::int32_t y);
    void onMouseUp(std::int32_t x, std::int32_t y);
    void onMouseLeave();
    void onFocusLost();
    void onRefreshTimer();
    void onDotsTimer();

    // The whole client area: black, a 3-pixel frame, then every row.
    void paint(IPaintContext& paint, INoticeTextPainter& text);
    void paintRow(IPaintContext& paint, INoticeTextPainter& text, std::int32_t index);

    bool created() const { return created_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    const std::vector<NotificationRow>& rows() const { return rows_; }
    std::int32_t hotRow() const { return hotRow_; }
    std::int32_t dragRow() const { return dragRow_; }
    std::int32_t dotsFrame() const { return dotsFrame_; }
    bool anyRowDirty() const;
    INotificationsPanelWindow* window() const { return window_; }

private:
    void postRemoval(const GUID& id);
    void postRun(const GUID& id);
    void clearPartState(std::int32_t index, std::int32_t part);
    void setPartState(std::int32_t index, std::int32_t part, std::int32_t state);
    void startDots();
    void stopDots();
    void repaint();

    NotificationsPanelServices services_;
    INotificationsPanelWindow* window_ = nullptr;
    std::vector<NotificationRow> rows_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool created_ = false;
    std::int32_t dragRow_ = -1;
    std::int32_t hotRow_ = -1;
    std::int32_t pressX_ = 0;
    std::int32_t pressY_ = 0;
    bool mouseDown_ = false;
    std::int32_t lastHotPart_ = 0;
    ITimerHost::TimerId refreshTimer_ = 0;
    ITimerHost::TimerId dotsTimer_ = 0;
    std::int32_t dotsFrame_ = -1;
    bool leaveTracking_ = false;
};

} // namespace vm

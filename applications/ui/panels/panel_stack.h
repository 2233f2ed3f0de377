// The settings stack: an ordered list of settings panels (IStackPanel),
// packed into balanced columns at most 150 pixels wide (wider after
// balancing), scrolled vertically, with the panels' header parts (their
// buttons) driven by the pointer. Part 1 of every panel is its close
// button: a click on it removes the panel.
//
// `PanelStack` is the window-free model. The window that shows it hands in
// its input and answers through PanelStackHost; the scroll position and
// range live in the window's ScrollableView, whose wheel steps 0.3 pixels
// per wheel unit here. Panels are held with one reference each; every path
// that takes a panel out of the stack (a removal, the close button, a
// clear, the window's end) closes it through the host exactly once.
//
// Lookups: a panel's identity is its type GUID (`getTypeId`, all zero for
// none), its type id is its name's string id (`getNameId`, -1 for none) and
// its name is its title text (empty for none, which never matches).
//
// Used on the user-interface thread only; a layout asked for while one
// runs (a panel reacting to its new place) is skipped.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/settings/property_grid.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/ui/timer_host.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vm {

class ScrollableView;
struct AppServices;

// --- Layout flags (the panel's getFlags) ---
// The column span: 0x100 two columns, 0x200 three, 0x400 four, else one.
inline constexpr std::uint32_t kStackSpanMask = 0x700;
inline constexpr std::uint32_t kStackSpanTwo = 0x100;
inline constexpr std::uint32_t kStackSpanThree = 0x200;
inline constexpr std::uint32_t kStackSpanFour = 0x400;
// Across all columns.
inline constexpr std::uint32_t kStackFullWidth = 0x800;
// Across all columns while first (the panel's maximised-by-default state),
// and always (its maximised state).
inline constexpr std::uint32_t kStackFullWidthWhileFirst = kPanelStateMaximisedByDefault;
inline constexpr std::uint32_t kStackFullWidthAlways = kPanelStateMaximised;

// The columns a panel with these flags spans (1 to 4).
std::int32_t stackPanelSpan(std::uint32_t flags);

// The stack's spacing.
struct PanelStackMetrics {
    // A pass uses as many columns as keep each at most this wide.
    std::int32_t columnWidthLimit = 150;
    std::int32_t horizontalGap = 2;
    std::int32_t verticalGap = 2;
    std::int32_t sideMargin = 0;
    std::int32_t topMargin = 0;
};

// The vertical bar's strip, taken off the width while it shows.
inline constexpr std::int32_t kStackScrollBarWidth = 12;
inline constexpr float kStackWheelFactor = 0.3f;
// The hover timer's period: a header part the pointer left without a move
// over the stack is let go within it.
inline constexpr std::uint32_t kStackHoverPeriodMs = 100;
// Panels get control ids from 256 on, by index, when they are attached.
inline constexpr std::uint32_t kStackFirstControlId = 256;
inline constexpr std::uint32_t kStackBackground = 0x202020;

// One panel as the packing sees it.
struct StackPackItem {
    std::uint32_t flags = 0;
    std::int32_t height = 0;
    // Whether the panel is the stack's first (full width with
    // kStackFullWidthWhileFirst).
    bool first = false;
};

// Packs `items` into `columns` columns of the width `width` from `startY`:
// each panel goes where its columns' top is lowest or their waste (the gaps
// left above its shorter columns) least, a later start replacing the best
// when either is lower; a full-width panel ends the open group, which is
// balanced first. With `balance` the last open group is balanced too:
// repacked with fewer columns (from the count that fits ⌊width / (gap +
// limit)⌋ down) while that is not taller. Writes one rectangle per item to
// `rects` (resized to match), raises `columnsInUse` and answers the packed
// bottom. A column count below 1 counts as 1.
std::int32_t packStackPanels(const PanelStackMetrics& metrics, std::int32_t startY, std::int32_t width,
                             std::span<const StackPackItem> items, std::int32_t columns, bool balance,
                             std::vector<PaintRect>& rects, std::int32_t* columnsInUse);

// The columns a pass starts with: ceil(width / (margin + limit)), at least
// 1 and at most the panel count.
std::int32_t stackColumnCount(const PanelStackMetrics& metrics, std::int32_t width, std::int32_t panelCount);

// What the stack asks of the window that shows it.
class PanelStackHost {
public:
    virtual ~PanelStackHost() = default;
    // False before the window exists and after it ended: layouts do nothing.
    virtual bool hasWindow() const { return true; }
    // The client area in the window's coordinates.
    virtual PaintRect clientRect() const = 0;
    // Paint again a part of the client area, or all of it.
    virtual void invalidate(const PaintRect& area, bool erase) = 0;
    virtual void invalidateAll(bool erase) = 0;
    // Whether the pointer is inside the window now.
    virtual bool cursorInside() const = 0;
    // Gives the panel its windows as children of the stack's; by default
    // the panel's create without a window of its own.
    virtual HRESULT attachPanel(IStackPanel& panel, const PaintRect& rect, std::uint32_t controlId);
    // The panel is leaving the stack: its windows go. By default the
    // panel's close. Called once per panel that leaves.
    virtual void closePanel(IStackPanel& panel);
    // Gives the panel its place in the client area; by default its setRect.
    virtual void placePanel(IStackPanel& panel, const PaintRect& rect);
    // Where the panel's own coordinates (its hit tests and part rectangles)
    // start in the client area: 0, 0 by default, where a panel lives in the
    // stack's coordinates; a window of its own puts them at its corner.
    virtual PaintPoint panelOrigin(IStackPanel& panel) const;
};

// The request keys a panel is found by: identity when it is not all zero,
// else type id when it is not -1, else the name when it is not empty.
struct StackPanelKey {
    GUID identity{};
    std::int32_t typeId = -1;
    const char16_t* name = nullptr;
};

// Whether the panel was built on `table` (the same table object: run-time
// tables are new each time). A null table or panel never matches.
bool builtOnSameRowTable(IStackPanel* panel, const SettingsRowTable* table);

class PanelStack final : public PanelStackLayout {
public:
    // The wheel factor of `scrolling` becomes 0.3. All three are borrowed
    // and outlive the stack.
    PanelStack(PanelStackHost& host, ScrollableView& scrolling, ITimerHost& timers);
    // Releases the panels without closing them (the window's end closed
    // them); stops the hover timer.
    ~PanelStack();
    PanelStack(const PanelStack&) = delete;
    PanelStack& operator=(const PanelStack&) = delete;

    const PanelStackMetrics& metrics() const { return metrics_; }
    void setMetrics(const PanelStackMetrics& metrics) { metrics_ = metrics; }

    // --- Panels ---
    // E_INVALIDARG for null; appends, or inserts at index 0 with `atFront`.
    HRESULT addPanel(IStackPanel* panel, bool atFront);
    // Creates a settings panel item from the arguments and adds it; `out`
    // (may be null) gets the panel without a reference.
    HRESULT createAndAddSettingsPanel(const AppServices& services, const char16_t* name, std::uint32_t nameId,
                                      std::uint32_t flags, const SettingsRowTable* table, IPropertySet* store,
                                      IPanelListener* listener, const GUID& identity, bool atFront,
                                      IStackPanel** out = nullptr);
    std::int32_t panelCount() const { return static_cast<std::int32_t>(panels_.size()); }
    // Borrowed; null outside 0 .. count - 1.
    IStackPanel* getPanelAt(std::int32_t index) const;
    std::int32_t indexOfPanel(const IStackPanel* panel) const;

    // The first match's index, or -1.
    std::int32_t findPanelById(std::int32_t typeId) const;
    std::int32_t findPanelByName(const char16_t* name) const;
    std::int32_t findPanelByIdentity(const GUID& identity) const;
    // By the key order (see StackPanelKey); -1 when no key is given.
    std::int32_t findPanel(const StackPanelKey& key) const;

    // Moves the panel to index 0 (those before it move down one), lays out
    // and repaints. E_INVALIDARG for an index outside the stack.
    HRESULT bringPanelToFront(std::int32_t index);
    // E_FAIL when the stack is empty, the type id is -1 or nothing matches.
    HRESULT bringPanelToFrontByIdentity(const GUID& identity);
    HRESULT bringPanelToFrontById(std::int32_t typeId);
    HRESULT bringPanelToFrontByName(const char16_t* name);

    // Takes the panel out and closes it; no layout. E_FAIL for a negative
    // index, E_INVALIDARG for one not below the count. The hot panel's
    // index follows its panel; a removed hot panel clears it.
    HRESULT removePanelAt(std::int32_t index);
    // E_FAIL when the panel is not in the stack.
    HRESULT removePanel(IStackPanel* panel);
    // E_FAIL when nothing matches (or the type id is -1).
    HRESULT removePanelByIdentity(const GUID& identity);
    HRESULT removePanelById(std::int32_t typeId);
    HRESULT removePanelByName(const char16_t* name);
    // Closes and releases every panel, last first.
    void clearPanelStack();

    // --- Layout and scrolling ---
    // Attaches panels without windows, packs the panels in up to two passes
    // (with and without the scroll bar), sets the scroll range, places
    // every panel and repaints. Skipped while a layout runs.
    void layoutPanelStack() override;
    bool isLayoutInProgress() const override { return layoutInProgress_; }
    void relayoutIfIdle() { layoutPanelStack(); }
    // Width: the widest panel; height: 2 × top margin + the panels' heights
    // with the vertical gaps between them.
    PaintSize measurePanelStack() const;
    // The highest column count a pass placed panels in.
    std::int32_t columnsInUse() const { return columnsInUse_; }
    // Where the last layout placed the panel at `index` (empty outside).
    PaintRect panelRect(std::int32_t index) const;
    // Scrolls so that the panel's top meets the top margin (held to the
    // range) and lays out. E_INVALIDARG for an index outside the stack.
    HRESULT scrollToPanel(std::int32_t index);
    HRESULT scrollToPanelByIdentity(const GUID& identity);

    // --- The window's events ---
    // The window now exists: no hot panel, no timer, no press; first layout.
    void onWindowCreated();
    // The window ends: every panel is closed and released; the timer stops.
    void onWindowDestroyed();
    // After a size change, and after the scroll position moved.
    void onResized() { layoutPanelStack(); }
    void onScrolled() { layoutPanelStack(); }
    // An application event for every panel; a repaint when any asks.
    void onAppEvent(std::uint32_t code, void* data);
    // The pointer, in client coordinates (before the scrolling's own
    // handling of the same message).
    void leftButtonDown(std::int32_t x, std::int32_t y);
    void mouseMove(std::int32_t x, std::int32_t y, bool leftButton);
    void leftButtonUp(std::int32_t x, std::int32_t y);
    // Background, panels' headers and the gaps below them.
    void paint(IPaintContext& paint);

    std::int32_t hotPanel() const { return hotPanel_; }
    std::int32_t hotPart() const { return hotPart_; }
    bool pressed() const { return pressed_; }
    bool hoverTimerRunning() const { return hoverTimer_ != 0; }

private:
    bool attachPanels(std::span<const Holder<IStackPanel>> panels, const PaintRect& client);
    std::int32_t packPass(std::span<const StackPackItem> items, const PaintRect& client, bool bar,
                          std::vector<PaintRect>& rects);
    void runLayout();
    // The event for the panel at `index` (its part; none for part -1).
    void partEvent(std::int32_t index, std::int32_t event, std::int32_t part);
    void invalidatePart(std::int32_t index, std::int32_t part);
    std::int32_t panelAtPoint(std::int32_t x, std::int32_t y) const;
    std::int32_t partAtPoint(std::int32_t index, std::int32_t x, std::int32_t y) const;
    void takeOut(std::int32_t index);
    void startHoverTimer();
    void stopHoverTimer();
    void onHoverTimer();

    PanelStackHost& host_;
    ScrollableView& scrolling_;
    ITimerHost& timers_;
    PanelStackMetrics metrics_;
    std::vector<Holder<IStackPanel>> panels_;
    std::vector<PaintRect> rects_;
    std::int32_t hotPanel_ = -1;
    std::int32_t hotPart_ = -1;
    std::int32_t columnsInUse_ = 0;
    std::int32_t pressX_ = 0;
    std::int32_t pressY_ = 0;
    ITimerHost::TimerId hoverTimer_ = 0;
    bool pressed_ = false;
    bool layoutInProgress_ = false;
};

} // namespace vm

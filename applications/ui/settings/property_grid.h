// The property grid of a settings panel, free of any window toolkit: it
// owns the rows, walks the rows a user sees (children only of expanded
// rows), keeps the selection, lays the rows out one below the other, shows
// a row's description as a hint while the mouse rests on its name, and
// passes every change of a row on to its binder (the panel), which writes
// the setting. The grid never scrolls: the panel stack around it does, so
// the wheel is taken and ignored, and every change of the grid's height
// lays the stack out again.
//
// Layout in the grid's client pixels (the header of column captions is
// off): visible row i spans y [i h, (i + 1) h) with h = text height + 4;
// its name part is x [0, name column width), its value part from there to
// the client width. The widget that shows the grid keeps to that layout
// and hands in its mouse moves, its size and its text height.
//
// Used on the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/settings/property_row.h"
#include "applications/ui/tree/paint_context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

class ITimerHost;
struct IAppEvents;
struct IPropertySet;

// What receives the grid's changes: the settings panel.
class PropertyGridBinder {
public:
    // A row's value changed through an edit, a button was pressed, or a
    // group was expanded or collapsed.
    virtual void onPropertyChanged(PropertyRow& row) = 0;
    // A choice row's list request (kinds 1 and 2 of the row query).
    virtual HRESULT onListRequest(PropertyRow& row, std::uint32_t kind, IComboFiller* filler) = 0;
    // The store the rows' pickers write to; may be null.
    virtual IPropertySet* store() { return nullptr; }

protected:
    ~PropertyGridBinder() = default;
};

// The panel stack the grid sits in.
class PanelStackLayout {
public:
    // Whether the stack is laying itself out right now.
    virtual bool isLayoutInProgress() const = 0;
    // Lays the stack out again and repaints it.
    virtual void layoutPanelStack() = 0;

protected:
    ~PanelStackLayout() = default;
};

// The colours a panel gives its grid (device words 0x00BBGGRR; -1 leaves
// the widget's default).
struct PropertyGridColours {
    std::int64_t background = 0x242424;
    std::int64_t text = 0xA4A4A4;
    std::int64_t groupBackground = 0x2B2B2B;
    std::int64_t groupText = 0xC0C0C0;
    std::int64_t descriptionBackground = -1;
    std::int64_t descriptionText = -1;
    std::int64_t lines = 0x5D5D5D;
};

inline constexpr std::int32_t kGridDefaultTextHeight = 13;
// A row is this much higher than the text.
inline constexpr std::int32_t kGridRowPadding = 4;
// The hint timer: its window-timer id and its period.
inline constexpr std::uint32_t kGridHintTimerId = 100;
inline constexpr std::uint32_t kGridHintTimerMs = 250;
// A row's hint goes this far right of the grid's left edge and below the
// row's top + 1.
inline constexpr std::int32_t kGridHintOffsetX = 4;
inline constexpr std::int32_t kGridHintOffsetY = 28;

// Which part of a row a point is on.
enum class GridPart : std::uint8_t { None, Name, Value };

struct GridHit {
    PropertyRow* row = nullptr;
    GridPart part = GridPart::None;
};

class PropertyGrid final : public PropertyRowOwner {
public:
    PropertyGrid();
    ~PropertyGrid();
    PropertyGrid(const PropertyGrid&) = delete;
    PropertyGrid& operator=(const PropertyGrid&) = delete;

    // --- Wiring, by the panel and the widget (all borrowed and outliving
    // the grid, or cleared before they go; null unsets). ---
    void setBinder(PropertyGridBinder* binder) { binder_ = binder; }
    PropertyGridBinder* binder() const { return binder_; }
    void setPanelStack(PanelStackLayout* stack) { stack_ = stack; }
    // The hint events go out through `events` (one reference held).
    void setEvents(IAppEvents* events);
    // The hint timer runs on `timers`; `cursorInRowArea` answers, when it
    // fires, whether the cursor is still over the grid's rows (without it
    // the cursor counts as gone).
    void setTimerHost(ITimerHost* timers);
    void setCursorProbe(std::function<bool()> cursorInRowArea) { cursorProbe_ = std::move(cursorInRowArea); }
    // Where the grid's client origin lies in the main window's client
    // coordinates.
    void setMainWindowOffset(PaintPoint offset) { mainWindowOffset_ = offset; }
    PaintPoint mainWindowOffset() const { return mainWindowOffset_; }
    void setColours(const PropertyGridColours& colours) { colours_ = colours; }
    const PropertyGridColours& colours() const { return colours_; }

    // --- Rows. ---
    // Adds a row at the end of the top level, or as the last child of
    // `parent` (a row of this grid); answers it. The row and every row under
    // it report to this grid.
    PropertyRow* addRow(std::unique_ptr<PropertyRow> row, PropertyRow* parent = nullptr);
    // Removes every row; the selection and the hint go with them.
    void clear();
    const std::vector<std::unique_ptr<PropertyRow>>& topLevelRows() const { return rows_; }
    // Every row, depth first, collapsed or not.
    std::vector<PropertyRow*> allRows() const;
    // Counts every addRow and clear: a view holding rows compares it, since
    // rows built anew may take the freed rows' addresses.
    std::uint64_t rowsVersion() const { return rowsVersion_; }
    // Counts every change of a row's expansion, for a view that shows the
    // grid's expanded rows.
    std::uint64_t expansionVersion() const { return expansionVersion_; }
    // The rows shown, depth first: children only of expanded rows.
    std::vector<PropertyRow*> visibleRows() const;
    // The number of rows above `row`'s own level (0 at the top level).
    static std::int32_t depthOf(const PropertyRow& row);
    // Expands or collapses a row with children; a change is passed to the
    // binder (a group remembers its state) and lays out again.
    void setExpanded(PropertyRow& row, bool expanded);

    // --- Selection. ---
    // Null clears it.
    void select(PropertyRow* row) { selected_ = row; }
    PropertyRow* selected() const { return selected_; }

    // --- Layout. ---
    // The height of the grid's font; rows are 4 pixels higher.
    void setTextHeight(std::int32_t height);
    std::int32_t textHeight() const { return textHeight_; }
    std::int32_t rowHeight() const { return textHeight_ + kGridRowPadding; }
    // The column captions are off.
    static constexpr std::int32_t headerHeight() { return 0; }
    // The height that shows every visible row.
    std::int32_t contentHeight() const;
    // The client size the widget has; a change lays out again.
    void setClientSize(PaintSize size);
    PaintSize clientSize() const { return clientSize_; }
    // Half the client width unless set (a set width of 0 or less returns to
    // that).
    void setNameColumnWidth(std::int32_t width) { nameColumnWidth_ = width; }
    std::int32_t nameColumnWidth() const;
    // The visible row at client y, or null.
    PropertyRow* rowAt(std::int32_t y) const;
    // The row's top, or -1 when it is not visible.
    std::int32_t rowTop(const PropertyRow& row) const;
    // The row's rectangle, its name part and its value part (empty when it
    // is not visible).
    PaintRect rowRect(const PropertyRow& row) const;
    PaintRect nameRect(const PropertyRow& row) const;
    PaintRect valueRect(const PropertyRow& row) const;
    GridHit hitTest(std::int32_t x, std::int32_t y) const;

    // After the rows or the size changed: lays the panel stack out again
    // unless a layout of it is in progress. Held back inside an update
    // scope and done once when the outermost scope ends.
    void adjustLayout();
    class UpdateScope {
    public:
        explicit UpdateScope(PropertyGrid& grid);
        ~UpdateScope();
        UpdateScope(const UpdateScope&) = delete;
        UpdateScope& operator=(const UpdateScope&) = delete;

    private:
        PropertyGrid& grid_;
    };

    // --- Mouse and timer, in client coordinates. ---
    // Shows the hint of the row name under the point once per name.
    void onMouseMove(std::int32_t x, std::int32_t y);
    // The hint timer fired: when the cursor left the row area the hint
    // rectangle is forgotten and the timer stops.
    void onHintTimer(bool cursorInside);
    // Taken and ignored, so that the wheel never scrolls the grid: true.
    bool onMouseWheel() { return true; }
    // The name rectangle whose hint was sent last; all -1 when none.
    const PaintRect& hintRect() const { return hintRect_; }
    bool hintTimerRunning() const { return hintTimer_ != 0; }

    // --- PropertyRowOwner. ---
    void onRowChanged(PropertyRow& row) override;
    HRESULT onListRequest(PropertyRow& row, std::uint32_t kind, IComboFiller* filler) override;
    IPropertySet* store() override;
    // Broadcasts the message as a hint at the row (where its description
    // hint goes).
    void showRowHint(PropertyRow& row, const std::u16string& message) override;

private:
    void stopHintTimer();
    void forgetHint();
    // The hint point and the row's name rectangle, in main-window
    // coordinates.
    void sendRowHint(const PropertyRow& row, const std::u16string& text);

    std::vector<std::unique_ptr<PropertyRow>> rows_;

    std::uint64_t rowsVersion_ = 0;
    std::uint64_t expansionVersion_ = 0;
    PropertyGridBinder* binder_ = nullptr;
    PanelStackLayout* stack_ = nullptr;
    Holder<IAppEvents> events_;
    ITimerHost* timers_ = nullptr;
    std::function<bool()> cursorProbe_;
    PaintPoint mainWindowOffset_;
    PropertyGridColours colours_;
    PropertyRow* selected_ = nullptr;
    std::int32_t textHeight_ = kGridDefaultTextHeight;
    PaintSize clientSize_;
    std::int32_t nameColumnWidth_ = 0;
    PaintRect hintRect_{-1, -1, -1, -1};
    std::uint64_t hintTimer_ = 0;
    std::int32_t updateDepth_ = 0;
    bool layoutPending_ = false;
};

} // namespace vm

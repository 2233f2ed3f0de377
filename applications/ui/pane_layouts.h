// The frame's eight pane layouts: which of the thirteen view panes each
// shows in the main splitter, the settings column beside them, the
// proportions every layout keeps per user, the view types and followed
// cursors that come back at the next start, and the rule that the console
// and the help view exist only once.
//
// Pane 0 sits above the settings stack in the side splitter; panes 1 to 12
// go into the main splitter as a layout places them. The panes and the
// splitters' windows are reached through small seams (LayoutPanes,
// SplitterCell) so that the rules run without a window.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/ui/multi_splitter.h"
#include "platform/hresult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vm {

// ---------------------------------------------------------------------------
// Tables.

inline constexpr std::int32_t kLayoutCount = 8;
inline constexpr std::int32_t kLayoutPaneCount = 13;
// The layout commands: kLayoutCommandFirst + layout number.
inline constexpr std::uint32_t kLayoutCommandFirst = 32890;

inline constexpr std::uint32_t kViewType2d = 5;
inline constexpr std::uint32_t kViewTypeConsole = 12;
inline constexpr std::uint32_t kViewTypeHelp = 16;

// Application events around a layout change; both carry a pointer to the
// layout number (std::int32_t).
inline constexpr std::uint32_t kAppEventLayoutApplied = 0x5005;
inline constexpr std::uint32_t kAppEventLayoutChanging = 0x5006;

// The settings column as a placed window of a layout.
inline constexpr std::int32_t kSettingsColumn = -1;

// A window of a layout: a pane index, or kSettingsColumn.
struct LayoutPlacement {
    std::int32_t window;
    std::uint8_t row;
    std::uint8_t column;
    std::uint8_t rowSpan;
    std::uint8_t columnSpan;
    bool operator==(const LayoutPlacement&) const = default;
};

struct PaneLayout {
    const char* name; // registry name stem, "Layout_1_2_2"
    const char* ribbonText; // "1+2+2 Layout"
    std::span<const SplitterLineSpec> columns;
    std::span<const SplitterLineSpec> rows;
    // In placement order. Layout 0 lists pane 1; without a project path
    // applyLayout places pane 11 in its cell instead.
    std::span<const LayoutPlacement> placements;
};

// The layout, or null for a number outside 0 to 7.
const PaneLayout* paneLayout(std::int32_t layout);
// The layout's registry name, or null for a number outside 0 to 7.
const char* layoutName(std::int32_t layout);

// The pane that layout 0 places without a project path, and its type.
inline constexpr std::int32_t kSingleViewPaneWithoutProject = 11;

// Per-pane start values. The view and cursor lists run two entries past
// the thirteen panes, which a stored 60-byte value reaches but no pane
// reads.
inline constexpr std::size_t kStoredPaneEntries = 15;
struct PaneDefaults {
    std::array<std::uint32_t, kStoredPaneEntries> viewTypes;
    std::array<std::uint32_t, kStoredPaneEntries> allowedMasks;
    std::array<std::int32_t, kStoredPaneEntries> cursors;
};
const PaneDefaults& paneDefaults();

// The allowed-type bit of a view type, 0 for a type no pane can show.
std::uint32_t viewTypeMaskBit(std::uint32_t viewType);
inline bool maskAllowsViewType(std::uint32_t mask, std::uint32_t viewType)
{
    return (mask & viewTypeMaskBit(viewType)) != 0;
}

// ---------------------------------------------------------------------------
// Persistence (the per-user application section).

inline constexpr char16_t kLayoutValueName[] = u"layout";
inline constexpr char16_t kViewsValueName[] = u"Views";
inline constexpr char16_t kViewCursorsValueName[] = u"View.cursors";
// Stored "Views" and "View.cursors" values longer than this are ignored.
inline constexpr std::size_t kStoredPaneBytesLimit = kStoredPaneEntries * 4;
// Stored weights outside these bounds make the layout use its defaults.
inline constexpr float kStoredWeightLimit = 1000.0f;
inline constexpr std::int32_t kStoredMinimumLimit = 16384;

// Decodes a stored rows or columns value of `count` lines (8 bytes each:
// float weight, int32 minimum, little-endian; trailing bytes short of an
// entry are ignored). E_FAIL, `lines` unchanged, for another count, a
// weight that is not finite with |w| <= 1000 or a minimum outside 0 to
// 16384.
HRESULT decodeStoredLayoutLines(std::span<const std::uint8_t> bytes, std::size_t count,
                                std::vector<SplitterLineSpec>* lines);
// Replaces the first entries by a stored "Views" or "View.cursors" value
// (32-bit little-endian entries) as far as it reaches; false, nothing
// changed, for a value over 60 bytes.
bool decodeStoredPaneEntries(std::span<const std::uint8_t> bytes,
                             std::array<std::int32_t, kStoredPaneEntries>* entries);

// The per-pane values of the next start: defaults replaced by the stored
// "Views" and "View.cursors" as far as they reach (a value over 60 bytes is
// ignored whole); pane 0 never follows a cursor.
PaneDefaults readStoredPaneSetup();
// The stored layout number, 0 when none is stored.
std::int32_t readStoredLayout();

// Reads the stored rows and columns of a layout. E_FAIL without reading
// for an unnamed number; E_FAIL when either value is missing, its count
// differs from the layout's, or a weight is not finite with |w| <= 1000 or
// a minimum lies outside 0 to 16384. The outputs change only on S_OK.
HRESULT loadLayoutWeights(std::int32_t layout, std::vector<SplitterLineSpec>* rows,
                          std::vector<SplitterLineSpec>* columns);
// Stores the rows and columns (without the end entry) of a layout; E_FAIL
// for an unnamed number. A failed write deletes the values written so far.
HRESULT saveLayoutWeights(std::int32_t layout, std::span<const SplitterLineSpec> rows,
                          std::span<const SplitterLineSpec> columns);

// Deletes every stored layout state: the layout number, the weights, the
// pane types and cursors and the dialog placements.
void resetLayouts();

// ---------------------------------------------------------------------------
// Seams.

// The thirteen panes as the layouts use them.
class LayoutPanes {
public:
    virtual ~LayoutPanes() = default;
    virtual std::uint32_t viewType(std::int32_t pane) const = 0;
    virtual std::uint32_t previousViewType(std::int32_t pane) const = 0;
    virtual bool allowsViewType(std::int32_t pane, std::uint32_t viewType) const = 0;
    // Stores the mask, the type a refused type falls back to and the type
    // the pane returns to.
    virtual void setAllowedViewTypes(std::int32_t pane, std::uint32_t mask, std::uint32_t defaultType,
                                     std::uint32_t previousType) = 0;
    // Switches the pane; a type its mask refuses switches it to its default.
    virtual HRESULT setContextViewType(std::int32_t pane, std::uint32_t viewType) = 0;
    // The editor-tool slot (0 to 3) the pane follows; anything else is -1.
    virtual void setFollowedCursor(std::int32_t pane, std::int32_t cursor) = 0;
    virtual std::int32_t followedCursor(std::int32_t pane) const = 0;
    // The pane's window as the splitters hold it.
    virtual SplitterCell* splitterCell(std::int32_t pane) = 0;
};

// What the layouts need of the frame around them.
struct PaneLayoutHost {
    // Broadcasts an application event with a pointer to a layout number.
    std::function<void(std::uint32_t event, const std::int32_t* layout)> broadcast;
    // Whether the project has a file path (layout 0 shows pane 1 then).
    std::function<bool()> projectHasPath;
};

// ---------------------------------------------------------------------------
// The arrangement.

class PaneLayouts {
public:
    // Everything is borrowed and outlives this. `sideColumn` is the side
    // splitter's window as the main splitter holds it; `settingsStack` sits
    // under pane 0 in the side splitter.
    PaneLayouts(LayoutPanes& panes, MultiSplitter& mainSplitter, MultiSplitter& sideSplitter, SplitterCell* sideColumn,
                SplitterCell* settingsStack, PaneLayoutHost host);

    // Gives each pane its mask, cursor and view type of `setup`.
    void restorePanes(const PaneDefaults& setup);
    // One column, pane 0 above the settings stack.
    HRESULT arrangeSideSplitter();

    // Saves the weights of the layout being left and arranges layout n (a
    // number outside 0 to 7 like layout 0). Nothing for the current one.
    HRESULT applyLayout(std::int32_t layout);
    // Deletes the stored state and arranges the current layout again with
    // its built-in weights.
    HRESULT resetAndReapplyLayout();
    std::int32_t currentLayout() const { return current_; }
    // Only the number: -1 makes the next applyLayout arrange its layout
    // even when it is the current one, without saving weights first.
    void setCurrentLayout(std::int32_t layout) { current_ = layout; }

    // The console and the help view shown once among the placed panes,
    // then kAppEventLayoutApplied.
    void normalizeViewTypes();
    // Called by a pane that switched from `formerType` to `newType`.
    void enforceUniqueViewType(std::int32_t pane, std::uint32_t newType, std::uint32_t formerType);
    bool viewTypeUpdateGuarded() const { return guard_ != 0; }

    // Whether the current layout places the pane.
    bool placesPane(std::int32_t pane) const;
    // The pane of the main splitter's active cell, or -1.
    std::int32_t activePane() const;
    // The one placed pane that shows the 3-D view; -1 for none or several.
    std::int32_t findOnlySceneView() const;

    // The frame's shutdown: "layout", the current layout's weights, the
    // panes' view types and cursors.
    HRESULT saveFrameLayout() const;

private:
    std::vector<std::int32_t> placedPanes(const MultiSplitter& splitter) const;
    std::int32_t paneOfCell(const SplitterCell* cell) const;
    void handOverViewType(std::int32_t pane, std::uint32_t newType, std::uint32_t* formerType);
    HRESULT placeLayoutWindows(const PaneLayout& layout);

    LayoutPanes& panes_;
    MultiSplitter& main_;
    MultiSplitter& side_;
    SplitterCell* sideColumn_;
    SplitterCell* settingsStack_;
    PaneLayoutHost host_;
    std::int32_t current_ = -1;
    std::int32_t guard_ = 0;
};

} // namespace vm

/*
 * Arranges the main window's panes by one of eight fixed layouts and keeps the user's changes in
 * the registry. Constant tables give each layout its rows, columns and window placements;
 * applyLayout saves the weights of the layout it leaves, loads those stored for the new one,
 * builds the splitter grid, places the windows and then settles the view types. Stored values are
 * checked before use, and the tables stand in when they are missing or unusable. A guard counter
 * shared by the view-type methods keeps changes made by the code itself from setting off further
 * changes.
 */
#include "applications/ui/pane_layouts.h"

#include "applications/core/base/object_model.h"
#include "applications/ui/main_frame_rules.h"
#include "applications/ui/view_type_switch.h"
#include "platform/registry.h"

#include <cmath>
#include <cstring>
#include <string>

namespace vm {

namespace {

// Each entry is a weight and a minimum size, and the weights of a table add up to 1. That is why
// the last entry of kSideAndThree is 0.34 beside two of 0.33.
constexpr SplitterLineSpec kOneColumn[] = {{1.0f, 350}};
constexpr SplitterLineSpec kOneRow[] = {{1.0f, 200}};
constexpr SplitterLineSpec kSideAndOne[] = {{0.0f, 350}, {1.0f, 50}};
constexpr SplitterLineSpec kSideAndTwo[] = {{0.0f, 350}, {0.5f, 50}, {0.5f, 0}};
constexpr SplitterLineSpec kSideAndThree[] = {{0.0f, 350}, {0.33f, 50}, {0.33f, 50}, {0.34f, 0}};
constexpr SplitterLineSpec kTwoRows[] = {{0.5f, 100}, {0.5f, 100}};
constexpr SplitterLineSpec kRowAndConsole[] = {{1.0f, 200}, {0.0f, 180}};

// Entries read window, row, column, row span, column span. In kPlace6, window 12 sits at row 1,
// column 1 and is two columns wide. Together the entries of a table cover its grid once, without
// gaps or overlaps.
constexpr LayoutPlacement kPlace0[] = {{1, 0, 0, 1, 1}};
constexpr LayoutPlacement kPlace1[] = {{kSettingsColumn, 0, 0, 1, 1}, {1, 0, 1, 1, 1}};
constexpr LayoutPlacement kPlace2[] = {{kSettingsColumn, 0, 0, 2, 1}, {1, 0, 1, 1, 1}, {2, 1, 1, 1, 1}};
constexpr LayoutPlacement kPlace3[] = {{kSettingsColumn, 0, 0, 1, 1}, {1, 0, 1, 1, 1}, {2, 0, 2, 1, 1}};
constexpr LayoutPlacement kPlace4[] = {
    {kSettingsColumn, 0, 0, 2, 1}, {1, 0, 1, 1, 1}, {6, 0, 2, 2, 1}, {2, 1, 1, 1, 1}};
constexpr LayoutPlacement kPlace5[] = {
    {kSettingsColumn, 0, 0, 2, 1}, {1, 0, 1, 1, 1}, {2, 0, 2, 1, 1}, {3, 1, 1, 1, 1}, {6, 1, 2, 1, 1}};
constexpr LayoutPlacement kPlace6[] = {
    {kSettingsColumn, 0, 0, 2, 1}, {1, 0, 1, 1, 1}, {2, 0, 2, 1, 1}, {12, 1, 1, 1, 2}};
constexpr LayoutPlacement kPlace7[] = {{kSettingsColumn, 0, 0, 2, 1},
                                       {1, 0, 1, 1, 1},
                                       {2, 0, 2, 1, 1},
                                       {3, 0, 3, 1, 1},
                                       {6, 1, 1, 1, 1},
                                       {4, 1, 2, 1, 1},
                                       {5, 1, 3, 1, 1}};

// The index is the layout number stored in the registry and the first text starts the names of its
// stored weights, so reordering or renaming entries detaches what users have saved.
constexpr PaneLayout kLayouts[kLayoutCount] = {
    {"Layout_1", "Single View", kOneColumn, kOneRow, kPlace0},
    {"Layout_1_1", "1+1 Layout", kSideAndOne, kOneRow, kPlace1},
    {"Layout_1_2", "1+2 Layout", kSideAndOne, kTwoRows, kPlace2},
    {"Layout_1_1_1", "1+1+1 Layout", kSideAndTwo, kOneRow, kPlace3},
    {"Layout_1_2_1", "1+2+1 Layout", kSideAndTwo, kTwoRows, kPlace4},
    {"Layout_1_2_2", "1+2+2 Layout", kSideAndTwo, kTwoRows, kPlace5},
    {"Layout_1_1_1c", "1+1+1 Layout with Console", kSideAndTwo, kRowAndConsole, kPlace6},
    {"Layout_1_2_2_2", "1+2+2+2 Layout", kSideAndThree, kTwoRows, kPlace7},
};

// Bit sets as viewTypeMaskBit builds them: 0x98 is bits 3, 4 and 7. Pane 0 takes this mask, the
// other panes the one below.
constexpr std::uint32_t kMaskSideColumn = 0x98;
constexpr std::uint32_t kMaskViews = 0xEE3;

constexpr PaneDefaults kPaneDefaults = {
    {9, 5, 5, 5, 5, 10, 10, 10, 10, 4, 16, 16, 12, 28, 29},
    {kMaskSideColumn, kMaskViews, kMaskViews, kMaskViews, kMaskViews, kMaskViews, kMaskViews, kMaskViews, kMaskViews,
     kMaskViews, kMaskViews, kMaskViews, kMaskViews, kMaskViews, kMaskViews},
    {-1, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};

// A layout entry of 8 bytes: float weight, int32 minimum, little-endian.
constexpr std::size_t kStoredLineBytes = 8;
// The most rows or columns a layout stores.
constexpr std::size_t kStoredLinesLimit = 10;

// Put together byte by byte, so neither alignment nor the machine's byte order matters. The bytes
// 00 00 80 3F give 0x3F800000, which is 1.0 as a float. The caller makes sure four bytes are
// there.
std::uint32_t readLe32(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

void appendLe32(std::vector<std::uint8_t>* bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes->push_back(static_cast<std::uint8_t>(value >> shift));
}

// Makes names such as "Layout_1_2.rows" for layout 2. The number must be a valid one, since
// layoutName gives null otherwise; both users check it with paneLayout first. Widening char by
// char suits these plain ASCII names.
std::u16string layoutValueName(std::int32_t layout, const char* suffix)
{
    std::u16string name;
    for (const char* c = layoutName(layout); *c; ++c)
        name.push_back(static_cast<char16_t>(*c));
    for (const char* c = suffix; *c; ++c)
        name.push_back(static_cast<char16_t>(*c));
    return name;
}

// The finite test comes first and turns away NaN and infinity. The weight limit applies to the
// absolute value, so a small negative weight passes, while a negative minimum does not.
bool storedLineUsable(const SplitterLineSpec& line)
{
    return std::isfinite(line.weight) && std::fabs(line.weight) <= kStoredWeightLimit && line.size >= 0 &&
           line.size <= kStoredMinimumLimit;
}

HRESULT readStoredLines(const std::u16string& name, std::size_t count, std::vector<SplitterLineSpec>* lines)
{
    std::vector<std::uint8_t> bytes;
    if (FAILED(readAppRegistryBinary(name.c_str(), RegistryHive::CurrentUser, &bytes)))
        return E_FAIL;
    return decodeStoredLayoutLines(bytes, count, lines);
}

template <typename T>
void readStoredEntries(const char16_t* name, std::array<T, kStoredPaneEntries>* entries)
{
    std::vector<std::uint8_t> bytes;
    if (FAILED(readAppRegistryBinary(name, RegistryHive::CurrentUser, &bytes)))
        return;
    // Starts from the present entries, so a stored value that is shorter than the table replaces
    // just its leading entries and the rest keep their defaults.
    std::array<std::int32_t, kStoredPaneEntries> decoded{};
    for (std::size_t i = 0; i < kStoredPaneEntries; ++i)
        decoded[i] = static_cast<std::int32_t>((*entries)[i]);
    if (!decodeStoredPaneEntries(bytes, &decoded))
        return;
    for (std::size_t i = 0; i < kStoredPaneEntries; ++i)
        (*entries)[i] = static_cast<T>(decoded[i]);
}

HRESULT writeStoredLines(const std::u16string& name, std::span<const SplitterLineSpec> lines)
{
    std::vector<std::uint8_t> bytes;
    // Lines past the limit are left out without an error.
    for (std::size_t i = 0; i < lines.size() && i < kStoredLinesLimit; ++i) {
        std::uint32_t bits = 0;
        // Copies the float's bits without breaking the aliasing rules; decodeStoredLayoutLines
        // reverses it in the same way.
        std::memcpy(&bits, &lines[i].weight, sizeof bits);
        appendLe32(&bytes, bits);
        appendLe32(&bytes, static_cast<std::uint32_t>(lines[i].size));
    }
    return writeAppRegistryBinary(name.c_str(), bytes.data(), bytes.size(), RegistryHive::CurrentUser);
}

// A splitter's lines without the end entry, as specs.
std::vector<SplitterLineSpec> currentSpecs(const std::vector<SplitterLine>& lines)
{
    std::vector<SplitterLineSpec> specs;
    // Written as i + 1 < size because size - 1 would wrap around for an empty list. Three lines
    // give two specs.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        specs.push_back({lines[i].weight, lines[i].size});
    return specs;
}

HRESULT addPlaced(MultiSplitter& splitter, SplitterCell* cell, const LayoutPlacement& placement)
{
    return splitter.addSplitterPane(cell, placement.row, placement.column, placement.rowSpan, placement.columnSpan);
}

} // namespace

// The one range check for layout numbers: -1 and numbers past the table give null, which callers
// use as "no such layout".
const PaneLayout* paneLayout(std::int32_t layout)
{
    return layout >= 0 && layout < kLayoutCount ? &kLayouts[layout] : nullptr;
}

const char* layoutName(std::int32_t layout)
{
    const PaneLayout* found = paneLayout(layout);
    return found ? found->name : nullptr;
}

const PaneDefaults& paneDefaults() { return kPaneDefaults; }

HRESULT decodeStoredLayoutLines(std::span<const std::uint8_t> bytes, std::size_t count,
                                std::vector<SplitterLineSpec>* lines)
{
    if (!lines)
        return E_POINTER;
    // The whole entries must match the layout's line count, or the weights would belong to another
    // grid. For a count of 2, 16 to 23 bytes pass, as the division drops an incomplete rest.
    if (bytes.size() / kStoredLineBytes != count)
        return E_FAIL;
    // Decoded into a local list, so one unusable line leaves the caller's lines as they were.
    std::vector<SplitterLineSpec> decoded;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t bits = readLe32(bytes.data() + kStoredLineBytes * i);
        SplitterLineSpec line;
        std::memcpy(&line.weight, &bits, sizeof bits);
        line.size = static_cast<std::int32_t>(readLe32(bytes.data() + kStoredLineBytes * i + 4));
        // A weight that is not a number or a huge minimum would reach the
        // splitter's extents and the frame's minimum size.
        if (!storedLineUsable(line))
            return E_FAIL;
        decoded.push_back(line);
    }
    *lines = std::move(decoded);
    return S_OK;
}

bool decodeStoredPaneEntries(std::span<const std::uint8_t> bytes, std::array<std::int32_t, kStoredPaneEntries>* entries)
{
    // The size is checked before the loop because the loop has no other bound on its index. Twelve
    // bytes, for example, replace entries 0 to 2 and leave the others.
    if (!entries || bytes.size() > kStoredPaneBytesLimit)
        return false;
    for (std::size_t i = 0; i < bytes.size() / 4; ++i)
        (*entries)[i] = static_cast<std::int32_t>(readLe32(bytes.data() + 4 * i));
    return true;
}

std::uint32_t viewTypeMaskBit(std::uint32_t viewType)
{
    const std::int32_t bit = contextViewTypeMaskBit(viewType);
    // A type without a bit gives 0, which matches no mask; shifting by a negative number would be
    // undefined. Bit 7 gives 0x80.
    return bit >= 0 ? 1u << bit : 0;
}

PaneDefaults readStoredPaneSetup()
{
    // Begins with the table and lays stored view types and cursors over it. The allowed masks are
    // not read from the registry.
    PaneDefaults setup = kPaneDefaults;
    readStoredEntries(kViewsValueName, &setup.viewTypes);
    readStoredEntries(kViewCursorsValueName, &setup.cursors);
    // Pane 0 follows no cursor, whatever was stored for it.
    setup.cursors[0] = -1;
    return setup;
}

// A missing value gives 0, the single view. The number is not checked here; applyLayout copes with
// one outside the table.
std::int32_t readStoredLayout() { return readAppRegistryInt(kLayoutValueName, 0, RegistryHive::CurrentUser); }

// Gives both lists or neither. Rows and columns are read into locals and handed over together, so
// on failure the caller keeps the table's values it passed in.
HRESULT loadLayoutWeights(std::int32_t layout, std::vector<SplitterLineSpec>* rows,
                          std::vector<SplitterLineSpec>* columns)
{
    const PaneLayout* found = paneLayout(layout);
    if (!found)
        return E_FAIL;
    if (!rows || !columns)
        return E_POINTER;
    std::vector<SplitterLineSpec> storedRows;
    std::vector<SplitterLineSpec> storedColumns;
    if (FAILED(readStoredLines(layoutValueName(layout, ".rows"), found->rows.size(), &storedRows)) ||
        FAILED(readStoredLines(layoutValueName(layout, ".cols"), found->columns.size(), &storedColumns)))
        return E_FAIL;
    *rows = std::move(storedRows);
    *columns = std::move(storedColumns);
    return S_OK;
}

HRESULT saveLayoutWeights(std::int32_t layout, std::span<const SplitterLineSpec> rows,
                          std::span<const SplitterLineSpec> columns)
{
    if (!paneLayout(layout))
        return E_FAIL;
    const std::u16string rowsName = layoutValueName(layout, ".rows");
    const std::u16string columnsName = layoutValueName(layout, ".cols");
    // A failed write also removes what is stored under the name, so the next load falls back to
    // the table instead of using an old or half-written pair.
    if (FAILED(writeStoredLines(rowsName, rows))) {
        registryDeleteValue(RegistryHive::CurrentUser, appRegistrySection(), rowsName.c_str());
        return E_FAIL;
    }
    if (FAILED(writeStoredLines(columnsName, columns))) {
        registryDeleteValue(RegistryHive::CurrentUser, appRegistrySection(), columnsName.c_str());
        registryDeleteValue(RegistryHive::CurrentUser, appRegistrySection(), rowsName.c_str());
        return E_FAIL;
    }
    return S_OK;
}

void resetLayouts()
{
    deleteAppRegistryPrefix(u"layout");
    // All layout names start with this prefix, so one call removes the stored rows and columns of
    // each of them.
    deleteAppRegistryPrefix(u"Layout_");
    deleteAppRegistryPrefix(u"D-");
    for (const char16_t* name : {kViewCursorsValueName, kViewsValueName, u"Views.cols"})
        registryDeleteValue(RegistryHive::CurrentUser, appRegistrySection(), name);
    deleteAppRegistryPrefix(u"D-");
    deleteAppRegistryPrefix(u"DC-CoordinateSystemSelectDialog");
}

// ---------------------------------------------------------------------------

PaneLayouts::PaneLayouts(LayoutPanes& panes, MultiSplitter& mainSplitter, MultiSplitter& sideSplitter,
                         SplitterCell* sideColumn, SplitterCell* settingsStack, PaneLayoutHost host)
    : panes_(panes), main_(mainSplitter), side_(sideSplitter), sideColumn_(sideColumn), settingsStack_(settingsStack),
      host_(std::move(host))
{
}

// Sets the mask before the view type, so the type is applied with the pane's new limits already in
// place.
void PaneLayouts::restorePanes(const PaneDefaults& setup)
{
    for (std::int32_t pane = 0; pane < kLayoutPaneCount; ++pane) {
        // The table's type, not the stored one: a stored type the mask
        // refuses falls back to it.
        panes_.setAllowedViewTypes(pane, setup.allowedMasks[pane], kPaneDefaults.viewTypes[pane],
                                   setup.viewTypes[pane]);
        panes_.setFollowedCursor(pane, pane == 0 ? -1 : setup.cursors[pane]);
        panes_.setContextViewType(pane, setup.viewTypes[pane]);
    }
}

HRESULT PaneLayouts::arrangeSideSplitter()
{
    // Two rows in one column: pane 0 above, the settings stack below. The first row carries the
    // whole weight.
    static constexpr SplitterLineSpec kSideColumns[] = {{1.0f, 0}};
    static constexpr SplitterLineSpec kSideRows[] = {{1.0f, 0}, {0.0f, 0}};
    VM_RETURN_IF_FAILED(side_.setSplitterGrid(2, 1, kSideRows, kSideColumns));
    VM_RETURN_IF_FAILED(side_.addSplitterPane(panes_.splitterCell(0), 0, 0, 1, 1));
    return side_.addSplitterPane(settingsStack_, 1, 0, 1, 1);
}

HRESULT PaneLayouts::applyLayout(std::int32_t layout)
{
    // Choosing the current layout again does nothing, which is why resetAndReapplyLayout changes
    // current_ before it calls this.
    if (layout == current_)
        return S_OK;
    // Sent while current_ and the splitter still describe the old layout; listeners get the new
    // number.
    if (host_.broadcast)
        host_.broadcast(kAppEventLayoutChanging, &layout);
    // Must run before current_ changes and before the grid is rebuilt, since both the value names
    // and the lines belong to the layout being left. Nothing is saved when no valid layout was
    // current.
    if (paneLayout(current_))
        saveLayoutWeights(current_, currentSpecs(main_.rowLines()), currentSpecs(main_.columnLines()));
    current_ = layout;
    // A number outside the table gets the single view's definition.
    const PaneLayout& definition = paneLayout(layout) ? *paneLayout(layout) : kLayouts[0];
    std::vector<SplitterLineSpec> rows(definition.rows.begin(), definition.rows.end());
    std::vector<SplitterLineSpec> columns(definition.columns.begin(), definition.columns.end());
    // The result is ignored on purpose: on failure the lists keep the definition's lines copied
    // just above.
    loadLayoutWeights(layout, &rows, &columns);
    VM_RETURN_IF_FAILED(main_.setSplitterGrid(static_cast<std::int32_t>(rows.size()),
                                              static_cast<std::int32_t>(columns.size()), rows, columns));
    // Placing needs the new grid, and settling the view types needs the panes placed, so these
    // steps cannot change order.
    VM_RETURN_IF_FAILED(placeLayoutWindows(definition));
    normalizeViewTypes();
    return S_OK;
}

HRESULT PaneLayouts::placeLayoutWindows(const PaneLayout& layout)
{
    // Compares addresses, so the argument has to be an entry of kLayouts and not a copy. An
    // unknown layout number also counts as single view, because applyLayout passes entry 0 for it.
    const bool singleView = &layout == &kLayouts[0];
    for (const LayoutPlacement& cell : layout.placements) {
        if (cell.window == kSettingsColumn) {
            VM_RETURN_IF_FAILED(addPlaced(main_, sideColumn_, cell));
            continue;
        }
        // Without a project path, or without a way to ask for one, the single view shows a help
        // pane in the same cell instead of the pane in the table.
        if (singleView && !(host_.projectHasPath && host_.projectHasPath())) {
            LayoutPlacement help = cell;
            help.window = kSingleViewPaneWithoutProject;
            VM_RETURN_IF_FAILED(addPlaced(main_, panes_.splitterCell(help.window), help));
            panes_.setContextViewType(help.window, kViewTypeHelp);
            continue;
        }
        VM_RETURN_IF_FAILED(addPlaced(main_, panes_.splitterCell(cell.window), cell));
    }
    return S_OK;
}

HRESULT PaneLayouts::resetAndReapplyLayout()
{
    resetLayouts();
    const std::int32_t layout = current_;
    // With -1 current, applyLayout passes its early return and also skips saving, which would
    // write back the weights just deleted.
    current_ = -1;
    return applyLayout(layout);
}

std::int32_t PaneLayouts::paneOfCell(const SplitterCell* cell) const
{
    // A null cell skips the loop and gives -1, the same answer as for a cell that is no pane, such
    // as the side column.
    for (std::int32_t pane = 0; cell && pane < kLayoutPaneCount; ++pane) {
        if (panes_.splitterCell(pane) == cell)
            return pane;
    }
    return -1;
}

// Keeps the splitter's order and puts -1 for cells that are not panes, so callers must skip
// negative entries.
std::vector<std::int32_t> PaneLayouts::placedPanes(const MultiSplitter& splitter) const
{
    std::vector<std::int32_t> placed;
    for (const SplitterPane& pane : splitter.panes())
        placed.push_back(paneOfCell(pane.cell));
    return placed;
}

bool PaneLayouts::placesPane(std::int32_t pane) const
{
    if (pane < 0 || pane >= kLayoutPaneCount)
        return false;
    // Pane 0 lives in the side splitter, so the main splitter does not list it. It is placed
    // whenever the side column is, which is in each layout but number 0.
    if (pane == 0)
        return paneLayout(current_) && current_ != 0;
    for (std::int32_t placed : placedPanes(main_)) {
        if (placed == pane)
            return true;
    }
    return false;
}

std::int32_t PaneLayouts::activePane() const { return paneOfCell(main_.activePaneCell()); }

std::int32_t PaneLayouts::findOnlySceneView() const
{
    std::int32_t found = -1;
    for (std::int32_t pane : placedPanes(main_)) {
        if (pane < 0 || panes_.viewType(pane) != kViewType3d)
            continue;
        // A second 3-D view makes the choice ambiguous, so the answer is -1, as it is when there
        // is none.
        if (found >= 0)
            return -1;
        found = pane;
    }
    return found;
}

// Lets at most one pane keep the console and one the help when a layout brings several together.
// It works on a list of types first and applies the result at the end.
void PaneLayouts::normalizeViewTypes()
{
    // While the guard is raised, enforceUniqueViewType returns at once, so the type changes below
    // cannot set off hand-overs of their own.
    ++guard_;
    const std::vector<std::int32_t> placed = placedPanes(main_);
    std::vector<std::uint32_t> types;
    for (std::int32_t pane : placed)
        types.push_back(pane >= 0 ? panes_.viewType(pane) : 0);
    // Goes from the last pane down to index 1, and the later pane wins. With help in places 0 and
    // 2, pane 0 goes back to its previous type, or to 2-D if that was help too. The loop form also
    // ends at once for an empty list.
    for (std::size_t j = types.size(); j-- > 1;) {
        const std::uint32_t unique = types[j];
        if (unique != kViewTypeConsole && unique != kViewTypeHelp)
            continue;
        for (std::size_t i = 0; i < j; ++i) {
            if (types[i] != unique)
                continue;
            const std::uint32_t previous = panes_.previousViewType(placed[i]);
            types[i] = previous == unique ? kViewType2d : previous;
        }
    }
    for (std::size_t i = placed.size(); i-- > 0;) {
        if (placed[i] >= 0)
            panes_.setContextViewType(placed[i], types[i]);
    }
    --guard_;
    // Sent after the guard is lowered, so view types that listeners change are checked for
    // uniqueness again.
    if (host_.broadcast)
        host_.broadcast(kAppEventLayoutApplied, &current_);
}

void PaneLayouts::handOverViewType(std::int32_t pane, std::uint32_t newType, std::uint32_t* formerType)
{
    const std::uint32_t previous = panes_.previousViewType(pane);
    // The first pane that gives up the type receives the one the changed pane had, if its mask
    // allows it, so the two swap. Clearing the value sends any further pane to its own previous
    // type instead.
    if (*formerType != 0 && *formerType != newType) {
        panes_.setContextViewType(pane, panes_.allowsViewType(pane, *formerType) ? *formerType : previous);
        *formerType = 0;
        return;
    }
    panes_.setContextViewType(pane, previous == newType ? kViewType2d : previous);
}

void PaneLayouts::enforceUniqueViewType(std::int32_t pane, std::uint32_t newType, std::uint32_t formerType)
{
    // Other types may show in many panes at once. The guard test stops the nested calls that the
    // hand-overs below could cause.
    if ((newType != kViewTypeConsole && newType != kViewTypeHelp) || guard_ != 0)
        return;
    guard_ = 1;
    // The panes are listed before any type changes, with those of the side splitter first, so they
    // are first to be offered the former type.
    std::vector<std::int32_t> others = placedPanes(side_);
    for (std::int32_t placed : placedPanes(main_))
        others.push_back(placed);
    for (std::int32_t other : others) {
        if (other < 0 || other == pane || panes_.viewType(other) != newType)
            continue;
        handOverViewType(other, newType, &formerType);
    }
    guard_ = 0;
}

HRESULT PaneLayouts::saveFrameLayout() const
{
    // A failed step does not stop the rest: as much as possible is stored, and any failure turns
    // the result into E_FAIL.
    HRESULT result = writeAppRegistryInt(kLayoutValueName, current_, RegistryHive::CurrentUser) ? S_OK : E_FAIL;
    if (paneLayout(current_) &&
        FAILED(saveLayoutWeights(current_, currentSpecs(main_.rowLines()), currentSpecs(main_.columnLines()))))
        result = E_FAIL;
    std::vector<std::uint8_t> views;
    std::vector<std::uint8_t> cursors;
    for (std::int32_t pane = 0; pane < kLayoutPaneCount; ++pane) {
        appendLe32(&views, panes_.viewType(pane));
        // A cursor of -1 is stored as FF FF FF FF, and the cast to int32 on reading makes it -1
        // again.
        appendLe32(&cursors, static_cast<std::uint32_t>(panes_.followedCursor(pane)));
    }
    if (FAILED(writeAppRegistryBinary(kViewsValueName, views.data(), views.size(), RegistryHive::CurrentUser)) ||
        FAILED(
            writeAppRegistryBinary(kViewCursorsValueName, cursors.data(), cursors.size(), RegistryHive::CurrentUser)))
        result = E_FAIL;
    return result;
}

} // namespace vm

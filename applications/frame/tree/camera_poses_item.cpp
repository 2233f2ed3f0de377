/*
 * Implements a tree item with one row per camera of a component, which reaches the rest of the
 * application through the host it is given. The refresh step builds the rows with their input
 * keys, then prepareLines fills in flags and tie point counts for the rows in view. Painting, icon
 * cells and clicks read those cached rows, so both steps have to run first. App events and
 * invalidation drop the record of computed rows, which makes the next prepareLines fill them
 * again. Clicks never change the cached rows: they send edits or view slot changes to the host.
 */
#include "applications/frame/tree/camera_poses_item.h"

#include "applications/app/context/application_context.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/templates/message_template.h"
#include "applications/document/component/component.h"
#include "applications/frame/tree/view_slot_markers.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/tree/cell_row.h"

#include <algorithm>
#include <new>
#include <vector>

namespace vm {

namespace {

inline constexpr std::uint32_t kAppEventInputsChanged = 0x5100;
// The three input bits mean "off": a clear bit is an enabled, textured or meshed input.
// computeLine inverts them into the positive line flags.
inline constexpr std::uint32_t kInputFlagDisabled = 0x1;
inline constexpr std::uint32_t kInputFlagNoTexture = 0x200;
inline constexpr std::uint32_t kInputFlagNoMeshing = 0x400;
inline constexpr std::uint32_t kCameraFlagPoseLocked = 0x40;
// Gap between the icons or the value text and the right edge of their column.
inline constexpr std::int32_t kIconInset = 4;
// Distance from the top of the row to the strike-through line.
inline constexpr std::int32_t kStrikeOffset = 7;

// Glyphs of the icon strip and the hints of the icons.
inline constexpr std::uint32_t kGlyphTexture = 3;
inline constexpr std::uint32_t kGlyphMeshing = 1;
inline constexpr std::uint32_t kGlyphPose = 22;
inline constexpr std::uint32_t kGlyphLocked = 8;
inline constexpr std::uint32_t kGlyphProcessingOn = 28;
inline constexpr std::uint32_t kGlyphProcessingOff = 26;
// Message ids of the hints; 0 stands for no hint.
inline constexpr std::uint32_t kTextureHint = 165;
inline constexpr std::uint32_t kLockedHint = 171;
inline constexpr std::uint32_t kEnableHint = 172;
inline constexpr std::uint32_t kDisableHint = 173;
inline constexpr std::uint32_t kMeshingHint = 180;

// Null text becomes an empty string, since a string can't be built from a null pointer.
std::u16string textOf(const StringHolder& text)
{
    const char16_t* chars = stringText(text);
    return chars ? std::u16string(chars) : std::u16string();
}

// The message with its count, or the built-in text when the message has
// no text of its own.
std::u16string countMessage(std::uint32_t id, const char16_t* fallback, const std::uint32_t* count)
{
    // The name must match the $(count) placeholder in the texts. Without a count, the number of
    // arguments passed is 0.
    const MessageArgument argument{"count", static_cast<std::uint32_t>(TemplateValueType::UInt32), count};
    const std::uint32_t arguments = count ? 1u : 0u;
    StringHolder out;
    if (formatMessageTemplate(id, arguments, &argument, out))
        return textOf(out);
    if (SUCCEEDED(formatMessageText(out, fallback, arguments, &argument)))
        return textOf(out);
    // Last resort when formatting fails too: the raw text, with any placeholder left as it is.
    return fallback;
}

// The part of a path after its last separator.
std::u16string fileNameOf(const std::u16string& path)
{
    // Both separators count, so "a\b/c.jpg" gives "c.jpg". A path without a separator is returned
    // whole.
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The key is set when the rows are rebuilt; the count and flags stay 0 until computeLine has run
// for the row.
struct PoseLine {
    std::uint32_t observations = 0;
    std::uint32_t key = 0;
    std::uint32_t flags = 0;
};

// The cells of one line's columns.
struct LineCells {
    // Four places are enough because the value column adds at most four icons: texture, meshing,
    // pose and lock. add() does no bounds check, so a fifth icon needs larger arrays.
    std::uint32_t values[4] = {};
    std::uint8_t flags[4] = {};
    std::int32_t count = 0;
    std::uint32_t hints[4] = {};

    void add(std::uint32_t glyph, std::uint8_t flag, std::uint32_t hint)
    {
        values[count] = glyph;
        flags[count] = flag;
        hints[count] = hint;
        ++count;
    }
};

} // namespace

// Gives the half-open range of rows that meet the area. With a row height of 20, top -50, an area
// from 0 to 100 and 10 rows, first is 50 / 20 = 2 and that row starts at -10. The span is (100 +
// 10 + 20) / 20 = 6, so the range is 2 to 8 and rows 2 to 7 are taken. If the whole list lies
// above the area, first can be greater than end.
PoseLineRange visiblePoseLines(std::int32_t top, std::int32_t areaTop, std::int32_t areaBottom, std::uint32_t lineCount)
{
    // The subtraction is done in 64 bits, so far scrolled coordinates can't overflow. The division
    // rounds down, which keeps a row that is cut by the top edge.
    const std::int64_t first = top < areaTop ? (static_cast<std::int64_t>(areaTop) - top) / kTreeItemRowHeight : 0;
    const std::int64_t firstTop = top + kTreeItemRowHeight * first;
    const std::int64_t span = (static_cast<std::int64_t>(areaBottom) - firstTop + kTreeItemRowHeight) /
                              kTreeItemRowHeight;
    // An area that ends above the first row gives a negative span, which is clamped to no rows.
    const std::int64_t end = std::min<std::int64_t>(first + std::max<std::int64_t>(span, 0), lineCount);
    PoseLineRange out;
    out.first = static_cast<std::uint32_t>(first);
    out.end = static_cast<std::uint32_t>(std::max<std::int64_t>(end, 0));
    return out;
}

// Joins two ranges only when they overlap or touch: 2 to 6 and 6 to 9 give 2 to 9. For 2 to 6 and
// 8 to 10 the result is just 8 to 10, because a union would claim that rows 6 and 7 were computed.
PoseLineRange mergePoseLines(const PoseLineRange& range, const PoseLineRange& computed)
{
    if (range.empty() || computed.end < range.first || computed.first > range.end)
        return computed;
    return {std::min(range.first, computed.first), std::max(range.end, computed.end)};
}

namespace {

// The content, range and disabled states are bits in the item's flags, not members, so setDisabled
// can read the parent's state through ITreeItem alone.
class CameraPosesItem final : public TreeItemObject<CameraPosesItem, CellRowItemBase, ITreeItemLineSelection,
                                                    ICameraPosesItem, IAppEventListener> {
public:
    CameraPosesItem(std::shared_ptr<ICameraPosesHost> host, IComponentEntry* entry) : host_(std::move(host))
    {
        entry_ = Holder<IComponentEntry>(entry);
        // Read once here so that the markers are right from the first paint; later changes arrive
        // through onAppEvent.
        readViewSlots();
    }

    // ITreeItem
    HRESULT refresh() override;
    HRESULT invalidate() override;
    HRESULT prepareLines(std::int32_t top, const PaintRect* visible) override;
    bool isLineSelected(std::int32_t line) override;
    void onLineClicked(std::int32_t line, std::int32_t clickKind) override;
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                  std::int32_t line) override;
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                   std::int32_t line) override;
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override;
    std::int32_t getLineCount() override { return static_cast<std::int32_t>(lines_.size()); }

    // ICellRowSource
    std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    void onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    std::uint32_t getCellHint(std::int32_t cell) override;

    // ITreeItemLineSelection
    HRESULT getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out) override;

    // ICameraPosesItem
    PoseLineRange computedRange() override { return range_; }
    bool getLine(std::uint32_t line, std::uint32_t* observations, std::uint32_t* key, std::uint32_t* flags) override;
    void setDisabled(bool disabled) override;
    bool isDisabled() override { return (getFlags() & kCameraPosesDisabled) != 0; }

    // IAppEventListener
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

private:
    bool rangeValid() { return (getFlags() & kCameraPosesRangeValid) != 0; }
    // A line below the count and not before the computed range.
    bool isShownLine(std::int32_t line) const
    {
        return line >= 0 && static_cast<std::uint32_t>(line) < lines_.size() &&
               static_cast<std::uint32_t>(line) >= range_.first;
    }
    void readViewSlots() { host_->getViewSlots(viewSlots_); }
    HRESULT rebuildLines();
    HRESULT computeLine(IComponent* component, std::uint32_t line, const std::uint32_t* colourReference);
    HRESULT observationCounts(IComponent* component);
    void cellsOf(std::int32_t line, bool valueColumn, LineCells& out);
    void drawLineName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t line);
    void drawStruckName(const std::u16string& text, const PaintRect& area, TreePaintContext* context);
    bool isThisComponent(void* data);

    std::shared_ptr<ICameraPosesHost> host_;
    Holder<IComponentEntry> entry_;
    std::uint32_t viewSlots_[kViewSlotCount] = {kNoViewSlotId, kNoViewSlotId, kNoViewSlotId, kNoViewSlotId};
    // Rows whose flags and counts have been computed, as a half-open range. It may be relied on
    // only while the range-valid flag is set.
    PoseLineRange range_;
    std::vector<PoseLine> lines_;
    // Per camera index; empty until the first lookup after a reset.
    std::vector<std::uint32_t> observationCounts_;
    // getValueCells and getNameCells hand out pointers into this one buffer, so a result holds
    // only until the next call of either.
    LineCells cells_;
    // Copy of the strip asked for last. getCellHint receives a cell number without line or column,
    // so this supplies the context.
    LineCells hintCells_;
};

// Rows follow the camera index, but each stores the input key, which is what the host, the
// selection and the view slots work with.
HRESULT CameraPosesItem::rebuildLines()
{
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
    const std::size_t before = lines_.size();
    lines_.clear();
    // The counts are indexed by camera, so they can't be carried over to a new list of cameras.
    observationCounts_.clear();
    const std::uint32_t count = component->getCameraCount();
    lines_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraRecord camera{};
        VM_RETURN_IF_FAILED(component->getCamera(i, &camera));
        lines_.push_back({0, camera.inputIndex, 0});
    }
    // Layout is marked only when the number of rows has changed, since the height doesn't depend
    // on their content.
    if (lines_.size() != before) {
        invalidateHeight();
        markLayout();
    }
    return S_OK;
}

HRESULT CameraPosesItem::refresh()
{
    // S_FALSE tells the caller that the rows were still valid and nothing was rebuilt.
    if (getFlags() & kTreeItemContentValid)
        return S_FALSE;
    VM_RETURN_IF_FAILED(rebuildLines());
    // Set only after a successful rebuild, so a failed one is tried again at the next refresh.
    setFlags(getFlags() | kTreeItemContentValid);
    return S_OK;
}

HRESULT CameraPosesItem::invalidate()
{
    // The rows and their keys stay; only the record of which ones were computed is dropped.
    range_ = PoseLineRange();
    return CellRowItemBase::invalidate();
}

// One pass over the observations gives every camera's count.
HRESULT CameraPosesItem::observationCounts(IComponent* component)
{
    if (!observationCounts_.empty())
        return S_OK;
    PointObservation* observations = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getObservations(&observations, &count));
    // At least one element is kept, even for a component without cameras. An empty vector means
    // "not counted yet", so the pass would otherwise be repeated for each row.
    observationCounts_.assign(std::max<std::size_t>(component->getCameraCount(), 1), 0);
    for (std::int32_t i = 0; observations && i < count; ++i) {
        // Observations that name a camera outside the component are left out of the counts.
        if (observations[i].cameraIndex < observationCounts_.size())
            ++observationCounts_[observations[i].cameraIndex];
    }
    return S_OK;
}

HRESULT CameraPosesItem::computeLine(IComponent* component, std::uint32_t line, const std::uint32_t* colourReference)
{
    PoseLine& pose = lines_[line];
    // The old values are cleared before the lookups and only the key is kept. If a lookup fails,
    // the row shows no flags and no tie points instead of outdated ones.
    pose = {0, pose.key, 0};
    PoseInputInfo input;
    CameraRecord camera{};
    VM_RETURN_IF_FAILED(host_->getInput(pose.key, &input));
    VM_RETURN_IF_FAILED(entry_->getCameraByInput(pose.key, &camera));
    // Combines camera and input bits into the line flags. For example, camera flags 0x40 with
    // input flags 0x200 give a processed, enabled, meshed line with a locked pose that is not
    // textured, provided 0x40 is not also the excluded bit.
    std::uint32_t flags = 0;
    flags |= (camera.cameraFlags & kCameraFlagExcluded) ? 0 : kPoseLineProcessed;
    flags |= (input.flags & kInputFlagNoTexture) ? 0 : kPoseLineTextured;
    flags |= (colourReference && *colourReference == pose.key) ? kPoseLineColourReference : 0;
    flags |= (input.flags & kInputFlagDisabled) ? 0 : kPoseLineInputEnabled;
    flags |= (camera.cameraFlags & kCameraFlagPoseLocked) ? kPoseLinePoseLocked : 0;
    flags |= (input.flags & kInputFlagNoMeshing) ? 0 : kPoseLineMeshed;
    VM_RETURN_IF_FAILED(observationCounts(component));
    // Counts are stored by camera index, so the input key is translated first. A key without a
    // camera gives 0xFFFFFFFF, which fails the size test and leaves the count at 0.
    const std::uint32_t index = entry_->getCameraIndexByInput(pose.key);
    pose.observations = index < observationCounts_.size() ? observationCounts_[index] : 0;
    pose.flags = flags;
    return S_OK;
}

// Computes the rows in view and remembers them, so that scrolling within known rows costs nothing.
// Needs the rows from refresh; S_FALSE means that the range already covered the view.
HRESULT CameraPosesItem::prepareLines(std::int32_t top, const PaintRect* visible)
{
    if (!visible)
        return E_POINTER;
    const PoseLineRange shown = visiblePoseLines(top, visible->top, visible->bottom,
                                                 static_cast<std::uint32_t>(lines_.size()));
    // There are three cases. Covered and valid rows need no work. An invalid range is emptied, so
    // that outdated rows aren't merged back in. A valid range that doesn't cover the view is kept
    // and extended below.
    if (shown.first >= range_.first && shown.end <= range_.end) {
        if (rangeValid())
            return S_FALSE;
        range_ = PoseLineRange();
    } else if (!rangeValid()) {
        range_ = PoseLineRange();
    }
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
    // Read once for the whole pass, as the reference is the same for all rows.
    std::uint32_t reference = 0;
    const bool hasReference = host_->getColourReference(&reference);
    HRESULT hr = S_OK;
    std::uint32_t line = shown.first;
    // The row position is held in 64 bits, because the row height times a large line number could
    // overflow 32.
    for (std::int64_t lineTop = top + static_cast<std::int64_t>(kTreeItemRowHeight) * line;
         lineTop < visible->bottom && line < lines_.size(); lineTop += kTreeItemRowHeight, ++line)
        hr = computeLine(component.get(), line, hasReference ? &reference : nullptr);
    // Only rows that the loop really visited are added to the range.
    if (line > shown.first)
        range_ = mergePoseLines(range_, {shown.first, line});
    setFlags(getFlags() | kCameraPosesRangeValid);
    return hr;
}

bool CameraPosesItem::isLineSelected(std::int32_t line)
{
    if (line < 0 || static_cast<std::uint32_t>(line) >= lines_.size())
        return false;
    // The selection is asked for on each call and not cached, so there is nothing here to update
    // when it changes.
    Holder<ICameraSet> selection;
    if (FAILED(host_->getCameraSelection(selection.put())) || !selection)
        return false;
    return selection->containsId(lines_[static_cast<std::uint32_t>(line)].key);
}

void CameraPosesItem::onLineClicked(std::int32_t line, std::int32_t clickKind)
{
    // Click kind 1 is ignored, as are the title row (a negative line) and a disabled list.
    if (clickKind == 1 || line < 0 || static_cast<std::uint32_t>(line) >= lines_.size() || isDisabled())
        return;
    // The row's component has to be the current one before an image is put in a view; if it can't
    // be selected, the click is dropped.
    if (!host_->isCurrentComponent(entry_.get()) && FAILED(host_->selectComponent(entry_.get())))
        return;
    bool toggle = true;
    const std::uint32_t digit = host_->heldDigitKey(&toggle);
    const std::uint32_t key = lines_[static_cast<std::uint32_t>(line)].key;
    // Digits 1 to 4 choose slots 0 to 3, so holding 3 uses slot 2. No digit, or any other one such
    // as 7, falls back to slot 0.
    if (digit == 1)
        (void)host_->toggleImageInSlot(key, 0, true);
    else
        (void)host_->toggleImageInSlot(key, digit >= 2 && digit <= 4 ? digit - 1 : 0, toggle);
}

// Builds a camera set from the rows first to end, with end not included. With 10 rows, a request
// for 8 to 15 gives rows 8 and 9.
HRESULT CameraPosesItem::getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (first < 0 || isDisabled() || first >= end)
        return S_FALSE;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
    // The set carries the component's id as its scope, which ties the keys to this component.
    GUID scope{};
    VM_RETURN_IF_FAILED(component->getId(&scope));
    std::vector<std::uint32_t> keys;
    // The end is clamped to the rows that exist. A start beyond them gives an empty set, not a
    // failure.
    const std::size_t last = std::min<std::size_t>(static_cast<std::size_t>(end), lines_.size());
    for (std::size_t i = static_cast<std::size_t>(first); i < last; ++i)
        keys.push_back(lines_[i].key);
    Holder<ICameraSet> set;
    VM_RETURN_IF_FAILED(
        createIdSet(set.put(), static_cast<std::uint32_t>(keys.size()), keys.empty() ? nullptr : keys.data(), scope));
    Holder<ISelectionKind> kind;
    VM_RETURN_IF_FAILED(set.queryTo(kind));
    *out = kind.detach();
    return S_OK;
}

// Each out pointer may be null when the caller doesn't need that value. A row that hasn't been
// computed yet reports 0 for its count and flags.
bool CameraPosesItem::getLine(std::uint32_t line, std::uint32_t* observations, std::uint32_t* key, std::uint32_t* flags)
{
    if (line >= lines_.size())
        return false;
    if (observations)
        *observations = lines_[line].observations;
    if (key)
        *key = lines_[line].key;
    if (flags)
        *flags = lines_[line].flags;
    return true;
}

void CameraPosesItem::setDisabled(bool disabled)
{
    // Enabling has no effect on this item while its parent is disabled; disabling always applies.
    ITreeItem* parent = getParent();
    if (disabled)
        setFlags(getFlags() | kCameraPosesDisabled);
    else if (!parent || !(parent->getFlags() & kCameraPosesDisabled))
        setFlags(getFlags() & ~kCameraPosesDisabled);
    // The children come after this item's own flag is set, because each child tests its parent's
    // flag when it is enabled. In the reverse order they would still see a disabled parent and
    // stay disabled.
    const std::int32_t count = getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> child;
        if (FAILED(getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
            continue;
        if (ICameraPosesItem* list = borrowInterface<ICameraPosesItem>(child.get()))
            list->setDisabled(disabled);
    }
}

bool CameraPosesItem::isThisComponent(void* data)
{
    if (!data)
        return false;
    // For this event the data is a pointer to the component's index. onAppEvent tests the code
    // before calling here, so data of other events is never read as an index.
    const std::int32_t index = *static_cast<const std::int32_t*>(data);
    return host_->indexOfComponent(entry_.get()) == index;
}

// Updates this item's state and passes the event on to the children. S_OK means that this item or
// a child made use of it, S_FALSE that none did.
HRESULT CameraPosesItem::onAppEvent(std::uint32_t code, void* data)
{
    bool handled = false;
    if (code == kAppEventEditorToolChanged) {
        readViewSlots();
        handled = true;
    } else if ((code == kFrameEventComponentChanged && isThisComponent(data)) || code == kAppEventInputsChanged) {
        // The range is emptied and its flag cleared, so the next prepareLines reads flags and
        // counts afresh. The rows themselves are kept.
        range_ = PoseLineRange();
        setFlags(getFlags() & ~kCameraPosesRangeValid);
        handled = true;
    }
    // Children are told even when this item has handled the event. The first child that fails ends
    // the loop, and its error is returned.
    const std::int32_t count = getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> child;
        if (FAILED(getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
            continue;
        IAppEventListener* listener = borrowInterface<IAppEventListener>(child.get());
        if (!listener)
            continue;
        const HRESULT hr = listener->onAppEvent(code, data);
        VM_RETURN_IF_FAILED(hr);
        handled = handled || hr == S_OK;
    }
    return handled ? S_OK : S_FALSE;
}

// The value column: Tx, meshing, the pose mark and the lock. The name
// column: the processing switch, not while disabled.
void CameraPosesItem::cellsOf(std::int32_t line, bool valueColumn, LineCells& out)
{
    out = LineCells();
    if (!isShownLine(line))
        return;
    const PoseLine& pose = lines_[static_cast<std::uint32_t>(line)];
    // The input is read from the host again, so the icons follow its present flags even when the
    // cached line is older.
    PoseInputInfo input;
    if (FAILED(host_->getInput(pose.key, &input)))
        return;
    const bool inputOn = !(input.flags & kInputFlagDisabled);
    const bool processed = (pose.flags & kPoseLineProcessed) != 0;
    if (!valueColumn) {
        if (isDisabled() || !inputOn)
            return;
        // The hint names what a click would do, not the present state: a processed line shows the
        // "on" glyph with the disable hint.
        out.add(processed ? kGlyphProcessingOn : kGlyphProcessingOff, 1, processed ? kDisableHint : kEnableHint);
        return;
    }
    // Must stay the first icon added, since onValueCellClicked treats cell 0 as the texture
    // switch.
    if (processed && inputOn)
        out.add(kGlyphTexture, (pose.flags & kPoseLineTextured) ? 65 : 1, kTextureHint);
    // Shown only as an exception, when meshing is switched off for the input.
    if (processed && inputOn && !(pose.flags & kPoseLineMeshed))
        out.add(kGlyphMeshing, 1, kMeshingHint);
    out.add(kGlyphPose, 5, 0);
    if (pose.flags & kPoseLinePoseLocked)
        out.add(kGlyphLocked, 0, kLockedHint);
}

std::int32_t CameraPosesItem::getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags)
{
    cellsOf(line, true, cells_);
    // Kept for getCellHint, which is asked about a cell of this strip later.
    hintCells_ = cells_;
    if (values)
        *values = cells_.values;
    if (flags)
        *flags = cells_.flags;
    return cells_.count;
}

std::int32_t CameraPosesItem::getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags)
{
    cellsOf(line, false, cells_);
    hintCells_ = cells_;
    if (values)
        *values = cells_.values;
    if (flags)
        *flags = cells_.flags;
    return cells_.count;
}

std::uint32_t CameraPosesItem::getCellHint(std::int32_t cell)
{
    // Any cell outside the last strip has no hint, which also covers negative numbers.
    return cell >= 0 && cell < hintCells_.count ? hintCells_.hints[cell] : 0;
}

void CameraPosesItem::onNameCellClicked(std::int32_t button, std::int32_t, std::uint8_t, TreeHitInfo* hit)
{
    // The cell number isn't needed, as the name column holds at most one icon. The request is for
    // the opposite of the cached state, and the line changes only when it is computed again.
    if (button != 1 || !hit || !isShownLine(hit->line))
        return;
    const PoseLine& pose = lines_[static_cast<std::uint32_t>(hit->line)];
    (void)host_->postProcessingEdit(entry_.get(), pose.key, !(pose.flags & kPoseLineProcessed));
}

void CameraPosesItem::onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit)
{
    // Only the first icon reacts to clicks; the meshing, pose and lock marks are for information.
    if (button != 1 || cell != 0 || !hit || !isShownLine(hit->line) || isDisabled())
        return;
    const PoseLine& pose = lines_[static_cast<std::uint32_t>(hit->line)];
    // A line left out of processing has no texture icon, so a click there must not change the
    // input.
    if (pose.flags & kPoseLineProcessed)
        (void)host_->postTexturingEdit(pose.key, !(pose.flags & kPoseLineTextured));
}

void CameraPosesItem::drawStruckName(const std::u16string& text, const PaintRect& area, TreePaintContext* context)
{
    IPaintContext* paint = context->paint;
    // The strike ends with the visible text: starting at 10 with the divider at 100, a name 150
    // wide is struck over 90.
    const std::int32_t width = std::min(paint->measureText(text).width, context->divider - area.left);
    const std::uint32_t previous = paint->textColour();
    // The struck colour is worked out on a device colour, so the painter's RGB value is converted
    // there and back.
    const std::uint32_t struck = deviceColourToRgb(struckTextColour(rgbToDeviceColour(previous)));
    paint->setTextColour(struck);
    paint->drawText(area, text, PaintTextAlign::Left);
    paint->drawLine({area.left, area.top + kStrikeOffset}, {area.left + width, area.top + kStrikeOffset}, struck);
    // The painter is shared with other drawing, so its text colour is put back.
    paint->setTextColour(previous);
}

void CameraPosesItem::drawLineName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t line)
{
    const PoseLine& pose = lines_[static_cast<std::uint32_t>(line)];
    PaintRect area{x, y, context->divider, y + kTreeItemRowHeight};
    // If the component no longer has a camera for this key, no name is drawn, but the view slot
    // markers below still are.
    if (entry_->getCameraIndexByInput(pose.key) != 0xFFFFFFFFu) {
        PoseInputInfo input;
        if (FAILED(host_->getInput(pose.key, &input)))
            drawCellText(u"???", area, context, isDisabled());
        else if (!(pose.flags & kPoseLineProcessed) || (input.flags & kInputFlagDisabled))
            drawStruckName(fileNameOf(input.path), area, context);
        else
            drawCellText(fileNameOf(input.path), area, context, isDisabled());
    }
    // Drawn after the name, so the markers lie on top of it.
    drawViewSlotMarkers(area, context->paint, context->hotPart, pose.key, kNoViewSlotId, viewSlots_, nullptr);
    // The processing switch appears only while the context has a hot part, and it sits against the
    // divider, less the inset.
    if (context->hotPart >= 0) {
        const CellRow row = nameCellRow(line, context);
        CellRowRenderer* renderer = getCellRenderer();
        if (row.count > 0 && renderer) {
            const PaintSize size = renderer->measureCellRow(context->paint, row);
            renderer->drawCellRow(context->paint, context->divider - kIconInset - size.width, y, row);
        }
    }
}

void CameraPosesItem::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                               std::int32_t line)
{
    if (!context || !context->paint)
        return;
    // A negative line stands for the title row, which is drawn even when there are no cameras.
    if (line < 0) {
        const PaintRect area{x, y, context->divider, y + kTreeItemRowHeight};
        drawCellText(countMessage(kCameraPosesTitleText, u"Camera poses", nullptr), area, context, isDisabled());
        return;
    }
    if (isShownLine(line))
        drawLineName(x, y, context, line);
}

void CameraPosesItem::drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                                std::int32_t line)
{
    if (!context || !context->paint || (line >= 0 && !isShownLine(line)))
        return;
    IPaintContext* paint = context->paint;
    // The title row shows the number of cameras, the others the tie points of their own camera.
    const std::uint32_t count = line < 0 ? static_cast<std::uint32_t>(lines_.size())
                                         : lines_[static_cast<std::uint32_t>(line)].observations;
    const std::u16string text = line < 0 ? countMessage(kCameraPosesCountText, u"$(count) registered", &count)
                                         : countMessage(kCameraPosesTiePointsText, u"$(count) tie points", &count);
    const std::int32_t width = paint->measureText(text).width;
    const std::int32_t right = context->right - kIconInset;
    // Right-aligned by measured width: with a right edge of 300, an inset of 4 and text 60 wide,
    // the text runs from 236 to 296.
    const PaintRect area{right - width, y, right, y + kTreeItemRowHeight};
    const std::uint32_t previous = paint->textColour();
    if (line >= 0)
        paint->setTextColour(deviceColourToRgb(kCameraPosesTiePointsColour));
    paint->drawText(area, text, PaintTextAlign::Left);
    // Restored before the icons are drawn, so that they don't take on the tie point colour.
    paint->setTextColour(previous);
    if (line >= 0)
        CellRowItemBase::drawValue(x, y, context, 1, line);
}

bool CameraPosesItem::hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                                  std::int32_t* part, PaintRect* partRect)
{
    // In the title row only the text itself can be hit, and measuring it needs a paint context.
    if (line < 0) {
        if (!paint)
            return false;
        const PaintSize size = paint->measureText(countMessage(kCameraPosesTitleText, u"Camera poses", nullptr));
        const PaintRect text{0, 0, size.width, size.height};
        return hitItemText(text, local, part, partRect);
    }
    // Icons are tested before the row, since the row's area covers them too. The width is reduced
    // by the same inset that drawLineName uses, so the hit areas match the drawn icons.
    if (CellRowItemBase::hitTestName(local, width - kIconInset, line, paint, part, partRect))
        return true;
    // Elsewhere the whole row counts as a hit, not just the file name, so a click beside a short
    // name still selects the line.
    const PaintRect row{0, 0, width, kTreeItemRowHeight};
    return hitItemText(row, local, part, partRect);
}

} // namespace

} // namespace vm

namespace vm {

// Creates the item over a given host, which lets the list run without the application behind it.
// The out pointer is cleared before the other arguments are checked, so callers find null after
// any later failure.
HRESULT createCameraPosesItem(std::shared_ptr<ICameraPosesHost> host, IComponentEntry* entry, ITreeItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!host || !entry)
        return E_INVALIDARG;
    // The non-throwing form turns a lack of memory for the item into an HRESULT. The constructor
    // already calls the host, which is why a null host is refused first.
    auto* item = new (std::nothrow) CameraPosesItem(std::move(host), entry);
    if (!item)
        return E_OUTOFMEMORY;
    // This reference belongs to the caller, who must release it.
    item->AddRef();
    *out = item;
    return S_OK;
}

} // namespace vm

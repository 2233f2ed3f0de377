/*
 * Lists a project's inputs as tree rows grouped by kind and rig, and paints, hit-tests and edits
 * them. One class serves as the root and as its child groups: populating counts the inputs by rig,
 * then fills an item's own lines or adds child groups. Each line holds an index into the host, and
 * prepareLines() caches the icon flags, name and camera data of the visible lines, which painting
 * and clicks then use. Populating has to come first, because a line that was not prepared has no
 * flags and paints no name. Clicks are posted to the host as edits, and events drop the cached
 * state so that it is read again.
 */
#include "applications/frame/tree/input_group_item.h"

#include "applications/app/context/application_context.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/templates/message_template.h"
#include "applications/frame/tree/view_slot_markers.h"
#include "applications/ui/tree/cell_row.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace vm {

namespace {

// The state bits come first, then those of the metadata word. The texturing and meshing bits are
// negative: when set, the input is left out of that step.
inline constexpr std::uint32_t kStateDisabled = 0x1;
inline constexpr std::uint32_t kStateUnknownCamera = 0x2;
inline constexpr std::uint32_t kStateOverlapMerge = 0x10;
inline constexpr std::uint32_t kStateComponentMatch = 0x20;
inline constexpr std::uint32_t kStateNoTexturing = 0x200;
inline constexpr std::uint32_t kStateNoMeshing = 0x400;
inline constexpr std::uint32_t kMetadataExif = 0x2;
// Overrides kMetadataExif: with both bits set no EXIF icon is shown.
inline constexpr std::uint32_t kMetadataNoExif = 0x1000000;
// A mask of three bits, any of which is enough for the position icon.
inline constexpr std::uint32_t kMetadataPosition = 0x700;

// Property numbers sent with postInputEdit() when an icon is clicked.
inline constexpr std::int32_t kPropertyEnabled = 4;
inline constexpr std::int32_t kPropertyTexturing = 6;

// Tooltips of the icons.
inline constexpr std::uint32_t kHintUnknownCameras = 163;
inline constexpr std::uint32_t kHintUnknownCamera = 164;
inline constexpr std::uint32_t kHintTexture = 165;
inline constexpr std::uint32_t kHintGeoreferenced = 167;
inline constexpr std::uint32_t kHintEnable = 172;
inline constexpr std::uint32_t kHintDisable = 173;
inline constexpr std::uint32_t kHintRigs = 175;
inline constexpr std::uint32_t kHintExif = 176;
inline constexpr std::uint32_t kHintPosition = 177;
inline constexpr std::uint32_t kHintOverlapMerge = 178;
inline constexpr std::uint32_t kHintComponentMatch = 179;
inline constexpr std::uint32_t kHintNoMeshing = 181;

// The camera summary takes the value column when this much is left.
inline constexpr std::int32_t kSummaryMinimumWidth = 40;
inline constexpr std::int32_t kCellInset = 4;
// RGB 0x99, 0x60, 0x33 as a device colour word.
inline constexpr std::uint32_t kCameraSummaryColour = 0x336099;
// The calibration prior's exact and initial focal-length bits, and the
// film width the focal length is given for.
inline constexpr std::uint32_t kCalibrationFocalKnown = 0x3;
inline constexpr double kFilmWidthMm = 35.0;

// Widens byte by byte, which is right for plain ASCII such as the formatted numbers here. The
// pointer must not be null.
std::u16string asciiText(const char* text)
{
    std::u16string wide;
    for (const char* c = text; *c; ++c)
        wide.push_back(static_cast<char16_t>(*c));
    return wide;
}

// A wildcard key that listRows() and keyMatches() accept for any rig.
constexpr GUID kAnyRig = {0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

bool isZero(const GUID& key) { return key == GUID{}; }

// A holder without characters gives an empty string, so callers need no null check.
std::u16string textOf(const StringHolder& text)
{
    const char16_t* chars = stringText(text);
    return chars ? std::u16string(chars) : std::u16string();
}

struct NamedCount {
    const char* name;
    std::uint32_t value;
};

// The message with its named counts, or the built-in text expanded the
// same way when the message has no text of its own.
std::u16string message(std::uint32_t id, const char16_t* fallback, std::initializer_list<NamedCount> counts = {})
{
    // Room for four counts; further ones are dropped by the loop below.
    MessageArgument arguments[4] = {};
    std::uint32_t n = 0;
    for (const NamedCount& count : counts) {
        if (n == 4)
            break;
        // The argument points at the count inside the caller's initializer list. That list lives
        // until the call to message() has ended, so the pointer stays valid while the text is
        // formatted.
        arguments[n] = {count.name, static_cast<std::uint32_t>(TemplateValueType::UInt32), &count.value};
        ++n;
    }
    StringHolder out;
    // Three steps, each tried when the one before fails: the message by id, the fallback with its
    // counts filled in, and last the fallback as it stands, with its placeholders still in it.
    if (formatMessageTemplate(id, n, arguments, out))
        return textOf(out);
    if (SUCCEEDED(formatMessageText(out, fallback, n, arguments)))
        return textOf(out);
    return fallback;
}

// Accepts both kinds of slash, so a/b\c.jpg gives c.jpg. A path without a slash is returned whole,
// and one that ends in a slash gives an empty name.
std::u16string fileNameOf(const std::u16string& path)
{
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// One line ending at `right`, cut at `left`.
void drawRightAligned(IPaintContext* paint, std::int32_t left, std::int32_t y, std::int32_t right,
                      const std::u16string& text)
{
    const std::int32_t width = paint->measureText(text).width;
    // Text that is too wide starts at the left limit and loses its end. With left 100, right 300
    // and a width of 250, it starts at 100 instead of 50.
    const std::int32_t start = std::max(left, right - width);
    paint->drawText({start, y, right, y + kTreeItemRowHeight}, text, PaintTextAlign::Left);
}

} // namespace

// Orders keys by their raw bytes, which gives a strict order that agrees with equality but is not
// the numeric order of the fields.
bool GuidLess::operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

// Returns a half-open range of lines that touch the clip area. With row height H, top 0 and a clip
// from H to 3H, the rows are 1 and 2 and the result is 1 to 3.
InputRowRange visibleInputRows(std::int32_t top, std::int32_t clipTop, std::int32_t clipBottom, std::int32_t rowCount)
{
    if (rowCount <= 0 || clipBottom <= clipTop)
        return {};
    // Computed in 64 bits because the difference of two 32-bit coordinates can overflow.
    const std::int64_t from = (static_cast<std::int64_t>(clipTop) - top) / kTreeItemRowHeight;
    // The clip's bottom is exclusive, so the last visible pixel is one above it. Without the -1, a
    // clip that ends on a row boundary would take in one row too many.
    const std::int64_t to = (static_cast<std::int64_t>(clipBottom) - 1 - top) / kTreeItemRowHeight;
    // The first test is needed because integer division rounds towards zero: with top and clip
    // bottom both 100, the last row works out as -1 / H, which is 0 and not negative, although
    // nothing is visible.
    if (static_cast<std::int64_t>(clipBottom) <= top || to < 0 || from >= rowCount)
        return {};
    const std::int64_t first = std::clamp<std::int64_t>(from, 0, rowCount - 1);
    const std::int64_t last = std::clamp<std::int64_t>(to, 0, rowCount - 1);
    return {static_cast<std::int32_t>(first), static_cast<std::int32_t>(last + 1)};
}

// Takes the measuring function as a parameter, so the fitting rules do not depend on a paint
// context. The focal length goes first and the feature count is added if it still fits.
std::u16string cameraSummaryText(const InputTreeInput& input, std::int32_t width,
                                 const std::function<std::int32_t(const std::u16string&)>& measure)
{
    std::u16string text;
    char part[64];
    if (input.calibrated && (input.calibrationFlags & kCalibrationFocalKnown)) {
        // The focal length is stored relative to the film width: 0.8 becomes 0.8 * 35 and prints
        // as 28.0mm. The trailing space separates it from the count.
        std::snprintf(part, sizeof part, "f: %.1fmm ", input.focal * kFilmWidthMm);
        text = asciiText(part);
        // A focal length that does not fit ends the summary; the count is not shown in its place.
        if (measure(text) >= width)
            return {};
    }
    if (input.featureCount != 0) {
        std::snprintf(part, sizeof part, "#pts: %u", static_cast<unsigned>(input.featureCount));
        const std::u16string count = asciiText(part);
        // The count has to fit in what the focal text leaves. At width 100 with 60 taken, a count
        // 40 wide is added and one 41 wide is left out.
        if (measure(count) <= width - measure(text))
            text += count;
    }
    return text;
}

// Turns the host's words into one set of positive icon bits, so that later code need not know
// which source bits are negative. A state of 0 gives enabled, textured and meshed.
std::uint32_t inputIconFlags(const InputTreeInput& input)
{
    std::uint32_t flags = 0;
    flags |= (input.state & kStateDisabled) ? 0 : kInputIconEnabled;
    flags |= (input.state & kStateNoTexturing) ? 0 : kInputIconTextured;
    flags |= (input.state & kStateNoMeshing) ? 0 : kInputIconMeshed;
    flags |= ((input.metadata & kMetadataExif) && !(input.metadata & kMetadataNoExif)) ? kInputIconExif : 0;
    flags |= input.georeferenced ? kInputIconGeoreferenced : 0;
    flags |= (input.state & kStateUnknownCamera) ? kInputIconUnknownCamera : 0;
    flags |= (input.metadata & kMetadataPosition) ? kInputIconPosition : 0;
    flags |= (input.state & kStateOverlapMerge) ? kInputIconOverlapMerge : 0;
    flags |= (input.state & kStateComponentMatch) ? kInputIconComponentMatch : 0;
    return flags;
}

// The result depends on the flags alone, and its order is the order on screen.
// onValueCellClicked() relies on this when it builds the list again to find which icon a cell
// number means.
std::vector<InputTreeIcon> inputRowIcons(std::uint32_t iconFlags)
{
    std::vector<InputTreeIcon> icons;
    // A disabled input shows neither the texture nor the meshing icon, and without them no
    // separator is needed. An enabled, textured and meshed input with EXIF gets three cells:
    // active texture, separator, EXIF.
    if (iconFlags & kInputIconEnabled) {
        icons.push_back(
            {kInputGlyphTexture, (iconFlags & kInputIconTextured) ? kInputIconActive : kInputIconNormal, kHintTexture});
        if (!(iconFlags & kInputIconMeshed))
            icons.push_back({kInputGlyphNoMeshing, kInputIconPlain, kHintNoMeshing});
        icons.push_back({kInputGlyphSeparator, kInputIconSeparator, 0});
    }
    // The table's order sets the order of the marks in the strip.
    const struct {
        std::uint32_t bit;
        std::uint32_t image;
        std::uint32_t tooltip;
    } marks[] = {
        {kInputIconExif, kInputGlyphExif, kHintExif},
        {kInputIconGeoreferenced, kInputGlyphGeoreferenced, kHintGeoreferenced},
        {kInputIconUnknownCamera, kInputGlyphUnknownCamera, kHintUnknownCamera},
        {kInputIconPosition, kInputGlyphPosition, kHintPosition},
        {kInputIconOverlapMerge, kInputGlyphOverlapMerge, kHintOverlapMerge},
        {kInputIconComponentMatch, kInputGlyphComponentMatch, kHintComponentMatch},
    };
    for (const auto& mark : marks)
        if (iconFlags & mark.bit)
            icons.push_back({mark.image, kInputIconPlain, mark.tooltip});
    return icons;
}

// The image shows the present state, while the tooltip names what a click will do, hence the
// disable hint on an enabled input.
InputTreeIcon inputStateIcon(std::uint32_t iconFlags)
{
    if (iconFlags & kInputIconEnabled)
        return {kInputGlyphEnabled, kInputIconNormal, kHintDisable};
    return {kInputGlyphDisabled, kInputIconNormal, kHintEnable};
}

// struckTextColour() works on device colour words, so the colour is converted before and after.
std::uint32_t disabledInputColour(std::uint32_t rgb)
{
    return deviceColourToRgb(struckTextColour(rgbToDeviceColour(rgb)));
}

// Asks for the opposite of the present state: an enabled input gives property 4 with false. Other
// click codes and further clicks give an empty edit; callers check for a property of zero or more
// before they post.
InputClickEdit stateIconClick(std::uint32_t iconFlags, std::int32_t clickCode, bool furtherClick)
{
    if (clickCode != 1 || furtherClick)
        return {};
    return {kPropertyEnabled, (iconFlags & kInputIconEnabled) == 0};
}

InputClickEdit stripIconClick(std::uint32_t iconFlags, std::uint32_t image, std::int32_t clickCode)
{
    // Of all the icons in the strip, the texture icon alone reacts, and that on an enabled input.
    if (clickCode != 1 || image != kInputGlyphTexture || !(iconFlags & kInputIconEnabled))
        return {};
    return {kPropertyTexturing, (iconFlags & kInputIconTextured) == 0};
}

void activationSlot(std::uint32_t digit, std::uint32_t* slot, bool* toggle)
{
    // Digits 1 to 4 choose slots 0 to 3 and ask for a toggle: 3 gives slot 2. Any other value
    // means slot 0 without a toggle.
    const bool held = digit >= 1 && digit <= 4;
    *slot = held ? digit - 1 : 0;
    *toggle = held;
}

namespace {

// A line of a group. The index is set when the group is listed; the rest stays at its defaults
// until prepareLines() reaches the line.
struct GroupRow {
    std::uint32_t kind = kInputGroupRowKind;
    std::uint32_t input = 0;
    std::uint32_t flags = 0;
    // What the last look-up of the visible line found, so that a paint
    // reads no input.
    bool read = false;
    // Has a meaning once read is true. An input that could not be read leaves flags at 0, which
    // looks like a disabled one unless this is checked as well.
    bool readable = false;
    std::u16string name;
    // What the camera summary shows.
    InputTreeInput camera;
};

// The cells of one line's column, with their tooltips.
struct RowCells {
    // The three vectors run in parallel, one entry per icon, because the cell interface hands out
    // values and flags as separate arrays.
    std::vector<std::uint32_t> values;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint32_t> hints;

    // Invalidates the pointers that an earlier getValueCells() or getNameCells() gave out.
    void assign(const std::vector<InputTreeIcon>& icons)
    {
        values.clear();
        flags.clear();
        hints.clear();
        for (const InputTreeIcon& icon : icons) {
            values.push_back(icon.image);
            flags.push_back(icon.state);
            hints.push_back(icon.tooltip);
        }
    }
};

// The root bit in the kind decides how an instance populates. A child may change its own kind when
// it finds that its rig holds inputs of a single type.
class InputGroupItem final : public TreeItemObject<InputGroupItem, CellRowItemBase, ITreeItemLineSelection,
                                                   IInputGroupItem, ITreeItemActivation, IAppEventListener> {
public:
    InputGroupItem(std::shared_ptr<IInputTreeHost> host, std::uint32_t kind, const GUID& rigKey,
                   std::int32_t displayIndex)
        : host_(std::move(host)), kind_(kind), rigKey_(rigKey), displayIndex_(displayIndex)
    {
        // Read at once so that the markers are known before the first prepareLines(). The host
        // must not be null here, which createInputGroupItem() checks.
        host_->getViewSlots(slots_);
    }

    // ITreeItem
    HRESULT refresh() override;
    HRESULT invalidate() override;
    HRESULT prepareLines(std::int32_t top, const PaintRect* visible) override;
    bool isLineSelected(std::int32_t line) override;
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                  std::int32_t line) override;
    void drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                   std::int32_t line) override;
    bool hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint, std::int32_t* part,
                     PaintRect* partRect) override;
    bool isExpandable() override { return true; }
    std::int32_t getLineCount() override { return static_cast<std::int32_t>(rows_.size()); }

    // ICellRowSource
    std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    std::int32_t getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    void onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    void onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t flag, TreeHitInfo* hit) override;
    std::uint32_t getCellHint(std::int32_t cell) override;

    // ITreeItemLineSelection
    HRESULT getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out) override;

    // IInputGroupItem
    std::uint32_t groupKind() override { return kind_; }
    std::int32_t displayIndex() override { return displayIndex_; }
    std::u16string title() override;
    std::u16string summary() override;
    bool getRow(std::int32_t line, std::uint32_t* input, std::uint32_t* iconFlags) override;
    // To be read together with rangeValid(): after a state event the old range is still here
    // although it no longer counts.
    InputRowRange cachedRange() override { return range_; }
    bool rangeValid() override { return rangeValid_; }
    std::vector<InputTreeIcon> rowIcons(std::int32_t line) override;
    std::vector<InputTreeIcon> stateIcons(std::int32_t line) override;
    bool rowStruck(std::int32_t line) override;
    std::u16string rowName(std::int32_t line) override;
    HRESULT activateRow(std::int32_t line, std::int32_t activationKind) override;
    HRESULT populate() override;
    HRESULT rigOfGroup(std::int32_t line, IUnknown* argument, std::u16string* text, IUnknown** out) override
    {
        if (!out || !text)
            return E_POINTER;
        *out = nullptr;
        // Rig properties belong to the header of an image or cloud group of a rig; lines and other
        // kinds of group fail.
        if (line >= 0 || (baseKind() != kInputGroupRigImages && baseKind() != kInputGroupRigClouds))
            return E_FAIL;
        return host_->rigProperties(rigKey_, argument, text, out);
    }

    // ITreeItemActivation
    HRESULT activateLine(std::int32_t line) override { return activateRow(line, 0); }

    // IAppEventListener
    HRESULT onAppEvent(std::uint32_t code, void* data) override;

    // The same group: kind, rig key and display index.
    bool sameGroup(std::uint32_t kind, const GUID& key, std::int32_t index) const
    {
        // The root bit is masked out of this item's kind, so the kind passed in must come without
        // it.
        return (kind_ & kInputGroupKindMask) == kind && rigKey_ == key && displayIndex_ == index;
    }

private:
    bool isRoot() const { return (kind_ & kInputGroupRoot) != 0; }
    // The front end's input count differs from the one the lines were
    // built from.
    bool inputsChanged();
    void repopulateLater();
    std::uint32_t baseKind() const { return kind_ & kInputGroupKindMask; }
    // Guards the row accesses: the header's negative line and lines past the end both fail.
    bool isRow(std::int32_t line) const { return line >= 0 && static_cast<std::size_t>(line) < rows_.size(); }
    bool keyMatches(const GUID& rig) const { return rigKey_ == kAnyRig || rig == rigKey_; }
    HRESULT countByRig(InputRigCounts& counts);
    HRESULT populateRoot();
    HRESULT populateGroup();
    // Lists the inputs of `kind` (1 images, 2 clouds, 3 any) whose rig is
    // `key` (any for kAnyRig).
    HRESULT listRows(std::uint32_t kind, const GUID& key);
    HRESULT addGroup(std::uint32_t at, std::uint32_t kind, const GUID& key, std::int32_t index);
    // Forgets the range as well as its validity, for when the lines themselves change. Where the
    // lines stay and just their data is old, clearing rangeValid_ is enough.
    void resetRange()
    {
        range_ = {};
        rangeValid_ = false;
    }
    void drawRowName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t line);
    void drawCameraSummary(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t line);

    std::shared_ptr<IInputTreeHost> host_;
    // Not fixed after construction: populateRoot() and populateGroup() rewrite it to match what
    // they found, and title() and summary() follow it.
    std::uint32_t kind_;
    GUID rigKey_;
    std::int32_t displayIndex_;
    std::vector<GroupRow> rows_;
    bool populated_ = false;
    // The host's input count at the last populate(), against which inputsChanged() compares.
    std::uint32_t populatedCount_ = 0;
    InputRowRange range_;
    bool rangeValid_ = false;
    std::uint32_t slots_[kViewSlotCount] = {kNoViewSlotId, kNoViewSlotId, kNoViewSlotId, kNoViewSlotId};
    // Shared by the name and value columns, so each request replaces the cells of the one before.
    RowCells cells_;
    RowCells hintCells_;
};

// False until the first populate(), as there is no earlier count to compare with. The comparison
// is by number of inputs.
bool InputGroupItem::inputsChanged() { return populated_ && host_->inputCount() != populatedCount_; }

// Builds nothing by itself. It drops the valid state and asks for a new height and layout, and the
// rebuilding happens in refresh().
void InputGroupItem::repopulateLater()
{
    (void)invalidate();
    invalidateHeight();
    markLayout();
}

HRESULT InputGroupItem::refresh()
{
    // Valid content is still built again when the group is open and the input count has moved, so
    // a missed event does not leave old lines on screen.
    if ((getFlags() & kTreeItemContentValid) && !((getFlags() & kTreeItemExpanded) && inputsChanged()))
        return S_FALSE;
    setFlags(getFlags() | kTreeItemContentValid);
    // A collapsed group stops here and reads no inputs.
    if (!(getFlags() & kTreeItemExpanded))
        return S_FALSE;
    return populate();
}

HRESULT InputGroupItem::invalidate()
{
    // The cached range goes with the content, so the next prepareLines() reads its lines again.
    resetRange();
    return CellRowItemBase::invalidate();
}

HRESULT InputGroupItem::countByRig(InputRigCounts& counts)
{
    counts.clear();
    const std::uint32_t n = host_->inputCount();
    for (std::uint32_t i = 0; i < n; ++i) {
        InputTreeInput input;
        VM_RETURN_IF_FAILED(host_->getInput(i, &input));
        // The lookup creates the entry, so a rig gets one even if its inputs are neither images
        // nor clouds. The number of entries is therefore the number of distinct rig keys.
        InputRigCount& count = counts[input.rig];
        if (input.kind == 1)
            ++count.images;
        else if (input.kind == 2)
            ++count.clouds;
    }
    return S_OK;
}

// Walks all inputs and keeps the index of each match. A read failure ends the walk, but the lines
// found so far stay and the error is returned.
HRESULT InputGroupItem::listRows(std::uint32_t kind, const GUID& key)
{
    const std::size_t before = rows_.size();
    rows_.clear();
    resetRange();
    HRESULT hr = S_OK;
    const std::uint32_t n = host_->inputCount();
    for (std::uint32_t i = 0; i < n; ++i) {
        InputTreeInput input;
        hr = host_->getInput(i, &input);
        if (FAILED(hr))
            break;
        // For the split kind both images and clouds pass; any other value is compared with the
        // input's own kind number, so it has to be 1 or 2 to match those.
        const bool kindMatches = kind == kInputGroupSplit ? (input.kind == 1 || input.kind == 2) : input.kind == kind;
        if (!kindMatches || !(key == kAnyRig || input.rig == key))
            continue;
        try {
            // The line starts with flags 0 and unread; its details are filled in when it becomes
            // visible.
            rows_.push_back({kInputGroupRowKind, i, 0});
        } catch (const std::bad_alloc&) {
            // This input stays out; the next may still fit.
        }
    }
    // Runs after a failed walk too, since the lines may have changed before it stopped. An equal
    // number of lines needs the same height.
    if (rows_.size() != before) {
        invalidateHeight();
        markLayout();
    }
    return hr;
}

// Makes sure that the child at this position is the wanted group. Callers go through the positions
// in rising order, because a new child is appended at the end.
HRESULT InputGroupItem::addGroup(std::uint32_t at, std::uint32_t kind, const GUID& key, std::int32_t index)
{
    if (static_cast<std::int32_t>(at) < getChildCount()) {
        Holder<ITreeItem> existing;
        if (SUCCEEDED(getChild(at, existing.put())) && existing) {
            auto* group = dynamic_cast<InputGroupItem*>(existing.get());
            if (group && group->sameGroup(kind, key, index))
                return S_OK;
        }
        // A different group here is removed together with everything after it, so that the new one
        // lands at this position.
        VM_RETURN_IF_FAILED(truncateChildren(at));
    }
    Holder<ITreeItem> child;
    VM_RETURN_IF_FAILED(createInputGroupItem(child.put(), host_, kind, key, index));
    return addChild(child.get());
}

// Chooses between lines and child groups by how many rig keys there are. Inputs without a rig and
// two rigs give the free inputs first, then rigs numbered 1 and 2.
HRESULT InputGroupItem::populateRoot()
{
    InputRigCounts counts;
    const HRESULT counted = countByRig(counts);
    VM_RETURN_IF_FAILED(truncateChildren(0));
    rows_.clear();
    resetRange();
    // The count's result is checked after the old children and lines are gone, so a failed count
    // leaves an empty root and not outdated rows.
    VM_RETURN_IF_FAILED(counted);
    // Points into counts, which is not changed after this.
    const InputRigCount* free = nullptr;
    GUID freeKey{};
    if (const auto zero = counts.find(GUID{}); zero != counts.end()) {
        free = &zero->second;
    } else if (counts.size() == 1) {
        // A single rig is treated like free inputs, which saves a level of the tree; its key is
        // kept so that the lists and the kind still refer to it.
        free = &counts.begin()->second;
        freeKey = counts.begin()->first;
    }
    std::uint32_t base = kInputGroupAll;
    std::uint32_t children = 0;
    // With both kinds present each gets its own child group, and the root keeps no lines of its
    // own.
    if (free && free->images && free->clouds) {
        VM_RETURN_IF_FAILED(addGroup(children++, kInputGroupImages, freeKey, 0));
        VM_RETURN_IF_FAILED(addGroup(children++, kInputGroupClouds, freeKey, 0));
        base = isZero(freeKey) ? kInputGroupSplit : kInputGroupRig;
    } else if (free) {
        // One kind alone goes straight into the root's lines. The split filter takes images and
        // clouds alike, which does no harm as one of them is absent.
        VM_RETURN_IF_FAILED(listRows(kInputGroupSplit, freeKey));
        const bool images = free->images != 0;
        base = isZero(freeKey) ? (images ? kInputGroupImages : kInputGroupClouds)
                               : (images ? kInputGroupRigImages : kInputGroupRigClouds);
    }
    if (counts.size() >= 2) {
        // Numbering starts at 1 because title() reads index 0 as having no number. The free inputs
        // are skipped and use up no number.
        std::int32_t index = 1;
        for (const auto& [key, count] : counts) {
            if (isZero(key))
                continue;
            VM_RETURN_IF_FAILED(addGroup(children++, kInputGroupRig, key, index++));
        }
        base = kInputGroupAll;
    }
    if (!free)
        rows_.clear();
    // Set last, once the structure is known, and with the root bit kept so that the next
    // populate() comes back to this method.
    kind_ = kInputGroupRoot | base;
    invalidateHeight();
    markLayout();
    return S_OK;
}

HRESULT InputGroupItem::populateGroup()
{
    const std::uint32_t kind = baseKind();
    if (kind == kInputGroupImages || kind == kInputGroupClouds || kind == kInputGroupSplit)
        return listRows(kind, rigKey_);
    // The halves of a split rig list their own kind.
    if (kind == kInputGroupRigImages || kind == kInputGroupRigClouds)
        return listRows(kind == kInputGroupRigImages ? 1u : 2u, isZero(rigKey_) ? kAnyRig : rigKey_);
    // What remains is a whole rig, whose layout depends on which kinds it holds. A failed read
    // leaves the present lines and children as they are.
    bool images = false;
    bool clouds = false;
    const std::uint32_t n = host_->inputCount();
    for (std::uint32_t i = 0; i < n; ++i) {
        InputTreeInput input;
        VM_RETURN_IF_FAILED(host_->getInput(i, &input));
        if (!isZero(rigKey_) && !keyMatches(input.rig))
            continue;
        images = images || input.kind == 1;
        clouds = clouds || input.kind == 2;
    }
    // Equal means both kinds or neither. Either way the group shows an image half and a cloud
    // half, and has no lines of its own.
    if (images == clouds) {
        rows_.clear();
        resetRange();
        // Both halves are titled without a number.
        VM_RETURN_IF_FAILED(addGroup(0, kInputGroupRigImages, rigKey_, 0));
        VM_RETURN_IF_FAILED(addGroup(1, kInputGroupRigClouds, rigKey_, 0));
        // Whatever followed the two halves is dropped, while halves that already matched have been
        // kept by addGroup().
        VM_RETURN_IF_FAILED(truncateChildren(2));
        invalidateHeight();
        markLayout();
        return S_OK;
    }
    VM_RETURN_IF_FAILED(truncateChildren(0));
    const std::uint32_t listed = images ? 1u : 2u;
    // With one kind the group turns into a plain list and its kind is rewritten to say so: images,
    // listed as 1, become kind 1 without a rig key and 4 with one. Bits outside the mask are kept.
    kind_ = (kind_ & ~kInputGroupKindMask) | (isZero(rigKey_) ? listed : listed + 3u);
    return listRows(listed, isZero(rigKey_) ? kAnyRig : rigKey_);
}

HRESULT InputGroupItem::populate()
{
    populated_ = true;
    // Taken before the lines are built and kept even if building fails, so that a failure alone
    // does not make inputsChanged() true.
    populatedCount_ = host_->inputCount();
    return isRoot() ? populateRoot() : populateGroup();
}

// Reads the inputs of the visible lines once, ahead of painting. The lines must come from an
// earlier populate(), as their count limits the range.
HRESULT InputGroupItem::prepareLines(std::int32_t top, const PaintRect* visible)
{
    if (!visible)
        return E_POINTER;
    const InputRowRange shown = visibleInputRows(top, visible->top, visible->bottom, getLineCount());
    if (shown.empty())
        return S_FALSE;
    // A view that lies inside the cached range causes no host reads, which keeps small scroll
    // steps cheap.
    if (rangeValid_ && shown.first >= range_.first && shown.end <= range_.end)
        return S_FALSE;
    // An invalid range is emptied first, otherwise its old limits would be merged into the new
    // one.
    if (!rangeValid_)
        range_ = {};
    HRESULT hr = S_OK;
    for (std::int32_t line = shown.first; line < shown.end; ++line) {
        GroupRow& row = rows_[static_cast<std::size_t>(line)];
        InputTreeInput input;
        // A failed read marks its own line as unreadable and the loop goes on, so one bad input
        // does not hide the rest. The last failure becomes the return value.
        const HRESULT read = host_->getInput(row.input, &input);
        row.read = true;
        row.readable = SUCCEEDED(read);
        row.flags = row.readable ? inputIconFlags(input) : 0;
        row.name = row.readable ? fileNameOf(input.path) : std::u16string();
        // Just the four fields that the summary uses are copied, after a reset that clears those
        // of an earlier read.
        row.camera = InputTreeInput();
        if (row.readable) {
            row.camera.calibrated = input.calibrated;
            row.camera.focal = input.focal;
            row.camera.calibrationFlags = input.calibrationFlags;
            row.camera.featureCount = input.featureCount;
        }
        if (FAILED(read))
            hr = read;
    }
    range_ = range_.empty() ? shown
                            : InputRowRange{std::min(range_.first, shown.first), std::max(range_.end, shown.end)};
    rangeValid_ = true;
    host_->getViewSlots(slots_);
    return hr;
}

// Either pointer may be null when the caller needs one value. The flags are 0 for a line that was
// not prepared yet.
bool InputGroupItem::getRow(std::int32_t line, std::uint32_t* input, std::uint32_t* iconFlags)
{
    if (!isRow(line))
        return false;
    if (input)
        *input = rows_[static_cast<std::size_t>(line)].input;
    if (iconFlags)
        *iconFlags = rows_[static_cast<std::size_t>(line)].flags;
    return true;
}

// An index of 0 selects the wording without a number; index 2 in an image rig gives "Images rig
// 2". The split and mixed kinds share the default title.
std::u16string InputGroupItem::title()
{
    const std::uint32_t index = static_cast<std::uint32_t>(displayIndex_);
    switch (baseKind()) {
    case kInputGroupImages:
        return message(7701, u"Images");
    case kInputGroupClouds:
        return message(7704, u"Point clouds");
    case kInputGroupRigImages:
        return index ? message(7703, u"Images rig $(index)", {{"index", index}}) : message(7702, u"Images rig");
    case kInputGroupRigClouds:
        return index ? message(7706, u"Point clouds rig $(index)", {{"index", index}})
                     : message(7705, u"Point clouds rig");
    case kInputGroupRig:
        return index ? message(7708, u"Rig $(index)", {{"index", index}}) : message(7707, u"Input rig");
    default:
        return message(7700, u"Inputs");
    }
}

std::u16string InputGroupItem::summary()
{
    // Rows are this item's own lines and groups its direct children, while total covers all inputs
    // of the host.
    const std::uint32_t rows = static_cast<std::uint32_t>(rows_.size());
    const std::uint32_t groups = static_cast<std::uint32_t>(getChildCount());
    const std::uint32_t total = host_->inputCount();
    switch (baseKind()) {
    case kInputGroupImages:
    case kInputGroupRigImages:
        return rows == 1 ? message(7717, u"1 image") : message(7718, u"$(count) images", {{"count", rows}});
    case kInputGroupClouds:
    case kInputGroupRigClouds:
        return rows == 1 ? message(7719, u"1 cloud") : message(7720, u"$(count) clouds", {{"count", rows}});
    case kInputGroupRig:
        return groups == 1 ? message(7721, u"1 rig") : message(7716, u"$(count) rigs", {{"count", groups}});
    case kInputGroupSplit:
        if (groups == 0)
            return rows ? message(7713, u"$(freeCount) inputs", {{"freeCount", rows}}) : message(7709, u"empty");
        if (rows == 0)
            return message(7716, u"$(count) rigs", {{"count", groups}});
        return groups == 1 ? message(7714, u"1 rig and $(freeCount) free", {{"freeCount", rows}})
                           : message(7715, u"$(riggedCount) rigs and $(freeCount) free",
                                     {{"riggedCount", groups}, {"freeCount", rows}});
    default: {
        const std::uint32_t free = rows;
        if (groups == 0)
            return free ? message(7713, u"$(freeCount) inputs", {{"freeCount", free}}) : message(7709, u"empty");
        if (groups == 1)
            return message(7710, u"1 rig and $(freeCount) free, total $(totalCount) inputs",
                           {{"freeCount", free}, {"totalCount", total}});
        if (free == 0)
            return message(7712, u"$(riggedCount) rigs, total $(totalCount) inputs",
                           {{"riggedCount", groups}, {"totalCount", total}});
        // Two child groups and three lines out of ten inputs read "2 rigs and 3 free, total 10
        // inputs".
        return message(7711, u"$(riggedCount) rigs and $(freeCount) free, total $(totalCount) inputs",
                       {{"riggedCount", groups}, {"freeCount", free}, {"totalCount", total}});
    }
    }
}

std::vector<InputTreeIcon> InputGroupItem::rowIcons(std::int32_t line)
{
    // The header's icons describe the whole project and are asked from the host at each call.
    // Those of a line come from its cached flags.
    if (line < 0) {
        std::vector<InputTreeIcon> icons;
        if (host_->rigEditing() && ((kind_ & 1u) || baseKind() == kInputGroupAll)) {
            icons.push_back({kInputGlyphRigs, kInputIconNormal, kHintRigs});
            icons.push_back({kInputGlyphSeparator, kInputIconSeparator, 0});
        }
        if (host_->georeferenceLevel() >= 3)
            icons.push_back({kInputGlyphGeoreferenced, kInputIconPlain, kHintGeoreferenced});
        if (host_->someCameraUnknown())
            icons.push_back({kInputGlyphUnknownCamera, kInputIconPlain, kHintUnknownCameras});
        return icons;
    }
    if (!isRow(line))
        return {};
    return inputRowIcons(rows_[static_cast<std::size_t>(line)].flags);
}

std::vector<InputTreeIcon> InputGroupItem::stateIcons(std::int32_t line)
{
    // Also covers the header, which has no state icon.
    if (!isRow(line))
        return {};
    return {inputStateIcon(rows_[static_cast<std::size_t>(line)].flags)};
}

bool InputGroupItem::rowStruck(std::int32_t line)
{
    if (!isRow(line))
        return false;
    const GroupRow& row = rows_[static_cast<std::size_t>(line)];
    // Both checks are needed because the flags are 0 before a read and after a failed one, which
    // would otherwise strike out a line whose state is unknown.
    return row.read && row.readable && !(row.flags & kInputIconEnabled);
}

std::u16string InputGroupItem::rowName(std::int32_t line)
{
    if (!isRow(line))
        return {};
    const GroupRow& row = rows_[static_cast<std::size_t>(line)];
    // An unprepared line falls through and asks the host directly, without storing the answer.
    if (row.read)
        return row.readable ? row.name : u"???";
    InputTreeInput input;
    return SUCCEEDED(host_->getInput(row.input, &input)) ? fileNameOf(input.path) : u"???";
}

std::int32_t InputGroupItem::getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags)
{
    cells_.assign(rowIcons(line));
    // Tooltips are looked up later by cell number alone, so the cells of the last request are
    // copied for getCellHint().
    hintCells_ = cells_;
    if (values)
        *values = cells_.values.data();
    if (flags)
        *flags = cells_.flags.data();
    return static_cast<std::int32_t>(cells_.values.size());
}

std::int32_t InputGroupItem::getNameCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags)
{
    cells_.assign(stateIcons(line));
    hintCells_ = cells_;
    if (values)
        *values = cells_.values.data();
    if (flags)
        *flags = cells_.flags.data();
    return static_cast<std::int32_t>(cells_.values.size());
}

std::uint32_t InputGroupItem::getCellHint(std::int32_t cell)
{
    // A cell outside the last requested strip gives 0, as does one without a tooltip, such as the
    // separator.
    return cell >= 0 && static_cast<std::size_t>(cell) < hintCells_.hints.size()
               ? hintCells_.hints[static_cast<std::size_t>(cell)]
               : 0;
}

void InputGroupItem::onNameCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit)
{
    // stateIcons() yields at most one icon, so cell 0 is the one that can be clicked.
    if (!hit || cell != 0 || !isRow(hit->line))
        return;
    const GroupRow& row = rows_[static_cast<std::size_t>(hit->line)];
    // Uses the cached flags, and these are not changed here: the new state shows when the line is
    // read again.
    const InputClickEdit edit = stateIconClick(row.flags, button, false);
    if (edit.property >= 0)
        (void)host_->postInputEdit(row.input, edit.property, edit.value);
}

void InputGroupItem::onValueCellClicked(std::int32_t button, std::int32_t cell, std::uint8_t, TreeHitInfo* hit)
{
    if (!hit || cell < 0)
        return;
    // Builds the strip again to turn the cell number into an image, since the same number means
    // different icons on different lines.
    const std::vector<InputTreeIcon> icons = rowIcons(hit->line);
    if (static_cast<std::size_t>(cell) >= icons.size())
        return;
    const std::uint32_t image = icons[static_cast<std::size_t>(cell)].image;
    if (hit->line < 0) {
        if (button == 1 && image == kInputGlyphRigs)
            (void)host_->openRigWizard();
        return;
    }
    // No range check is needed here: for an unknown line rowIcons() returns an empty list, and the
    // size test above has already left.
    const GroupRow& row = rows_[static_cast<std::size_t>(hit->line)];
    const InputClickEdit edit = stripIconClick(row.flags, image, button);
    if (edit.property >= 0)
        (void)host_->postInputEdit(row.input, edit.property, edit.value);
}

HRESULT InputGroupItem::getLineSelection(std::int32_t first, std::int32_t end, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // An empty span or one that starts at the header gives S_FALSE with a null result.
    if (first < 0 || first >= end)
        return S_FALSE;
    std::vector<std::uint32_t> inputs;
    // The end is cut to the number of lines. A first line past them yields an empty set, not an
    // error.
    const std::size_t last = std::min<std::size_t>(static_cast<std::size_t>(end), rows_.size());
    for (std::size_t i = static_cast<std::size_t>(first); i < last; ++i)
        inputs.push_back(rows_[i].input);
    Holder<ICameraSet> set;
    VM_RETURN_IF_FAILED(createIdSetFrom(set.put(), static_cast<std::uint32_t>(inputs.size()),
                                        inputs.empty() ? nullptr : inputs.data()));
    Holder<ISelectionKind> kind;
    // The holder gives up its reference with detach(), so the caller owns the result.
    VM_RETURN_IF_FAILED(set.queryTo(kind));
    *out = kind.detach();
    return S_OK;
}

bool InputGroupItem::isLineSelected(std::int32_t line)
{
    if (!isRow(line))
        return false;
    // Asked from the host at each call, so no selection state is kept here that could go stale. A
    // failed query counts as not selected.
    Holder<ICameraSet> selection;
    if (FAILED(host_->getInputSelection(selection.put())) || !selection)
        return false;
    return selection->containsId(rows_[static_cast<std::size_t>(line)].input);
}

HRESULT InputGroupItem::activateRow(std::int32_t line, std::int32_t activationKind)
{
    // Tested before the activation kind, so the header opens the panel for each kind.
    if (line < 0)
        return host_->openInputsActionPanel();
    if (!isRow(line) || activationKind == 1)
        return S_FALSE;
    const std::uint32_t input = rows_[static_cast<std::size_t>(line)].input;
    std::uint32_t slot = 0;
    bool toggle = false;
    activationSlot(host_->heldDigitKey(), &slot, &toggle);
    const HRESULT hr = host_->toggleEditorTool(input, slot, toggle);
    // The panels open even when the tool could not be toggled; that failure is returned
    // afterwards.
    host_->openInputPanels({input});
    return FAILED(hr) ? hr : S_OK;
}

// Starts from S_OK and turns to S_FALSE when this item or a child had cached state to drop. Each
// child receives the event after this item has handled it.
HRESULT InputGroupItem::onAppEvent(std::uint32_t code, void* data)
{
    HRESULT answer = S_OK;
    // The data is read as an array of 32-bit words whose second one must match, after the code and
    // the null check have passed.
    if (code == kInputGroupInvalidateEvent && data &&
        static_cast<const std::uint32_t*>(data)[1] == kInputGroupInvalidateWord) {
        (void)invalidate();
        answer = S_FALSE;
    } else if (code == kAppEventEditorToolChanged) {
        host_->getViewSlots(slots_);
    } else if (code == kInputStatesChangedEvent || code == kInputStatesReloadedEvent) {
        // The lines keep their order and old flags; clearing the validity makes the next
        // prepareLines() read them again.
        rangeValid_ = false;
        answer = S_FALSE;
    }
    // Inputs came or went: the groups are built again at the next layout.
    if ((code == kInputStatesChangedEvent || code == kInputStatesReloadedEvent || code == kAppEventProjectOpened) &&
        inputsChanged())
        repopulateLater();
    const std::int32_t count = getChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<ITreeItem> child;
        if (FAILED(getChild(static_cast<std::uint32_t>(i), child.put())) || !child)
            continue;
        IAppEventListener* listener = borrowInterface<IAppEventListener>(child.get());
        if (!listener)
            continue;
        const HRESULT hr = listener->onAppEvent(code, data);
        // The first failing child ends the pass, and later children do not see the event.
        VM_RETURN_IF_FAILED(hr);
        if (hr == S_FALSE)
            answer = S_FALSE;
    }
    return answer;
}

void InputGroupItem::drawRowName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t line)
{
    // Callers have checked the line and the context. Painting takes its data from the cached row
    // and reads no input.
    const GroupRow& row = rows_[static_cast<std::size_t>(line)];
    PaintRect area{x, y, context->divider, y + kTreeItemRowHeight};
    if (!row.read)
        return;
    if (!row.readable)
        drawCellText(u"???", area, context, false);
    else
        drawCellText(row.name, area, context, !(row.flags & kInputIconEnabled));
    const CellRow state = nameCellRow(line, context);
    CellRowRenderer* renderer = getCellRenderer();
    PaintRect markers = area;
    if (state.count > 0 && renderer) {
        const PaintSize size = renderer->measureCellRow(context->paint, state);
        renderer->drawCellRow(context->paint, context->divider - size.width, y, state);
        // The slot markers must not run under the state icon: with the divider at 200, an icon 16
        // wide and the inset of 4, they end at 180.
        markers.right = context->divider - size.width - kCellInset;
    }
    drawViewSlotMarkers(markers, context->paint, context->hotPart, row.input, kNoViewSlotId, slots_, nullptr);
}

void InputGroupItem::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                              std::int32_t line)
{
    if (!context || !context->paint)
        return;
    if (line < 0) {
        const PaintRect area{x, y, context->divider, y + kTreeItemRowHeight};
        context->paint->drawText(area, title(), PaintTextAlign::Left);
        return;
    }
    if (isRow(line))
        drawRowName(x, y, context, line);
}

void InputGroupItem::drawCameraSummary(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t line)
{
    IPaintContext* paint = context->paint;
    const std::int32_t right = context->right - kCellInset;
    // The width passed in is what remains after the icons, so the summary drops parts instead of
    // painting over them.
    const std::u16string text = cameraSummaryText(
        rows_[static_cast<std::size_t>(line)].camera, right - x,
        [paint](const std::u16string& part) { return paint->measureText(part).width; });
    if (text.empty())
        return;
    // The colour is saved and put back because other rows paint with the same context.
    const std::uint32_t previous = paint->textColour();
    paint->setTextColour(deviceColourToRgb(kCameraSummaryColour));
    drawRightAligned(paint, x, y, right, text);
    paint->setTextColour(previous);
}

void InputGroupItem::drawValue(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t,
                               std::int32_t line)
{
    if (!context || !context->paint || (line >= 0 && !isRow(line)))
        return;
    const CellRow strip = valueCellRow(line, context);
    CellRowRenderer* renderer = getCellRenderer();
    // Stays 0 without icons or a renderer, and the text may then use the whole column.
    std::int32_t used = 0;
    if (strip.count > 0 && renderer) {
        used = renderer->measureCellRow(context->paint, strip).width;
        renderer->drawCellRow(context->paint, x, y, strip);
    }
    if (line < 0) {
        const PaintRect area{x + used, y, context->right - kCellInset, y + kTreeItemRowHeight};
        drawRightAligned(context->paint, area.left, y, area.right, summary());
        return;
    }
    // The space must exceed the minimum: with right at 300, x at 200 and icons 60 wide, exactly 40
    // is left and no summary is drawn.
    if (context->right - x - used > kSummaryMinimumWidth)
        drawCameraSummary(x + used, y, context, line);
}

bool InputGroupItem::hitTestName(PaintPoint local, std::int32_t width, std::int32_t line, IPaintContext* paint,
                                 std::int32_t* part, PaintRect* partRect)
{
    if (line < 0) {
        if (!paint)
            return false;
        // The header is hit on its title text, so its width has to be measured each time.
        const PaintSize size = paint->measureText(title());
        return hitItemText({0, 0, size.width, kTreeItemRowHeight}, local, part, partRect);
    }
    if (!isRow(line))
        return false;
    // The base class goes first, so that what it recognises is not reported as plain text. After
    // that the full width of the line counts, not just its name.
    if (CellRowItemBase::hitTestName(local, width, line, paint, part, partRect))
        return true;
    return hitItemText({0, 0, width, kTreeItemRowHeight}, local, part, partRect);
}

} // namespace

HRESULT createInputGroupItem(ITreeItem** out, std::shared_ptr<IInputTreeHost> host, std::uint32_t kind,
                             const GUID& rigKey, std::int32_t displayIndex)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!host)
        return E_INVALIDARG;
    // The item starts without lines or children, and refresh() fills it once it is expanded.
    auto* item = new (std::nothrow) InputGroupItem(std::move(host), kind, rigKey, displayIndex);
    if (!item)
        return E_OUTOFMEMORY;
    // The reference taken here belongs to the caller.
    item->AddRef();
    item->setFlags(item->getFlags() | kTreeItemChildrenFirst);
    *out = item;
    return S_OK;
}

HRESULT createInputsRootItem(ITreeItem** out, std::shared_ptr<IInputTreeHost> host)
{
    // The kind is a starting value: populateRoot() replaces its base once the inputs have been
    // counted, and the root bit stays.
    return createInputGroupItem(out, std::move(host), kInputGroupRoot | kInputGroupAll, GUID{}, 0);
}

} // namespace vm

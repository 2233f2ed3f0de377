// The inputs of the project in the project tree: group rows for images,
// point clouds and camera rigs, each listing its inputs as lines with the
// file name, a state icon that switches the input on and off, and a strip
// of icons (texturing, meshing, metadata and priors). A group builds its
// children and lines from the front end's input list when it is first
// expanded; the icons of a line are computed only while the line is
// visible and kept until the input states change.
//
// Group kinds (low 12 bits): 0 inputs with rigs, 1 images, 2 point clouds,
// 3 images and point clouds, 4 images of a rig, 6 point clouds of a rig,
// 7 a rig; the root carries kInputGroupRoot besides.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/tree/tree_item.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vm {

class ApplicationContext;
class IInputState;
struct IImageInput;

inline constexpr std::uint32_t kInputGroupAll = 0;
inline constexpr std::uint32_t kInputGroupImages = 1;
inline constexpr std::uint32_t kInputGroupClouds = 2;
inline constexpr std::uint32_t kInputGroupSplit = 3;
inline constexpr std::uint32_t kInputGroupRigImages = 4;
inline constexpr std::uint32_t kInputGroupRigClouds = 6;
inline constexpr std::uint32_t kInputGroupRig = 7;
inline constexpr std::uint32_t kInputGroupKindMask = 0xFFF;
inline constexpr std::uint32_t kInputGroupRowKind = 256;
inline constexpr std::uint32_t kInputGroupRoot = 0x1000;

// Icon flags of a line.
inline constexpr std::uint32_t kInputIconEnabled = 0x1;
inline constexpr std::uint32_t kInputIconTextured = 0x2;
inline constexpr std::uint32_t kInputIconExif = 0x4;
inline constexpr std::uint32_t kInputIconGeoreferenced = 0x8;
inline constexpr std::uint32_t kInputIconUnknownCamera = 0x10;
inline constexpr std::uint32_t kInputIconPosition = 0x80;
inline constexpr std::uint32_t kInputIconOverlapMerge = 0x100;
inline constexpr std::uint32_t kInputIconComponentMatch = 0x200;
inline constexpr std::uint32_t kInputIconMeshed = 0x400;

// Glyphs of the icon strip.
inline constexpr std::uint32_t kInputGlyphTexture = 3;
inline constexpr std::uint32_t kInputGlyphRigs = 6;
inline constexpr std::uint32_t kInputGlyphGeoreferenced = 11;
inline constexpr std::uint32_t kInputGlyphComponentMatch = 12;
inline constexpr std::uint32_t kInputGlyphExif = 16;
inline constexpr std::uint32_t kInputGlyphSeparator = 22;
inline constexpr std::uint32_t kInputGlyphUnknownCamera = 24;
inline constexpr std::uint32_t kInputGlyphPosition = 5;
inline constexpr std::uint32_t kInputGlyphOverlapMerge = 6;
inline constexpr std::uint32_t kInputGlyphNoMeshing = 27;
inline constexpr std::uint32_t kInputGlyphEnabled = 28;
inline constexpr std::uint32_t kInputGlyphDisabled = 26;

// States of a strip icon (the cell flag it is drawn with).
inline constexpr std::uint8_t kInputIconPlain = 0;
inline constexpr std::uint8_t kInputIconNormal = 1;
inline constexpr std::uint8_t kInputIconSeparator = 5;
inline constexpr std::uint8_t kInputIconActive = 65;

// The application events the groups hear.
inline constexpr std::uint32_t kInputGroupInvalidateEvent = 0x5002;
inline constexpr std::uint32_t kInputGroupInvalidateWord = 0x10000;
inline constexpr std::uint32_t kInputStatesChangedEvent = 0x5100;
inline constexpr std::uint32_t kInputStatesReloadedEvent = 0x6811;

// The visible lines [first, end) of a group; empty when first == end.
struct InputRowRange {
    std::int32_t first = 0;
    std::int32_t end = 0;
    bool empty() const { return first >= end; }
    bool operator==(const InputRowRange&) const = default;
};

// The lines of a list of `rowCount` 15-pixel lines whose first line lies
// at `top` that meet the clip rows from `clipTop` to `clipBottom`, held to
// 0 … rowCount − 1: a list scrolled partly out of view starts at its first
// visible line, a short one ends at its last line.
InputRowRange visibleInputRows(std::int32_t top, std::int32_t clipTop, std::int32_t clipBottom, std::int32_t rowCount);

// One input as the tree reads it.
struct InputTreeInput {
    std::u16string path;
    // 1 image, 2 laser scan, 0 neither.
    std::uint32_t kind = 0;
    GUID rig{};
    // The input's flag word (bit 0 disabled, 0x200 no texturing, 0x400 no
    // meshing, 0x2 camera not in the sensor database, 0x10 overlap merge,
    // 0x20 component match).
    std::uint32_t state = 0;
    // The metadata flags: 0x2 the file holds EXIF data, 0x1000000 a sidecar
    // gave the focal length instead, 0x100, 0x200 and 0x400 the kinds of a
    // prior position (sidecar, initial, fixed).
    std::uint32_t metadata = 0;
    // The input's position prior lies in a coordinate system.
    bool georeferenced = false;
    // The calibration prior when it could be read: the focal length over
    // the larger image side and the prior's flags (0x1 exact, 0x2 initial
    // focal length).
    bool calibrated = false;
    double focal = 0.0;
    std::uint32_t calibrationFlags = 0;
    // Detected features.
    std::uint32_t featureCount = 0;
};

// The tree's reading of an alignment input: path, kind, rig, state word,
// metadata flags, georeference, calibration and feature count. E_POINTER
// for a null argument.
HRESULT readInputTreeInput(IImageInput* input, InputTreeInput* out);

// The camera summary of an input row that fits `width` as `measure`
// gives text widths: the 35-mm focal length ("f: %.1fmm ") when the
// calibration prior has its focal length (flag 0x1 or 0x2), then the
// feature count ("#pts: %d") when it is not 0 and fits what is left.
// Empty when the focal length alone does not fit.
std::u16string cameraSummaryText(const InputTreeInput& input, std::int32_t width,
                                 const std::function<std::int32_t(const std::u16string&)>& measure);

// The icon flags of a line showing `input`.
std::uint32_t inputIconFlags(const InputTreeInput& input);

// One icon of a strip.
struct InputTreeIcon {
    std::uint32_t image = 0;
    std::uint8_t state = 0;
    std::uint32_t tooltip = 0;
    bool operator==(const InputTreeIcon&) const = default;
};

// The strip of a line with these icon flags, left to right.
std::vector<InputTreeIcon> inputRowIcons(std::uint32_t iconFlags);
// The state icon of a line with these icon flags.
InputTreeIcon inputStateIcon(std::uint32_t iconFlags);
// The colour a disabled input's name is drawn in from the text colour
// (both RGB words 0x00RRGGBB).
std::uint32_t disabledInputColour(std::uint32_t rgb);

// What a state-icon or strip click on a line does: the input property to
// set and its value, or property -1 for nothing.
struct InputClickEdit {
    std::int32_t property = -1;
    bool value = false;
};
// `clickCode` 1 is a plain left click; `furtherClick` a click that follows
// another (a double click's second).
InputClickEdit stateIconClick(std::uint32_t iconFlags, std::int32_t clickCode, bool furtherClick);
InputClickEdit stripIconClick(std::uint32_t iconFlags, std::uint32_t image, std::int32_t clickCode);

// The editor slot and toggle flag for the digit key held at activation
// (0 none, 1 … 4).
void activationSlot(std::uint32_t digit, std::uint32_t* slot, bool* toggle);

// Inputs counted by rig key.
struct InputRigCount {
    std::uint32_t clouds = 0;
    std::uint32_t images = 0;
};
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
};
using InputRigCounts = std::map<GUID, InputRigCount, GuidLess>;

// What the groups ask of the application; tests give their own.
class IInputTreeHost {
public:
    virtual ~IInputTreeHost() = default;
    virtual std::uint32_t inputCount() = 0;
    // A failure when the input cannot be read.
    virtual HRESULT getInput(std::uint32_t index, InputTreeInput* out) = 0;
    // The setting "appInt": the rig icon of the group rows.
    virtual bool rigEditing() = 0;
    // The project's georeference level: 3 when the current component is
    // georeferenced, 0 otherwise.
    virtual std::int32_t georeferenceLevel() = 0;
    virtual bool someCameraUnknown() = 0;
    // The inputs the four editor slots show (kNoViewSlotId for none).
    virtual void getViewSlots(std::uint32_t keys[4]) = 0;
    // The current input selection; null when there is none.
    virtual HRESULT getInputSelection(ICameraSet** out) = 0;
    // The digit key (1 … 4) held now, 0 for none.
    virtual std::uint32_t heldDigitKey() = 0;
    virtual HRESULT toggleEditorTool(std::uint32_t input, std::uint32_t slot, bool toggle) = 0;
    // The one-input edit command of a Boolean input property.
    virtual HRESULT postInputEdit(std::uint32_t input, std::int32_t property, bool value) = 0;
    // The selection panels of these inputs.
    virtual void openInputPanels(const std::vector<std::uint32_t>& inputs) = 0;
    // The "Inputs" action panel.
    virtual HRESULT openInputsActionPanel() = 0;
    // The rig creation wizard.
    virtual HRESULT openRigWizard() = 0;
    // The rig properties object of `rig`, handed `argument`, with its
    // text.
    virtual HRESULT rigProperties(const GUID& rig, IUnknown* argument, std::u16string* text, IUnknown** out) = 0;
};

// What a group tells the tree, the window and tests about itself.
struct IInputGroupItem : IUnknown {
    static constexpr IID IID_ = makeGuid("0C4B5B53-3C0E-4C47-9D5E-6A3F27C81B90");
    virtual std::uint32_t groupKind() = 0;
    virtual std::int32_t displayIndex() = 0;
    // The title and summary of the group row.
    virtual std::u16string title() = 0;
    virtual std::u16string summary() = 0;
    // Lines: the input index and the current icon flags; false outside.
    virtual bool getRow(std::int32_t line, std::uint32_t* input, std::uint32_t* iconFlags) = 0;
    // The range of lines whose icon flags are current.
    virtual InputRowRange cachedRange() = 0;
    virtual bool rangeValid() = 0;
    // The icons of a line (-1 the group row), its state icons and whether
    // it is struck through, as the last look-up of the line found.
    virtual std::vector<InputTreeIcon> rowIcons(std::int32_t line) = 0;
    virtual std::vector<InputTreeIcon> stateIcons(std::int32_t line) = 0;
    virtual bool rowStruck(std::int32_t line) = 0;
    // The file name a line shows ("???" when the input cannot be read).
    virtual std::u16string rowName(std::int32_t line) = 0;
    // Opens the row as a double click does (line -1 the group row: the
    // "Inputs" action panel; an input line: the input in the editor slot
    // of the held digit key, then its selection panels). Activation kind
    // 1 opens no input. S_FALSE when nothing was opened.
    virtual HRESULT activateRow(std::int32_t line, std::int32_t activationKind) = 0;
    // Builds the children and lines now.
    virtual HRESULT populate() = 0;
    // The rig properties of a rig's images or point clouds group (its own
    // row, line -1); E_FAIL for other groups and for input lines.
    virtual HRESULT rigOfGroup(std::int32_t line, IUnknown* argument, std::u16string* text, IUnknown** out) = 0;
};

// A group of `kind` for `rigKey` (sixteen 0xFF bytes: any rig), numbered
// `displayIndex` in its title (0: none); unpopulated, with no lines yet.
// Two groups are the same group when the three are equal. E_POINTER for
// a null out, E_INVALIDARG without a host.
HRESULT createInputGroupItem(ITreeItem** out, std::shared_ptr<IInputTreeHost> host, std::uint32_t kind,
                             const GUID& rigKey, std::int32_t displayIndex);
// The root of the inputs: its kind follows the inputs when populated.
HRESULT createInputsRootItem(ITreeItem** out, std::shared_ptr<IInputTreeHost> host);

// The panels of other parts of the window that the tree opens; an empty
// seam opens nothing.
struct InputTreePanels {
    std::function<void(const std::vector<std::uint32_t>& inputs)> openInputPanels;
    std::function<HRESULT()> openInputsActionPanel;
    // Opens the rig creation wizard for the inputs (mode 1 with a current
    // selection, else 0); empty: E_NOTIMPL.
    std::function<HRESULT()> openRigWizard;
};

// The panels the inputs tree opens in the main window: an opened input's
// property panels, and the "Inputs" actions panel for a group row, whose
// rig button, like the tree's own request, posts the task that shows the
// rig creation wizard through `showRigWizard` (empty: E_NOTIMPL).
InputTreePanels mainWindowInputTreePanels(ApplicationContext& context, std::function<HRESULT()> showRigWizard = {});

// The wizard's image source for the inputs: 1 (the selected inputs) when a
// current selection set exists, else 0 (all inputs).
std::int32_t rigWizardInputsMode(const AppServices& services);

// The host over the application; digit keys from `keys` (none without).
std::shared_ptr<IInputTreeHost> createAppInputTreeHost(ApplicationContext& context, const IInputState* keys,
                                                       InputTreePanels panels = {});

} // namespace vm

// The "Camera poses" row of a component in the project tree: one line per
// registered camera of the component, in camera order, with the file name
// of its image, its tie-point observation count, the marks of the image
// views that show it and the icons that switch texturing and processing of
// the image. The details of a line are looked up only once the line
// becomes visible; the lines before the computed range are neither drawn
// nor clickable.
//
// A click on a line makes the component current and shows the image in
// the image view of the held digit key; the lines' selection set is the
// cameras' input keys, scoped by the component's id. User-interface
// thread only.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/tree/tree_item.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vm {

class ApplicationContext;
class IInputState;

inline constexpr std::uint32_t kCameraPosesTitleText = 7724; // "Camera poses"
inline constexpr std::uint32_t kCameraPosesCountText = 7725; // "$(count) registered"
inline constexpr std::uint32_t kCameraPosesTiePointsText = 7726; // "$(count) tie points"
// The tie-point count's device colour (RGB 153, 96, 51).
inline constexpr std::uint32_t kCameraPosesTiePointsColour = 0x336099;

// Bits of a line's flags.
inline constexpr std::uint32_t kPoseLineProcessed = 0x1; // the camera takes part in processing
inline constexpr std::uint32_t kPoseLineTextured = 0x2; // the image gives texture
inline constexpr std::uint32_t kPoseLineColourReference = 0x4;
inline constexpr std::uint32_t kPoseLineInputEnabled = 0x8;
inline constexpr std::uint32_t kPoseLinePoseLocked = 0x10;
inline constexpr std::uint32_t kPoseLineMeshed = 0x400;

// The set bit of a tree item whose computed range is valid.
inline constexpr std::uint32_t kCameraPosesRangeValid = kTreeItemLinesPrepared;
// The list's own flag of a pending deletion.
inline constexpr std::uint32_t kCameraPosesDisabled = kTreeItemFirstOwnBit;

// The lines with computed details: [first, end); empty is first
// 0xFFFFFFFF, end 0.
struct PoseLineRange {
    std::uint32_t first = 0xFFFFFFFFu;
    std::uint32_t end = 0;
    bool empty() const { return first == 0xFFFFFFFFu && end == 0; }
    bool operator==(const PoseLineRange&) const = default;
};

// The visible lines [first, end) of a list of `lineCount` 15-pixel lines
// whose line 0 lies at `top`, inside the rows from `areaTop` to
// `areaBottom`: end is one past the line that holds the area's bottom.
PoseLineRange visiblePoseLines(std::int32_t top, std::int32_t areaTop, std::int32_t areaBottom,
                               std::uint32_t lineCount);
// The range after the lines `computed` were looked up: `computed` alone
// when `range` is empty or neither overlaps nor touches it, else the
// smallest range that covers both.
PoseLineRange mergePoseLines(const PoseLineRange& range, const PoseLineRange& computed);

// One input as the list shows it.
struct PoseInputInfo {
    std::u16string path;
    std::uint32_t flags = 0;
};

// What the list asks of the application; tests give their own.
class ICameraPosesHost {
public:
    virtual ~ICameraPosesHost() = default;
    // The alignment front end's input of `key`; a failure when it has none.
    virtual HRESULT getInput(std::uint32_t key, PoseInputInfo* out) = 0;
    // The colour-normalisation reference input, when colour normalisation
    // is on.
    virtual bool getColourReference(std::uint32_t* key) = 0;
    // The images the four image views show (kNoViewSlotId for none).
    virtual void getViewSlots(std::uint32_t keys[4]) = 0;
    virtual bool isCurrentComponent(IComponentEntry* entry) = 0;
    // The entry's index in the component list; -1 when it is not there.
    virtual std::int32_t indexOfComponent(IComponentEntry* entry) = 0;
    // Makes the entry current (the select-scene command).
    virtual HRESULT selectComponent(IComponentEntry* entry) = 0;
    // The application's current camera selection; null when it holds none.
    virtual HRESULT getCameraSelection(ICameraSet** out) = 0;
    // The digit key held (1 to 4), 0 for none; `toggle` what the key
    // check reports with it.
    virtual std::uint32_t heldDigitKey(bool* toggle) = 0;
    virtual HRESULT toggleImageInSlot(std::uint32_t key, std::uint32_t slot, bool toggle) = 0;
    // Sets input property 6 (texturing) of the image.
    virtual HRESULT postTexturingEdit(std::uint32_t key, bool on) = 0;
    // Sets camera property 202 (processing) of the camera of the image.
    virtual HRESULT postProcessingEdit(IComponentEntry* entry, std::uint32_t key, bool on) = 0;
};

// What the item tells tests and the tree about itself.
struct ICameraPosesItem : IUnknown {
    static constexpr IID IID_ = makeGuid("5C0D6C3E-41A9-4F57-9E0B-7D2F3A9C1B64");
    virtual PoseLineRange computedRange() = 0;
    // The line's observation count, input key and flags; false outside the
    // lines.
    virtual bool getLine(std::uint32_t line, std::uint32_t* observations, std::uint32_t* key, std::uint32_t* flags) = 0;
    // A disabled list (a deletion of its component is pending) draws its
    // texts struck through and takes no clicks. Enabling holds only under
    // an enabled parent; the request goes on to the children.
    virtual void setDisabled(bool disabled) = 0;
    virtual bool isDisabled() = 0;
};

// The item over `host` (kept) and `entry` (one reference). E_POINTER for a
// null out, E_INVALIDARG without an entry or host.
HRESULT createCameraPosesItem(std::shared_ptr<ICameraPosesHost> host, IComponentEntry* entry, ITreeItem** out);
// The same over the application; the digit keys are read from `keys`
// (none held without it).
HRESULT createCameraPosesItem(ApplicationContext& context, IComponentEntry* entry, ITreeItem** out,
                              const IInputState* keys = nullptr);

} // namespace vm

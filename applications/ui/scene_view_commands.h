// The 3-D view's scene commands whose work other parts of the program do:
// framing (Frame Selection, Frame All), the pivot (Center Pivot, Hide
// Pivot), the clipping box (create, from the reconstruction region, edit,
// clear) and the suggestions' switch. Here are their enable and check
// rules, over a snapshot the frame takes, and the one seam their work goes
// through; until the parts that own the work come, each action answers
// E_NOTIMPL and changes nothing.
//
// User-interface thread only.
#pragma once

#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct IViewCamera;

namespace SceneViewCommand {
inline constexpr std::uint32_t FrameSelection = 33112;
inline constexpr std::uint32_t FrameAll = 33162;
inline constexpr std::uint32_t CenterPivot = 33113;
inline constexpr std::uint32_t HidePivot = 33160;
inline constexpr std::uint32_t ClippingBox = 33154;
inline constexpr std::uint32_t ClipToRegion = 33157;
inline constexpr std::uint32_t EditClippingBox = 33163;
inline constexpr std::uint32_t ClearClippingBox = 33156;
inline constexpr std::uint32_t Suggestions = 33471;
inline constexpr std::uint32_t AccommodateSuggestions = 33472;
inline constexpr std::uint32_t DontAccommodateSuggestions = 33473;
} // namespace SceneViewCommand

// The help page the clipping box opens, and the tool it runs as.
inline constexpr char16_t kClippingBoxHelpPage[] = u"./tools/clipbox.htm";
inline constexpr char16_t kClippingBoxTool[] = u"ClippingBox";
// The node the pivot's removal and the region's box belong to.
inline constexpr char16_t kReconstructionGroup[] = u"reconstruction";
inline constexpr char16_t kRegionBoxPath[] = u"reconstruction\\reconstructionBox";

// What the rules read.
struct SceneCommandScene {
    // The tie points are shown, or the component list has an active item.
    bool somethingToClip = false;
    bool hasCurrentComponent = false;
    // "reconstruction\Pivot" exists.
    bool pivotPlaced = false;
    // "reconstruction\reconstructionBox" exists.
    bool regionBoxExists = false;
    // The current component's metadata holds "clipBox".
    bool hasClipBox = false;
    // The tool "ClippingBox" is active on the 3-D tool host.
    bool clippingBoxActive = false;
    // The 2-D views follow the suggestions.
    bool accommodateSuggestions = true;
};

// The state of one of the commands above; any other id is enabled without
// a check mark.
CommandState sceneViewCommandState(std::uint32_t id, const SceneCommandScene& scene);

// The work of the commands, as the parts that own it will do it.
class SceneViewActions {
public:
    virtual ~SceneViewActions() = default;
    // Frames the selection or everything in the view of `camera`.
    virtual HRESULT frameScene(IViewCamera* camera, bool all) = 0;
    // Puts the pivot at the middle of the bounds the pivot provider reports.
    virtual HRESULT centerPivot(IViewCamera* camera) = 0;
    // Submits "Remove pivot" for the group.
    virtual HRESULT removePivot(const char16_t* group) = 0;
    // "Clipping box set", "Clipping box update" (null: no box) and
    // "Clipping box edit" for the current component.
    virtual HRESULT setClippingBox() = 0;
    virtual HRESULT updateClippingBox(const float* transform) = 0;
    virtual HRESULT editClippingBox() = 0;
    // Deactivates a tool level of the 3-D tool host.
    virtual HRESULT deactivateToolLevel(std::int32_t level) = 0;
};

// Until the work comes: every action answers E_NOTIMPL.
class PendingSceneViewActions final : public SceneViewActions {
public:
    HRESULT frameScene(IViewCamera*, bool) override { return E_NOTIMPL; }
    HRESULT centerPivot(IViewCamera*) override { return E_NOTIMPL; }
    HRESULT removePivot(const char16_t*) override { return E_NOTIMPL; }
    HRESULT setClippingBox() override { return E_NOTIMPL; }
    HRESULT updateClippingBox(const float*) override { return E_NOTIMPL; }
    HRESULT editClippingBox() override { return E_NOTIMPL; }
    HRESULT deactivateToolLevel(std::int32_t) override { return E_NOTIMPL; }
};

// Edit Clipping Box: with a clip box, ends the active box tool or starts
// editing; without one, creates it.
HRESULT runEditClippingBox(SceneViewActions& actions, const SceneCommandScene& scene);

} // namespace vm

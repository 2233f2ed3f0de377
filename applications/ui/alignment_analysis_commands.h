// The ribbon commands of the alignment analysis: control points and the
// distance constraint, the draft update of ground control, the alignment
// settings, the image views' analysis toggles (matches, matches of the
// second kind, the ray of sight, the pivot, control points), the distance
// tool of ortho views, and the finders that derive one selection from
// another.
//
// The toggles share the image-view tool host's flag word: a command reads
// the word, writes it with its bit inverted and then pushes or stops the
// bit's tool. When that push or stop cannot be made, the bit is inverted
// back, so that the check mark never reports a tool that is not there.
// The two match bits share one overlay, pushed when the first of them goes
// on and stopped when the last goes off.
// "Show Control Points" turns the display every input image page follows
// (`controlPointsDisplayed`, on at start) instead of a bit of the word.
//
// Everything the commands reach goes through AlignmentCommandHost.
// User-interface thread only; stops and pushes of the view tools run later
// on the main queue, on the same thread.
#pragma once

#include "applications/ui/command_registry.h"
#include "platform/guid.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>

namespace vm {

struct ISelectionProvider;

namespace AlignmentCommand {
inline constexpr std::uint32_t ControlPoints = 32936; // ID_MANAGE_MATCHES
inline constexpr std::uint32_t DefineDistance = 32939; // ID_CONSTRAIN_DISTANCE
inline constexpr std::uint32_t UpdateConstraints = 33131; // ID_CONSTRAIN_UPDATE
inline constexpr std::uint32_t Settings = 32998; // ID_ALIGNMENT_SETTINGS
inline constexpr std::uint32_t ShowMatches = 32950; // ID_VIEW_MATCHES
inline constexpr std::uint32_t ShowSharedMatches = 32978; // no ribbon element
inline constexpr std::uint32_t RayOfSight = 32949; // ID_VIEW_EPIPOLAR_GEOMETRY
inline constexpr std::uint32_t ShowPivot = 33402; // ID_SHOW_PIVOT
inline constexpr std::uint32_t OrthoDistance = 33050; // ID_BUTTON_ORTHO_PROJECTION_DISTANCE_TOOL
inline constexpr std::uint32_t ShowControlPoints = 32782; // ID_VIEW_CONTROL_POINTS
inline constexpr std::uint32_t ExpandSelection = 33096; // ID_ANALYZE_EXPAND_SELECTION
inline constexpr std::uint32_t FindPoints = 33097; // ID_FIND_POINTS
inline constexpr std::uint32_t FindImages = 33098; // ID_FIND_IMAGES
inline constexpr std::uint32_t FindControlPoints = 33415; // ID_FIND_CONTROL_POINTS
} // namespace AlignmentCommand

// The image-view flag bits the toggles own.
namespace AnalysisDisplayFlag {
inline constexpr std::uint32_t Matches = 0x1;
inline constexpr std::uint32_t SharedMatches = 0x2;
inline constexpr std::uint32_t RayOfSight = 0x4;
inline constexpr std::uint32_t Pivot = 0x8;
} // namespace AnalysisDisplayFlag

// The identifiers by which the hosts stop the tools.
inline constexpr GUID kMatchesOverlayToolId = makeGuid("F9FEA19C-E2B8-40EB-8877-90ABE4A430D9");
inline constexpr GUID kRayOfSightToolId = makeGuid("99517B3E-9EFB-4422-8898-B081CCAF8CC9");
inline constexpr GUID kImagePivotToolId = makeGuid("E2F78BE8-986B-446F-A79F-33ADFED2E881");
inline constexpr GUID kImageDistanceToolId = makeGuid("9C4CD982-4993-4BC8-A43C-4C5959EB7A73");
inline constexpr GUID kSceneDistanceToolId = makeGuid("527C16A2-4435-44F7-AD0F-89B30FB8186A");
inline constexpr GUID kOrthoDistanceToolId = makeGuid("30577E4A-CC1D-4BA2-881B-1ABD6C1CC889");

// The selection kinds the enable rules ask about.
inline constexpr GUID kTiePointSelectionKind = makeGuid("E922FE7C-534C-4A41-9365-096D434AC5D9");
inline constexpr GUID kControlPointSelectionKind = makeGuid("EEDD690A-ADD5-416E-9AB4-FC9B89B43426");
inline constexpr GUID kMeasurementSelectionKind = makeGuid("72170097-020E-4C8B-BD6C-CC861AFEAC6D");
inline constexpr GUID kImageSelectionKind = makeGuid("D583381D-8714-439E-A3F9-D304DB8A3BC0");

// The overlays of the image-view tool host.
enum class ImageViewOverlayTool : std::uint8_t { Matches, Pivot };
// The handler groups of the views.
enum class ViewToolGroup : std::uint8_t { Views2d, Views3d };
// The tools the commands add to the handler groups.
enum class AnalysisViewTool : std::uint8_t { RayOfSight, ImageDistance, SceneDistance, OrthoDistance };

// The states the analysis tools keep for the whole program run: the tools
// write their own flags as they activate and end; the commands read them.
struct AnalysisToolState {
    // The ray of sight runs. Its flag bit alone cannot tell: the tool sets
    // the bit while the pointer is over an image view and clears it when
    // the pointer leaves.
    bool rayOfSightActive = false;
    bool orthoDistanceActive = false;
    bool distanceToolActive = false;
    bool pickingActive = false;
    // Non-zero: picking is suspended (by the distance tool).
    std::uint32_t pickingSuspension = 0;
};

class AlignmentCommandHost {
public:
    virtual ~AlignmentCommandHost() = default;

    // The image-view tool host: its flag word, its repaint, and its
    // overlays pushed now or stopped through a task on the main queue.
    virtual std::uint32_t getFlags() = 0;
    virtual void setFlags(std::uint32_t flags) = 0;
    virtual void refresh() = 0;
    virtual HRESULT pushImageTool(ImageViewOverlayTool tool) = 0;
    virtual HRESULT postStopImageTool(const GUID& identifier) = 0;

    // The handler groups: the tool's factory makes the tool and a task on
    // the main queue adds it (a failure when there is no such factory); the
    // stop task removes the tool with the identifier.
    virtual HRESULT postAddViewTool(AnalysisViewTool tool) = 0;
    virtual HRESULT postStopViewTool(ViewToolGroup group, const GUID& identifier) = 0;
    // Switches control-point picking on or off.
    virtual HRESULT setControlPointPickMode(bool on) = 0;
    virtual AnalysisToolState& toolState() = 0;

    virtual void postHelp(const char16_t* page) = 0;

    // What the enable rules read.
    virtual bool inputsPresent() = 0;
    virtual bool hasCurrentComponent() = 0;
    virtual std::int32_t componentCount() = 0;
    virtual bool activeViewShowsOrtho() = 0;
    // The current selection holds a non-empty set of `kind` (for images:
    // the application's camera id set).
    virtual bool selectionHolds(const GUID& kind) = 0;

    // The work of the remaining commands.
    virtual HRESULT openAlignmentSettings() = 0;
    virtual HRESULT postConstraintUpdate() = 0;
    virtual HRESULT expandSelection() = 0;
    virtual HRESULT findPoints() = 0;
    virtual HRESULT findImages() = 0;
    virtual HRESULT findControlPoints() = 0;
};

// The element count of the current selection's set of `kind` (a member of
// a compound selection included); for images, of the application's camera
// id set. 0 without a selection, a holder or such a set.
std::uint32_t selectedCountOfKind(ISelectionProvider* selection, const GUID& kind);

// The state of the command `id` over `host` (enabled without a check mark
// for an id not listed above).
CommandState alignmentCommandState(std::uint32_t id, AlignmentCommandHost& host);
// Runs the command `id`: E_INVALIDARG for an id not listed above; else the
// result of its work (a failed push or stop of a toggle comes back after
// the bit was inverted back).
HRESULT runAlignmentCommand(std::uint32_t id, AlignmentCommandHost& host);

// Registers every command above over `host` (E_INVALIDARG without one);
// one registered pending takes its work, one registered already is left
// alone.
HRESULT registerAlignmentCommands(CommandRegistry& registry, std::shared_ptr<AlignmentCommandHost> host);

} // namespace vm

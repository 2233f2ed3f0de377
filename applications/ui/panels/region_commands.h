// The reconstruction region and ground plane commands of the ribbon: the
// region set manually, automatically or from the clip box, cleared, shown
// in its information panel, written to and read from ".vmbox" files, and
// the ground plane defined and reset; each with its update rule and help
// page.
//
// What they need of the window, and the work other parts of the program
// do for them, goes through RegionCommandHost. Main thread only.
#pragma once

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/panels/open_panel_task.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vm {

class ApplicationContext;
class IFileDialogPresenter;
struct IReconstruction;
struct ISceneNode;
struct ISelectionSet;

inline constexpr std::uint32_t kCommandSetRegion = 32951; // ID_MODEL_SET_REGION
inline constexpr std::uint32_t kCommandSetRegionManually = 33439; // ID_MODEL_SET_REGION_MANUALLY
inline constexpr std::uint32_t kCommandSetRegionAutomatic = 33123; // ID_MODEL_SET_REGION_AUTOMATIC
inline constexpr std::uint32_t kCommandSetRegionClipBox = 33416; // ID_MODEL_SET_REGION_CLIPBOX
inline constexpr std::uint32_t kCommandClearRegion = 33158; // ID_MODEL_SETREGION_CLEAR
inline constexpr std::uint32_t kCommandRegionInfoPanel = 33061; // ID_RECONSTRUCTION_REGION_TOOL
inline constexpr std::uint32_t kCommandDefineGroundPlane = 32954; // ID_MODEL_ALIGN_GROUND
inline constexpr std::uint32_t kCommandResetGround = 32955; // ID_RESET_GROUND
inline constexpr std::uint32_t kCommandExportRegion = 33179; // ID_EXPORT_RECONSTRUCTION_REGION
inline constexpr std::uint32_t kCommandImportRegion = 33178; // ID_IMPORT_RECONSTRUCTION_REGION

// The region information panel: its type id (its title's string id) and
// flags.
inline constexpr std::int32_t kRegionInfoPanelType = 4717;
inline constexpr std::uint32_t kRegionInfoPanelFlags = 83;

// Whether the region information panel is open: kept by the panel, false
// at start. Main thread only.
bool regionInfoPanelOpen();
void setRegionInfoPanelOpen(bool open);

// A chosen folder and file name as one path: the separator "/" goes
// between them unless the folder ends with one ("/" or "\") or is empty.
std::u16string joinFolderAndName(const std::u16string& folder, const char16_t* name);

// What the commands need of the window and of the tools and tasks that do
// their work.
class RegionCommandHost {
public:
    virtual ~RegionCommandHost() = default;
    virtual ApplicationContext& context() = 0;
    virtual IFileDialogPresenter& fileDialogs() = 0;
    // Where help pages open; null while there is none.
    virtual std::shared_ptr<HelpPageHost> helpPages() = 0;
    // Inputs with a position counted so far (a laser scan counts three).
    virtual std::uint32_t positionedInputCount() = 0;
    // Whether the 3-D tool or widget named `name` is active.
    virtual bool isToolActive(const char16_t* name) = 0;
    // The model selection of the current selection (E_FAIL when there is
    // none).
    virtual HRESULT getSelectedModelSelection(ISelectionSet** out) = 0;
    // The region step on the processing queue, fitted to `selection` of
    // `model` when both are given.
    virtual HRESULT postRegionStep(IReconstruction* model, IUnknown* selection) = 0;
    // The manual region tool toggled on the current component.
    virtual HRESULT startManualRegion() = 0;
    // The current clip box made the region, on the processing queue.
    virtual HRESULT postRegionFromClipBox() = 0;
    // "ActivateAlignGround" submitted.
    virtual HRESULT defineGroundPlane() = 0;
    // The information object of the region node: the panel's settings and
    // rows, and the panel's owner.
    virtual HRESULT createRegionInformation(ISceneNode* node, IPanelContentSource** out) = 0;
    // The close-panel task for the panel of `typeId` submitted.
    virtual HRESULT closePanelOfType(std::int32_t typeId) = 0;
};

// Registers the commands above; one registered pending takes its work, one
// registered already under its name is left alone. The registry's first
// refusal is returned. The commands share the host, which lives as long as
// any of them.
HRESULT registerRegionCommands(CommandRegistry& registry, std::shared_ptr<RegionCommandHost> host);

} // namespace vm

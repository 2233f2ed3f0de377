// The ribbon's model commands: the model calculated at three levels of
// detail, coloured (in full or as a draft) and textured, the unwrap,
// simplify, smoothing, post-process, advanced selection, close holes and
// marker detection tools that open their panels in the settings stack
// (each toggled by its own open flag), the selected triangles filtered
// out, the integrity and topology checks, the clean and the duplicate of
// the model, the ortho projection tool and the reconstruction settings
// panel; and the
// colour normalisation command, which has no ribbon element. Each comes
// with its update rule and help page.
//
// What they need of the window, and the jobs and tools that do their work,
// go through ModelCommandHost. Main thread only.
#pragma once

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/command_registry.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"
#include "platform/guid.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>

namespace vm {

class ApplicationContext;
struct IPropertySet;
struct ISelectionSet;

inline constexpr std::uint32_t kCommandPreviewModel = 32772; // ID_CALCULATE_MODEL_PREVIEW
inline constexpr std::uint32_t kCommandNormalModel = 32909; // ID_CALCULATE_MODEL
inline constexpr std::uint32_t kCommandHighDetailModel = 32774; // ID_CALCULATE_MODEL_HIGH
inline constexpr std::uint32_t kCommandColourModel = 33002; // ID_MVS_COLOR_MODEL
inline constexpr std::uint32_t kCommandDraftColourModel = 33077; // ID_MVS_COLOR_MODEL_PREVIEW
inline constexpr std::uint32_t kCommandTextureModel = 32993; // ID_GENERATE_TEXTURE
inline constexpr std::uint32_t kCommandUnwrapTool = 33181; // ID_UNWRAP_TOOL
inline constexpr std::uint32_t kCommandSimplifyTool = 33018; // ID_MVS_SIMPLIFY_TOOL
inline constexpr std::uint32_t kCommandSmoothingTool = 33017; // ID_MVS_SMOOTHING_TOOL
inline constexpr std::uint32_t kCommandFilterSelection = 33004; // ID_MVS_FILTERING_TOOL
inline constexpr std::uint32_t kCommandCheckIntegrity = 33180; // ID_CHECK_MODEL_INTEGRITY_TOOL
inline constexpr std::uint32_t kCommandOrthoProjection = 33048; // ID_MVS_ORTHO_PROJECTION
inline constexpr std::uint32_t kCommandModelSettings = 32999; // ID_MODEL_SETTINGS
inline constexpr std::uint32_t kCommandPostProcessTool = 33418; // ID_MODEL_POST_PROCESS_TOOL
inline constexpr std::uint32_t kCommandAdvancedSelectionTool = 33431; // ID_SELECT_VERTICES_BY_TRIANGLE_PROPERTIES
inline constexpr std::uint32_t kCommandCloseHolesTool = 33454; // ID_CLOSE_MODEL_HOLES
inline constexpr std::uint32_t kCommandDetectMarkersTool = 33480; // ID_DETECT_MARKERS
inline constexpr std::uint32_t kCommandCheckTopology = 33451; // ID_CHECK_MODEL_TOPOLOGY
inline constexpr std::uint32_t kCommandCleanModel = 33452; // ID_CLEAN_MODEL
inline constexpr std::uint32_t kCommandDuplicateModel = 33434; // ID_DUPLICATE_MODEL
// Without a ribbon element: reached by its number alone.
inline constexpr std::uint32_t kCommandColourNormalization = 33001; // ID_IMAGES_COLOR_NORMALIZATION

// The model tools with a panel in the settings stack; the marker
// detection tool brings its own rows, any identity.
enum class ModelTool : std::uint8_t {
    Unwrap,
    Simplify,
    Smoothing,
    PostProcess,
    AdvancedSelection,
    CloseHoles,
    DetectMarkers
};

// The tool panels: the type id (the title's string id), the identity their
// row table is headed by, and the flags they open with.
inline constexpr std::int32_t kUnwrapToolPanelType = 4709;
inline constexpr std::int32_t kSimplifyToolPanelType = 4715;
inline constexpr std::int32_t kSmoothingToolPanelType = 4716;
inline constexpr GUID kUnwrapToolRows = makeGuid("54A4029C-DE57-43F6-8F81-75C62E159021");
inline constexpr GUID kSimplifyToolRows = makeGuid("033AEF62-8421-47A4-81CB-203741113577");
inline constexpr GUID kSmoothingToolRows = makeGuid("585E749B-DC69-4D8C-9114-FA8CBB6F88F3");
inline constexpr std::int32_t kPostProcessToolPanelType = 4718;
inline constexpr std::int32_t kAdvancedSelectionToolPanelType = 4711;
inline constexpr std::int32_t kCloseHolesToolPanelType = 4719;
inline constexpr std::int32_t kDetectMarkersToolPanelType = 4429;
inline constexpr GUID kPostProcessToolRows = makeGuid("23DBC2E8-08A6-4D5E-8AEC-57FD992461F9");
inline constexpr GUID kAdvancedSelectionToolRows = makeGuid("6F3F4331-FA71-48B1-99A7-5E6191F949C9");
inline constexpr GUID kCloseHolesToolRows = makeGuid("867F98DA-DFBA-4512-B2C1-4EC630745C3A");
inline constexpr std::uint32_t kModelToolPanelFlags = 211;
// The advanced selection panel opens without the flags of the others.
inline constexpr std::uint32_t kAdvancedSelectionPanelFlags = 19;

// A model tool as its factory makes it. The tool keeps the process-wide
// flag of its open panel; the object it creates owns the panel and hears
// its changes.
class ModelToolFactory {
public:
    virtual ~ModelToolFactory() = default;
    // Whether the tool's panel is open now.
    virtual bool panelOpen() = 0;
    virtual HRESULT createTool(IPanelListener** out) = 0;
    // The settings object the tool's panel shows.
    virtual HRESULT getToolSettings(IPanelListener* tool, IPropertySet** out) = 0;
    // The panel's rows, headed by the panel's identity; not counted.
    virtual const SettingsRowTable* toolRows() = 0;
};

// The three model calculations.
enum class ModelDetail : std::uint8_t { Preview, Normal, High };

// What the commands need of the window and of the jobs and tools that do
// their work. The work calls answer their job's start: a job that shows
// its own message for a missing device or model answers its failure.
class ModelCommandHost {
public:
    virtual ~ModelCommandHost() = default;
    virtual ApplicationContext& context() = 0;
    // Where help pages open; null while there is none.
    virtual std::shared_ptr<HelpPageHost> helpPages() = 0;
    // Whether the 3-D tool or widget named `name` is active.
    virtual bool isToolActive(const char16_t* name) = 0;
    // The model selection of the current selection (E_FAIL when there is
    // none).
    virtual HRESULT getSelectedModelSelection(ISelectionSet** out) = 0;
    // The close-panel task for the panel of `typeId` submitted.
    virtual HRESULT closePanelOfType(std::int32_t typeId) = 0;
    // The tool's factory; null while the program has none.
    virtual ModelToolFactory* modelTool(ModelTool tool) = 0;

    // The model calculation on the application's component list.
    virtual HRESULT calculateModel(ModelDetail detail) = 0;
    // Vertex colouring of the active model, `draft` the preview flag.
    virtual HRESULT colourModel(bool draft) = 0;
    // Texturing of the active model in its interactive form.
    virtual HRESULT textureModel() = 0;
    // The filter task over the active model, on the processing queue.
    virtual HRESULT postFilterSelection() = 0;
    // The integrity check of the active model, on the background queue.
    virtual HRESULT postIntegrityCheck() = 0;
    // The ortho projection tool started (it checks its own conditions).
    virtual HRESULT startOrthoProjection() = 0;
    // The model-tool coordinate system written into `store`.
    virtual HRESULT setModelToolCoordinateSystem(IPropertySet* store) = 0;
    // The open-panel task of the reconstruction settings panel over the
    // per-user store submitted.
    virtual HRESULT openReconstructionSettings() = 0;
    // The colour normalisation stage on the processing queue.
    virtual HRESULT postColourNormalization() = 0;
    // The topology check of the active model.
    virtual HRESULT checkTopology() = 0;
    // The clean of the active model into a new model.
    virtual HRESULT cleanModel() = 0;
    // The duplicate of the active model, on the processing queue.
    virtual HRESULT duplicateModel() = 0;
};

// Registers the commands above; one registered pending takes its work, one
// registered already under its name is left alone. The registry's first
// refusal is returned. The commands share the host, which lives as long as
// any of them.
HRESULT registerModelCommands(CommandRegistry& registry, std::shared_ptr<ModelCommandHost> host);

} // namespace vm

// The ribbon's commands on the selection of model triangles: the
// rectangle, lasso and box selection tools, Invert, Deselect, Select All
// and Expand of the current model selection, and the selection by the
// reconstruction region (inside or outside, added or taken away); each
// with its update rule and help page.
//
// What they need of the window, the tools and the jobs that do their work
// go through ModelSelectionCommandHost. Main thread only.
#pragma once

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>

namespace vm {

class ApplicationContext;

inline constexpr std::uint32_t kCommandSelectVerticesRect = 33421; // ID_SELECT_VERTICES_RECTANGLE
inline constexpr std::uint32_t kCommandSelectVerticesLasso = 33422; // ID_SELECT_VERTICES_LASSO
inline constexpr std::uint32_t kCommandInvertVertexSelection = 33423; // ID_VERTEX_SELECTION_INVERT
inline constexpr std::uint32_t kCommandDeselectVertices = 33424; // ID_VERTEX_SELECTION_DESELECT
inline constexpr std::uint32_t kCommandSelectAllVertices = 33425; // ID_VERTEX_SELECTION_SELECT_ALL
inline constexpr std::uint32_t kCommandSelectVerticesBox = 33426; // ID_SELECT_VERTICES_BOX
// Inside, added; outside, added; inside, taken away; outside, taken away.
inline constexpr std::uint32_t kCommandSelectInsideRegion = 33427;
inline constexpr std::uint32_t kCommandSelectOutsideRegion = 33428;
inline constexpr std::uint32_t kCommandDeselectInsideRegion = 33429;
inline constexpr std::uint32_t kCommandDeselectOutsideRegion = 33430;
inline constexpr std::uint32_t kCommandExpandVertexSelection = 33440; // ID_EXPAND_VERTEX_SELECTION

// The names the tool host knows the drag tools by.
inline constexpr char16_t kVerticesRectToolName[] = u"VerticesRectSelect";
inline constexpr char16_t kVerticesLassoToolName[] = u"VerticesFreeformSelect";

enum class VertexSelectionTool : std::uint8_t { Rect, Lasso, Box };

// The modes the selection changes hand on: invert, clear, select all.
enum class ModelSelectionChange : std::uint8_t { Invert = 0, Clear = 1, SelectAll = 2 };

class ModelSelectionCommandHost {
public:
    virtual ~ModelSelectionCommandHost() = default;
    virtual ApplicationContext& context() = 0;
    // Where help pages open; null while there is none.
    virtual std::shared_ptr<HelpPageHost> helpPages() = 0;
    // The current model selection (E_FAIL when there is none).
    virtual HRESULT getModelSelection(ISelectionSet** out) = 0;
    // Whether the tool host's active tool is the one named.
    virtual bool isToolActive(const char16_t* name) = 0;
    virtual bool isBoxToolActive() = 0;
    // Starts the tool, or stops it when it is the active one.
    virtual HRESULT toggleTool(VertexSelectionTool tool) = 0;
    // The selection change of the active model submitted: invert on the
    // processing queue, select all as the task of the active model's id and
    // the clear as the undoable command, both on the main queue.
    virtual HRESULT changeSelection(ModelSelectionChange change) = 0;
    // The expansion of the current selection to the pieces it touches.
    virtual HRESULT expandSelection() = 0;
    // The elements inside (or outside) the reconstruction region combined
    // with the current selection by `mode` (1 union, 3 difference); the
    // operation gives its own messages.
    virtual HRESULT selectByRegion(bool inside, std::uint32_t mode) = 0;
};

// Registers the commands above; one registered pending takes its work, one
// registered already under its name is left alone. The registry's first
// refusal is returned.
HRESULT registerModelSelectionCommands(CommandRegistry& registry, std::shared_ptr<ModelSelectionCommandHost> host);

} // namespace vm

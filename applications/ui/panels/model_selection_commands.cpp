/*
 * Binds the ribbon's vertex and region selection commands to a host through one static table, in
 * which a row pairs a command id and name with an action and, for most rows, an update rule. The
 * rules read the active item, the processing queue and the tool state afresh on each call, so
 * nothing is cached here. Actions do not repeat those checks; they forward to the host and return
 * its result.
 */
#include "applications/ui/panels/model_selection_commands.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_context.h"
#include "applications/ui/command_predicates.h"

#include <cstring>

namespace vm {

namespace {

constexpr char16_t kSelectionHelpPage[] = u"./appbasics/reconselection.htm";

using Host = ModelSelectionCommandHost;

bool sameId(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An active item and an idle processing queue.
bool canEditModel(Host& host)
{
    // Success alone is not enough: a call that succeeds but leaves the item null also counts as
    // nothing to edit. The queue is asked last, only once an item is known.
    const AppServices services(host.context());
    Holder<IComponentItem> item;
    return services.components && SUCCEEDED(services.components->getActiveItem(item.put())) && item &&
           processingFree(host.context());
}

// The current model selection is the active item's.
bool selectionOfActiveItem(Host& host)
{
    const AppServices services(host.context());
    // An all-zero id counts as no active item. Without that test, a selection whose scope is also
    // zero would match and enable the command.
    GUID active{};
    if (!services.components || FAILED(services.components->getActiveItemId(&active)) || sameId(active, GUID{}))
        return false;
    Holder<ISelectionSet> selection;
    return SUCCEEDED(host.getModelSelection(selection.put())) && selection && sameId(selection->scope(), active);
}

// The help page is optional: a null help host is skipped and a failed post is discarded, so
// neither stops the selection change.
HRESULT helpThenChange(Host& host, ModelSelectionChange change)
{
    if (std::shared_ptr<HelpPageHost> help = host.helpPages())
        (void)postHelpPage(help, kSelectionHelpPage);
    return host.changeSelection(change);
}

struct SelectionCommand {
    std::uint32_t id;
    const char* name;
    HRESULT (*action)(Host&);
    CommandState (*update)(Host&);
};

CommandState whenEditable(Host& host) { return CommandState{canEditModel(host), -1}; }

// The tool is a template argument so that each instance is a plain function that fits the table's
// pointer, with no captured state.
template <VertexSelectionTool tool>
CommandState toolState(Host& host)
{
    bool active = false;
    switch (tool) {
    case VertexSelectionTool::Rect:
        active = host.isToolActive(kVerticesRectToolName);
        break;
    case VertexSelectionTool::Lasso:
        active = host.isToolActive(kVerticesLassoToolName);
        break;
    case VertexSelectionTool::Box:
        active = host.isBoxToolActive();
        break;
    }
    // The active flag is read even when editing is not possible, so a running tool still reports 1
    // while its command is disabled.
    return CommandState{canEditModel(host), active ? 1 : 0};
}

template <VertexSelectionTool tool>
HRESULT toolAction(Host& host)
{
    return host.toggleTool(tool);
}

// With 1 and 2 selected and 2 and 3 inside the region, mode 1 gives 1, 2, 3 and mode 3 leaves 1.
template <bool inside, std::uint32_t mode>
HRESULT regionAction(Host& host)
{
    return host.selectByRegion(inside, mode);
}

const SelectionCommand kCommands[] = {
    {kCommandSelectVerticesRect, "ID_SELECT_VERTICES_RECTANGLE", toolAction<VertexSelectionTool::Rect>,
     toolState<VertexSelectionTool::Rect>},
    {kCommandSelectVerticesLasso, "ID_SELECT_VERTICES_LASSO", toolAction<VertexSelectionTool::Lasso>,
     toolState<VertexSelectionTool::Lasso>},
    {kCommandSelectVerticesBox, "ID_SELECT_VERTICES_BOX", toolAction<VertexSelectionTool::Box>,
     toolState<VertexSelectionTool::Box>},
    {kCommandInvertVertexSelection, "ID_VERTEX_SELECTION_INVERT",
     [](Host& host) { return helpThenChange(host, ModelSelectionChange::Invert); }, whenEditable},
    {kCommandDeselectVertices, "ID_VERTEX_SELECTION_DESELECT",
     [](Host& host) { return helpThenChange(host, ModelSelectionChange::Clear); }, whenEditable},
    {kCommandSelectAllVertices, "ID_VERTEX_SELECTION_SELECT_ALL",
     [](Host& host) { return helpThenChange(host, ModelSelectionChange::SelectAll); }, whenEditable},
    {kCommandExpandVertexSelection, "ID_EXPAND_VERTEX_SELECTION",
     [](Host& host) {
         if (std::shared_ptr<HelpPageHost> help = host.helpPages())
             (void)postHelpPage(help, kSelectionHelpPage);
         return host.expandSelection();
     },
     [](Host& host) {
         // Stricter than the other rules: expansion also needs an existing selection scoped to the
         // active item.
         return CommandState{canEditModel(host) && selectionOfActiveItem(host), -1};
     }},
    {kCommandSelectInsideRegion, "ID_SELECT_TRIANGLES_INSIDE_REGION", regionAction<true, 1>, nullptr},
    {kCommandSelectOutsideRegion, "ID_SELECT_TRIANGLES_OUTSIDE_REGION", regionAction<false, 1>, nullptr},
    {kCommandDeselectInsideRegion, "ID_DESELECT_TRIANGLES_INSIDE_REGION", regionAction<true, 3>, nullptr},
    {kCommandDeselectOutsideRegion, "ID_DESELECT_TRIANGLES_OUTSIDE_REGION", regionAction<false, 3>, nullptr},
};

} // namespace

HRESULT registerModelSelectionCommands(CommandRegistry& registry, std::shared_ptr<ModelSelectionCommandHost> host)
{
    return addHostCommands(registry, host, kCommands);
}

} // namespace vm

// The box selection of model triangles in the window: the panel of the box
// selection tool, whose four buttons select or deselect the triangles
// inside or outside the reconstruction box, and the ribbon's Box command,
// which opens that panel when a box exists and otherwise starts the box
// tool (vertex_box_selection.h; committing a box then opens the panel).
// The command again closes the panel and takes the tool off the stack;
// its undo and redo open or close the panel.
//
// The panel lives in the settings stack under kBoxSelectionPanelTypeId
// (4700, its title "Box Selection Tool"), flags 19. It has no owner of its
// own: its buttons run their commands in the window. It watches the box
// node and closes itself when the box goes away.
//
// Main thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/selection/vertex_box_selection.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/settings_stack_panels.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr std::uint32_t kBoxSelectionPanelFlags = 19;
inline constexpr GUID kBoxSelectionRowTableId = makeGuid("FD990062-A686-4F31-8978-078B45BA0165");
// The button rows, in table order.
inline constexpr std::uint32_t kBoxSelectInsideRow = 0x1011;
inline constexpr std::uint32_t kBoxSelectOutsideRow = 0x1012;
inline constexpr std::uint32_t kBoxDeselectInsideRow = 0x1013;
inline constexpr std::uint32_t kBoxDeselectOutsideRow = 0x1014;
// The box node's changes the panel watches: added and removed.
inline constexpr std::uint32_t kBoxSelectionNodeMask = NodeChangeFlags::ChangeAdded | NodeChangeFlags::ChangeRemoved;
inline constexpr char16_t kBoxSelectionHelpPage[] = u"./appbasics/reconselection.htm";

// The panel's rows: one command button for each of 33427 to 33430.
const SettingsRowTable& boxSelectionRowTable();

struct BoxSelectionSetup {
    // Queues, views (scene and tool host), components, selection.
    AppServices services;
    // The Shift and Control keys held now; null reads none.
    std::function<std::uint32_t()> heldKeys;
    // Called with the help page once the box selection opened; may be
    // empty.
    std::function<void(const char16_t* page)> postHelp;
    // Whether the settings stack shows the panel; empty: the registered
    // settings stack is asked.
    std::function<bool()> panelShown;
    // Submits the panel's closing; empty: posted to the main queue for the
    // registered settings stack.
    std::function<HRESULT()> closePanel;
};

// The panel's content: an empty value store, no owner, the rows above;
// and, told about the box node, the closing of the panel when the node
// was removed (and not added again in the same change); the panel then
// stops listening to that node.
class BoxSelectionPanel final : public ComObject<BoxSelectionPanel, IPanelContentSource, ISceneNodeListener> {
public:
    HRESULT init(std::function<HRESULT()> closePanel);

    // IPanelContentSource
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return &boxSelectionRowTable(); }

    // ISceneNodeListener
    HRESULT onNodeChanged(ISceneNode* node, std::int32_t cookie, std::uint32_t bits) override;
    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }

private:
    friend class ComObject<BoxSelectionPanel, IPanelContentSource, ISceneNodeListener>;
    ~BoxSelectionPanel() override = default;

    Holder<IPropertySet> settings_;
    std::function<HRESULT()> closePanel_;
};

// E_POINTER for a null out; E_INVALIDARG without a way to close.
HRESULT createBoxSelectionPanel(BoxSelectionPanel** out, std::function<HRESULT()> closePanel);

// The panel opened under its type: made, registered with the box node and
// its open-panel task posted to the main queue. The scene's failure when
// there is no box.
HRESULT openBoxSelectionPanel(const BoxSelectionSetup& setup);
// The panel's closing submitted (the setup's, or the registered stack's).
HRESULT closeBoxSelectionPanel(const BoxSelectionSetup& setup);

// The panel is shown, or the box tool is on the tool stack.
bool isBoxSelectionActive(const BoxSelectionSetup& setup);

// The Box command (undoable; its name "Select vertices box"): not active,
// the box selection opens (the panel with a box, else the box tool) and
// the help page follows; active, the tool leaves the stack and the panel
// closes. Undo opens the panel again when it was active before, else closes
// it; redo does the reverse.
HRESULT createSelectVerticesBoxCommand(const BoxSelectionSetup& setup, IUndoableCommand** out);
// The command created and posted to the main queue.
HRESULT postSelectVerticesBox(const BoxSelectionSetup& setup);

} // namespace vm

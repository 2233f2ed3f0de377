/*
 * Toggles a box selection panel and its scene tool through an undoable command. When neither is
 * active, the command opens the panel if the scene has the box node, or else starts the box tool,
 * which gets a callback that opens the panel later. When either is active, it stops the tool and
 * closes the panel. The open panel listens to the box node and closes itself once that node is
 * removed. Opening is posted to the main queue, and so is closing unless the setup brings its own
 * closer, so success there means that the request was posted.
 */
#include "applications/ui/panels/box_selection_panel.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/selection/selection_tool_commands.h"
#include "applications/ui/panels/model_selection_commands.h"

#include <utility>

namespace vm {

namespace {

constexpr char16_t kBoxPath[] = u"reconstruction\\reconstructionBox";
constexpr std::uint32_t kBoxToolLevel = 1;

// A button row carries its command id as a number in minimum, repeated in maximum, while
// defaultValue holds the caption on the button. The label is reused as the description.
constexpr SettingsRow boxButton(const char16_t* label, const char16_t* key, std::uint32_t rowId,
                                std::uint32_t commandId, const char16_t* caption)
{
    SettingsRow row;
    row.label = label;
    row.key = key;
    row.rowId = rowId;
    row.type = kRowCommandButton;
    row.minimum = RowNumber::of(static_cast<std::int32_t>(commandId));
    row.maximum = row.minimum;
    row.defaultValue = caption;
    row.description = label;
    return row;
}

constexpr SettingsRow kBoxRows[] = {
    boxButton(u"Select triangles inside the box", u"bstSelectInside", kBoxSelectInsideRow, kCommandSelectInsideRegion,
              u"Select"),
    boxButton(u"Select triangles outside the box", u"bstSelectOutside", kBoxSelectOutsideRow,
              kCommandSelectOutsideRegion, u"Select"),
    boxButton(u"Deselect triangles inside the box", u"bstDeselectInside", kBoxDeselectInsideRow,
              kCommandDeselectInsideRegion, u"Deselect"),
    boxButton(u"Deselect triangles outside the box", u"bstDeselectOutside", kBoxDeselectOutsideRow,
              kCommandDeselectOutsideRegion, u"Deselect"),
};

// The 4 is the number of entries in kBoxRows and is written by hand, so it has to change together
// with that array.
constexpr SettingsRowTable kBoxTable{kBoxSelectionRowTableId, 4, kBoxRows};

// The settings stack the window registered, when it is one.
SettingsStackPanels* registeredStack() { return dynamic_cast<SettingsStackPanels*>(panelHost()); }

// How the panel closes: the setup's way, else the registered stack's on
// the main queue.
std::function<HRESULT()> panelCloser(const BoxSelectionSetup& setup)
{
    if (setup.closePanel)
        return setup.closePanel;
    // The closure holds its own reference to the queues because it outlives this call: the panel
    // keeps it until the box goes. The stack is looked up only when the posted call runs, so one
    // registered or gone in the meantime is respected; without a stack the call yields S_FALSE.
    Holder<IAppQueues> queues = setup.services.queues;
    return [queues] {
        return postMainCall(queues.get(), [] {
            SettingsStackPanels* stack = registeredStack();
            return stack ? stack->closePanelByType(kBoxSelectionPanelTypeId) : S_FALSE;
        });
    };
}

IRenderScene* sceneOf(const BoxSelectionSetup& setup)
{
    return setup.services.views ? setup.services.views->renderScene() : nullptr;
}

// The panel with a box, else the box tool whose committed box opens it;
// then the help page.
HRESULT openBoxSelection(const BoxSelectionSetup& setup)
{
    HRESULT hr = S_OK;
    if (hasSceneNode(sceneOf(setup), kBoxPath)) {
        hr = openBoxSelectionPanel(setup);
    } else {
        VertexBoxSelectionSetup tool;
        tool.services = setup.services;
        tool.heldKeys = setup.heldKeys;
        // Captures the setup by value, since the tool calls this after the function has returned.
        tool.openPanel = [setup] { return openBoxSelectionPanel(setup); };
        hr = startVertexBoxTool(tool);
    }
    // Also reached when only the tool was started, so the help page can appear before the panel
    // does.
    if (SUCCEEDED(hr) && setup.postHelp)
        setup.postHelp(kBoxSelectionHelpPage);
    return hr;
}

// The state found by Invoke sets the direction of the later steps. If the panel was closed and the
// tool idle, wasActive_ is false: Invoke opens, Undo closes and Redo opens again. If it was
// active, all three are reversed.
class SelectVerticesBoxCommand final : public UndoableCommandObject<SelectVerticesBoxCommand> {
public:
    HRESULT init(const BoxSelectionSetup& setup)
    {
        setup_ = setup;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Has to be read before anything changes, because Undo and Redo rely on the state from
        // before the command.
        wasActive_ = isBoxSelectionActive(setup_);
        if (!wasActive_)
            return openBoxSelection(setup_);
        ISceneViews* views = setup_.services.views.get();
        // The panel can be open without the tool running, so the tool is stopped only when it is
        // the active one. If stopping it fails, the panel stays open.
        if (isSceneToolActive(views, kVerticesBoxTool))
            VM_RETURN_IF_FAILED(deactivateSceneTools(views, kBoxToolLevel));
        return closeBoxSelectionPanel(setup_);
    }
    // Undo and Redo move only the panel; neither of them starts or stops the box tool or posts the
    // help page.
    HRESULT Undo() override { return wasActive_ ? openBoxSelectionPanel(setup_) : closeBoxSelectionPanel(setup_); }
    HRESULT Redo() override { return wasActive_ ? closeBoxSelectionPanel(setup_) : openBoxSelectionPanel(setup_); }
    HRESULT GetName(IString** out) override { return copyCommandName(kVerticesBoxCommandName, out); }

private:
    friend class ComObject<SelectVerticesBoxCommand, IUndoableCommand>;
    ~SelectVerticesBoxCommand() override = default;

    BoxSelectionSetup setup_;
    bool wasActive_ = false;
};

} // namespace

const SettingsRowTable& boxSelectionRowTable() { return kBoxTable; }

HRESULT BoxSelectionPanel::init(std::function<HRESULT()> closePanel)
{
    // onNodeChanged calls the closer without testing it, and calling an empty std::function
    // throws, so an empty one is refused here.
    if (!closePanel)
        return E_INVALIDARG;
    closePanel_ = std::move(closePanel);
    return createPropertySet(settings_.put());
}

HRESULT BoxSelectionPanel::getPanelSettings(IPropertySet** out) { return copyPanelSettings(settings_.get(), out); }

HRESULT BoxSelectionPanel::getPanelSink(IPanelListener** out) { return copyPanelSink(nullptr, out); }

HRESULT BoxSelectionPanel::onNodeChanged(ISceneNode* node, std::int32_t, std::uint32_t bits)
{
    // Only a removal without a simultaneous add counts. A change carrying both flags leaves the
    // panel open, as the node is still in the scene afterwards.
    const bool removed = (bits & NodeChangeFlags::ChangeRemoved) && !(bits & NodeChangeFlags::ChangeAdded);
    if (!removed)
        return S_OK;
    // The node that went keeps nothing of the closed panel.
    if (node)
        (void)node->removeListener(this);
    return closePanel_();
}

HRESULT createBoxSelectionPanel(BoxSelectionPanel** out, std::function<HRESULT()> closePanel)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<BoxSelectionPanel, BoxSelectionPanel>(out, std::move(closePanel));
}

HRESULT openBoxSelectionPanel(const BoxSelectionSetup& setup)
{
    if (!setup.services.queues)
        return E_UNEXPECTED;
    Holder<BoxSelectionPanel> panel;
    // The closer is handed over at creation, so the panel can react to the node as soon as it
    // listens.
    VM_RETURN_IF_FAILED(createBoxSelectionPanel(panel.put(), panelCloser(setup)));
    Holder<ISceneNode> box;
    VM_RETURN_IF_FAILED(findSceneNode(sceneOf(setup), kBoxPath, box.put()));
    // The lookup can succeed and still leave the holder empty, hence this second test; without a
    // box the panel is not opened.
    if (!box)
        return E_FAIL;
    // Listening starts before the open task is posted, so a box removed while that task waits
    // still triggers the closer.
    VM_RETURN_IF_FAILED(box->addListener(panel.get(), 0, kBoxSelectionNodeMask));
    Holder<ITask> open;
    VM_RETURN_IF_FAILED(createOpenPanelTaskForObject(open.put(), kBoxSelectionPanelTypeId, GUID{},
                                                     kBoxSelectionPanelFlags, panel.get(), true, kOpenPanelCreate));
    return setup.services.queues->postMainTask(open.get());
}

// Builds the same closer the panel holds and runs it at once, so a close by command and a close by
// node removal take the same path.
HRESULT closeBoxSelectionPanel(const BoxSelectionSetup& setup) { return panelCloser(setup)(); }

// Active means that the panel is shown or the tool is running, which covers the time when the user
// is still drawing the box. A panelShown callback takes precedence over the registered stack; with
// neither, the tool alone decides.
bool isBoxSelectionActive(const BoxSelectionSetup& setup)
{
    bool shown = false;
    if (setup.panelShown) {
        shown = setup.panelShown();
    } else if (SettingsStackPanels* stack = registeredStack()) {
        shown = stack->isBoxSelectionPanelOpen();
    }
    return shown || isSceneToolActive(setup.services.views.get(), kVerticesBoxTool);
}

HRESULT createSelectVerticesBoxCommand(const BoxSelectionSetup& setup, IUndoableCommand** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, SelectVerticesBoxCommand>(out, setup);
}

// Whether the command opens or closes is decided when it runs on the main queue, not when it is
// posted here.
HRESULT postSelectVerticesBox(const BoxSelectionSetup& setup)
{
    if (!setup.services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSelectVerticesBoxCommand(setup, command.put()));
    return setup.services.queues->postMainTask(command.get());
}

} // namespace vm

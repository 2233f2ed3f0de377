/*
 * Builds what a selection tool command needs and puts it on the widget manager's stack. The two
 * overloads wrap an operation in its lasso or rectangle tracker through one template; the
 * activation step then joins operation, tracker and tool-switch handler in a new named tool.
 */
#include "applications/app/jobs/selection/selection_tool_commands.h"

#include "applications/render/tools/tool_switch_handler.h"

namespace vm {

namespace {

// Operation is deduced from both the operation and the factory, so pairing a lasso operation with
// the rectangle tracker's factory does not compile.
template <class Operation>
HRESULT trackWith(Operation* operation, HRESULT (*create)(IViewInputHandler**, Operation*),
                  IToolOperation** toolOperation, IViewInputHandler** tracker)
{
    if (!operation)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(create(tracker, operation));
    Holder<IToolOperation> face;
    // A failure here returns with the tracker already made, so the caller must own and release it
    // whatever the result.
    VM_RETURN_IF_FAILED(Holder<Operation>(operation).queryTo(face));
    *toolOperation = face.detach();
    return S_OK;
}

} // namespace

HRESULT trackSelectionOperation(IFreeformSelectionOperation* operation, IToolOperation** toolOperation,
                                IViewInputHandler** tracker)
{
    return trackWith(operation, &createFreeformSelectionTracker, toolOperation, tracker);
}

HRESULT trackSelectionOperation(IRectSelectionOperation* operation, IToolOperation** toolOperation,
                                IViewInputHandler** tracker)
{
    return trackWith(operation, &createRectSelectionTracker, toolOperation, tracker);
}

HRESULT activateSelectionTool(IWidgetManager* manager, std::uint32_t level, const char16_t* toolName,
                              IToolOperation* operation, IViewInputHandler* tracker)
{
    if (!manager)
        return E_INVALIDARG;
    Holder<IWidget> tool;
    VM_RETURN_IF_FAILED(createInteractionToolNamed(tool.put(), toolName, nullptr));
    VM_RETURN_IF_FAILED(tool->setOperation(operation));
    Holder<IViewInputHandler> toolSwitch;
    VM_RETURN_IF_FAILED(createCursorHandler(toolSwitch.put()));
    VM_RETURN_IF_FAILED(tool->addHandler(kBackgroundPart, 0, tracker));
    VM_RETURN_IF_FAILED(tool->addHandler(kBackgroundPart, 0, toolSwitch.get()));
    // Activation comes last: after an earlier failure the local holder is released and the manager
    // has seen nothing.
    return manager->activateWidget(tool.get(), level);
}

HRESULT copyCommandName(const char16_t* text, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    StringHolder name;
    VM_RETURN_IF_FAILED(setString(name, text));
    *out = name.detach();
    return S_OK;
}

} // namespace vm

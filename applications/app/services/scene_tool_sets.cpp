/*
 * Builds the tools shown for the two editable scene nodes and registers them with a widget
 * manager. Each create function starts from a hit widget made for a node name, adds its tools in
 * order with the background tool last, and hands the set out only when it is complete; a failure
 * on the way releases the unfinished set.
 */
#include "applications/app/services/scene_tool_sets.h"

#include "applications/render/scene/scene_commands.h"
#include "applications/render/tools/gizmo_tools.h"
#include "applications/render/tools/pivot_widget.h"
#include "applications/render/tools/tool_sets.h"

namespace vm {

namespace {

constexpr char16_t kReconstructionNodeName[] = u"reconstruction";

// A view mask of 0 means that none is given and the tool keeps its own; otherwise the mask is set
// before the tool joins the set.
HRESULT addTool(IToolSet* set, HRESULT (*build)(IWidget**), std::uint32_t viewMask = 0)
{
    Holder<IWidget> tool;
    VM_RETURN_IF_FAILED(build(tool.put()));
    if (viewMask)
        VM_RETURN_IF_FAILED(tool->setViewMask(viewMask));
    return set->addTool(tool.get());
}

HRESULT addBackground(IToolSet* set, IViewInputHandler* extra)
{
    Holder<IWidget> background;
    VM_RETURN_IF_FAILED(createBackgroundTool(background.put(), kBackgroundToolName, extra));
    return set->addTool(background.get());
}

} // namespace

HRESULT createRegionBoxToolSet(IToolSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IToolSet> set;
    VM_RETURN_IF_FAILED(createNodeHitWidget(set.put(), kReconstructionBoxName));
    VM_RETURN_IF_FAILED(addTool(set.get(), createNavigationController, kBoxGizmoViewMask));
    VM_RETURN_IF_FAILED(addTool(set.get(), createBoxScaleController, kBoxGizmoViewMask));
    VM_RETURN_IF_FAILED(addBackground(set.get(), nullptr));
    *out = set.detach();
    return S_OK;
}

HRESULT createReconstructionToolSet(IToolSet** out, IPivotPlacement* placement, IRenderScene* scene)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IToolSet> set;
    VM_RETURN_IF_FAILED(createNodeHitWidget(set.put(), kReconstructionNodeName));
    VM_RETURN_IF_FAILED(addTool(set.get(), createGroundPositionTool));
    VM_RETURN_IF_FAILED(addTool(set.get(), createRotationRingTool));
    Holder<IViewInputHandler> keeper;
    // The keeper is made first because the background tool takes it as its extra handler; the
    // region box passes null there.
    VM_RETURN_IF_FAILED(createPivotKeeperHandler(keeper.put(), placement, scene));
    VM_RETURN_IF_FAILED(addBackground(set.get(), keeper.get()));
    *out = set.detach();
    return S_OK;
}

HRESULT registerSceneToolSets(IWidgetManager* manager, IPivotPlacement* placement, IRenderScene* scene)
{
    if (!manager)
        return E_INVALIDARG;
    Holder<IToolSet> box;
    VM_RETURN_IF_FAILED(createRegionBoxToolSet(box.put()));
    VM_RETURN_IF_FAILED(manager->registerToolSet(box.get()));
    Holder<IToolSet> reconstruction;
    // The region box's set is registered by now and stays so if this one cannot be built.
    VM_RETURN_IF_FAILED(createReconstructionToolSet(reconstruction.put(), placement, scene));
    return manager->registerToolSet(reconstruction.get());
}

} // namespace vm

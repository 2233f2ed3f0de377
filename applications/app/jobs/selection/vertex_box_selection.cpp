// The box selection tool: its operation, which lends the element picker the
// drawn box as a box region of the model, and the tool's push.
#include "applications/app/jobs/selection/vertex_box_selection.h"

#include "applications/app/context/reconstruction_box_handler.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/model/element_picker.h"
#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/mesh/selection/model_selection_regions.h"
#include "applications/render/scene/scene_commands.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/tool_switch_handler.h"

#include <cstring>
#include <mutex>
#include <string>

namespace vm {

namespace {

inline constexpr std::uint32_t kBoxToolLevel = 1;
inline constexpr char16_t kReconstructionGroupPath[] = u"reconstruction";

// The node's world transform, brought up to date.
HRESULT worldOf(ISceneNode* node, float out[16])
{
    if (!node)
        return E_FAIL;
    (void)node->updateWorldTransform();
    const float* world = node->getWorldTransform();
    if (!world)
        return E_FAIL;
    std::memcpy(out, world, sizeof(float) * 16);
    return S_OK;
}

// A box transform the drawing cannot use: one of the first three rows has
// no extent.
bool hasFlatAxis(const float m[16])
{
    for (int row = 0; row < 3; ++row)
        if (m[row * 4] == 0.0f && m[row * 4 + 1] == 0.0f && m[row * 4 + 2] == 0.0f)
            return true;
    return false;
}

class VertexBoxSelection final : public ComObject<VertexBoxSelection, IBoxListener, IToolOperation, ITask>,
                                 public IPickerTool {
public:
    HRESULT init(const VertexBoxSelectionSetup& setup)
    {
        if (!setup.services.queues || !setup.services.views || !setup.services.views->renderScene())
            return E_INVALIDARG;
        setup_ = setup;
        ElementPickerSetup picking;
        picking.queues = setup_.services.queues;
        picking.scene.retain(setup_.services.views->renderScene());
        picking.selection = setup_.services.selection;
        return createElementPicker(picker_.put(), picking, this);
    }

    // IBoxListener: the tool became active or inactive.
    HRESULT attachListener(IUnknown*) override { return activate(); }
    HRESULT detachListener(IUnknown*) override
    {
        clearState();
        (void)picker_->detach();
        return S_OK;
    }

    // A drawing begins: the box node and the group that holds it are read,
    // and the picker binds to the active model.
    HRESULT drawingBegan(IRenderer*, IUnknown*) override
    {
        IRenderScene* scene = setup_.services.views->renderScene();
        Holder<ISceneGroup> group;
        VM_RETURN_IF_FAILED(scene->getNodeByPath(kReconstructionGroupPath, group.put()));
        if (!group)
            return E_FAIL;
        Holder<ISceneNode> box;
        VM_RETURN_IF_FAILED(group->findByPath(kReconstructionBoxName, box.put()));
        if (!box)
            return E_FAIL;
        float world[16];
        VM_RETURN_IF_FAILED(worldOf(borrowInterface<ISceneNode>(group.get()), world));
        float inverse[16];
        VM_RETURN_IF_FAILED(invertNodeMatrix(world, inverse));
        GUID model{};
        {
            std::lock_guard state(lock_);
            box_ = std::move(box);
            std::memcpy(groupWorld_, world, sizeof groupWorld_);
            std::memcpy(groupInverse_, inverse, sizeof groupInverse_);
        }
        VM_RETURN_IF_FAILED(activeModelId(setup_.services.components.get(), model));
        {
            std::lock_guard state(lock_);
            model_ = model;
        }
        (void)picker_->detach();
        return picker_->attach(model);
    }

    // The box moved or grew: a hot pass unless it is the box shown already
    // or one of its axes has no extent.
    HRESULT boxChanged(IRenderer*, const float box[16], const float[4]) override
    {
        if (!box)
            return E_INVALIDARG;
        {
            std::lock_guard state(lock_);
            float local[16];
            multiplyRowMatrices(box, groupInverse_, local);
            if (hasFlatAxis(local) || std::memcmp(local, boxTransform_, sizeof local) == 0)
                return S_OK;
            std::memcpy(boxTransform_, local, sizeof boxTransform_);
            dirty_ = true;
            pending_ = true;
        }
        const HRESULT hr = picker_->requestHotPass();
        if (hr != S_OK) {
            // Not bound to a model, or the pass could not be queued.
            std::lock_guard state(lock_);
            pending_ = false;
        }
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT commitBox(IRenderer*, IUnknown*) override
    {
        endDrawing();
        return setup_.openPanel ? setup_.openPanel() : S_OK;
    }
    HRESULT cancelBox(IRenderer*, IUnknown*) override
    {
        endDrawing();
        return S_OK;
    }

    // IToolOperation
    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        if (cursor)
            *cursor = kVerticesBoxCursor;
        if (priority)
            *priority = kVerticesBoxCursorPriority;
        return S_OK;
    }
    HRESULT onKey(const ViewKeyEvent*) override { return S_OK; }
    HRESULT attachTool(IUnknown*) override { return activate(); }
    HRESULT detachTool(IUnknown*) override
    {
        clearState();
        return S_OK;
    }

    // The hot pass, on the background queue.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        {
            std::lock_guard state(lock_);
            dirty_ = false;
        }
        return picker_->runHotPass();
    }

    // IPickerTool: the model's frame seen from the box's group, so that
    // the box region tests the model's own coordinates.
    HRESULT startTracking() override
    {
        GUID model{};
        {
            std::lock_guard state(lock_);
            model = model_;
        }
        float world[16];
        VM_RETURN_IF_FAILED(modelGroupWorld(setup_.services.views->renderScene(), model, world));
        float inverse[16];
        VM_RETURN_IF_FAILED(invertNodeMatrix(world, inverse));
        std::lock_guard state(lock_);
        multiplyRowMatrices(groupWorld_, inverse, modelFromGroup_);
        return S_OK;
    }
    void stopTracking() override
    {
        std::lock_guard state(lock_);
        pending_ = false;
    }
    bool isToolActive() override
    {
        std::lock_guard state(lock_);
        return dirty_;
    }
    ITask* hotPassTask() override { return this; }

    HRESULT getPickedSelection(ISelectionSet** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::lock_guard state(lock_);
        float box[16];
        multiplyRowMatrices(boxTransform_, modelFromGroup_, box);
        return createModelBoxRegion(out, box, RegionBounds{}, model_);
    }

private:
    friend class ComObject<VertexBoxSelection, IBoxListener, IToolOperation, ITask>;
    ~VertexBoxSelection() override
    {
        if (picker_)
            (void)picker_->detach();
    }

    HRESULT activate()
    {
        const std::uint32_t mode = selectionModeFromKeys(setup_.heldKeys ? setup_.heldKeys() : 0);
        std::lock_guard state(lock_);
        dirty_ = true;
        pending_ = false;
        mode_ = mode;
        return S_OK;
    }
    void clearState()
    {
        std::lock_guard state(lock_);
        dirty_ = false;
        pending_ = false;
        mode_ = 0;
    }

    // The drawing is over: no pass is waited for, the hot set goes and the
    // scene is no longer observed.
    void endDrawing()
    {
        {
            std::lock_guard state(lock_);
            pending_ = false;
        }
        (void)picker_->detach();
        if (!setup_.services.selection)
            return;
        Holder<ITask> clear;
        if (SUCCEEDED(createHotSetTask(clear.put(), setup_.services.selection.get(), nullptr)))
            (void)setup_.services.queues->postMainTask(clear.get());
    }

    VertexBoxSelectionSetup setup_;
    Holder<ElementPicker> picker_;
    std::mutex lock_;
    // Under the lock.
    GUID model_{};
    bool dirty_ = false;
    bool pending_ = false;
    std::uint32_t mode_ = 0;
    // The box in the frame of the "reconstruction" group; all zero until a
    // box was drawn.
    float boxTransform_[16] = {};
    float groupWorld_[16] = {};
    float groupInverse_[16] = {};
    // The group's frame mapped into the model's.
    float modelFromGroup_[16] = {};
    Holder<ISceneNode> box_;
};

} // namespace

HRESULT createVertexBoxOperation(const VertexBoxSelectionSetup& setup, IBoxListener** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IBoxListener, VertexBoxSelection>(out, setup);
}

HRESULT startVertexBoxTool(const VertexBoxSelectionSetup& setup)
{
    Holder<IBoxListener> operation;
    VM_RETURN_IF_FAILED(createVertexBoxOperation(setup, operation.put()));
    Holder<IToolOperation> toolOperation;
    VM_RETURN_IF_FAILED(operation.queryTo(toolOperation));
    Holder<IWidget> tool;
    VM_RETURN_IF_FAILED(createInteractionToolNamed(tool.put(), kVerticesBoxTool, nullptr));
    VM_RETURN_IF_FAILED(tool->setOperation(toolOperation.get()));
    Holder<IViewInputHandler> toolSwitch;
    VM_RETURN_IF_FAILED(createCursorHandler(toolSwitch.put()));
    Holder<IViewInputHandler> controller;
    VM_RETURN_IF_FAILED(createReconstructionBoxController(controller.put(), operation.get()));
    VM_RETURN_IF_FAILED(tool->addHandler(kBackgroundPart, 0, toolSwitch.get()));
    VM_RETURN_IF_FAILED(tool->addHandler(kBackgroundPart, 0, controller.get()));
    Holder<IWidgetManager> manager;
    VM_RETURN_IF_FAILED(getSceneWidgetManager(setup.services.views.get(), manager.put()));
    return manager->activateWidget(tool.get(), kBoxToolLevel);
}

} // namespace vm

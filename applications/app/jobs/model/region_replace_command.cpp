/*
 * Swaps the box node under the reconstruction node for a new one, as a step that can be undone and
 * redone. The post functions create a command and hand it to the main queue. Its first run records
 * the box already there, takes the new box from the caller's matrix or from a region fitted to the
 * component, and stores it relative to the parent node. Undo and redo then work from those two
 * stored matrices alone, and placing a box goes through one shared helper.
 */
#include "applications/app/jobs/model/region_replace_command.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/context/scene_replace_command.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/core/base/string_object.h"
#include "applications/document/component/component.h"
#include "applications/document/ortho/region_box.h"
#include "applications/render/tools/transform_commands.h"

#include <cstring>

namespace vm {

namespace {

// Name and path must stay in step: the box is created and removed by name under the reconstruction
// node, but looked up and read by path.
constexpr char16_t kRegionBoxName[] = u"reconstructionBox";
constexpr char16_t kRegionBoxPath[] = u"reconstruction\\reconstructionBox";

enum class ReplaceMode : std::int32_t { GivenBox = 0, FitRegion = 1 };

class ReplaceRegionCommand final : public UndoableCommandObject<ReplaceRegionCommand> {
public:
    HRESULT init(const AppServices& services, IComponentEntry* entry, IComponent* component, const float* box,
                 IReconstructionRegion* region, ReplaceMode mode)
    {
        if (!services.views || !services.project || !entry)
            return E_INVALIDARG;
        // Each mode needs its own source: a given box needs the matrix, a fit needs the region.
        // The component may be null in either mode.
        if (mode == ReplaceMode::GivenBox ? !box : !region)
            return E_INVALIDARG;
        views_ = services.views;
        project_ = services.project;
        entry_.retain(entry);
        component_.retain(component);
        region_.retain(region);
        mode_ = mode;
        // The matrix is copied because the command runs later from a queue, when the caller's
        // array may be gone.
        if (box)
            std::memcpy(given_, box, sizeof given_);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        IRenderScene* scene = views_->renderScene();
        if (!scene || !hasSceneNode(scene, kReconstructionNode))
            return E_INVALIDARG;
        // Cleared first so that a repeated run doesn't undo to a box recorded by an earlier one.
        hadOldBox_ = 0;
        if (hasSceneNode(scene, kRegionBoxPath)) {
            VM_RETURN_IF_FAILED(getSceneTransform(scene, kRegionBoxPath, oldBox_));
            hadOldBox_ = 1;
        }
        float world[16];
        // Everything that can fail while working out the new box comes before Redo, so such a
        // failure leaves the scene as it was.
        VM_RETURN_IF_FAILED(takeNewBox(world));
        // The box is the component's; the node lives under the ground plane.
        float parent[16], inverse[16];
        VM_RETURN_IF_FAILED(getSceneTransform(scene, kReconstructionNode, parent));
        VM_RETURN_IF_FAILED(invertNodeMatrix(parent, inverse));
        // Multiplying by the parent's inverse turns the box into the parent's frame. With pure
        // shifts, a box at height 12 under a parent at height 10 is stored at height 2.
        multiplyNodeMatrices(world, inverse, newBox_);
        return Redo();
    }
    HRESULT Undo() override
    {
        // With an earlier box, undo places a new node with the old matrix; the original node
        // object does not come back. Without one, the added node is removed.
        if (hadOldBox_)
            return applyBox(oldBox_);
        IRenderScene* scene = views_->renderScene();
        if (!scene || !hasSceneNode(scene, kReconstructionNode))
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(removeSceneChild(scene, kReconstructionNode, kRegionBoxName));
        (void)project_->markProjectModified(true);
        return S_OK;
    }
    // Uses the stored matrix without fitting again, so a redo gives the same box even if the
    // region or component has changed since.
    HRESULT Redo() override { return applyBox(newBox_); }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, kReplaceRegionCommandName));
        *out = name.detach();
        return S_OK;
    }

private:
    // The private destructor keeps other code from deleting the command directly; the befriended
    // base can still destroy it.
    friend class ComObject<ReplaceRegionCommand, IUndoableCommand>;
    ~ReplaceRegionCommand() override = default;

    // Mode 0 takes the given box (its component held as given); mode 1
    // fits the region to the entry's component.
    HRESULT takeNewBox(float out[16])
    {
        if (mode_ == ReplaceMode::GivenBox) {
            std::memcpy(out, given_, sizeof given_);
            return S_OK;
        }
        // The check in init accepts any other mode value that comes with a region, so such a value
        // is stopped here.
        if (mode_ != ReplaceMode::FitRegion)
            return E_NOTIMPL;
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
        if (!component)
            return E_FAIL;
        // The fit happens when the command runs, so it uses the component the entry gives at that
        // moment, not at creation.
        Matrix4f fitted{};
        VM_RETURN_IF_FAILED(getRegionMatrix(region_.get(), component.get(), fitted));
        std::memcpy(out, fitted.m, sizeof fitted.m);
        return S_OK;
    }

    // A new marker node with `local` in place of the current box.
    HRESULT applyBox(const float local[16])
    {
        IRenderScene* scene = views_->renderScene();
        if (!scene || !hasSceneNode(scene, kReconstructionNode))
            return E_INVALIDARG;
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(createMarkerNode(kRegionBoxName, node.put()));
        if (!node)
            return E_INVALIDARG;
        // The transform is set before the node joins the scene, so the box never appears there
        // without its place and size.
        VM_RETURN_IF_FAILED(node->setLocalTransform(local));
        Holder<IUnknown> group;
        VM_RETURN_IF_FAILED(createSceneGroupReference(group.put(), scene, kReconstructionNode));
        Holder<IUndoableCommand> replace;
        VM_RETURN_IF_FAILED(createReplaceObjectCommandChecked(group.get(), node.get(), replace.put()));
        if (!replace)
            return E_FAIL;
        // The inner command is run directly and dropped on return. Its own undo is not used here,
        // since this class reverses the step with its stored matrices.
        VM_RETURN_IF_FAILED(replace->Execute());
        (void)project_->markProjectModified(true);
        return S_OK;
    }

    Holder<ISceneViews> views_;
    Holder<IProjectState> project_;
    Holder<IComponentEntry> entry_;
    Holder<IComponent> component_;
    Holder<IReconstructionRegion> region_;
    ReplaceMode mode_ = ReplaceMode::GivenBox;
    std::int32_t hadOldBox_ = 0;
    float given_[16] = {};
    float oldBox_[16] = {};
    float newBox_[16] = {};
};

HRESULT postCommand(const AppServices& services, IUndoableCommand* command)
{
    // Both callers check the queues before they get here. The result is that of the posting, so it
    // need not tell whether the box was replaced.
    return services.queues->postMainTask(command);
}

} // namespace

HRESULT createReplaceRegionBoxCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                                      IComponent* component, const float box[16])
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ReplaceRegionCommand>(out, services, entry, component, box, nullptr,
                                                                ReplaceMode::GivenBox);
}

HRESULT createReplaceRegionFitCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                                      IReconstructionRegion* region)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ReplaceRegionCommand>(out, services, entry, nullptr, nullptr, region,
                                                                ReplaceMode::FitRegion);
}

HRESULT postReplaceReconstructionRegion(const AppServices& services, IComponentEntry* entry,
                                        IReconstructionRegion* region)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    // Creation comes before posting, so arguments that init refuses return an error and nothing
    // reaches the queue.
    VM_RETURN_IF_FAILED(createReplaceRegionFitCommand(command.put(), services, entry, region));
    return postCommand(services, command.get());
}

HRESULT postReplaceReconstructionRegionBox(const AppServices& services, IComponentEntry* entry, IComponent* component,
                                           const float box[16])
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createReplaceRegionBoxCommand(command.put(), services, entry, component, box));
    return postCommand(services, command.get());
}

} // namespace vm

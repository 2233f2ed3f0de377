#include "applications/app/jobs/model/region_from_clip_box.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/model/clip_box_commands.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/render/scene/scene_node.h"

#include <cstring>

namespace vm {

namespace {

inline constexpr char16_t kReconstructionNodeName[] = u"reconstruction";

// The clip box lives in the frame the points are drawn in; the region step
// takes its box in the world frame.
HRESULT clipBoxInWorld(IRenderScene* scene, const float clip[16], float out[16])
{
    Holder<ISceneNode> frame;
    VM_RETURN_IF_FAILED(findSceneNode(scene, kClipBoxFramePath, frame.put()));
    VM_RETURN_IF_FAILED(frame->updateWorldTransform());
    multiplyRowMatrices(clip, frame->getWorldTransform(), out);
    return S_OK;
}

// Scene nodes belong to the main thread: the check for the reconstruction
// and the frame's world transform are read there, by this task posted to
// the main queue; the reader keeps it until it has run.
class WorldClipBoxRead final : public ComObject<WorldClipBoxRead, ITask> {
public:
    HRESULT init(IRenderScene* scene, const float clip[16])
    {
        scene_.retain(scene);
        std::memcpy(clip_, clip, sizeof clip_);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        result = hasSceneNode(scene_.get(), kReconstructionNodeName) ? clipBoxInWorld(scene_.get(), clip_, box)
                                                                     : E_FAIL;
        return result;
    }

    HRESULT result = E_UNEXPECTED; // until it has run
    float box[16] = {};

private:
    Holder<IRenderScene> scene_;
    float clip_[16] = {};
};

HRESULT readWorldClipBox(const AppServices& services, IRenderScene* scene, const float clip[16], float out[16])
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, WorldClipBoxRead>(task.put(), scene, clip)));
    auto* read = static_cast<WorldClipBoxRead*>(task.get());
    if (services.queues->isMainThread()) {
        (void)task->Invoke(0, nullptr);
    } else {
        VM_RETURN_IF_FAILED(services.queues->postMainTask(task.get()));
        VM_RETURN_IF_FAILED(waitForMainQueue());
    }
    if (SUCCEEDED(read->result))
        std::memcpy(out, read->box, sizeof read->box);
    return read->result;
}

class RegionFromClipBoxTask final : public ComObject<RegionFromClipBoxTask, ITask> {
public:
    HRESULT init(const AppServices& services)
    {
        services_ = services;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        IRenderScene* scene = services_.views ? services_.views->renderScene() : nullptr;
        if (!scene || !services_.queues)
            return E_FAIL;
        float clip[16];
        VM_RETURN_IF_FAILED(readClipBoxTransform(services_, clip));
        float box[16];
        VM_RETURN_IF_FAILED(readWorldClipBox(services_, scene, clip, box));
        // The selection task queues behind the region's command, so it
        // finds the box that command made or moved.
        VM_RETURN_IF_FAILED(setReconstructionBox(services_, box));
        return applyReconstructionBox(services_);
    }

private:
    AppServices services_;
};

} // namespace

HRESULT readClipBoxTransform(const AppServices& services, float out[16])
{
    if (!out || !services.components)
        return E_FAIL;
    Holder<IComponentEntry> entry;
    if (FAILED(services.components->getCurrentComponent(entry.put())) || !entry)
        return E_FAIL;
    return readComponentClipBox(entry.get(), out);
}

HRESULT createRegionFromClipBoxTask(ITask** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, RegionFromClipBoxTask>(out, services);
}

} // namespace vm

#include "applications/app/jobs/model/region_from_clip_box.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/model/clip_box_commands.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/render/scene/scene_node.h"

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
        if (!scene || !hasSceneNode(scene, kReconstructionNodeName))
            return E_FAIL;
        float clip[16];
        VM_RETURN_IF_FAILED(readClipBoxTransform(services_, clip));
        float box[16];
        VM_RETURN_IF_FAILED(clipBoxInWorld(scene, clip, box));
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

/*
 * Answers every frame request with a world-aligned matrix, ignoring the type and object asked
 * about. The matrix is written first and its origin is then replaced if the placed pivot node is
 * found, so the node is looked up afresh on each call and nothing is cached.
 */
#include "applications/app/services/pivot_stand_in.h"

#include <cstring>

namespace vm {

namespace {

class PivotStandIn final : public ComObject<PivotStandIn, IPivot, ISelectionFrameSource> {
public:
    HRESULT init(IRenderScene* scene)
    {
        scene_.retain(scene);
        return S_OK;
    }

    HRESULT computeSelectionFrame(std::uint32_t, IUnknown*, float out[16]) override
    {
        if (!out)
            return E_POINTER;
        static constexpr float kWorldAxes[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(out, kWorldAxes, sizeof kWorldAxes);
        Holder<ISceneNode> pivot;
        // No scene, a failed lookup and a missing node all count as success, leaving the origin at
        // zero.
        if (!scene_ || FAILED(scene_->findNodeByPath(kPlacedPivotPath, pivot.put())) || !pivot)
            return S_OK;
        VM_RETURN_IF_FAILED(pivot->updateWorldTransform());
        const float* world = pivot->getWorldTransform();
        // Only elements 12 to 14 are taken, so a pivot at (2, 0, 5) moves the origin there while
        // its rotation and scale are dropped.
        std::memcpy(out + 12, world + 12, 3 * sizeof(float));
        return S_OK;
    }

private:
    friend class ComObject<PivotStandIn, IPivot, ISelectionFrameSource>;
    ~PivotStandIn() override = default;
    Holder<IRenderScene> scene_;
};

} // namespace

HRESULT createPivotStandIn(IRenderScene* scene, IPivot** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IPivot, PivotStandIn>(out, scene);
}

} // namespace vm

/*
 * Decides which scene nodes a pick may take, by node kind and, for selection picks, by view mask
 * too. Both filter objects sit behind INodeFilter; the selection one only stores its mask and
 * hands each question to the free function acceptPickNode, so callers with or without a filter
 * object get the same answer.
 */
#include "applications/render/tools/scene_node_kind_filter.h"

namespace vm {

namespace {

class SceneNodeKindFilter final : public ComObject<SceneNodeKindFilter, INodeFilter> {
public:
    HRESULT init() { return S_OK; }

    bool accept(ISceneNode* node) override
    {
        if (!node)
            return false;
        // A node that cannot tell its kind is rejected rather than compared with the zeroed GUID.
        GUID kind{};
        if (!node->getKind(&kind))
            return false;
        return kind == kGroupNodeKind || kind == kPointSetKind || kind == kMeshPartKind;
    }

private:
    friend class ComObject<SceneNodeKindFilter, INodeFilter>;
    ~SceneNodeKindFilter() override = default;
};

class PickNodeKindFilter final : public ComObject<PickNodeKindFilter, INodeFilter> {
public:
    HRESULT init(std::uint32_t mask)
    {
        filter_.mask = mask;
        return S_OK;
    }

    bool accept(ISceneNode* node) override { return acceptPickNode(filter_, node); }

private:
    friend class ComObject<PickNodeKindFilter, INodeFilter>;
    ~PickNodeKindFilter() override = default;

    PickNodeFilter filter_;
};

} // namespace

bool acceptPickNode(const PickNodeFilter& filter, ISceneNode* node)
{
    // One shared bit is enough: a node mask of 17 passes a filter mask of 1 but not 2. A filter
    // mask of 0 rejects every node.
    if (!node || (node->getViewMask() & filter.mask) == 0)
        return false;
    GUID kind{};
    if (!node->getKind(&kind))
        return false;
    return kind == kGroupNodeKind || kind == kCameraCloudKind || kind == kGeometryBatchKind;
}

HRESULT createPickNodeFilter(INodeFilter** out, std::uint32_t mask)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<INodeFilter, PickNodeKindFilter>(out, mask);
}

HRESULT createSceneNodeKindFilter(INodeFilter** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<INodeFilter, SceneNodeKindFilter>(out);
}

} // namespace vm

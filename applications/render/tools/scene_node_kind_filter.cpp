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
        GUID kind{};
        if (!node->getKind(&kind))
            return false;
        return kind == kGroupNodeKind || kind == kPointSetKind || kind == kMeshPartKind;
    }

private:
    friend class ComObject<SceneNodeKindFilter, INodeFilter>;
    ~SceneNodeKindFilter() override = default;
};

} // namespace

HRESULT createSceneNodeKindFilter(INodeFilter** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<INodeFilter, SceneNodeKindFilter>(out);
}

} // namespace vm

#include "applications/ui/scene_node_watch.h"

namespace vm {

HRESULT SceneNodeWatch::onNodeChanged(ISceneNode* node, std::int32_t, std::uint32_t)
{
    if (!view_)
        return S_FALSE;
    view_->index = -1;
    view_->object.reset();
    if (node) {
        // The node may hold the last reference: keep this alive until the
        // call is over.
        Holder<ISceneNodeListener> self;
        self.retain(this);
        (void)node->removeListener(this);
    }
    return S_FALSE;
}

HRESULT SceneNodeWatch::onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) { return S_OK; }

HRESULT createSceneNodeWatch(SceneNodeWatch** out, ScenePendingTool* view)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<SceneNodeWatch, SceneNodeWatch>(out, view);
}

} // namespace vm

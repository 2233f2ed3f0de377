// The 3-D view's watch on a scene node: the first change the node tells
// drops the tool the view was about to start on it (the view's pending
// tool), and the watch leaves the node. The view owns its pending tool
// and the watch holds it without a reference, so the view cuts the link
// (detachView) before it goes.
//
// User-interface thread only, as every scene change.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

// The tool a 3-D view is about to start: its index (-1 for none) and the
// tool's object.
struct ScenePendingTool {
    std::int32_t index = -1;
    Holder<IUnknown> object;
};

class SceneNodeWatch final : public ComObject<SceneNodeWatch, ISceneNodeListener> {
public:
    // With a view: clears its pending tool and removes itself from `node`
    // (which may release the watch's last reference). Always S_FALSE.
    HRESULT onNodeChanged(ISceneNode* node, std::int32_t cookie, std::uint32_t bits) override;
    // S_OK, nothing done.
    HRESULT onNodeEvent(ISceneNode* node, std::uint32_t a, std::uintptr_t b) override;

    // After this, changes do nothing.
    void detachView() { view_ = nullptr; }

    // The factory's step; use createSceneNodeWatch.
    HRESULT init(ScenePendingTool* view)
    {
        view_ = view;
        return S_OK;
    }

private:
    friend class ComObject<SceneNodeWatch, ISceneNodeListener>;
    ~SceneNodeWatch() override = default;
    ScenePendingTool* view_ = nullptr;
};

// E_POINTER for a null out; a null view makes a watch that does nothing.
HRESULT createSceneNodeWatch(SceneNodeWatch** out, ScenePendingTool* view);

} // namespace vm

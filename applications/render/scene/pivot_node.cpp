/*
 * Creates the pivot node, a scene node named "Pivot" that adds no behaviour of its own to
 * SceneNodeObject.
 */
#include "applications/render/scene/pivot_node.h"

#include "applications/render/scene/scene_node.h"

namespace vm {

namespace {

class PivotNode final : public SceneNodeObject<PivotNode, IPivotNode> {
public:
    HRESULT init() { return setName(u"Pivot"); }
};

} // namespace

HRESULT createPivotNode(IPivotNode** out) { return createObject<IPivotNode, PivotNode>(out); }

} // namespace vm

// The node filter of the navigation picks: only groups, point sets and
// meshes are navigation targets, so that a double click or an orbit never
// lands on a camera frustum, a marker or a widget.
//
// Stateless; any thread.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

namespace vm {

// Accepts a node when its kind is the group, point-set or mesh kind.
// E_POINTER for a null out.
HRESULT createSceneNodeKindFilter(INodeFilter** out);

} // namespace vm

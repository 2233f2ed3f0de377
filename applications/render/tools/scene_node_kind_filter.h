// The node filters of the scene picks. Navigation: only groups, point sets
// and meshes are navigation targets, so that a double click or an orbit
// never lands on a camera frustum, a marker or a widget. Selection: groups,
// camera clouds and geometry batches (the control-point markers) of the
// views the filter picks in, so that a click can take a camera or a marker.
//
// Stateless; any thread.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

namespace vm {

// Accepts a node when its kind is the group, point-set or mesh kind.
// E_POINTER for a null out.
HRESULT createSceneNodeKindFilter(INodeFilter** out);

// The selection picks' filter: the views it picks in, as view-mask bits.
struct PickNodeFilter {
    std::uint32_t mask = 0xFFFFFFFF;
};

// True when the node's view mask shares a bit with the filter's mask and
// its kind is the group, camera-cloud or geometry-batch kind; false for a
// null node.
bool acceptPickNode(const PickNodeFilter& filter, ISceneNode* node);

// `acceptPickNode` with `mask` as a node filter. E_POINTER for a null out.
HRESULT createPickNodeFilter(INodeFilter** out, std::uint32_t mask);

} // namespace vm

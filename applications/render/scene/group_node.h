// Group nodes: the tree's structure. Attachment, transform changes, hit
// tests and resets travel down through them, and they resolve backslash
// paths among their children.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

namespace vm {

// A group node with no name.
HRESULT createSceneNodeObject(ISceneNode** out);
HRESULT createGroupNode(ISceneGroup** out, const char16_t* name);

} // namespace vm

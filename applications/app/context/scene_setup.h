// The initial graph every project starts from, built in the render scene
// the context creates (SceneService::createRenderScene), and the records
// its four lights are set from.
#pragma once

#include "applications/render/scene/grid_light_nodes.h"
#include "applications/render/scene/scene_interfaces.h"

namespace vm {

// The four lights of the initial graph, directions in single precision.
const LightRecord* initialLights();

// Builds the initial graph under the root of an empty scene and registers
// `listener` (may be null) as an observer of transform changes. The first
// failure is returned.
HRESULT setupRenderScene(IRenderScene* scene, IChangeListener* listener);

} // namespace vm

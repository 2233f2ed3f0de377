// The clip box of a component: a transform under "clipBox" in the
// component entry's metadata, the image of the cube from (-1, -1, -1) to
// (1, 1, 1) in the frame the component's points are drawn in (the scene
// node "reconstruction\geometry"); no entry, no clip box. While a
// component has one, the views hide its tie points outside the box and
// clip its active model to it.
//
// User-interface thread only, as every change of the metadata; the
// region task reads it from the processing thread while the main queue
// waits on that task.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/project/component_view_state.h"
#include "applications/core/entities/transform_entity.h"

namespace vm {

inline constexpr char16_t kClipBoxFramePath[] = u"reconstruction\\geometry";

// The component's clip box transform with a reference. E_POINTER for a
// null out; E_FAIL without a component, metadata, a "clipBox" entry or a
// transform there.
HRESULT getComponentClipBox(IComponentEntry* component, ITransformEntity** out);

// Its matrix. A matrix with a value that is not finite counts as no clip
// box (E_FAIL), so that it never reaches a region or a view.
HRESULT readComponentClipBox(IComponentEntry* component, float out[16]);

// What the views show of the clip box, after it changed: the tie points
// again when they are shown, then the clip box handed to the active model
// when there is an active item.
void refreshClipBoxDisplay(const AppServices& services, IComponentEntry* component);

} // namespace vm

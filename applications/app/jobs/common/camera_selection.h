// Selecting all cameras (or tie points) of the current component and
// inverting the current camera or tie-point selection: the sets, and the
// posting functions of the ribbon's Select All and Invert. They live here
// rather than in core/selection because they read the component list, the
// component's camera records and the alignment front end's input list.
//
// A camera set made here has a null scope; its stamp is the id of the
// component whose cameras it lists (null when it lists front-end inputs).
// A tie-point set's scope is the id of the component whose points it
// indexes.
//
// Threads: user-interface thread; the posted commands run on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"

#include <cstdint>

namespace vm {

// A camera set stamped with the component's id holding the input index of
// every camera record of the component, in order. E_INVALIDARG without a
// component, E_POINTER for a null out.
HRESULT allCamerasOfComponent(IComponent* component, ICameraSet** out);

// A camera set (null scope and stamp) of every input index 0 to
// `inputCount` - 1. E_POINTER for a null out.
HRESULT allInputsCameraSet(std::uint32_t inputCount, ICameraSet** out);

// The cameras not in `cameras` (null: none selected). When both are given
// and the set's stamp is not the component's id, the component is ignored.
// With a component: every input index of its camera records not in the
// set, stamped with the component's id; without one: every input index 0
// to `inputCount` - 1 not in the set, null stamp. E_POINTER for a null out.
HRESULT invertCameraSelection(IComponent* component, std::uint32_t inputCount, ICameraSet* cameras, ICameraSet** out);

// A tie-point set scoped by the component's id holding 0 to its point
// count - 1. E_INVALIDARG without a component.
HRESULT allPointsOfComponent(IComponent* component, IPointSet** out);

// The component's tie points not in `points` (null: none), scoped by the
// component's id. E_INVALIDARG without a component.
HRESULT invertPointSelection(IComponent* component, IPointSet* points, IPointSet** out);

// Select All of cameras: posts a one-member selection of all cameras of
// `component` (of all `inputCount` inputs without one). Every other member
// of the current selection is dropped.
HRESULT postSelectAllCameras(IComponent* component, std::uint32_t inputCount);

// Invert, over the current selection (as the posting functions read it):
// with selected cameras (its camera set, or else the image indices of its
// measurement set) their inversion; else, with a tie-point set of
// `component`, its inversion; else the inversion of no cameras. Posted as
// a one-member selection; every other member of the current selection is
// dropped.
HRESULT postInvertSelection(IComponent* component, std::uint32_t inputCount);

// The same with the current component of `services.components` (none when
// it is missing) and the input count of `services.stores` (0 when missing).
HRESULT postSelectAllCameras(const AppServices& services);
HRESULT postInvertSelection(const AppServices& services);

} // namespace vm

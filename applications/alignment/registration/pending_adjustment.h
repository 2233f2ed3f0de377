// The adjustment of the cameras registration added to a component: the
// pending cameras are grouped along the component's pair links into small
// windows (each grown with its neighbours when that keeps it small), or the
// whole component is adjusted when windows would not pay: a pending camera
// asks for it in a small component, the windows would cover the component
// or the border cameras and clones would be too many.
//
// Stamps of the partition come from the engine's problem counter and are
// kept in per-camera tables of the call, indexed by camera index.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Request bit of a pending camera: it asks for a window of its own.
inline constexpr std::uint32_t kRequestWindow = 0x1;
// Point flag: re-triangulate after its cameras were refined.
inline constexpr std::uint32_t kPointRefineAfterWindow = kPointWatched;

// 1: adjust the whole component; 0: `windows` holds the windows (the last
// emitted first, nodes of the workspace's pool); or a failure. The pending
// list is emptied and the cameras lose their pending flag either way.
HRESULT partitionPendingCameras(BundleAdjustmentWorkspace& workspace, SfmComponent* component,
                                AdjustmentWindow** windows);

// Window nodes go back to the workspace's pool.
void releaseWindows(BundleAdjustmentWorkspace& workspace, AdjustmentWindow* windows);

// One component of an adjustment pass: the whole component when its pass
// flag 0x4 is set or the partition asks for it (setting the flag), else
// every window: kind 1 detached and adjusted (onto the adjusted list),
// others refined with their points marked for re-triangulation (onto the
// refined list).
HRESULT adjustPendingComponent(BundleAdjustmentWorkspace& workspace, SfmComponent* component);

// The full adjustment of a component of the work list.
HRESULT adjustWorkListComponent(BundleAdjustmentWorkspace& workspace, SfmComponent* component);

} // namespace vm

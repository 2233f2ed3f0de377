// Project-wide edits of the work frame: "Create lock group", which locks
// the poses of a set of cameras together under one group name (bit 6 of
// the camera flags and the input's locked pose group text) or unlocks
// them, the main frame's lock function that chooses between the two, and
// "SetWorkCoordinateSystem", which makes a system the project's work
// system and remembers the previous one.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/component/component.h"

#include <cstdint>

namespace vm {

struct IComponentEntry;

inline constexpr std::uint32_t kCameraFlagLockedPose = 0x40;
// "Camera selection contains cameras not in current component."
inline constexpr std::uint32_t kCamerasNotInComponentMessage = 7505;

// The camera of an input in a component: its index and record. E_INVALIDARG
// when no camera was made from the input.
HRESULT findCameraByInputId(IComponent* component, std::uint32_t inputId, std::uint32_t* cameraIndex,
                            CameraRecord* record);
// Rewrites the flags of that camera.
HRESULT setCameraFlagsByInputId(IComponent* component, std::uint32_t inputId, std::uint32_t flags);

// The inputs of `ids` locked together under `name` (lock true) or unlocked
// (name ignored). E_INVALIDARG for null arguments, and without the
// project's stores, the broadcast or the project state (posting also needs
// the queues).
HRESULT createLockGroupCommand(IUndoableCommand** out, const AppServices& services, ICameraSet* ids,
                               IComponentEntry* entry, bool lock, const char16_t* name);
HRESULT postCreateLockGroup(const AppServices& services, ICameraSet* ids, IComponentEntry* entry, bool lock,
                            const char16_t* name);

// The main frame's lock command over `ids` in the current component: when
// every id is a camera of it, locks them under a new braced upper-case GUID
// name, or unlocks them when all are locked already; otherwise logs
// message 7505, posts nothing and answers S_FALSE. E_INVALIDARG without
// the component list or the queues.
HRESULT lockCameraSelection(const AppServices& services, ICameraSet* ids);
// The same over the current selection's cameras; S_FALSE without them.
HRESULT lockSelectedCameras(const AppServices& services);

// Keeps the current "CoordinateSystemWorkType" and "CoordinateSystemWork"
// texts for Undo. The command does not touch the project's modified bit.
// E_INVALIDARG without the settings stores or the project's stores.
HRESULT createSetWorkCoordinateSystemCommand(IUndoableCommand** out, const AppServices& services, const char16_t* type,
                                             const char16_t* definition);

} // namespace vm

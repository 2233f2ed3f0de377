// "ReplaceReconstructionRegionCommand": the reconstruction region replaced
// in one undoable step, either by a given box or by a region (a ".vmbox"
// file's) fitted to the component. The region is the marker node
// "reconstruction\reconstructionBox"; every apply puts a new marker node in
// the old one's place. Boxes are given in the frame of the component (the
// world frame of the scene) and kept in the frame of "reconstruction", so
// that the box read back through the ground plane is the one given.
//
// Execute keeps the old box when there is one, takes the new box (a
// failing fit, or a component that cannot be had, ends it with the scene
// unchanged) and applies it. Undo applies the old box, or takes the node
// out when there was none; Redo applies the new one. Each apply marks the
// project modified. E_INVALIDARG when the scene or "reconstruction" is
// missing.
//
// Threads: the factories run anywhere; the command runs on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

struct IComponent;
struct IReconstructionRegion;

inline constexpr char16_t kReplaceRegionCommandName[] = u"ReplaceReconstructionRegionCommand";

// Mode 0 with a copy of `box`; the component (may be null: the entry's) is
// held and handed to nothing else. E_INVALIDARG without the views, the
// project, an entry or a box; E_POINTER for a null out.
HRESULT createReplaceRegionBoxCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                                      IComponent* component, const float box[16]);
// Mode 1: Execute fits `region` to the entry's component (getRegionMatrix).
// E_INVALIDARG without the views, the project, an entry or a region.
HRESULT createReplaceRegionFitCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                                      IReconstructionRegion* region);

// The commands above submitted to the main queue; E_INVALIDARG without
// the queues, else the factories' and the queue's failures.
HRESULT postReplaceReconstructionRegion(const AppServices& services, IComponentEntry* entry,
                                        IReconstructionRegion* region);
HRESULT postReplaceReconstructionRegionBox(const AppServices& services, IComponentEntry* entry, IComponent* component,
                                           const float box[16]);

} // namespace vm

// The parallel passes over the engine's work list of components: adjusting
// their pending cameras or whole components, normalising their frames and
// repairing them, with every component a repair splits off appended to the
// work list (and visited by the same split loop). Each pass is an OpenMP
// loop with one component per item; a thread works with its own workspace
// and repair context; the first failure is the pass's result and later
// items are skipped.
#pragma once

#include "applications/alignment/registration/component_repair.h"
#include "platform/hresult.h"

namespace vm {

class SfmEngine;

// Appends a component to the work list under the engine's main lock.
HRESULT appendToWorkList(SfmEngine& engine, SfmComponent* component);

// adjustPendingComponent / adjustWorkListComponent on every entry.
HRESULT adjustPendingCameras(SfmEngine& engine);
HRESULT adjustWorkListComponents(SfmEngine& engine);

// normaliseComponent on the entries with pass flag 0x4, or on every entry
// in state 2.
HRESULT normaliseFullyAdjustedComponents(SfmEngine& engine);
HRESULT normaliseWorkListComponents(SfmEngine& engine);

// The repair of a whole component or around its adjusted windows; the
// pieces it makes are appended to the work list.
HRESULT splitWholeComponent(SfmEngine& engine, SfmComponent* component, ComponentRepairContext& context);
HRESULT splitAroundWindows(SfmEngine& engine, SfmComponent* component, ComponentRepairContext& context);

// Entries with pass flag 0x4 are repaired whole, others with adjusted
// windows around them.
HRESULT splitAdjustedComponents(SfmEngine& engine);
// Every entry is repaired, entries appended meanwhile included.
HRESULT splitComponentsLoop(SfmEngine& engine);

} // namespace vm

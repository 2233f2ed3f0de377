// Applying a camera-rig setup to the project: one task on the processing
// queue matches every input image against the setup's rules, gives each
// matched image its rig and pose, writes one rig file beside the images of
// every rig used in every folder, hands the matched images to the rig
// metadata export and adds the setup's rigs and rig placements to the
// alignment front end. The progress window opens only once the task has
// run for more than five seconds.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// The rules of a rig setup: which rig, placement and camera index an image
// path belongs to.
struct IRigMatcher : IUnknown {
    static constexpr IID IID_ = makeGuid("4C7B2E0A-93D1-4F6A-B8E2-5A0D6C1F7E39");
    // S_OK with the rig, the placement and the value when a rule takes the
    // path; S_FALSE when none does.
    virtual HRESULT matchRig(const char16_t* path, GUID* rig, GUID* instance, std::int32_t* value) = 0;
};

// The rigs of a rig setup: looked up by id, and two lists handed to the
// front end, the rigs and their placements.
struct IRigStore : IUnknown {
    static constexpr IID IID_ = makeGuid("9E1D5B37-2A4C-4E88-A0F6-3B7C9D2E5A14");
    // E_FAIL when no rig has the id.
    virtual HRESULT findRig(const GUID& rig, IRigDefinition** out) = 0;
    virtual std::uint32_t getRigCount() = 0;
    virtual HRESULT getRig(std::uint32_t index, IRigDefinition** out) = 0;
    virtual std::uint32_t getRigInstanceCount() = 0;
    virtual HRESULT getRigInstance(std::uint32_t index, IRigInstance** out) = 0;
};

// Stage kinds: each step's own section, and the visible outer section
// ("Creating rigs").
inline constexpr std::uint32_t kRigAssignmentStepStage = 0x4999;
inline constexpr std::uint32_t kRigAssignmentStage = 0x5757;
// Announced on the main queue once the setup was applied.
inline constexpr std::uint32_t kAppEventRigsAssigned = 0x5100;
// Milliseconds after which the progress window opens.
inline constexpr std::uint32_t kRigAssignmentQuietMs = 5000;

// E_INVALIDARG when a service it uses (the shell, the queues, the stores,
// the events, the project), the matcher or the store is missing. The task
// keeps references on them. Time is read from the platform tick (tick.h). Its
// progress goes to the sink its invoke is given, else (from a queue) to the
// application's progress sink.
HRESULT createRigAssignmentTask(ITask** out, const AppServices& services, IRigMatcher* matcher, IRigStore* store);

// The rig metadata export of the matched images; this build has none and
// answers S_FALSE.
HRESULT exportRigMetadata(const AppServices& services, ICameraSet* images);

} // namespace vm

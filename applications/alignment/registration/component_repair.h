// Repair of a component whose pairs may have lost their support: per
// accepted pair the tracks its two cameras share and those of them seen
// under a sufficient angle are counted again, the window numbers of the
// component are rebuilt by walking from the strongest pairs, pairs no
// strong walk reaches are demoted, the component is split into its
// connected parts and points that now span several components are split.
//
// Stamps: the walk's visit stamp comes from the engine's search counter
// (the cameras' visit marks), window numbers from the component's window
// counter, point marks from the pass counter and split stamps from the
// split counter. One context per worker thread; everything shared between
// components is changed under the engine's main lock.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// Rays meeting below this cosine see a track under a sufficient angle.
inline constexpr double kWideTrackCosine = 0.9995;
// The same test while window numbers are rebuilt.
inline constexpr double kQualifyingCosine = 0.9999;
// Fewest control matches that keep a pair or camera without enough tracks.
inline constexpr std::uint32_t kMinTrustedCount = 1;

struct ComponentRepairContext {
    struct Tally {
        std::int32_t stamp;
        std::uint32_t shared;
        std::uint32_t wide;
    };
    struct ObservationLink {
        PointObservationNode* node;
        std::int32_t stamp;
        bool assigned;
    };
    SfmEngine* engine = nullptr;
    const AlignmentSettings* settings = nullptr;
    GrowableArray<Tally> tallies; // by camera index
    GrowableArray<SfmCamera*> queue;
    GrowableArray<SfmComponent*> newComponents; // made by the last repair
    GrowableArray<SfmCameraPair*> worklist;
    GrowableArray<ObservationLink> observationLinks; // by camera index
    GrowableArray<PointObservationNode*> group;
    std::int32_t tallyStamp = 0;
    std::int32_t linkStamp = 0;
};

// Sizes the per-camera tables for the engine's cameras.
HRESULT initComponentRepairContext(ComponentRepairContext& context, SfmEngine* engine);

// Counts and worklist of the component's accepted pairs.
HRESULT tallyComponentPairs(ComponentRepairContext& context, SfmComponent* component);
// The same over the cameras of one window chain (through their window
// link), without counting measured depths as wide.
HRESULT tallyImageChainPairs(ComponentRepairContext& context, SfmCamera* first);
// 1 when every worklist pair was confirmed, 0 after demoting some.
HRESULT revalidatePairs(ComponentRepairContext& context, SfmComponent* component);
// 1 when the component stays whole, 0 after moving parts to new components
// (listed in the context).
HRESULT splitComponent(ComponentRepairContext& context, SfmComponent* component);
// Points whose observations now lie in several components are split; points
// of another component move to its point list.
HRESULT rehomeTracks(ComponentRepairContext& context, SfmComponent* component);

// The component's lists after a split: link nodes of pairs still linked
// from a component and deferred pairs go to the components their cameras
// now belong to (a demoted pair's node gives back its reference), pending
// cameras to their cameras' components.
HRESULT redistributeComponentLists(ComponentRepairContext& context, SfmComponent* component);

// The whole sequence: 1 when every pair was confirmed, 0 after a repair.
HRESULT repairComponent(ComponentRepairContext& context, SfmComponent* component);
// The repair around each adjusted window of the component: 0 without
// windows, 1 when every window's pairs were confirmed, else the split as
// in repairComponent and 0.
HRESULT repairComponentChains(ComponentRepairContext& context, SfmComponent* component);
// As repairComponent, going on to the split whatever the re-validation
// answered.
HRESULT repairComponentForced(ComponentRepairContext& context, SfmComponent* component);

// The bookkeeping of a component made by a split: its state (2 with more
// than one camera or a camera with measured depths, else 1), its prior
// words again from the cameras it holds (the AND of their given flags; the
// OR of their components' flags plus the old oriented bit), the linked
// flag and own match group of its cameras, the plain pairs to cameras of
// the split's other parts (carrying the split stamp) queued on the
// engine's re-examine list with flags 0x48, and its cameras' feature links
// to cameras of other components dropped.
HRESULT finishSplitComponent(SfmEngine& engine, SfmComponent* component, std::int32_t stamp);

// After two cameras were linked by the first pair: the second camera's
// window number b gives way to the first one's a on every camera that the
// accepted pairs of the list, the points of relabelled cameras and their
// pairs flagged 0x80000 or 0x400000 reach.
HRESULT relabelWindowNumbers(BundleAdjustmentWorkspace& workspace, SfmComponent* component, std::uint32_t pairCount,
                             SfmCameraPair* const* pairs);

// A split camera's own match group: its index with this bit.
inline constexpr std::uint32_t kSplitMatchGroup = 0x40000000;
// Pair flags of the re-examine test and the flags set when queued.
inline constexpr std::uint32_t kPairReexamineMask = 0x69;
inline constexpr std::uint32_t kPairReexamine = 0x48;

// Camera flag: linked to a camera of another component.
inline constexpr std::uint32_t kCameraLinkedAcross = 0x2;

} // namespace vm

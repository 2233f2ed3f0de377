// Growth cycles: after the seeds of a cycle, the selected pairs that join
// a single camera to a component become work items once the component has
// claimed the camera; pairs between two components become merge items.
// All work items of a cycle are processed together in one parallel region:
// their pairs are collected, filtered and re-estimated, the pose pairs of
// each item are chosen, and each item either adds its camera to the
// component (resection and refinement) or merges the two components.
// Failed attempts mark cameras for rework or hand the pairs back to the
// scheduling lists. After the region the new points are built and the
// changed components are processed.
//
// Locks: the striped lock of the target component, then the engine's
// main lock. Attaching cameras, the pending lists and component counts
// change under the main lock.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/registration/camera_clones.h"
#include "applications/alignment/registration/track_tallies.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>

namespace vm {

class SfmEngine;
struct ResectionWorker;
struct MergeWorker;

// Outcome codes of an attempt.
inline constexpr std::int32_t kGrowthAccepted = 0;
inline constexpr std::int32_t kGrowthPend = 8;
inline constexpr std::int32_t kGrowthReworkNeighbours = 101; // pass flag 2
inline constexpr std::int32_t kGrowthReworkWindow = 102; // pass flag 1
inline constexpr std::int32_t kGrowthTooLittleSupport = 104;

inline constexpr std::uint32_t kNoClaim = 0xFFFFFFFFu;

// Pair flags of growth.
inline constexpr std::uint32_t kPairRigOrClone = 0x180000;
inline constexpr std::uint32_t kPairReachable = 0x580000; // verified, rig or clone pairs
inline constexpr std::uint32_t kPairOwnPoseFailed = 0x20000;
inline constexpr std::uint32_t kPairOfferedToForests = 0x4000;
inline constexpr std::int32_t kPairInconsistent = 8;

// Component pass flags of the work list.
inline constexpr std::uint32_t kPassLinkMismatch = 0x1;
inline constexpr std::uint32_t kPassNeighbours = 0x2;
inline constexpr std::uint32_t kPassRelink = 0x8;
inline constexpr std::uint32_t kPassFinish = 0x10;

// Mark bit of a pending camera reworked after a failed attachment.
inline constexpr std::uint32_t kMarkReworked = 0x8;

// One thread's pair-selection state: the hop depth of every camera under
// the current stamp and the search queue.
struct PairSelectionState {
    struct Hop {
        std::uint32_t stamp;
        std::uint32_t depth;
    };
    GrowableArray<Hop> hops; // by camera index
    GrowableArray<SfmCamera*> queue;
    GrowableArray<SfmCamera*> level;
    SfmCameraPair* mainPair = nullptr;
    std::uint32_t stamp = 0;
    const AlignmentSettings* settings = nullptr;
};

HRESULT initPairSelectionState(PairSelectionState& state, const AlignmentSettings& settings,
                               std::uint32_t cameraCount);

// The per-thread tools of a growth cycle: pair selection, the pose
// correspondences and the resection worker.
struct GrowthThreadState {
    PairSelectionState selection;
    PoseCorrespondenceList items;
    std::unique_ptr<ResectionWorker> resection;
    std::unique_ptr<MergeWorker> merge; // made by the first merge item
    GrowthThreadState();
    ~GrowthThreadState();
};

// Claims of the cycle's single cameras by components (smaller components
// and shorter paths win).
HRESULT assignCameraClaims(SfmEngine& engine, std::int32_t cycle, std::uint32_t stamp);
HRESULT claimCamerasFrom(SfmEngine& engine, SfmCamera* start, SfmCamera* single, std::int32_t cycle);

// Work items of the cycle from the selected pairs.
HRESULT buildWorkItems(SfmEngine& engine, std::uint32_t stamp);
void blockNeighbourCameras(SfmEngine& engine, SfmCameraPair* pair, SfmCamera* camera, std::uint32_t stamp,
                           std::int32_t visit);
// The merge items: pairs between two components, smallest joint size
// first, each component in at most one merge per cycle.
HRESULT scheduleComponentMerges(SfmEngine& engine, std::uint32_t stamp);

// The whole growth part of a cycle; *items is the number of work items.
HRESULT runGrowthCycle(SfmEngine& engine, std::uint32_t stamp, std::uint64_t* items);

HRESULT collectItemPairs(SfmEngine& engine, GrowthWorkItem& item);
// The distinct pairs of the cycle's work items without the exclusion flag
// (0x80 not yet filtered, 0x400 inliers not yet marked), each once, into
// the engine's round pair list.
HRESULT collectRoundPairs(SfmEngine& engine, std::uint32_t exclusionFlag);
HRESULT computeHopDepths(PairSelectionState& state, SfmCameraPair* mainPair);
HRESULT lowerHopDepths(PairSelectionState& state, SfmCamera* camera);
HRESULT prepareItemPairs(SfmEngine& engine, PairSelectionState& state, GrowthWorkItem& item);
// Moves the covering pairs to the front; answers how many were chosen.
HRESULT chooseCoveringPairs(PairSelectionState& state, std::uint64_t count, SfmCameraPair** pairs,
                            std::uint64_t* chosen);
HRESULT selectPosePairs(SfmEngine& engine, PairSelectionState& state, GrowthWorkItem& item);

// The verdict on a camera's support (h weak and g of them marked points,
// u unsupported features, b control and c all correspondences): 0, 101,
// 102 or 104; a rejection writes its reason into `reject`.
std::int32_t judgeRegistration(const SfmEngine& engine, const SfmCamera* camera, SfmCameraPair* reject,
                               std::uint32_t h, std::uint32_t g, std::uint32_t u, std::uint32_t b, std::uint32_t c);

// 0, or 102 when the item's cameras in the component differ in window
// number or one of them has a clone pair.
std::int32_t checkWindowNumbers(const SfmComponent* component, std::uint64_t count, SfmCameraPair* const* pairs);

// Support of every pose pair; rejected pairs leave the pose pairs.
HRESULT gatherPoseSupport(SfmEngine& engine, EngineThreadState& thread, SfmCamera* camera, GrowthWorkItem& item,
                          std::int32_t* code);

// The intrinsics prior of a camera whose focal or distortion is unknown:
// from the partners of its calibration groups among the pairs.
void priorFromGroup(const SfmCamera* camera, std::uint64_t count, SfmCameraPair* const* pairs,
                    CameraIntrinsics* prior, std::uint32_t* flags);

// Pose of a new camera from its correspondences, refined with the
// component; *code is the outcome. The current block holds the result.
HRESULT estimateNewCameraPose(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth, SfmCamera* camera,
                              SfmComponent* component, std::uint64_t count, SfmCameraPair* const* pairs,
                              const TrackCollection& collection, std::int32_t* code);
// The same from the correspondences that start at `offset` in the thread's
// list.
HRESULT estimateNewCameraPoseFrom(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth,
                                  SfmCamera* camera, SfmComponent* component, std::uint64_t count,
                                  SfmCameraPair* const* pairs, const TrackCollection& collection,
                                  std::uint64_t offset, std::int32_t* code);

// 1 when all pose pairs agree with the camera's new pose, 0 otherwise.
HRESULT checkPoseConsistency(SfmEngine& engine, EngineThreadState& thread, SfmCamera* camera, std::uint64_t count,
                             SfmCameraPair* const* pairs);

// Under the main lock, for a join into `component`: puts each of the pairs
// whose cameras both have descriptors on the component's link list (once),
// and marks the pairs verified (unless kept out) and those with control
// matches.
HRESULT linkJoinPairs(SfmEngine& engine, SfmComponent* component, std::uint64_t count, SfmCameraPair* const* pairs);

HRESULT attachCameraToComponent(SfmEngine& engine, SfmCameraPair* mainPair, SfmCamera* camera,
                                SfmComponent* component, std::uint64_t count, SfmCameraPair* const* pairs);

HRESULT addCameraToComponent(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth,
                             GrowthWorkItem& item);

// Breadth-first over verified, rig and clone pairs: visit mark and search
// parent of every camera reached.
HRESULT markReachableCameras(SfmEngine& engine, SfmCamera* camera, std::int32_t stamp);
// Puts the camera into its component's pending-camera list with the bits.
void addPendingCamera(SfmCamera* camera, std::uint32_t bits);
HRESULT markCamerasForRework(SfmEngine& engine, SfmComponent* component, std::uint32_t bits, std::uint64_t count,
                             SfmCameraPair* const* pairs);
HRESULT reworkComponentCameras(SfmEngine& engine, SfmComponent* component, std::uint64_t count,
                               SfmCameraPair* const* pairs, bool* retry);
HRESULT finishWorkItem(SfmEngine& engine, SfmCameraPair* mainPair, std::uint64_t count,
                       SfmCameraPair* const* pairs, bool retry);
HRESULT emitAcceptedPairLinks(EngineThreadState& thread, std::uint64_t count, SfmCameraPair* const* pairs);
// The same; with `sameWindowOnly` false also across window numbers.
HRESULT emitPairLinks(EngineThreadState& thread, std::uint64_t count, SfmCameraPair* const* pairs,
                      bool sameWindowOnly);

// Puts the component on the work list with the bits, or ORs them in.
HRESULT queueComponent(SfmEngine& engine, SfmComponent* component, std::uint32_t bits);

} // namespace vm

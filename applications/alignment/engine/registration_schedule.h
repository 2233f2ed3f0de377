// RegistrationSchedule: what the registration loop plans and keeps between
// its cycles. The pairs selected for the next cycles, the pairs waiting for
// more matches and the seed pairs of one cycle (each list holds a reference
// of its pairs); the node pool of the components' pending and link lists;
// the cameras of one breadth-first search; the floors of the last
// selection and the progress of joined cameras; the thresholds the loop
// relaxes while it runs (minimum score, growth floor, seed ratio limit and
// the two relaxed values), whether the growth floor reached its end and the
// cycle counter; the cameras whose next features go to the matcher, the
// work items of one growth cycle and the pairs its parallel steps share,
// the second list of pairs to filter again, the links to check again, the
// two camera-set forests (a parent index per camera), the pairs chosen for
// guided matching (no references held), the components the current pass
// works on and the pairs a split left to be examined again.
//
// Threads: no lock of its own. The loop changes the schedule on the
// processing thread between its parallel steps; inside a parallel step
// the work list and the link-node pool are appended to under the engine's
// main lock, and a loop may read work-list entries while others are
// appended.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/union_find.h"

#include <cstdint>

namespace vm {

struct RegistrationSchedule {
    RegistrationSchedule() = default;
    RegistrationSchedule(const RegistrationSchedule&) = delete;
    RegistrationSchedule& operator=(const RegistrationSchedule&) = delete;

    // A pair link node: a freed one is reused before the pool grows
    // (E_OUTOFMEMORY when it cannot). Under the main lock inside a parallel
    // step.
    HRESULT takeLinkNode(PairLinkNode** out)
    {
        if (freeLinkNodes) {
            *out = freeLinkNodes;
            freeLinkNodes = (*out)->next;
            return S_OK;
        }
        return linkNodePool.takeNextSlot(out);
    }
    // Puts the node first in the free list.
    void giveBackLinkNode(PairLinkNode* node)
    {
        node->pair = nullptr;
        node->next = freeLinkNodes;
        freeLinkNodes = node;
    }

    ChunkedArray<SfmCameraPair*, 4096> selectedPairs;
    ChunkedArray<SfmCameraPair*, 4096> waitingPairs;
    ChunkedArray<SfmCameraPair*, 4096> seedPairs;
    ChunkedArray<PairLinkNode, 1024> linkNodePool;
    PairLinkNode* freeLinkNodes = nullptr;
    GrowableArray<SfmCamera*> searchCameras;
    std::uint32_t lastInlierFloor = 0;
    float lastRatioFloor = 0.0f;
    std::uint64_t registrationDone = 0;
    // The components the current pass works on (appended under the main
    // lock; a loop may read entries while others are appended).
    ChunkedArray<SfmComponent*, 64> workList;
    // Pairs between a component made by a split and the component it left,
    // to be examined again (flags 0x48 set).
    GrowableArray<SfmCameraPair*> reexaminePairs;

    std::uint32_t minimumScore = 0;
    std::uint32_t growthScoreFloor = 0;
    float seedRatioLimit = 0.0f;
    float relaxedValue1 = 0.0f;
    float relaxedValue2 = 0.0f;
    std::uint8_t relaxedToFloor = 0;
    std::uint8_t registrationStarted = 0;
    std::uint32_t cycleCounter = 0;
    GrowableArray<SfmCamera*> queuedCameras;
    ChunkedArray<GrowthWorkItem, 64> workItems;
    GrowableArray<SfmCameraPair*> cyclePairs;
    GrowableArray<SfmCameraPair*> refilterPairsLater;
    PairLinkNode* recheckLinks = nullptr;
    UnionFind cameraSets[2];
    GrowableArray<SfmCameraPair*> guidedPairs;
};

} // namespace vm

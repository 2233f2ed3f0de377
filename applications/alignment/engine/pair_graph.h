// PairGraph: the camera pairs of one run. Every pair of two cameras that
// share matches has one record from the pair pool, entered in the pair map
// by its two camera indexes and linked into both cameras' pair lists; its
// match lists come from the graph's match pool. Pairs waiting for their
// geometry stand in the pair queue. A pair taken out of use keeps its map
// entry pointing at the dead-pair marker, so that its cameras do not pair
// again.
//
// Invariants: a map entry names a live pair or the marker; a pair's record
// goes back to the free list only once it is retired and its last
// reference is gone; the match lists of a freed pair are back in the free
// list of the match pool.
//
// Threads: the graph has no lock of its own. Its map, pools, free lists,
// queue and the pairs' match lists are guarded by the engine's main lock
// (`SfmEngine::mainLock`): every caller that changes them holds it, or
// runs where no other thread touches pairs.
#pragma once

#include "applications/alignment/engine/alignment_settings.h"
#include "applications/alignment/engine/engine_records.h"
#include "applications/core/containers/chunked_array.h"

#include <cstdint>

namespace vm {

// A node of the pair map.
struct PairMapNode {
    std::uint32_t lo;
    std::uint32_t hi;
    SfmCameraPair* pair;
    PairMapNode* next;
};

// The bucket of a camera pair: (hi 1207 + lo 129765) in 32 bits.
inline std::uint32_t pairMapHash(std::uint32_t lo, std::uint32_t hi) { return hi * 1207u + lo * 129765u; }

class PairGraph {
public:
    PairGraph() { deadPairMarker.flags = kPairRetired; }
    PairGraph(const PairGraph&) = delete;
    PairGraph& operator=(const PairGraph&) = delete;
    ~PairGraph();

    // The run's settings, read when a pair is activated for the inliers it
    // needs (not owned; set before the first activation).
    void setSettings(const AlignmentSettings* settings) { settings_ = settings; }

    void linkPairToCameras(SfmCameraPair* pair);
    void unlinkPairFromCameras(SfmCameraPair* pair);
    // Takes a reference, links the pair and queues it unless both cameras
    // share a component slot. E_OUTOFMEMORY when the queue cannot grow (the
    // pair stays linked and referenced; the caller releases it).
    HRESULT activatePair(SfmCameraPair* pair);
    // Appends the pair to the queue of pairs waiting for geometry (the
    // caller has set its flags and handed it a reference).
    HRESULT queuePair(SfmCameraPair* pair);
    void freePair(SfmCameraPair* pair);
    void releasePairReference(SfmCameraPair* pair);
    void retirePairReference(SfmCameraPair* pair);
    // The pair's cameras find the dead-pair marker from now on.
    void killPair(SfmCameraPair* pair);
    // The map entry of two camera indexes (either order), or null.
    SfmCameraPair* findPair(std::uint32_t a, std::uint32_t b) const;
    // A new pair of two cameras from the pool, entered in the map with one
    // reference held by the map. E_INVALIDARG for equal cameras.
    HRESULT createPair(SfmCamera* a, SfmCamera* b, SfmCameraPair** out);
    HRESULT rehashPairMap(std::uint64_t buckets);
    // Takes the map entry of two camera indexes (either order) that names
    // `pair` out of the map; the pair itself is left as it is. False when
    // there is no such entry.
    bool removePairMapEntry(std::uint32_t a, std::uint32_t b, const SfmCameraPair* pair);
    std::uint64_t pairMapBucketCount() const { return pairBucketCount_; }
    std::uint64_t pairMapCount() const { return pairMapCount_; }
    std::uint64_t pairQueueCount() const { return pairQueueCount_; }
    SfmCameraPair* pairQueueAt(std::uint64_t i) { return pairQueue_[i]; }
    // The candidate list in place: its slots, and shortening it to n.
    SfmCameraPair*& pairQueueSlot(std::uint64_t i) { return pairQueue_[i]; }
    void truncatePairQueue(std::uint64_t n) { pairQueueCount_ = n < pairQueueCount_ ? n : pairQueueCount_; }

    // The pools of pair records and of their matches with their free lists.
    ChunkedArray<FeatureMatch, 65536> matchPool;
    FeatureMatch* freeMatches = nullptr;
    ChunkedArray<SfmCameraPair, 4096> pairPool;
    SfmCameraPair* freePairs = nullptr;
    DeadPairMarker deadPairMarker{};

private:
    const AlignmentSettings* settings_ = nullptr;
    PairMapNode** pairBuckets_ = nullptr;
    std::uint64_t pairBucketCount_ = 0;
    std::uint64_t pairMapCount_ = 0;
    ChunkedArray<PairMapNode, 1024> pairNodes_;
    PairMapNode* freePairNodes_ = nullptr;
    ChunkedArray<SfmCameraPair*, 4096> pairQueue_;
    std::uint64_t pairQueueCount_ = 0;
};

} // namespace vm
